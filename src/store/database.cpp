#include "kc/store/database.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <sqlite3.h>

#include "kc/protocol/json.hpp"
#include "kc/protocol/json_writer.hpp"
#include "kc/protocol/time.hpp"

namespace kc::store {

namespace {

// Carries the error of one result type into a function that returns another. Call it only on a
// failed result, because error() has no meaning on one that holds a value.
template <class T> std::unexpected<std::string> err(const Result<T>& r) { return std::unexpected(r.error()); }
std::unexpected<std::string> err(const Status& r) { return std::unexpected(r.error()); }

// Stored times may carry any offset; text that does not parse gives the time of reading.
Instant stored_time_or_now(const std::string& text) {
    auto t = parse_rfc3339(text);
    return t ? *t : Instant::now();
}

std::string stored_now() { return format_rfc3339_offset(Instant::now()); }

// Reads one column into a local, or returns the error from the enclosing function. It expands to
// several statements, so it cannot be the body of an unbraced if, and each name may be used once
// per scope.
#define KC_READ(var, expr)              \
    auto var##_r = (expr);              \
    if (!var##_r) return err(var##_r);  \
    auto var = std::move(*var##_r);

// Column numbers follow the order in kServerColumns; a column added or moved there must change
// here too.
Result<ServerConfig> read_server(const Statement& st) {
    ServerConfig s;
    KC_READ(id, st.text(0));
    KC_READ(name, st.text(1));
    KC_READ(host, st.text(2));
    KC_READ(port, st.uint16(3));
    KC_READ(username, st.text(4));
    KC_READ(auth, st.text(5));
    KC_READ(key_path, st.optional_text(6));
    KC_READ(group_name, st.optional_text(7));
    KC_READ(color_tag, st.optional_text(8));
    KC_READ(pinned, st.int32(9));
    KC_READ(created_at, st.text(10));
    KC_READ(last_accessed_at, st.optional_text(11));
    s.id = std::move(id);
    s.name = std::move(name);
    s.host = std::move(host);
    s.port = port;
    s.username = std::move(username);
    // Anything other than "password" or "agent" reads as a private key, so an unknown word does
    // not fail the row.
    s.auth_type = auth == "password" ? AuthType::Password : auth == "agent" ? AuthType::Agent : AuthType::PrivateKey;
    s.key_path = std::move(key_path);
    s.group_name = std::move(group_name);
    s.color_tag = std::move(color_tag);
    s.pinned = pinned != 0;
    s.created_at = stored_time_or_now(created_at);
    // Unlike the creation time, a last access that does not parse stays unset, so the server does
    // not appear to have been used just now.
    if (last_accessed_at) {
        if (auto t = parse_rfc3339(*last_accessed_at)) s.last_accessed_at = *t;
    }
    return s;
}

// The disk figures of a sample, kept as {"disk_used_bytes":…,"disk_total_bytes":…,"disk_percent":…}.
std::string disk_json(const LiveMetrics& m) {
    json::Writer w;
    w.begin_object();
    w.field("disk_used_bytes", m.disk_used_bytes);
    w.field("disk_total_bytes", m.disk_total_bytes);
    w.field("disk_percent", m.disk_percent);
    w.end_object();
    return std::move(w).take();
}

// Both counts and the presence of the percentage are checked before the first write to m, and the
// default case writes nothing, so a failure leaves m as it was.
Status read_disk_json(const std::string& text, LiveMetrics& m) {
    auto bad = [] { return std::unexpected(std::string("Invalid disk figures in column disk_json")); };
    auto v = json::parse(text);
    if (!v || !v->is_object()) return bad();
    // Takes unsigned whole numbers only; a missing key, a negative number or a fraction yields
    // nothing and makes the text invalid.
    auto count = [](const json::Value* f) -> std::optional<std::uint64_t> {
        if (f && f->type == json::Value::Type::UInt) return f->u;
        return std::nullopt;
    };
    auto used = count(v->find("disk_used_bytes"));
    auto total = count(v->find("disk_total_bytes"));
    const json::Value* pct = v->find("disk_percent");
    if (!used || !total || !pct) return bad();
    // A percentage may be written with or without a fraction, so each numeric kind is accepted:
    // 42.5 arrives as Float, while 42 can arrive as UInt.
    switch (pct->type) {
    case json::Value::Type::Float: m.disk_percent = static_cast<float>(pct->d); break;
    case json::Value::Type::UInt: m.disk_percent = static_cast<float>(pct->u); break;
    case json::Value::Type::Int: m.disk_percent = static_cast<float>(pct->i); break;
    // JSON has no NaN, so null stands for a percentage that is not a number.
    case json::Value::Type::Null: m.disk_percent = std::numeric_limits<float>::quiet_NaN(); break;
    default: return bad();
    }
    m.disk_used_bytes = *used;
    m.disk_total_bytes = *total;
    return {};
}

// Column numbers follow the SELECT in query_metrics, which differs from the parameter order in
// record_metric.
Result<LiveMetrics> read_metric(const Statement& st) {
    LiveMetrics m;
    KC_READ(ts, st.text(0));
    KC_READ(cpu, st.real(1));
    KC_READ(mem_used, st.uint64(2));
    KC_READ(mem_total, st.uint64(3));
    KC_READ(net_rx, st.uint64(4));
    KC_READ(net_tx, st.uint64(5));
    KC_READ(load1, st.real(6));
    KC_READ(load5, st.real(7));
    KC_READ(load15, st.real(8));
    KC_READ(procs, st.uint32(9));
    KC_READ(disk, st.optional_text(10));
    m.timestamp = stored_time_or_now(ts);
    m.cpu_percent = static_cast<float>(cpu);
    m.ram_used_bytes = mem_used;
    m.ram_total_bytes = mem_total;
    // The percentage is not stored but worked out again: 2048 used of 8192 gives 25. A total of 0
    // gives 0 instead of a division by zero.
    m.ram_percent = mem_total >= 1 ? static_cast<float>(mem_used) / static_cast<float>(mem_total) * 100.0f : 0.0f;
    // record_metric stores no swap figures, so samples read from history carry zeros here.
    m.swap_used_bytes = 0;
    m.swap_total_bytes = 0;
    // A sample without disk figures (none were recorded with it) reads as 0 of 0.
    if (disk) {
        // Only NULL counts as "no figures"; text that is present but malformed fails the row, and
        // with it the whole list.
        if (auto r = read_disk_json(*disk, m); !r) return err(r);
    }
    m.net_rx_bytes_per_sec = net_rx;
    m.net_tx_bytes_per_sec = net_tx;
    m.load_avg_1m = static_cast<float>(load1);
    m.load_avg_5m = static_cast<float>(load5);
    m.load_avg_15m = static_cast<float>(load15);
    m.process_count = procs;
    return m;
}

// Column numbers follow the SELECT in get_access_history.
Result<AccessRecord> read_access(const Statement& st) {
    AccessRecord a;
    KC_READ(id, st.text(0));
    KC_READ(ts, st.text(1));
    KC_READ(kind, st.text(2));
    KC_READ(user, st.text(3));
    KC_READ(ip, st.text(4));
    KC_READ(method, st.text(5));
    KC_READ(success, st.int32(6));
    a.id = std::move(id);
    a.timestamp = stored_time_or_now(ts);
    a.kind = std::move(kind);
    a.user = std::move(user);
    a.ip = std::move(ip);
    a.method = std::move(method);
    a.success = success != 0;
    return a;
}

// Runs a query and turns every row into a record; the first row that does not read back fails the whole list.
template <class T, class F> Result<std::vector<T>> collect(Statement& st, F read_row) {
    std::vector<T> out;
    for (;;) {
        auto more = st.step();
        if (!more) return err(more);
        if (!*more) return out;
        // The record must be built before the next step(), which moves the statement off this row.
        auto rec = read_row(st);
        if (!rec) return err(rec);
        out.push_back(std::move(*rec));
    }
}

} // namespace

Result<std::shared_ptr<Database>> Database::init_connection(Connection conn) {
    // Foreign keys are a per-connection setting that SQLite ignores inside a transaction, so they
    // are switched on before other work; delete_server relies on them for its cascade. With WAL,
    // synchronous NORMAL can lose the latest commits on a power cut but keeps the file consistent.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"}) {
        if (auto r = conn.exec(pragma); !r) return err(r); // conn closes here
    }
    auto db = std::make_shared<Database>(std::move(conn));
    std::lock_guard lock(db->mu_);
    // The parameter conn has been moved from by now, so the rest of the setup must go through the
    // member.
    Connection& c = db->conn_;

    // This table has to exist before the version query below can be prepared; IF NOT EXISTS makes
    // the statement harmless on later opens.
    if (auto r = c.exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)");
        !r)
        return err(r);

    auto check = Statement::prepare(c, "SELECT version FROM schema_migrations WHERE version = ?1");
    if (!check) return err(check);
    check->bind(1, 1);
    auto applied = check->step();
    if (!applied) return err(applied);
    // A row for version 1 means the schema is already in place, so the batch is skipped.
    if (*applied) return db;

    if (auto r = c.exec(kInitialSchema); !r)
        return std::unexpected("Failed to execute initial migration: " + r.error());

    // The version is recorded only after the batch has succeeded; after a failed batch the next
    // open finds no row and tries again.
    auto ins = Statement::prepare(c, "INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)");
    if (!ins) return err(ins);
    ins->bind(1, 1).bind(2, stored_now());
    if (auto r = ins->run(); !r) return err(r);
    return db;
}

// Ends in a blank so that callers can append their WHERE or ORDER BY clause directly.
constexpr std::string_view kServerColumns = "SELECT id, name, host, port, username, auth_type, key_path, group_name, "
                                           "color_tag, pinned, created_at, last_accessed_at FROM servers ";

Result<std::vector<ServerConfig>> Database::get_servers() {
    std::lock_guard lock(mu_);
    // Within the pinned and unpinned groups sort_order goes first, and the name decides only
    // between equal values.
    auto st = Statement::prepare(conn_, std::string(kServerColumns) + "ORDER BY pinned DESC, sort_order ASC, name ASC");
    if (!st) return err(st);
    return collect<ServerConfig>(*st, read_server);
}

Result<std::optional<ServerConfig>> Database::get_server(std::string_view id) {
    std::lock_guard lock(mu_);
    auto st = Statement::prepare(conn_, std::string(kServerColumns) + "WHERE id = ?1");
    if (!st) return err(st);
    st->bind(1, id);
    // The upsert in save_server relies on id being unique, so the list holds at most one server
    // and its front is the answer.
    auto rows = collect<ServerConfig>(*st, read_server);
    if (!rows) return err(rows);
    if (rows->empty()) return std::optional<ServerConfig>();
    return std::optional<ServerConfig>(std::move(rows->front()));
}

Status Database::save_server(const ServerConfig& s) {
    std::lock_guard lock(mu_);
    // The conflict clause updates the row in place. INSERT OR REPLACE would delete the old row
    // first, and the cascade would take the server's samples and events with it. Columns left out
    // of the update list, created_at and sort_order, keep their stored values, so the creation
    // time bound below matters only for a new row.
    auto st = Statement::prepare(
        conn_,
        "INSERT INTO servers (id, name, host, port, username, auth_type, key_path, group_name, color_tag, pinned, "
        "created_at, last_accessed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, host = excluded.host, port = excluded.port, "
        "username = excluded.username, auth_type = excluded.auth_type, key_path = excluded.key_path, "
        "group_name = excluded.group_name, color_tag = excluded.color_tag, pinned = excluded.pinned, "
        "last_accessed_at = excluded.last_accessed_at");
    if (!st) return err(st);
    st->bind(1, s.id).bind(2, s.name).bind(3, s.host).bind(4, s.port).bind(5, s.username);
    st->bind(6, std::string_view(to_text(s.auth_type))).bind(7, s.key_path).bind(8, s.group_name);
    st->bind(9, s.color_tag).bind(10, s.pinned ? 1 : 0).bind(11, format_rfc3339_offset(s.created_at));
    if (s.last_accessed_at) st->bind(12, format_rfc3339_offset(*s.last_accessed_at));
    else st->bind_null(12);
    return st->run();
}

Status Database::delete_server(std::string_view id) {
    std::lock_guard lock(mu_);
    auto st = Statement::prepare(conn_, "DELETE FROM servers WHERE id = ?1");
    if (!st) return err(st);
    st->bind(1, id);
    return st->run();
}

Result<AppSettings> Database::get_settings() {
    std::lock_guard lock(mu_);
    auto st = Statement::prepare(conn_, "SELECT value_json FROM settings WHERE key = 'app_settings'");
    if (!st) return err(st);
    auto row = st->step();
    if (!row) return err(row);
    // No row is the normal state before the first save and is kept apart from a failed read, which
    // returns an error and not the defaults.
    if (!*row) return AppSettings{};
    auto text = st->text(0);
    if (!text) return err(text);
    return read_app_settings_text(*text);
}

Status Database::save_settings(const AppSettings& settings) {
    std::lock_guard lock(mu_);
    // All settings live in one JSON row under a fixed key, so each save replaces the whole set; a
    // caller changing one value must pass the others along.
    auto st = Statement::prepare(conn_, "INSERT INTO settings (key, value_json) VALUES ('app_settings', ?1) "
                                        "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json");
    if (!st) return err(st);
    st->bind(1, json::to_json(settings));
    return st->run();
}

Status Database::record_metric(std::string_view server_id, const LiveMetrics& m, std::string_view resolution) {
    std::lock_guard lock(mu_);
    // The server id is a parameter, so one statement serves all servers. If preparing fails the
    // member stays empty and the next call tries again.
    if (!insert_metric_) {
        auto prepared = Statement::prepare(
            conn_, "INSERT INTO server_metrics (server_id, ts, resolution, cpu, mem_used, mem_total, net_rx, net_tx, "
                   "load1, load5, load15, proc_count, disk_json, source) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 'ssh_collector')");
        if (!prepared) return err(prepared);
        insert_metric_.emplace(std::move(*prepared));
    }
    Statement* st = &*insert_metric_;
    st->reset();
    st->bind(1, server_id).bind(2, format_rfc3339_offset(m.timestamp)).bind(3, resolution);
    st->bind(4, static_cast<double>(m.cpu_percent)).bind_u64(5, m.ram_used_bytes).bind_u64(6, m.ram_total_bytes);
    st->bind_u64(7, m.net_rx_bytes_per_sec).bind_u64(8, m.net_tx_bytes_per_sec);
    st->bind(9, static_cast<double>(m.load_avg_1m)).bind(10, static_cast<double>(m.load_avg_5m));
    st->bind(11, static_cast<double>(m.load_avg_15m)).bind(12, static_cast<std::int64_t>(m.process_count));
    st->bind(13, disk_json(m));
    // The outcome is saved before the reset so that the caller still gets it, whether the insert
    // succeeded or not.
    auto done = st->run();
    st->reset(); // keeps no bound text and no open read between sweeps
    return done;
}

Result<std::vector<LiveMetrics>> Database::query_metrics(std::string_view server_id, std::uint32_t limit) {
    std::lock_guard lock(mu_);
    auto st = Statement::prepare(conn_, "SELECT ts, cpu, mem_used, mem_total, net_rx, net_tx, load1, load5, load15, "
                                        "proc_count, disk_json FROM server_metrics WHERE server_id = ?1 "
                                        "ORDER BY ts DESC LIMIT ?2");
    if (!st) return err(st);
    // Widening to 64 bits keeps a very large limit positive; SQLite reads a negative LIMIT as no
    // limit at all.
    st->bind(1, server_id).bind(2, static_cast<std::int64_t>(limit));
    auto list = collect<LiveMetrics>(*st, read_metric);
    // The query has to sort newest first for LIMIT to keep the latest rows. With samples 1 to 5
    // and a limit of 3 it yields 5, 4, 3, which is turned into 3, 4, 5. A failed list is passed on
    // untouched.
    if (list) std::reverse(list->begin(), list->end());
    return list;
}

// The rows are picked by an inner SELECT because LIMIT directly on a DELETE needs a special SQLite
// build option.
Result<std::size_t> Database::prune_metrics_batch(std::string_view server_id, Instant cutoff, std::size_t batch) {
    std::lock_guard lock(mu_);
    // Samples are written in UTC with a fixed-width "+00:00" form, so text order is time order and the
    // (server_id, ts) index finds the old rows without a scan of the table.
    auto st = Statement::prepare(conn_, "DELETE FROM server_metrics WHERE id IN (SELECT id FROM server_metrics "
                                        "WHERE server_id = ?1 AND ts < ?2 LIMIT ?3)");
    if (!st) return err(st);
    // The fraction is dropped so the cutoff falls on a whole second; the comparison is strict, so
    // a sample stamped exactly then is kept.
    st->bind(1, server_id).bind(2, format_rfc3339_offset(Instant{cutoff.secs, 0}));
    st->bind(3, static_cast<std::int64_t>(batch));
    if (auto r = st->run(); !r) return err(r);
    // SQLite keeps this count per connection for the latest write, so it must be read before the
    // lock is released. prune_metrics takes a count below the batch size as the sign that this
    // server is finished.
    return static_cast<std::size_t>(sqlite3_changes(conn_.get()));
}

// Starts at the first id that exists, so gaps left by earlier deletions cost no empty windows.
// With from 0, a first id of 1201 and a batch of 500, it covers ids 1201 to 1700 and returns 1701
// as the next start.
Result<Database::PruneStep> Database::prune_metrics_window(std::int64_t from, Instant cutoff, std::size_t batch) {
    std::lock_guard lock(mu_);
    auto first = Statement::prepare(conn_, "SELECT id FROM server_metrics WHERE id >= ?1 ORDER BY id LIMIT 1");
    if (!first) return err(first);
    first->bind(1, from);
    auto row = first->step();
    if (!row) return err(row);
    PruneStep step;
    // Nothing is left from here on: zero deleted and no next start, either of which ends the
    // caller's loop.
    if (!*row) return step;
    auto lo_r = first->int64(0);
    if (!lo_r) return err(lo_r);
    const std::int64_t lo = *lo_r;
    // Rows are appended in time order, so a window of ids is a run of neighbouring pages.
    auto st = Statement::prepare(conn_, "DELETE FROM server_metrics WHERE id >= ?1 AND id < ?2 AND ts < ?3");
    if (!st) return err(st);
    // The id range is half open, so neighbouring windows neither overlap nor skip a row. The time
    // test still applies inside it, so newer samples in the window stay.
    st->bind(1, lo).bind(2, lo + static_cast<std::int64_t>(batch)).bind(3, format_rfc3339_offset(Instant{cutoff.secs, 0}));
    if (auto r = st->run(); !r) return err(r);
    step.deleted = static_cast<std::size_t>(sqlite3_changes(conn_.get()));
    // Set even when nothing was deleted; whether to go on is left to the caller, which stops at a
    // window with no deletions.
    step.next = lo + static_cast<std::int64_t>(batch);
    return step;
}

Result<std::vector<std::string>> Database::server_ids() {
    std::lock_guard lock(mu_);
    // The list is a snapshot: prune_metrics walks it after the lock is released, and a server
    // deleted meanwhile just matches no samples.
    auto st = Statement::prepare(conn_, "SELECT id FROM servers");
    if (!st) return err(st);
    return collect<std::string>(*st, [](const Statement& s) { return s.text(0); });
}

Result<std::vector<AccessRecord>> Database::get_access_history(std::string_view server_id, std::uint32_t limit) {
    std::lock_guard lock(mu_);
    auto st = Statement::prepare(conn_, "SELECT id, ts, kind, user, ip, method, success FROM access_events "
                                        "WHERE server_id = ?1 ORDER BY ts DESC LIMIT ?2");
    if (!st) return err(st);
    st->bind(1, server_id).bind(2, static_cast<std::int64_t>(limit));
    // Kept in query order, newest first, unlike query_metrics. A server without events gives an
    // empty list, not an error.
    return collect<AccessRecord>(*st, read_access);
}

} // namespace kc::store
