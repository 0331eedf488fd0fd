/*
 * Declares one registration function; the caller owns the table it receives.
 */
#pragma once
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

void register_file_actions(bridge::CommandTable& table);

} // namespace kc::commands
