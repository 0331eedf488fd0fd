#pragma once
// Small RAII types over the SQLite C API, shared by the main store and the known-hosts store.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kc::store {

template <class T> using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    // Runs a text of one or more statements; rows they yield are discarded.
    Status exec(const char* sql);
    std::string errmsg() const;

private:
    sqlite3* db_ = nullptr;
};

// Read-write, created when missing, URI names accepted, no engine-side mutex (each store has its own).
// Every connection waits up to 5000 ms for a lock and enforces foreign keys.
Result<Connection> open_connection(const std::filesystem::path& path);

class Statement {
public:
    static Result<Statement> prepare(Connection& conn, std::string_view sql);
    Statement(Statement&& o) noexcept : st_(o.st_), conn_(o.conn_), bind_error_(std::move(o.bind_error_)) { o.st_ = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Parameters are numbered from 1. A failure is kept and reported by the next step().
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind_u64(int index, std::uint64_t value);
    Statement& bind(int index, double value);
    Statement& bind_null(int index);

    // true: a row is ready; false: done.
    Result<bool> step();
    // Steps to completion (for statements that yield no rows).
    Status run();
    // Ready to run again, with no parameter bound.
    void reset();

    // Column readers, numbered from 0; each fails on a value of another kind.
    Result<std::string> text(int col) const;
    Result<std::optional<std::string>> optional_text(int col) const;
    Result<std::int64_t> int64(int col) const;
    Result<std::int32_t> int32(int col) const;
    Result<std::uint32_t> uint32(int col) const;
    Result<std::uint16_t> uint16(int col) const;
    Result<std::uint64_t> uint64(int col) const;
    Result<double> real(int col) const;

private:
    Statement(sqlite3_stmt* st, sqlite3* conn) : st_(st), conn_(conn) {}
    void note_bind(int rc);
    std::string type_error(int col) const;
    std::string range_error(int col, std::int64_t v) const;
    template <class N> Result<N> ranged(int col) const;

    sqlite3_stmt* st_ = nullptr;
    sqlite3* conn_ = nullptr;
    std::optional<std::string> bind_error_;
};

} // namespace kc::store
