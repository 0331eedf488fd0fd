/*
 * Runs the SQLite store inside the test process, against a real database file in a temporary
 * folder. The fixture's `open()` takes the steps of a start: it opens a connection and hands it to
 * `Database`, which sets up the schema and comes back as a shared store. `RawDb` is a separate
 * connection to the same file, used to plant rows the store would not write and to see the stored
 * text behind a result. Tests of folders, permissions and start errors go through
 * `app::open_state` instead, which also starts the pruning of old metrics.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "kc/app/core.hpp"
#include "kc/protocol/json_writer.hpp"
#include "kc/store/database.hpp"
#include "kc/store/retention.hpp"
#include "temp_dir.hpp"

using namespace kc;
using store::Database;

namespace {

// Text that does not parse fails the test but still gives a zero-initialised time, since a
// function returning a value cannot use ASSERT.
Instant at(const char* text) {
    auto t = parse_rfc3339(text);
    EXPECT_TRUE(t) << text;
    return t ? *t : Instant{};
}

// Gives a valid server whose optional fields are all unset, so a test sets only what it is about.
// The creation time has a fraction of .250 to show that milliseconds survive storage.
ServerConfig server(std::string id, std::string name, bool pinned = false) {
    ServerConfig s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.host = "127.0.0.1";
    s.port = 2222;
    s.username = "admin";
    s.auth_type = AuthType::Password;
    s.pinned = pinned;
    s.created_at = at("2026-01-02T03:04:05.250Z");
    return s;
}

using Rows = std::vector<std::vector<std::string>>;

// A connection of the test's own to the same file, to look at and change rows behind the store's back.
class RawDb {
public:
    // The store may hold the write lock for a moment, so a statement here waits up to 5000 ms for
    // it instead of failing at once with SQLITE_BUSY.
    explicit RawDb(const std::filesystem::path& p) {
        EXPECT_EQ(sqlite3_open(p.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDb() { sqlite3_close(db_); }
    // Gives each value as the text SQLite renders it, so numbers are compared as strings, such as
    // "22". A failing statement fails the test with its SQL and SQLite's message, and the rows
    // gathered up to then are returned.
    Rows rows(const std::string& sql) {
        Rows out;
        char* err = nullptr;
        int rc = sqlite3_exec(
            db_, sql.c_str(),
            [](void* p, int n, char** vals, char**) {
                // The callback has no capture, so that it converts to the plain function pointer
                // SQLite wants; the result list reaches it through the void pointer.
                auto* rows = static_cast<Rows*>(p);
                rows->emplace_back();
                // SQL NULL arrives as a null pointer, from which no string may be built. The
                // marker also keeps it apart from an empty string.
                for (int k = 0; k < n; ++k) rows->back().push_back(vals[k] ? vals[k] : "<null>");
                // Any value but 0 would make sqlite3_exec stop and report SQLITE_ABORT.
                return 0;
            },
            &out, &err);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
        // The message is allocated by SQLite and must be freed by it; freeing null does nothing
        // when there was no error.
        sqlite3_free(err);
        return out;
    }
    std::string one(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? "<none>" : r[0][0];
    }
    // sqlite3_exec runs several statements separated by semicolons, so one call can hold a whole
    // batch. Going through `rows` makes a failing statement fail the test.
    void exec(const std::string& sql) { rows(sql); }

private:
    sqlite3* db_ = nullptr;
};

// Each test gets its own fixture object and so its own folder. Calling `open()` again within a
// test works on the same file, which is how a restart is played.
class StoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path db_path() const { return dir.path / "data.db"; }

    // Connecting and setting up the schema are two steps that can fail separately, each with its
    // own error text. A failed setup gives null.
    std::shared_ptr<Database> open() {
        auto conn = store::open_connection(db_path());
        EXPECT_TRUE(conn) << conn.error();
        auto db = Database::init_connection(std::move(*conn));
        EXPECT_TRUE(db) << db.error();
        return db ? *db : nullptr;
    }
};

} // namespace

TEST_F(StoreTest, FreshFileGetsTheWholeSchemaAndOneVersionRow) {
    auto db = open();
    RawDb raw(db_path());
    // `schema_migrations` is left out because it is checked by itself below, and names starting
    // with `sqlite_` belong to SQLite. Ordering by rowid gives the order of creation on a new
    // file, so the expected list also fixes the order of the tables.
    Rows tables = raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "AND name != 'schema_migrations' ORDER BY rowid");
    std::vector<std::string> names;
    for (auto& r : tables) names.push_back(r[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"servers", "server_connections", "application_sessions",
                                               "server_metrics", "cached_logs", "access_events", "security_events",
                                               "terminal_sessions", "known_hosts", "settings"}));
    Rows idx = raw.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY rowid");
    std::vector<std::string> indexes;
    for (auto& r : idx) indexes.push_back(r[0]);
    EXPECT_EQ(indexes, (std::vector<std::string>{"idx_server_connections_server_ts", "idx_server_metrics_server_ts",
                                                 "idx_cached_logs_server_ts", "idx_access_events_server_ts",
                                                 "idx_security_events_server_ts"}));
    Rows versions = raw.rows("SELECT version, applied_at FROM schema_migrations");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0][0], "1");
    // Times are stored in UTC with a numeric offset, not with "Z". The store compares and sorts
    // them as text, so one form for all rows matters.
    EXPECT_TRUE(versions[0][1].ends_with("+00:00")) << versions[0][1];
    auto applied = parse_rfc3339(versions[0][1]);
    ASSERT_TRUE(applied);
    // A minute of slack covers a slow machine while still showing that the time was taken during
    // this run.
    EXPECT_LE(Instant::now().secs - applied->secs, 60);

    // Defaults and foreign keys the schema declares.
    raw.exec("INSERT INTO servers (id, name, host, username, auth_type, created_at) VALUES ('d', 'n', 'h', 'u', "
             "'agent', '2026-01-01T00:00:00+00:00')");
    // The insert names only the required columns, so these values come from the schema: port 22,
    // not pinned, sort order 0, and NULL for the two optional texts.
    EXPECT_EQ(raw.rows("SELECT port, pinned, sort_order, secret_ref, tags_json FROM servers")[0],
              (std::vector<std::string>{"22", "0", "0", "<null>", "<null>"}));
    // Host keys belong to a host and port, not to a server row. Without a foreign key they outlive
    // the deletion of a server.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM pragma_foreign_key_list('known_hosts')"), "0");
    for (const char* t : {"server_connections", "server_metrics", "cached_logs", "access_events", "security_events",
                          "terminal_sessions"}) {
        // "table" and "from" are SQL keywords and must be quoted to be read as column names.
        // Comparing all the rows also proves that each table has this one foreign key and no
        // other.
        EXPECT_EQ(raw.rows(std::string("SELECT \"table\", \"from\", on_delete FROM pragma_foreign_key_list('") + t + "')"),
                  (Rows{{"servers", "server_id", "CASCADE"}}))
            << t;
    }
    EXPECT_TRUE(std::string_view(store::kInitialSchema)
                    .starts_with("-- Migration: 0001_initial_schema.sql\n"
                                 "-- Purpose: Initial SQLite database schema for Velmora Local Data Layer\n"));
}

TEST_F(StoreTest, ConnectionsUseWalAndForeignKeys) {
    // Neither "nested" nor "dir" exists yet, so the start has to create the parent folder as well.
    auto state = app::open_state(dir.path / "nested" / "dir");
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE((*state)->db && (*state)->known_hosts);
    RawDb raw(dir.path / "nested" / "dir" / "data.db");
    // WAL mode is recorded in the database file, so even this foreign connection reports it.
    // Foreign key enforcement is a setting of each connection, which is why the check below asks
    // one opened by the store's own function.
    EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
    // Every connection of ours enforces foreign keys, including a second one to the file.
    auto second = store::open_connection(dir.path / "nested" / "dir" / "data.db");
    ASSERT_TRUE(second);
    auto st = store::Statement::prepare(*second, "PRAGMA foreign_keys");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->int64(0), 1);
}

// The database and its folder are the user's alone, like the vault: new ones are made so, and wider ones
// left by an earlier version are narrowed at the next start.
TEST_F(StoreTest, DatabaseAndItsFolderArePrivate) {
    // Keeps the nine permission bits. When stat fails it gives 01000, a value the mask can never
    // produce, so a missing file cannot pass for one with the right mode.
    auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000u;
    };
    const auto fresh = dir.path / "fresh";
    {
        auto state = app::open_state(fresh);
        ASSERT_TRUE(state) << state.error();
        ASSERT_TRUE((*state)->db->get_servers());
        EXPECT_EQ(mode(fresh), 0700u);
        EXPECT_EQ(mode(fresh / "data.db"), 0600u);
        // The checks run while the state is still open, because SQLite normally removes both side
        // files when the last connection closes. Either may also not exist yet, so only those
        // present are checked.
        for (const char* side : {"data.db-wal", "data.db-shm"}) {
            if (std::filesystem::exists(fresh / side)) {
                EXPECT_EQ(mode(fresh / side), 0600u) << side;
            }
        }
    }
    ::chmod(fresh.c_str(), 0755);
    ::chmod((fresh / "data.db").c_str(), 0644);
    // The folder is now at 0755 and the file at 0644, and both exist already. Setting the mode
    // only on creation would leave them open to other users, so the start has to narrow them too.
    auto again = app::open_state(fresh);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(mode(fresh), 0700u);
    EXPECT_EQ(mode(fresh / "data.db"), 0600u);
}

TEST_F(StoreTest, SecondStartRunsNoBatch) {
    // The returned store is dropped at the end of the statement, so this start is over before the
    // table is removed.
    open();
    {
        RawDb raw(db_path());
        // Were the batch run again, this table would come back.
        raw.exec("DROP TABLE application_sessions");
    }
    open();
    RawDb raw(db_path());
    // One version row and a table still absent show together that the second start read the
    // version and skipped the batch.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM schema_migrations"), "1");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'application_sessions'"), "0");
}

TEST_F(StoreTest, MissingVersionRowRunsTheBatchAgainKeepingData) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("s1", "one")));
    // Lets go of the store, so that the next `open()` is a new start on the file and not a second
    // user beside the first.
    db.reset();
    {
        RawDb raw(db_path());
        // Without its version row the file looks like one never migrated, though its tables are
        // there. The dropped table is the sign by which a new run of the batch can be seen.
        raw.exec("DELETE FROM schema_migrations; DROP TABLE application_sessions");
    }
    db = open();
    RawDb raw(db_path());
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM schema_migrations"), "1");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'application_sessions'"), "1");
    // The batch has to leave existing tables alone; one that dropped and recreated them would lose
    // this server.
    EXPECT_EQ(db->get_servers()->size(), 1u);
}

TEST_F(StoreTest, StartFailuresGiveTheStartTexts) {
    {
        // The text is longer than the 100-byte header of an SQLite file, so it is judged by its
        // content. An empty file would not do here: SQLite takes one as a new database. The
        // temporary stream closes at the end of the statement, which writes the text out before
        // the start reads it.
        std::ofstream(db_path()) << "this is not a database, just some text that is long enough to be a header......"
                                    "......................................................";
    }
    auto r = app::open_state(dir.path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to open SQLite database: ")) << r.error();

    std::ofstream(dir.path / "plain-file") << "x";
    // No folder can be created below a regular file, so this start fails before it gets to the
    // database.
    r = app::open_state(dir.path / "plain-file" / "sub");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to create app data directory")) << r.error();

    // A path that exists but is no directory is not created again; opening the database inside it fails.
    r = app::open_state(dir.path / "plain-file");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to open SQLite database")) << r.error();
}

TEST_F(StoreTest, MigrationFailureIsNamed) {
    {
        RawDb raw(db_path());
        // A view squatting on a table name makes "CREATE TABLE IF NOT EXISTS servers" a no-op and the
        // first index on a missing table fail.
        raw.exec("CREATE VIEW server_connections AS SELECT 1 AS server_id, 2 AS started_at");
    }
    auto conn = store::open_connection(db_path());
    ASSERT_TRUE(conn);
    auto db = Database::init_connection(std::move(*conn));
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().starts_with("Failed to execute initial migration: ")) << db.error();
    RawDb raw(db_path());
    // The count is "0" and not an SQL error: the version table exists, but the failed batch left
    // no row in it. A later start therefore does not take the schema as complete.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM schema_migrations"), "0");
}

TEST_F(StoreTest, DeletingAServerCascadesToItsRowsAndKeepsHostKeys) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("s1", "one")));
    ASSERT_TRUE(db->save_server(server("s2", "two")));
    RawDb raw(db_path());
    // Gives each server one row in each of the six dependent tables, so that both the rows that
    // must go and those that must stay are there. Ids are a letter and the server's id, such as
    // 'cs1'; `server_metrics` numbers its own rows.
    for (const char* sid : {"s1", "s2"}) {
        std::string s = sid;
        raw.exec("INSERT INTO server_connections (id, server_id, started_at, result) VALUES ('c" + s + "', '" + s +
                 "', 't', 'success');"
                 "INSERT INTO server_metrics (server_id, ts, cpu, mem_used, mem_total) VALUES ('" + s + "', 't', 1, 2, 3);"
                 "INSERT INTO cached_logs (id, server_id, ts, level, message, source) VALUES ('l" + s + "', '" + s +
                 "', 't', 'INFO', 'm', 'syslog');"
                 "INSERT INTO access_events (id, server_id, ts, kind, user, ip, method) VALUES ('a" + s + "', '" + s +
                 "', 't', 'sudo', 'u', 'i', 'm');"
                 "INSERT INTO security_events (id, server_id, ts, severity, category, summary) VALUES ('e" + s +
                 "', '" + s + "', 't', 'info', 'ufw', 's');"
                 "INSERT INTO terminal_sessions (id, server_id, started_at, cols, rows) VALUES ('t" + s + "', '" + s +
                 "', 't', 80, 24);");
    }
    raw.exec("INSERT INTO known_hosts VALUES ('127.0.0.1', 2222, 'ssh-ed25519', 'SHA256:x', 't', 't')");
    ASSERT_TRUE(db->delete_server("s1"));
    for (const char* t : {"server_connections", "server_metrics", "cached_logs", "access_events", "security_events",
                          "terminal_sessions"}) {
        // Exactly one row, that of s2, has to be left in each table. An empty result would mean
        // that the delete reached too far, two rows that it did not cascade.
        EXPECT_EQ(raw.rows(std::string("SELECT server_id FROM ") + t), (Rows{{"s2"}})) << t;
    }
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM known_hosts"), "1");
    // Deleting an id that is not there counts as success and removes nothing.
    EXPECT_TRUE(db->delete_server("no-such-id"));
    EXPECT_EQ(db->get_servers()->size(), 1u);
}

TEST_F(StoreTest, ServersArePinnedFirstThenByNameInByteOrder) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("1", "beta")));
    ASSERT_TRUE(db->save_server(server("2", "Alpha")));
    ASSERT_TRUE(db->save_server(server("3", "zeta", true)));
    ASSERT_TRUE(db->save_server(server("4", "Zulu", true)));
    auto list = db->get_servers();
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> names;
    for (auto& s : *list) names.push_back(s.name);
    // Capitals come before small letters in byte order: 'Z' is 0x5A and 'z' is 0x7A, so "Zulu"
    // precedes "zeta". An order that ignored case would turn these two around.
    EXPECT_EQ(names, (std::vector<std::string>{"Zulu", "zeta", "Alpha", "beta"}));
}

TEST_F(StoreTest, OneServerIsFoundByIdAndReadsNoOtherRow) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("a", "alpha")));
    ASSERT_TRUE(db->save_server(server("b", "beta", true)));
    auto b = db->get_server("b");
    // The result has two layers: the outer one says whether the read worked, the inner one whether
    // there is such a server. An unknown id is therefore an empty answer and not an error, as the
    // lookup of "c" shows.
    ASSERT_TRUE(b && *b) << (b ? "none" : b.error());
    // "b" is pinned and so comes first in the list. Comparing the JSON covers the fields in one
    // step and shows that both ways of reading agree.
    EXPECT_EQ(json::to_json(**b), json::to_json((*db->get_servers())[0]));
    auto none = db->get_server("c");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // A row that does not read back spoils only itself.
    RawDb(db_path()).exec("UPDATE servers SET port = 70000 WHERE id = 'a'");
    EXPECT_TRUE(db->get_server("b") && *db->get_server("b"));
    // The same bad row gives the same text here as in the list, index included, so the two reads
    // have to keep the same column order.
    auto bad = db->get_server("a");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Integer 70000 is out of range at index 3");
}

TEST_F(StoreTest, SaveRoundTripsAndUpsertKeepsCreatedAt) {
    auto db = open();
    ServerConfig s = server("s1", "web");
    s.auth_type = AuthType::Agent;
    s.key_path = "/root/.ssh/id_ed25519";
    s.group_name = "prod";
    s.color_tag = "#ff0000";
    s.os_type = "windows";
    s.last_accessed_at = at("2026-02-03T04:05:06.123456Z");
    ASSERT_TRUE(db->save_server(s));
    RawDb raw(db_path());
    // The fraction keeps the digits it needs: .250 as three and .123456 as six, with no rounding
    // to milliseconds.
    EXPECT_EQ(raw.rows("SELECT created_at, last_accessed_at, auth_type, pinned FROM servers")[0],
              (std::vector<std::string>{"2026-01-02T03:04:05.250+00:00", "2026-02-03T04:05:06.123456+00:00", "agent",
                                        "0"}));
    auto back = db->get_servers();
    ASSERT_TRUE(back && back->size() == 1);
    ServerConfig expect = s;
    // `os_type` was saved as "windows" but reads back unset, the one field in which the result
    // differs from what was saved.
    expect.os_type.reset();
    EXPECT_EQ(json::to_json((*back)[0]), json::to_json(expect));

    // The same id saved again updates the row. The optional fields are unset in this copy and must
    // become NULL instead of keeping their old values; only `created_at` stays, although 2030 is
    // passed in.
    ServerConfig changed = server("s1", "web2", true);
    changed.created_at = at("2030-01-01T00:00:00Z");
    changed.host = "::1";
    changed.port = 22;
    changed.username = "other";
    ASSERT_TRUE(db->save_server(changed));
    EXPECT_EQ(raw.rows("SELECT name, host, port, username, auth_type, key_path, group_name, color_tag, pinned, "
                       "created_at, last_accessed_at FROM servers")[0],
              (std::vector<std::string>{"web2", "::1", "22", "other", "password", "<null>", "<null>", "<null>", "1",
                                        "2026-01-02T03:04:05.250+00:00", "<null>"}));
    // A whole second is stored without a fraction.
    ServerConfig whole = server("s2", "whole");
    whole.created_at = at("2026-01-02T03:04:05Z");
    ASSERT_TRUE(db->save_server(whole));
    EXPECT_EQ(raw.one("SELECT created_at FROM servers WHERE id = 's2'"), "2026-01-02T03:04:05+00:00");
}

TEST_F(StoreTest, StoredRowsReadBackAsDocumented) {
    auto db = open();
    RawDb raw(db_path());
    // Plants values the store does not write itself. Row a has a capitalised auth type, a pinned
    // value of 7 and times that are not times; row b has a creation time with an offset of two
    // hours.
    raw.exec("INSERT INTO servers (id, name, host, port, username, auth_type, pinned, created_at, last_accessed_at) VALUES "
             "('a', 'a', 'h', 22, 'u', 'Password', 7, 'yesterday', 'yesterday'),"
             "('b', 'b', 'h', 22, 'u', 'agent', 0, '2026-01-02T05:04:05+02:00', '2026-01-02T03:04:05.5+00:00'),"
             "('c', 'c', 'h', 22, 'u', 'private_key', 0, '2026-01-02T03:04:05Z', NULL)");
    const Instant before = Instant::now();
    auto list = db->get_servers();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    const ServerConfig& a = (*list)[0];
    // The auth type is matched exactly: "Password" with a capital is not known, and an unknown
    // type reads as a private key instead of failing the row.
    EXPECT_EQ(a.auth_type, AuthType::PrivateKey);
    EXPECT_TRUE(a.pinned);
    EXPECT_GE(a.created_at, before); // text that is not a time gives the time of reading
    // The optional time is treated differently from the creation time: text that does not parse
    // leaves it unset.
    EXPECT_FALSE(a.last_accessed_at);
    const ServerConfig& b = (*list)[1];
    EXPECT_EQ(b.auth_type, AuthType::Agent);
    // 05:04:05 at +02:00 is 03:04:05 in UTC. Below, the stored fraction .5 is written out with
    // three digits, as .500.
    EXPECT_EQ(format_rfc3339(b.created_at), "2026-01-02T03:04:05Z");
    ASSERT_TRUE(b.last_accessed_at);
    EXPECT_EQ(format_rfc3339(*b.last_accessed_at), "2026-01-02T03:04:05.500Z");
    EXPECT_EQ((*list)[2].auth_type, AuthType::PrivateKey);
}

TEST_F(StoreTest, ARowThatDoesNotReadBackFailsTheWholeListAndChangesNothing) {
    struct Case {
        const char* update;
        const char* error;
    };
    // Each case breaks one column of one row. The index counts the columns read from 0, so port is
    // 3, key_path 6 and pinned 9. Text that is no number stays text in an integer column, and a
    // blob is not converted, which is how wrong types get in at all. 4294967296 is 2 to the 32nd,
    // too large for pinned, although 7 is read as true.
    const Case cases[] = {
        {"UPDATE servers SET port = 70000 WHERE id = 'bad'", "Integer 70000 is out of range at index 3"},
        {"UPDATE servers SET port = -1 WHERE id = 'bad'", "Integer -1 is out of range at index 3"},
        {"UPDATE servers SET port = 'x' WHERE id = 'bad'", "Invalid column type Text at index: 3, name: port"},
        {"UPDATE servers SET name = X'00' WHERE id = 'bad'", "Invalid column type Blob at index: 1, name: name"},
        {"UPDATE servers SET pinned = 4294967296 WHERE id = 'bad'", "Integer 4294967296 is out of range at index 9"},
        {"UPDATE servers SET key_path = X'01' WHERE id = 'bad'", "Invalid column type Blob at index: 6, name: key_path"},
    };
    for (const auto& c : cases) {
        auto db = open();
        // The good row is named "a" and sorts before the bad one, so it can be read before the
        // failure. The list must still fail as a whole and not return the part it has.
        ASSERT_TRUE(db->save_server(server("good", "a")));
        ASSERT_TRUE(db->save_server(server("bad", "b")));
        RawDb raw(db_path());
        raw.exec(c.update);
        const Rows before = raw.rows("SELECT * FROM servers ORDER BY id");
        auto list = db->get_servers();
        ASSERT_FALSE(list) << c.update;
        EXPECT_EQ(list.error(), c.error);
        // Equal rows before and after show that the failed read neither repaired nor removed the
        // bad row.
        EXPECT_EQ(raw.rows("SELECT * FROM servers ORDER BY id"), before);
        // All cases share one file, so the table is emptied for the next one.
        raw.exec("DELETE FROM servers");
    }
}

TEST_F(StoreTest, SettingsDefaultsAreNotWrittenUntilSaved) {
    auto db = open();
    RawDb raw(db_path());
    auto s = db->get_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, AppSettings{});
    // Reading must not store the defaults as a side effect; an absent row stays absent until the
    // first save.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM settings"), "0");

    AppSettings mine;
    mine.theme = "dark";
    // The store does not judge values: a font size of 0 is kept, and so is 4294967295, the largest
    // number 32 unsigned bits can hold.
    mine.font_size = 0;
    mine.metrics_retention_days = 4294967295u;
    ASSERT_TRUE(db->save_settings(mine));
    // The second save must replace the row. The full comparison below allows for one row only,
    // under the key `app_settings`.
    ASSERT_TRUE(db->save_settings(mine));
    EXPECT_EQ(raw.rows("SELECT key, value_json FROM settings"), (Rows{{"app_settings", json::to_json(mine)}}));
    EXPECT_EQ(*db->get_settings(), mine);

    // Stored text that does not read fails with the reader's text and stays until the next save.
    raw.exec(R"(UPDATE settings SET value_json = '{"density":"compact"}')");
    // Stored settings that cannot be read are an error and are not silently replaced by the
    // defaults, which would hide the loss from the user.
    auto bad = db->get_settings();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("missing field `theme` at line 1 column")) << bad.error();
    EXPECT_EQ(raw.one("SELECT value_json FROM settings"), R"({"density":"compact"})");
    ASSERT_TRUE(db->save_settings(AppSettings{}));
    EXPECT_EQ(*db->get_settings(), AppSettings{});
}

namespace {
// Builds a sample with distinct values, so that mixed-up columns show. Three of them do not come
// back as given: `ram_percent` is worked out again from the two byte counts, and both swap figures
// read as 0. The process count is the largest 32-bit value, to test the upper end of the range.
LiveMetrics sample(const char* ts, std::uint64_t used, std::uint64_t total) {
    LiveMetrics m;
    m.timestamp = at(ts);
    m.cpu_percent = 12.5f;
    m.ram_used_bytes = used;
    m.ram_total_bytes = total;
    m.ram_percent = 99; // not stored
    m.swap_used_bytes = 5;
    m.swap_total_bytes = 6;
    m.disk_used_bytes = 40'000'000'000ull;
    m.disk_total_bytes = 100'000'000'000ull;
    m.disk_percent = 40.1f;
    m.net_rx_bytes_per_sec = 1000;
    m.net_tx_bytes_per_sec = 2000;
    m.load_avg_1m = 0.25f;
    m.load_avg_5m = 1.5f;
    m.load_avg_15m = 3.75f;
    m.process_count = 4294967295u;
    return m;
}
} // namespace

TEST_F(StoreTest, MetricsHistoryIsTheNewestSamplesOldestFirst) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("s1", "one")));
    ASSERT_TRUE(db->record_metric("s1", sample("2026-01-02T10:01:00Z", 1073741824, 4294967296), "raw"));
    ASSERT_TRUE(db->record_metric("s1", sample("2026-01-02T10:02:00Z", 0, 0), "raw"));
    // Recorded last but the oldest by its time. A query that went by the order of insertion would
    // return this sample among the newest two.
    ASSERT_TRUE(db->record_metric("s1", sample("2026-01-02T10:00:00Z", 1, 1), "raw"));

    // The limit first picks the newest two, 10:01 and 10:02, and these are then returned oldest
    // first. Sorting upwards before applying the limit would give 10:00 and 10:01.
    auto two = db->query_metrics("s1", 2);
    ASSERT_TRUE(two) << two.error();
    ASSERT_EQ(two->size(), 2u);
    const LiveMetrics& first = (*two)[0];
    EXPECT_EQ(format_rfc3339(first.timestamp), "2026-01-02T10:01:00Z");
    // 1073741824 of 4294967296 bytes is a quarter, so 25 replaces the 99 set in the sample. In the
    // second result 0 of 0 must give 0 and not the outcome of a division by zero.
    EXPECT_EQ(first.ram_percent, 25.0f);
    EXPECT_EQ(first.swap_used_bytes, 0u);
    EXPECT_EQ(first.swap_total_bytes, 0u);
    EXPECT_EQ(format_rfc3339((*two)[1].timestamp), "2026-01-02T10:02:00Z");
    EXPECT_EQ((*two)[1].ram_percent, 0.0f);

    // Everything recorded comes back, the sample's own disk figures included.
    LiveMetrics expect = sample("2026-01-02T10:01:00Z", 1073741824, 4294967296);
    expect.ram_percent = 25.0f;
    expect.swap_used_bytes = expect.swap_total_bytes = 0;
    EXPECT_EQ(json::to_json(first), json::to_json(expect));

    EXPECT_TRUE(db->query_metrics("s1", 0)->empty());
    EXPECT_TRUE(db->query_metrics("other", 10)->empty());
    // The largest 32-bit limit must not wrap to a negative or small number on its way into the
    // query.
    EXPECT_EQ(db->query_metrics("s1", 4294967295u)->size(), 3u);

    RawDb raw(db_path());
    // The lowest id is the sample recorded first, 10:01. The caller passes the resolution, while
    // the source is filled in by the store.
    EXPECT_EQ(raw.rows("SELECT ts, resolution, source FROM server_metrics ORDER BY id LIMIT 1"),
              (Rows{{"2026-01-02T10:01:00+00:00", "raw", "ssh_collector"}}));
    // The three disk figures share one JSON column. Its exact text is fixed here, including 40.1
    // without the extra digits that a float widened to double would show.
    EXPECT_EQ(raw.one("SELECT disk_json FROM server_metrics ORDER BY id LIMIT 1"),
              R"({"disk_used_bytes":40000000000,"disk_total_bytes":100000000000,"disk_percent":40.1})");

    ASSERT_TRUE(db->delete_server("s1"));
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM server_metrics"), "0");
}

TEST_F(StoreTest, MetricsForAnUnknownServerAreRefused) {
    auto db = open();
    auto r = db->record_metric("ghost", sample("2026-01-02T10:00:00Z", 1, 2), "raw");
    ASSERT_FALSE(r);
    // The store does not look up the server itself: the refusal is SQLite's own and depends on
    // foreign keys being enforced on the connection.
    EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
}

// The insert is prepared once and kept: a refused row leaves nothing bound for the next, and between
// samples the store holds no lock that would keep another writer out.
TEST_F(StoreTest, TheKeptMetricsInsertServesEverySampleAndHoldsNoLock) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("s1", "one")));
    RawDb raw(db_path());
    ASSERT_FALSE(db->record_metric("ghost", sample("2026-01-02T10:00:00Z", 1, 2), "raw"));
    ASSERT_TRUE(db->record_metric("s1", sample("2026-01-02T10:01:00Z", 3, 4), "raw"));
    // BEGIN IMMEDIATE asks for the write lock at once. If the kept statement had not been reset
    // after the last sample, its lock would still stand and this would fail after the wait of five
    // seconds.
    raw.exec("BEGIN IMMEDIATE; INSERT INTO server_metrics (server_id, ts, cpu, mem_used, mem_total) "
             "VALUES ('s1', '2026-01-02T10:02:00+00:00', 1, 5, 6); COMMIT");
    ASSERT_FALSE(db->record_metric("ghost", sample("2026-01-02T10:03:00Z", 1, 2), "raw"));
    ASSERT_TRUE(db->record_metric("s1", sample("2026-01-02T10:04:00Z", 7, 8), "1m"));
    // Neither refused row is present, and each accepted one has its own values. The middle row
    // came in without a resolution and shows the schema's default, "raw"; the last shows that a
    // new value is bound each time.
    EXPECT_EQ(raw.rows("SELECT server_id, mem_used, mem_total, resolution FROM server_metrics ORDER BY ts"),
              (Rows{{"s1", "3", "4", "raw"}, {"s1", "5", "6", "raw"}, {"s1", "7", "8", "1m"}}));
}

TEST_F(StoreTest, AMetricsRowThatDoesNotReadBackFailsTheQuery) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("s1", "one")));
    ASSERT_TRUE(db->record_metric("s1", sample("2026-01-02T10:00:00Z", 1, 2), "raw"));
    RawDb raw(db_path());
    // A row without disk figures reads as 0 of 0; an unparsable time as the time of reading.
    raw.exec("INSERT INTO server_metrics (server_id, ts, cpu, mem_used, mem_total) VALUES ('s1', '2026-01-02T11:00:00+00:00', 1, 1, 4)");
    auto ok = db->query_metrics("s1", 10);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->back().disk_total_bytes, 0u);
    // The planted row is the later one and so the last of the result; 1 of 4 bytes gives 25.
    EXPECT_EQ(ok->back().ram_percent, 25.0f);

    // There is no WHERE, so each update spoils every row present. The values are a count one past
    // 32 bits, a negative count, a negative size, text in place of a number, and disk JSON that
    // lacks two of its fields.
    for (const char* update : {"UPDATE server_metrics SET proc_count = 4294967296", "UPDATE server_metrics SET proc_count = -1",
                               "UPDATE server_metrics SET mem_used = -5", "UPDATE server_metrics SET cpu = 'hot'",
                               "UPDATE server_metrics SET disk_json = '{\"disk_used_bytes\":1}'"}) {
        raw.exec("SAVEPOINT t");
        raw.exec(update);
        raw.exec("RELEASE t");
        auto r = db->query_metrics("s1", 10);
        EXPECT_FALSE(r) << update;
        // Starts the next case from one good row, so that its failure can only come from its own
        // update.
        raw.exec("DELETE FROM server_metrics");
        ASSERT_TRUE(db->record_metric("s1", sample("2026-01-02T10:00:00Z", 1, 2), "raw"));
    }
}

TEST_F(StoreTest, AccessHistoryIsNewestFirst) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("s1", "one")));
    EXPECT_TRUE(db->get_access_history("s1", 10)->empty());
    RawDb raw(db_path());
    // The rows are written directly, with a text that is not a time and a success value of 2 in
    // the last one, which must read as true like any number but 0.
    raw.exec("INSERT INTO access_events (id, server_id, ts, kind, user, ip, method, success) VALUES "
             "('e1', 's1', '2026-01-02T10:00:00+00:00', 'login_success', 'root', '127.0.0.1', 'publickey', 1),"
             "('e2', 's1', '2026-01-02T11:00:00+00:00', 'login_failed', 'bob', '127.0.0.2', 'password', 0),"
             "('e3', 's1', 'not a time', 'sudo', 'root', '', 'sudo', 2)");
    // Text order of the stored times decides: "not a time" sorts after every date, and reads as now.
    const Instant before = Instant::now();
    auto list = db->get_access_history("s1", 2);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    // 'n' has a higher byte value than '2', so the odd row leads in descending order and takes one
    // of the two places the limit allows.
    EXPECT_EQ((*list)[0].id, "e3");
    EXPECT_GE((*list)[0].timestamp, before);
    EXPECT_TRUE((*list)[0].success);
    EXPECT_EQ((*list)[1].id, "e2");
    EXPECT_FALSE((*list)[1].success);
    auto all = db->get_access_history("s1", 10);
    ASSERT_EQ(all->size(), 3u);
    // Fixes the names and the order of the JSON keys. The column for the duration was not given a
    // value and comes out as null instead of being left out.
    EXPECT_EQ(json::to_json((*all)[2]),
              R"({"id":"e1","timestamp":"2026-01-02T10:00:00Z","kind":"login_success","user":"root","ip":"127.0.0.1",)"
              R"("method":"publickey","success":true,"duration_seconds":null})");
    EXPECT_TRUE(db->get_access_history("s1", 0)->empty());
}

TEST_F(StoreTest, ConcurrentWritersOnBothConnectionsWaitForEachOther) {
    auto state = app::open_state(dir.path);
    ASSERT_TRUE(state);
    auto db = (*state)->db;
    ASSERT_TRUE(db->save_server(server("s1", "one")));
    std::vector<std::thread> threads;
    // The threads only count their failures, and the test checks the sum after joining them.
    std::atomic<int> failures{0};
    // Recent samples: the history's pruning, started with the state, must have nothing to take.
    const std::int64_t base = Instant::now().secs - 3600;
    for (int t = 0; t < 4; ++t) {
        // The four threads share one `Database`, so its calls have to work side by side as well as
        // against the other connection. `t` is copied because the loop changes it while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 25; ++k) {
                auto m = sample("2026-01-02T10:00:00Z", 1, 2);
                // Each thread has its own stretch of seconds: thread 0 takes base to base + 24,
                // thread 1 base + 100 to base + 124. No two samples share a time, and all lie
                // within the last hour.
                m.timestamp.secs = base + t * 100 + k;
                if (!db->record_metric("s1", m, "raw")) ++failures;
                // The other connection writes the same file meanwhile.
                auto other = store::open_connection(db_path());
                // A random id lets the threads insert rows without agreeing on numbers. Opening
                // the connection anew on each pass tests that step under load too.
                if (!other || !other->exec("INSERT INTO application_sessions VALUES (hex(randomblob(8)), 't', NULL, 'v', 'linux')"))
                    ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Four threads with 25 samples each make 100; the limit lies well above that, so it cannot
    // hide surplus rows.
    EXPECT_EQ(db->query_metrics("s1", 1000)->size(), 100u);
}

TEST_F(StoreTest, RetentionDeletesOnlySamplesOlderThanTheSetDays) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("s1", "one")));
    ASSERT_TRUE(db->save_server(server("s2", "two")));
    const Instant now = at("2026-03-01T12:00:00Z");
    // Writes `n` samples one second apart, going back from `secs_ago` before the fixed `now`. The
    // quarter second puts a fraction into each stored time. A failed ASSERT leaves only this
    // lambda, so the row count checked below also catches a short fill.
    auto put = [&](const char* id, std::int64_t secs_ago, int n) {
        for (int k = 0; k < n; ++k) {
            auto m = sample("2026-01-01T00:00:00Z", 1, 2);
            m.timestamp = Instant{now.secs - secs_ago - k, 250'000'000};
            ASSERT_TRUE(db->record_metric(id, m, "raw"));
        }
    };
    const std::int64_t day = 86400;
    put("s1", 40 * day, 1203);     // several batches of old rows
    put("s1", 7 * day - 10, 5);    // inside the window
    put("s2", 7 * day + 1, 3);     // just outside
    put("s2", 7 * day - 100, 2);   // just inside
    RawDb raw(db_path());

    // 0 keeps everything.
    auto none = store::prune_metrics(*db, 0, now, 100, std::chrono::milliseconds(0));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->deleted, 0u);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM server_metrics"), "1213");

    // Seven days before `now` is 2026-02-22T12:00:00Z. The 1203 old rows and the 3 of s2 from just
    // before that moment go, 1206 in all.
    auto r = store::prune_metrics(*db, 7, now, 100, std::chrono::milliseconds(0));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->deleted, 1206u);
    // 1206 rows at 100 a batch need at least 13 batches. More are allowed, since a last empty one
    // may be counted.
    EXPECT_GE(r->batches, 13u);
    EXPECT_EQ(db->query_metrics("s1", 100)->size(), 5u);
    EXPECT_EQ(db->query_metrics("s2", 100)->size(), 2u);
    // A second round finds nothing more.
    EXPECT_EQ(store::prune_metrics(*db, 7, now)->deleted, 0u);
}

TEST_F(StoreTest, RetentionRunsAtStartWithTheSavedSettingAndStopsWithTheState) {
    auto db = open();
    ASSERT_TRUE(db->save_server(server("s1", "one")));
    AppSettings s;
    s.metrics_retention_days = 2;
    ASSERT_TRUE(db->save_settings(s));
    auto old = sample("2026-01-01T00:00:00Z", 1, 2);
    // With two days to keep, a sample of three days ago has to go and one of yesterday has to
    // stay. Both are placed against the real clock, because the keeper takes no time from the
    // test.
    old.timestamp = Instant{Instant::now().secs - 3 * 86400, 0};
    auto fresh = old;
    fresh.timestamp = Instant{Instant::now().secs - 86400, 0};
    ASSERT_TRUE(db->record_metric("s1", old, "raw"));
    ASSERT_TRUE(db->record_metric("s1", fresh, "raw"));
    {
        store::MetricsRetention keeper(db, std::chrono::seconds(3600));
        // The first round runs in the background soon after construction. This waits for it in
        // steps of 10 ms, for about five seconds at most, so a keeper that never runs fails the
        // test instead of hanging it.
        for (int k = 0; k < 500 && keeper.rounds() == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The next round is an hour away, so more than one by now would mean that the interval is
        // not kept.
        EXPECT_EQ(keeper.rounds(), 1u);
    } // must not wait an hour to stop
    auto left = db->query_metrics("s1", 10);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].timestamp.secs, fresh.timestamp.secs);
}
