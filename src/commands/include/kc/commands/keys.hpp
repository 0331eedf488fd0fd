/*
 * Declares the function that adds key discovery and generation to the table.
 */
#pragma once
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

void register_keys(bridge::CommandTable& table);

} // namespace kc::commands
