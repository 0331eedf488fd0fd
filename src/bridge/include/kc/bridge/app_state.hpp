#pragma once
// The state shared by all commands; each part guards its own state with its own lock.
#include <memory>

namespace kc {
namespace store { class Database; class MetricsRetention; }
namespace hostkeys { class KnownHostsStore; }
namespace ssh { class PtySessionManager; }

struct AppState {
    std::shared_ptr<store::Database> db;
    std::shared_ptr<hostkeys::KnownHostsStore> known_hosts;
    std::shared_ptr<ssh::PtySessionManager> ptys;
    // Trims the metrics history in the background while the state lives.
    std::shared_ptr<store::MetricsRetention> retention;
};

} // namespace kc
