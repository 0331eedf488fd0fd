#pragma once
// Turns a remote process listing into records.
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"

namespace kc {

struct ProcessCollector {
    // The listing of "ps -eo pid,ppid,user,%cpu,%mem,rss,stat,start,command" (first line a header), or of
    // the "ps aux" fallback, recognised by its header. Never fails: short lines are skipped, unreadable
    // numbers read 0.
    static std::vector<ProcessItem> parse_ps_output(std::string_view output);
};

} // namespace kc
