#pragma once
// get_services, manage_service.
#include <string>
#include <string_view>

#include "kc/bridge/bridge.hpp"

namespace kc::commands {

// Its error output is kept: a server without systemd (or without systemctl) gets an error saying so, not an
// empty list.
inline constexpr const char* kListUnitsCommand = "systemctl list-units --type=service --all --no-pager --no-legend";

bool is_service_action(std::string_view action);
// "sudo systemctl {action} -- '{name}' || systemctl {action} -- '{name}'": the name is one quoted word,
// and "--" keeps a name that begins with "-" from being read as an option.
std::string service_command_line(std::string_view action, std::string_view service_name);

void register_services(bridge::CommandTable& table);

} // namespace kc::commands
