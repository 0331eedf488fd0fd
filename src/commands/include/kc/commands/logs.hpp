#pragma once
// get_log_sources, get_logs.
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

void register_logs(bridge::CommandTable& table);

} // namespace kc::commands
