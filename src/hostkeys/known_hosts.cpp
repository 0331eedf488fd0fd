/*
 * Keeps one SSH host key per host and port in SQLite and compares offered keys with it.
 * Verification reads the stored row, then reports a new host or a mismatch, or refreshes
 * last_seen; storing a key takes a separate call to trust_host_key. Each method here holds the one
 * mutex until it returns, so statements on the shared connection never interleave. The mutex is
 * not recursive: none of these methods may call another.
 */
#include "kc/hostkeys/known_hosts.hpp"

#include "kc/protocol/time.hpp"

namespace kc::hostkeys {

using store::Statement;

namespace {
// Carries the error text of a Result of one type into a function that returns another.
template <class T> std::unexpected<std::string> err(const Result<T>& r) { return std::unexpected(r.error()); }
} // namespace

Status KnownHostsStore::trust_host_key(std::string_view host, std::uint16_t port, std::string_view key_type,
                                       std::string_view fingerprint) {
    std::lock_guard lock(mu_);
    // One reading of the clock fills both time columns, so a first insert has first_seen equal to
    // last_seen.
    const std::string now = format_rfc3339_offset(Instant::now());
    // Wrapped in a lambda so that a failed prepare and a failed run end in the same message below.
    auto upsert = [&]() -> Status {
        auto st = Statement::prepare(
            conn_, "INSERT INTO known_hosts (host, port, key_type, fingerprint, first_seen, last_seen) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(host, port) DO UPDATE SET "
                   "key_type = excluded.key_type, fingerprint = excluded.fingerprint, last_seen = excluded.last_seen");
        if (!st) return err(st);
        st->bind(1, host).bind(2, port).bind(3, key_type).bind(4, fingerprint).bind(5, now).bind(6, now);
        return st->run();
    };
    // Only this text reaches the caller.
    if (!upsert()) return std::unexpected(std::string("Failed to store known host key"));
    return {};
}

Result<HostKeyVerificationResult> KnownHostsStore::verify_host_key(std::string_view host, std::uint16_t port,
                                                                   std::string_view key_type,
                                                                   std::string_view fingerprint) {
    std::lock_guard lock(mu_);
    // Copies that outlive the statement, which ends with the block below.
    std::string stored_type, stored_fp;
    {
        // The statement is finished before the refresh below: a write from inside an open read is refused
        // at once when another connection wrote meanwhile, instead of waiting for the lock like any write.
        auto sel = Statement::prepare(conn_, "SELECT key_type, fingerprint FROM known_hosts WHERE host = ?1 AND port = ?2");
        if (!sel) return err(sel);
        sel->bind(1, host).bind(2, port);
        auto row = sel->step();
        if (!row) return err(row);
        // The offered key is handed back without being stored, so the host stays new on later
        // calls until it is trusted.
        if (!*row) return HostKeyNewHost{std::string(key_type), std::string(fingerprint)};
        auto t = sel->text(0);
        if (!t) return err(t);
        auto f = sel->text(1);
        if (!f) return err(f);
        stored_type = std::move(*t);
        stored_fp = std::move(*f);
    }
    // The fingerprint alone decides: a different key type with an equal fingerprint still passes.
    // A mismatch returns before the update, so last_seen keeps its old time.
    if (stored_fp != fingerprint) return HostKeyMismatch{std::move(stored_fp), std::string(fingerprint), std::move(stored_type)};

    auto upd = Statement::prepare(conn_, "UPDATE known_hosts SET last_seen = ?1 WHERE host = ?2 AND port = ?3");
    if (!upd) return err(upd);
    upd->bind(1, format_rfc3339_offset(Instant::now())).bind(2, host).bind(3, port);
    // A failed refresh fails the whole verification, even though the fingerprint matched.
    if (auto r = upd->run(); !r) return std::unexpected(r.error());
    return HostKeyTrusted{};
}

Result<std::vector<KnownHostEntry>> KnownHostsStore::list_known_hosts() {
    std::lock_guard lock(mu_);
    // Sorting is by host only, so entries of one host on different ports have no fixed order among
    // themselves.
    auto st = Statement::prepare(
        conn_, "SELECT host, port, key_type, fingerprint, first_seen, last_seen FROM known_hosts ORDER BY host ASC");
    if (!st) return err(st);
    std::vector<KnownHostEntry> out;
    // Ends at the first step without a row; an error in any step or column drops the rows gathered
    // so far, so a partial list is never returned.
    for (;;) {
        auto more = st->step();
        if (!more) return err(more);
        if (!*more) return out;
        KnownHostEntry e;
        auto host = st->text(0);
        if (!host) return err(host);
        auto port = st->uint16(1);
        if (!port) return err(port);
        auto key_type = st->text(2);
        if (!key_type) return err(key_type);
        auto fp = st->text(3);
        if (!fp) return err(fp);
        auto first = st->text(4);
        if (!first) return err(first);
        auto last = st->text(5);
        if (!last) return err(last);
        out.push_back({std::move(*host), *port, std::move(*key_type), std::move(*fp), std::move(*first), std::move(*last)});
    }
}

Status KnownHostsStore::remove_known_host(std::string_view host, std::uint16_t port) {
    std::lock_guard lock(mu_);
    auto st = Statement::prepare(conn_, "DELETE FROM known_hosts WHERE host = ?1 AND port = ?2");
    if (!st) return err(st);
    st->bind(1, host).bind(2, port);
    return st->run();
}

} // namespace kc::hostkeys
