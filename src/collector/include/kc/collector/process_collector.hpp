#pragma once
// Turns a remote process listing into records.
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"

namespace kc {

// The line that ends a listing by uid; passwd lines for its uids follow it.
inline constexpr std::string_view kAccountsLine = "KC-ACCOUNTS";

struct ProcessCollector {
    // The listing of "ps -eo pid,ppid,user,%cpu,%mem,rss,stat,start,command" (first line a header), the
    // same with "uid" for "user" followed by kAccountsLine and passwd lines that name the uids, or the
    // "ps aux" fallback, recognised by its header. Never fails: short lines are skipped, unreadable numbers
    // read 0.
    static std::vector<ProcessItem> parse_ps_output(std::string_view output);
};

} // namespace kc
