#pragma once
// The built-in sample records of the security overview.
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"

namespace kc {

struct SecurityCollector {
    // The sample report, stamped `now`; the server id is not used.
    static SecurityAuditReport perform_audit(std::string_view server_id);
    static SecurityAuditReport perform_audit(std::string_view server_id, Instant now);

    // The six sample access events, newest first, each a fixed offset before one current time.
    static std::vector<AccessRecord> get_access_history_sample(std::string_view server_id);
    static std::vector<AccessRecord> get_access_history_sample(std::string_view server_id, Instant now);
};

} // namespace kc
