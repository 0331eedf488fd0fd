/*
 * Adds one synchronous command that passes its text argument to the terminal safety checker and
 * answers with the checker's result.
 */
#include "kc/commands/safety.hpp"

#include "kc/ssh/safety_check.hpp"

namespace kc::commands {

using namespace bridge;

void register_safety(CommandTable& table) {
    table.add({"check_terminal_safety",
               {{"command", Kind::Text}},
               [](Args& a, Context&) -> Outcome { return ok(ssh::TerminalSafetyChecker::check_command(a.text(0))); },
               {}});
}

} // namespace kc::commands
