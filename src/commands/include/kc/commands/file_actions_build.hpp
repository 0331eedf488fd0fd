#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kc::commands {

// The remote command of one file action, or the action's refusal text.
std::expected<std::string, std::string> file_action_command(std::string_view action, std::string_view path,
                                                            const std::optional<std::string>& dest);

} // namespace kc::commands
