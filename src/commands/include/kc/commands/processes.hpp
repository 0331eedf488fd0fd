#pragma once
// get_processes, kill_process.
#include <cstdint>
#include <optional>
#include <string>

#include "kc/bridge/bridge.hpp"

namespace kc::commands {

inline constexpr const char* kPsCommand =
    "ps -eo pid,ppid,user,%cpu,%mem,rss,stat,start,command --sort=-%cpu 2>/dev/null"
    " || ps -o pid,ppid,user,rss,stat,args 2>/dev/null || ps aux 2>/dev/null";

// The refusal for pids 0..2 without `force`, or nothing when the kill may go ahead.
// The largest pid_max a Linux kernel accepts.
inline constexpr std::uint32_t kMaxPid = 4194304;

std::optional<std::string> kill_guard(std::uint32_t pid, bool force);
// "kill -{signal} {pid} || sudo kill -{signal} {pid}"
std::string kill_command_line(std::uint32_t pid, std::int32_t signal);

void register_processes(bridge::CommandTable& table);

} // namespace kc::commands
