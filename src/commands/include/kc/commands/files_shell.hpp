#pragma once
// Values from the page placed into remote shell command lines.
#include <optional>
#include <string>
#include <string_view>

namespace kc::commands {

// One single-quoted shell word: the remote shell reads `value` literally.
std::string shell_word(std::string_view value);

// A path operand for a tool that takes no "--": a relative path beginning with "-" gets "./" before it,
// so the tool can never read it as an option. Returned quoted.
std::string path_operand(std::string_view path);

// A path as the remote commands use it: "~" and "~/rest" (as the home listing hands them out) name the
// home directory, where every file command starts, so they become "." and "rest". Other paths unchanged.
std::string home_relative(std::string_view path);

// A clear text when `value` cannot travel in a remote command line (a NUL would silently cut it short);
// `what` names the value ("path", "destination", ...).
std::optional<std::string> nul_problem(std::string_view value, std::string_view what);

} // namespace kc::commands
