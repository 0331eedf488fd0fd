/*
 * Declares the function that adds the coroutine-based password change to the table.
 */
#pragma once
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

void register_password(bridge::CommandTable& table);

} // namespace kc::commands
