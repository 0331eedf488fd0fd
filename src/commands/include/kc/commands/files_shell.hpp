#pragma once
// Values from the page placed into remote shell command lines.
#include <string>
#include <string_view>

namespace kc::commands {

// One single-quoted shell word: the remote shell reads `value` literally.
std::string shell_word(std::string_view value);

// A path operand for a tool that takes no "--": a relative path beginning with "-" gets "./" before it,
// so the tool can never read it as an option. Returned quoted.
std::string path_operand(std::string_view path);

} // namespace kc::commands
