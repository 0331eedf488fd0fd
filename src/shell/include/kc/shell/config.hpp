#pragma once
// The application's packaged configuration: identity, the one window, the page's policy, the grant of the
// shell modules' commands and the embedded files. Constant; built once at start.
#include <array>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kc/shell/assets.hpp"

namespace kc::shell {

inline constexpr std::string_view kProductName = "Kestrune Console";
inline constexpr std::string_view kVersion = "1.0.1";
inline constexpr std::string_view kIdentifier = "com.velmora.desktop";
inline constexpr std::string_view kPackageName = "velmora-desktop";
// The version of this shell layer itself (what `plugin:app|shell_version` answers).
inline constexpr std::string_view kShellVersion = "1.0.0";

// Only a development build may reach the front end's development server.
#ifdef NDEBUG
inline constexpr std::string_view kConnectSrc = "connect-src 'self' ipc:";
#else
inline constexpr std::string_view kConnectSrc = "connect-src 'self' ipc: http://127.0.0.1:1420";
#endif

inline constexpr std::array<std::string_view, 6> kCspDirectives{
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    "img-src 'self' data:",
    kConnectSrc,
};

struct WindowConfig {
    std::string label = "main";
    std::string title = std::string(kProductName);
    int width = 1280, height = 800;
    int min_width = 1024, min_height = 640;
    bool resizable = true, decorations = true, visible = true, focus = true;
    bool dark = true;            // native parts drawn dark whatever the page does
    bool zoom_shortcuts = false;
    bool private_storage = false; // browser storage persists between runs
    bool file_drops = true;
    std::string url = "index.html";
};

struct GrantEntry {
    std::string window_pattern = "main";
    bool local_origin = true;
};

struct Config {
    std::string product_name, version, identifier, package_name;
    WindowConfig window;
    std::string csp;                         // the base policy, before a response adds nonces and hashes
    std::set<std::string, std::less<>> allowed; // "plugin:module|command"
    std::set<std::string, std::less<>> denied;  // none
    GrantEntry grant_entry;                  // every allowed command has this one entry
    std::vector<std::string> fs_scope_allow; // "$APPDATA", "$APPDATA/**", …
    std::vector<std::string> fs_scope_deny;
    AssetTable assets;
    std::vector<std::uint8_t> window_icon;   // 32 × 32 RGBA, row by row
};

// The grant's 105 allowed commands.
extern const std::array<std::string_view, 105> kAllowedCommands;

Config build_config(const AssetTable& assets);

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it; the error is the cause.
std::expected<Config, std::string> build_config_on_large_stack(const AssetTable& assets);

} // namespace kc::shell
