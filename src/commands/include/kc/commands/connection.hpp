/*
 * Declares the function that receives the bridge's command table by reference.
 */
#pragma once
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

void register_connection(bridge::CommandTable& table);

} // namespace kc::commands
