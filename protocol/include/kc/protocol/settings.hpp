#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kc/protocol/json.hpp"
#include "kc/protocol/json_writer.hpp"

namespace kc {

// The user's preferences. Only stored and returned by the back end; the front end acts on them.
struct AppSettings {
    std::string theme = "system";
    std::string density = "comfortable";
    std::uint32_t font_size = 13;
    bool skip_launch_animation = false;
    bool reduce_motion = false;
    bool prewarm_pinned_servers = true;
    std::string terminal_font = "JetBrains Mono";
    std::uint32_t terminal_font_size = 13;
    std::uint32_t terminal_scrollback = 10000;
    bool terminal_safety_mode = true;
    std::uint32_t metrics_refresh_interval_ms = 2000;
    std::uint32_t metrics_retention_days = 30;

    bool operator==(const AppSettings&) const = default;
};

void write_json(json::Writer& w, const AppSettings& s);

// From a command argument: messages carry no position.
std::expected<AppSettings, std::string> read_app_settings(const json::Value& v);
// From stored text: every message ends with " at line {} column {}".
std::expected<AppSettings, std::string> read_app_settings_text(std::string_view text);

} // namespace kc
