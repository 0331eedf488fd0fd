/*
 * Declares one registration function, which works on the caller's command table.
 */
#pragma once
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

void register_files(bridge::CommandTable& table);

} // namespace kc::commands
