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

} // namespace kc::ssh
