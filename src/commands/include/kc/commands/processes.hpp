#pragma once
// get_processes, kill_process.
#include <cstdint>
#include <optional>
#include <string>

#include "kc/bridge/bridge.hpp"

namespace kc::commands {

// procps first, by uid: a user name may hold blanks (a directory account, "natsec doe"), so the names
// follow the listing as passwd lines (getent asks the same name service as ps). Where ps has no such
// options (BusyBox), the same nine columns are read from /proc by awk, with the command lines from ps: CPU
// share over the process's life as procps figures it, memory share of the resident size, start time as
// procps prints it (a time today, else month and day), the uid with its name from /etc/passwd. Then
// BusyBox's own columns (no CPU or memory share), then the BSD form. A server without ps is an error.
inline constexpr const char* kPsCommand =
    "if ! command -v ps >/dev/null 2>&1; then echo 'ps is not installed on the server (command not found)' >&2; (exit 127);"
    " elif ps -eo pid,ppid,uid,%cpu,%mem,rss,stat,start,command --sort=-%cpu 2>/dev/null; then echo KC-ACCOUNTS;"
    " getent passwd $(ps -eo uid= 2>/dev/null | sort -un) 2>/dev/null || cat /etc/passwd 2>/dev/null || true;"
    " else ps -o pid,args 2>/dev/null | awk -v hz=\"$(getconf CLK_TCK 2>/dev/null || echo 100)\" -v now=\"$(date +%s)\" '"
    "BEGIN {"
    " while ((getline l < \"/etc/passwd\") > 0) { split(l, f, \":\"); if (!(f[3] in name)) name[f[3]] = f[1] }"
    " getline l < \"/proc/uptime\"; split(l, f, \" \"); up = f[1];"
    " while ((getline l < \"/proc/stat\") > 0) if (l ~ /^btime /) { split(l, f, \" \"); boot = f[2] }"
    " while ((getline l < \"/proc/meminfo\") > 0) if (l ~ /^MemTotal:/) { split(l, f, \" \"); mem = f[2] }"
    " if (hz <= 0) hz = 100;"
    " print \"PID PPID UID %CPU %MEM RSS STAT STARTED COMMAND\" }"
    " NR > 1 {"
    " p = $1; f = \"/proc/\" p \"/stat\"; s = \"\";"
    " r = (getline s < f); close(f); if (r <= 0) next;"
    " sub(/.*\\) /, \"\", s); split(s, a, \" \");"
    " f = \"/proc/\" p \"/status\"; uid = \"?\"; rss = 0;"
    " while ((getline l < f) > 0) { split(l, u, \" \"); if (u[1] == \"Uid:\") uid = u[2]; else if (u[1] == \"VmRSS:\") rss = u[2] }"
    " close(f);"
    " age = up - a[20] / hz; cpu = age > 0 ? (a[12] + a[13]) / hz / age * 100 : 0;"
    " t = boot + a[20] / hz; st = now - t < 86400 ? strftime(\"%H:%M:%S\", t) : strftime(\"%b %d\", t);"
    " $1 = \"\"; sub(/^ +/, \"\");"
    " pm = mem > 0 ? rss * 100 / mem : 0; used[uid] = 1;"
    " printf \"%s %s %s %.1f %.1f %d %s %s %s\\n\", p, a[2], uid, cpu, pm, rss, a[1], st, $0 }"
    " END { print \"KC-ACCOUNTS\"; for (x in used) if (x in name) print name[x] \":x:\" x }'"
    " || ps -o pid,ppid,user,rss,stat,args 2>/dev/null || ps aux 2>/dev/null; fi";

// The refusal for pids 0..2 without `force`, or nothing when the kill may go ahead.
// The largest pid_max a Linux kernel accepts.
inline constexpr std::uint32_t kMaxPid = 4194304;

std::optional<std::string> kill_guard(std::uint32_t pid, bool force);
// "kill -{signal} {pid} || sudo kill -{signal} {pid}"
std::string kill_command_line(std::uint32_t pid, std::int32_t signal);

void register_processes(bridge::CommandTable& table);

} // namespace kc::commands
