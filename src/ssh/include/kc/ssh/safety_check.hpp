#pragma once
// Advisory check of a command line against a few well-known destructive patterns.
#include <string_view>

#include "kc/protocol/records.hpp"

namespace kc::ssh {

class TerminalSafetyChecker {
public:
    // First matching rule wins; never fails.
    static CommandSafetyCheck check_command(std::string_view command);
};

// Removes characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

} // namespace kc::ssh
