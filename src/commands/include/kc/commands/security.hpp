#pragma once
// get_access_history, get_security_audit.
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

void register_security(bridge::CommandTable& table);

} // namespace kc::commands
