#pragma once
// get_live_metrics, get_system_info, exec_ssh_command, reboot_server, stop_server.
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

void register_server(bridge::CommandTable& table);

} // namespace kc::commands
