/*
 * Wraps the SQLite C API in two owning types and turns its error codes into text carried by the
 * returned Result or Status. open_connection sets up a Connection, Statement::prepare compiles SQL
 * against it, the bind calls fill parameters counted from 1, step or run executes, and the column
 * getters read the current row with columns counted from 0. A failed bind is remembered and comes
 * out at the next step, so binds can be chained unchecked. The connection has to stay open while
 * its statements are in use.
 */
#include "kc/store/sqlite.hpp"

#include <fmt/format.h>
#include <limits>
#include <sqlite3.h>

namespace kc::store {

// The old handle is closed before the new one is taken, and the self check keeps an object from
// closing the handle it is about to keep. Clearing o.db_ leaves one owner, so the handle is not
// closed twice.
Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (db_) sqlite3_close_v2(db_);
        db_ = o.db_;
        o.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

std::string Connection::errmsg() const { return db_ ? sqlite3_errmsg(db_) : "no database connection"; }

// Runs a text of one or more statements and discards rows. It stops at the first failure, and
// without a transaction the statements before it stay in effect.
Status Connection::exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return {};
    std::string text = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return std::unexpected(std::move(text));
}

Result<Connection> open_connection(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    // NOMUTEX drops SQLite's per-connection lock, so two threads must not use one connection at
    // the same time. A failed open can still yield a handle that needs closing, which is why conn
    // takes it before rc is checked.
    int rc = sqlite3_open_v2(path.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection conn(raw); // closes on every path below
    if (rc != SQLITE_OK) return std::unexpected(raw ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(raw, 0);
    if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return std::unexpected(conn.errmsg());
    // This build of the engine leaves foreign keys off by default; every connection wants them on.
    if (auto r = conn.exec("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
    return conn;
}

Result<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(conn.get(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return std::unexpected(conn.errmsg());
    }
    return Statement(st, conn.get());
}

Statement::~Statement() {
    if (st_) sqlite3_finalize(st_);
}

void Statement::note_bind(int rc) {
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errmsg(conn_);
}

// SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away before
// step.
Statement& Statement::bind(int index, std::string_view text) {
    note_bind(sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(st_, index, value));
    return *this;
}

// SQLite integers are signed 64-bit: 9223372036854775807 is stored, and 9223372036854775808
// becomes a bind error instead of a negative number.
Statement& Statement::bind_u64(int index, std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        if (!bind_error_) bind_error_ = fmt::format("integer {} is too large to store at parameter {}", value, index);
        return *this;
    }
    return bind(index, static_cast<std::int64_t>(value));
}

Statement& Statement::bind(int index, double value) {
    note_bind(sqlite3_bind_double(st_, index, value));
    return *this;
}

Statement& Statement::bind_null(int index) {
    note_bind(sqlite3_bind_null(st_, index));
    return *this;
}

// True means a row is ready to read, false that the statement has finished. A kept bind error is
// returned without running anything, until reset clears it.
Result<bool> Statement::step() {
    if (bind_error_) return std::unexpected(*bind_error_);
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string text = sqlite3_errmsg(conn_);
    sqlite3_reset(st_);
    return std::unexpected(std::move(text));
}

// sqlite3_reset alone would keep the old values, so the bindings are cleared too, and parameters
// not bound again read as NULL on the next run.
void Statement::reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    bind_error_.reset();
}

Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

namespace {
const char* type_name(int t) {
    switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}
} // namespace

std::string Statement::type_error(int col) const {
    const char* name = sqlite3_column_name(st_, col);
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(st_, col)), col,
                       name ? name : "");
}

std::string Statement::range_error(int col, std::int64_t v) const {
    return fmt::format("Integer {} is out of range at index {}", v, col);
}

// No conversion: an integer value is an error here. The text is fetched before its byte count, and
// using that count keeps embedded NUL bytes.
Result<std::string> Statement::text(int col) const {
    if (sqlite3_column_type(st_, col) != SQLITE_TEXT) return std::unexpected(type_error(col));
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
}

Result<std::optional<std::string>> Statement::optional_text(int col) const {
    if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::optional<std::string>{};
    auto t = text(col);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

Result<std::int64_t> Statement::int64(int col) const {
    if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) return std::unexpected(type_error(col));
    return static_cast<std::int64_t>(sqlite3_column_int64(st_, col));
}

// The upper bound is compared as unsigned, which fits signed and unsigned N alike. For uint16_t,
// 65535 passes while 65536 and -1 give range_error.
template <class N> Result<N> Statement::ranged(int col) const {
    auto v = int64(col);
    if (!v) return std::unexpected(v.error());
    if (*v < static_cast<std::int64_t>(std::numeric_limits<N>::min()) ||
        (*v > 0 && static_cast<std::uint64_t>(*v) > static_cast<std::uint64_t>(std::numeric_limits<N>::max())))
        return std::unexpected(range_error(col, *v));
    return static_cast<N>(*v);
}

Result<std::int32_t> Statement::int32(int col) const { return ranged<std::int32_t>(col); }
Result<std::uint32_t> Statement::uint32(int col) const { return ranged<std::uint32_t>(col); }
Result<std::uint16_t> Statement::uint16(int col) const { return ranged<std::uint16_t>(col); }

Result<std::uint64_t> Statement::uint64(int col) const {
    auto v = int64(col);
    if (!v) return std::unexpected(v.error());
    if (*v < 0) return std::unexpected(range_error(col, *v));
    return static_cast<std::uint64_t>(*v);
}

Result<double> Statement::real(int col) const {
    int t = sqlite3_column_type(st_, col);
    if (t == SQLITE_FLOAT) return sqlite3_column_double(st_, col);
    if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(st_, col));
    return std::unexpected(type_error(col));
}

} // namespace kc::store
