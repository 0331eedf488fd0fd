#pragma once
// The main store: saved servers, settings, the metrics history and access events in "data.db".
// Every operation holds the store's mutex for its whole run; nothing is cached in memory.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"
#include "kc/protocol/settings.hpp"
#include "kc/store/sqlite.hpp"

namespace kc::store {

// The one schema migration, run as one batch.
extern const char* const kInitialSchemaName;
extern const char* const kInitialSchema;

class Database {
public:
    // Takes an open connection, sets the main store's pragmas and brings the schema to version 1.
    // A failed batch gives "Failed to execute initial migration: {engine error}".
    static Result<std::shared_ptr<Database>> init_connection(Connection conn);

    explicit Database(Connection conn) : conn_(std::move(conn)) {}
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Pinned first, then by name in byte order. One row that does not read back fails the whole list.
    Result<std::vector<ServerConfig>> get_servers();
    // One server by id, nothing when there is none; other rows are not read.
    Result<std::optional<ServerConfig>> get_server(std::string_view id);
    // Upsert by id; an existing row keeps its created_at.
    Status save_server(const ServerConfig& server);
    // Cascades to the server's rows in the six child tables; an unknown id succeeds.
    Status delete_server(std::string_view id);

    // The defaults when nothing was saved (nothing is written then).
    Result<AppSettings> get_settings();
    Status save_settings(const AppSettings& settings);

    // Appends one sample, its disk figures included; an id that is not a saved server is refused.
    Status record_metric(std::string_view server_id, const LiveMetrics& m, std::string_view resolution);
    // The newest `limit` samples, oldest first.
    Result<std::vector<LiveMetrics>> query_metrics(std::string_view server_id, std::uint32_t limit);
    // Deletes at most `batch` samples of one server taken before `cutoff`; the number deleted.
    Result<std::size_t> prune_metrics_batch(std::string_view server_id, Instant cutoff, std::size_t batch);
    // Deletes the samples taken before `cutoff` among the `batch` row ids from the first row at or after
    // `from`; the number deleted and where the next window starts (none when no row is left from `from` on).
    struct PruneStep {
        std::size_t deleted = 0;
        std::optional<std::int64_t> next;
    };
    Result<PruneStep> prune_metrics_window(std::int64_t from, Instant cutoff, std::size_t batch);
    // The ids of the saved servers, in no particular order.
    Result<std::vector<std::string>> server_ids();

    // The newest `limit` access events, newest first.
    Result<std::vector<AccessRecord>> get_access_history(std::string_view server_id, std::uint32_t limit);

private:
    std::mutex mu_;
    Connection conn_;
    // Prepared once: every sweep of the dashboard adds a row per server. Finalized before the connection.
    std::optional<Statement> insert_metric_;
};

} // namespace kc::store
