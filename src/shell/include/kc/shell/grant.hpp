#pragma once
// Who may invoke what: application commands pass straight to the command bridge; shell module commands
// ("plugin:…") only when the grant allows them for the calling window and page, and file-system ones only
// inside the file-system scope.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kc/shell/config.hpp"

namespace kc::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

inline bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

// Glob match of a window label: "*" any run, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Access for one invocation of `command` from the page of window `label`; `local_origin` tells that the
// page is the packaged one. The error names the command.
std::expected<void, std::string> resolve_access(const Config& config, std::string_view command,
                                                std::string_view label, bool local_origin);

// The directories behind the scope's variables.
struct ScopeDirs {
    std::filesystem::path app_config, app_data, app_local_data, app_cache, app_log;
};

// The application's per-user directories on this system (XDG, joined with the identifier).
ScopeDirs default_scope_dirs();
// XDG_DATA_HOME (or ~/.local/share) joined with the identifier; empty when neither can be found.
std::filesystem::path app_data_dir();

// The requested path resolved completely: every symbolic link followed and every ".." applied to what it
// really follows. A tail that does not exist yet is kept as written, but a ".." after a missing part is
// refused. Relative paths are refused: the page names files by absolute path, and so are paths the system
// could not take (PATH_MAX), before any look at the disk. When the resolution fails on the way, `reached`
// (if given) is where it failed, so the caller can tell whether the reason is one the page may hear.
std::expected<std::filesystem::path, std::string> canonical_request(std::string_view path,
                                                                    std::filesystem::path* reached = nullptr);
// The refusal of a path of `bytes` bytes, longer than any the system takes.
std::string too_long_text(std::size_t bytes);

// Files the page never reaches, whatever the scope says: the database and its journals, the vault and its key.
std::vector<std::filesystem::path> private_files(const std::filesystem::path& data_dir);

// Whether a canonical path is inside the scope's allow patterns and outside its deny patterns.
bool in_fs_scope(const Config& config, const ScopeDirs& dirs, const std::filesystem::path& canonical);

// canonical_request for the page: a path whose lexical form is outside the scope is refused before any look
// at the disk, and the resolution passes only through the scope and the directories above it. Whatever
// else a path passes through (a folder outside reached by "..", a link out), the walk stops there without
// looking further, and `reached` is that place outside the scope: every path that leaves the scope fails
// the same way, whatever exists outside.
std::expected<std::filesystem::path, std::string> scoped_request(const Config& config, const ScopeDirs& dirs,
                                                                 std::string_view path,
                                                                 std::filesystem::path* reached = nullptr);

} // namespace kc::shell
