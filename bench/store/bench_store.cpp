// bench_store: 1.3 M metrics samples of 20 servers over 60 days in a real SQLite file; the median time of
// query_metrics with limit 60, and pruning to 30 days: its longest single batch and its total. Prints only.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <vector>

#include "kc/protocol/time.hpp"
#include "kc/store/database.hpp"
#include "kc/store/retention.hpp"

using Clock = std::chrono::steady_clock;

// Fills the file in bulk through a raw SQLite handle, then measures through the application's
// Database class. The phases use one connection after another: the first makes the tables and
// servers, the second the samples, the third is timed.
int main() {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("kc-bench-store-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto path = dir / "data.db";
    constexpr int kServers = 20;
    constexpr int kRows = 1'300'000;
    const kc::Instant now = kc::Instant::now();
    // 60 days in seconds, 5,184,000. It is 64 bits wide because span * k below reaches about
    // 3.4e11.
    const std::int64_t span = 60LL * 86400;
    {
        auto conn = kc::store::open_connection(path);
        auto db = kc::store::Database::init_connection(std::move(*conn));
        for (int s = 0; s < kServers; ++s) {
            kc::ServerConfig c;
            c.id = fmt::format("s{}", s);
            c.name = c.id;
            c.host = "127.0.0.1";
            c.username = "u";
            (void)(*db)->save_server(c);
        }
    }
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    // One transaction around all the inserts; without it SQLite would commit, and sync to disk,
    // once per row.
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT INTO server_metrics (server_id, ts, cpu, mem_used, mem_total, disk_json) VALUES "
                       "(?1, ?2, 12.5, 1000, 2000, '{\"disk_used_bytes\":1,\"disk_total_bytes\":2,\"disk_percent\":50}')",
                       -1, &ins, nullptr);
    const int per = kRows / kServers;
    for (int k = 0; k < per; ++k) {
        // Spreads 65,000 samples per server evenly, about 80 s apart: k = 0 lies 60 days back, k =
        // 32,500 exactly 30 days, and the last one 80 s. Multiplying before dividing keeps the
        // spacing from being rounded away.
        kc::Instant t{now.secs - span + span * k / per, 0};
        const std::string ts = kc::format_rfc3339_offset(t);
        for (int s = 0; s < kServers; ++s) {
            const std::string id = fmt::format("s{}", s);
            sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, ts.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            // A statement must be reset before it can be bound and stepped again.
            sqlite3_reset(ins);
        }
    }
    // Comes before the close, which SQLite refuses while a statement is still open.
    sqlite3_finalize(ins);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);

    auto conn = kc::store::open_connection(path);
    auto db = *kc::store::Database::init_connection(std::move(*conn));
    std::vector<double> ms;
    // Goes round the servers, ten queries each, so that the median does not rest on a single
    // server's rows.
    for (int k = 0; k < 200; ++k) {
        auto t0 = Clock::now();
        auto r = db->query_metrics(fmt::format("s{}", k % kServers), 60);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!r || r->size() != 60) std::fprintf(stderr, "bench_store: query gave no 60 rows\n");
    }
    std::sort(ms.begin(), ms.end());
    std::printf("query_metrics_history limit 60 at %d rows: median %.3f ms (goal <= 1 ms)\n", kRows, ms[ms.size() / 2]);

    auto t0 = Clock::now();
    // Gets the same `now` as the inserts, so the limit falls in the middle of the data and about
    // 650,000 rows are due for deletion, however long the filling took.
    auto st = kc::store::prune_metrics(*db, 30, now);
    double total = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!st) {
        std::fprintf(stderr, "bench_store: %s\n", st.error().c_str());
        return 1;
    }
    std::printf("pruning 30 of 60 days, %d servers: %zu rows in %zu batches, longest batch %.1f ms (goal <= 50 ms), "
                "%.1f s in all\n",
                kServers, st->deleted, st->batches,
                std::chrono::duration<double, std::milli>(st->longest_batch).count(), total);
    std::printf("file size after pruning: %.0f MiB (the freed pages are reused by later samples)\n",
                std::filesystem::file_size(path) / 1048576.0);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup leaves the result as it
    // is.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
