#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kc::commands {

// The remote command of one file action, or the action's refusal text.
std::expected<std::string, std::string> file_action_command(std::string_view action, std::string_view path,
                                                            const std::optional<std::string>& dest);

// The folder that holds `path` and the entry's own name in it, as the shell's dirname and basename give them.
std::pair<std::string, std::string> parent_and_name(std::string_view path);
// `path` as Info-ZIP's unzip must be given it to open exactly that file: it reads the last component as a
// pattern, where "*", "?" and "[" are wildcards and a backslash escapes, and the folders before it as they
// are. Each of those four characters of the last component stands in a class of its own (a backslash as
// "[\\]").
std::string unzip_pattern_escaped(std::string_view path);

} // namespace kc::commands
