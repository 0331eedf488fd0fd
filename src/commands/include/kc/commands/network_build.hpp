#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kc::commands {

// The fixed network overview script; it holds no value from the arguments.
std::string_view network_overview_script();

// The target trimmed, or "Invalid characters in diagnostic target.".
std::expected<std::string, std::string> check_diagnostic_target(std::string_view target);

// The remote command of a diagnostic tool, or nothing for a tool that is not supported.
std::optional<std::string> diagnostic_command(std::string_view tool, std::string_view trimmed_target);

} // namespace kc::commands
