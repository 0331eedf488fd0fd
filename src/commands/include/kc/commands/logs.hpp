#pragma once
// get_log_sources, get_logs.
#include <cstdint>
#include <string>
#include <string_view>

#include "kc/bridge/bridge.hpp"

namespace kc::commands {

// A systemd unit name: ends in ".service", ".socket", ".timer", ".mount", ".target", ".path" or ".scope".
bool is_unit_name(std::string_view source);
// "journalctl -u '{name}' -n {limit} --no-pager": that unit's journal, the limit held to 10..500. The name is
// one quoted word right after -u; an option that takes a value takes the next word whatever it is, so a name
// that begins with "-" stays a name ("-u -- NAME" would make "--" the unit).
std::string unit_journal_command_line(std::string_view unit, std::uint32_t limit);

void register_logs(bridge::CommandTable& table);

} // namespace kc::commands
