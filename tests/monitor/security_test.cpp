// The security overview commands through kc-call, with a real database file.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "kc/protocol/json.hpp"
#include "kc/protocol/time.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;
using kc::test::run_shell;
using kc::test::shell_quote;

namespace {

// Each test gets its own data directory, and each command is a separate kc-call process, so state
// passes between commands only through the files in that directory. The helpers build on one
// another: value() unwraps what call() parsed, while sql() changes the database behind the
// program's back.
class Security : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers in the name keep tests that run at the same time from sharing a
        // database.
        data_dir_ = fs::temp_directory_path() / ("kc-security-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(data_dir_);
    }
    void TearDown() override {
        // The error_code overload reports a failed delete without throwing, so cleanup cannot end
        // the test run.
        std::error_code ec;
        fs::remove_all(data_dir_, ec);
    }

    // Output that is not JSON is recorded as a failure without stopping the test, and an empty
    // Value is returned. The raw output stays in last_ for later failure messages. Only the paths
    // and args are shell-quoted, so name must be a plain word.
    kc::json::Value call(const std::string& name, const std::string& args) {
        auto r = run_shell(shell_quote(kc::test::env_or("KC_CALL", "kc-call")) + " --data-dir " +
                           shell_quote(data_dir_.string()) + " " + name + " " + shell_quote(args));
        last_ = r.out;
        auto v = kc::json::parse(r.out);
        EXPECT_TRUE(v) << r.out;
        return v ? *v : kc::json::Value{};
    }
    kc::json::Value value(const std::string& name, const std::string& args) {
        auto env = call(name, args);
        EXPECT_TRUE(env.find("ok") && env.find("ok")->b) << last_;
        return env.find("value") ? *env.find("value") : kc::json::Value{};
    }
    // Needs the sqlite3 program, and an earlier kc-call command must have created the tables that
    // the statement names. A failing ASSERT leaves only this helper; the calling test carries on.
    void sql(const std::string& statement) {
        auto r = run_shell("sqlite3 " + shell_quote((data_dir_ / "data.db").string()) + " " + shell_quote(statement) +
                           " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
    }

    fs::path data_dir_;
    std::string last_;
};

// Recovers the program's "now" from the first sample, which lies 720 seconds before it. If that
// sample reads 10:00:00, now is 10:12:00 and the sixth, 50400 seconds back, must read 20:12:00 on
// the day before.
void expect_samples(const kc::json::Value& list, kc::Instant before, kc::Instant after) {
    ASSERT_EQ(list.items.size(), 6u);
    const std::int64_t offsets[] = {720, 1500, 2880, 3000, 10800, 50400};
    auto t0 = kc::parse_rfc3339(list.items[0].find("timestamp")->s);
    ASSERT_TRUE(t0);
    const kc::Instant now{t0->secs + 720, t0->nanos};
    EXPECT_LE(before.secs, now.secs);
    EXPECT_LE(now.secs, after.secs);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(list.items[k].find("id")->s, "acc-" + std::to_string(k + 1));
        auto t = kc::parse_rfc3339(list.items[k].find("timestamp")->s);
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, (kc::Instant{now.secs - offsets[k], now.nanos})) << k; // one "now" for all six
    }
}

} // namespace

TEST_F(Security, AccessHistoryFallsBackToSamples) {
    const auto before = kc::Instant::now();
    // Zero and the largest 32-bit limit both give six samples, so the limit does not cut the
    // sample list.
    for (const char* args : {R"({"serverId":"nowhere","limit":0})", R"({"serverId":"","limit":4294967295})"}) {
        const auto list = value("get_access_history", args);
        expect_samples(list, before, kc::Instant::now());
    }

    // A store that fails to read gives the samples too.
    sql("DROP TABLE access_events;");
    const auto list = value("get_access_history", R"({"serverId":"srv-1","limit":3})");
    expect_samples(list, before, kc::Instant::now());
}

TEST_F(Security, AccessHistoryFromTheDatabase) {
    // The server is saved first so that the database and its tables exist before the INSERT below.
    ASSERT_TRUE(value("save_server", R"({"server":{"id":"srv-1","name":"a","host":"127.0.0.1","port":22,)"
                                     R"("username":"u","auth_type":"agent","key_path":null,"group_name":null,)"
                                     R"("color_tag":null,"pinned":false,"os_type":null,)"
                                     R"("created_at":"2026-01-01T00:00:00Z","last_accessed_at":null}})")
                    .type == kc::json::Value::Type::Null);
    sql("INSERT INTO access_events (id, server_id, ts, kind, user, ip, method, success) VALUES "
        "('e1','srv-1','2026-01-02T10:00:00+00:00','login_success','ann','192.0.2.7','publickey',1),"
        "('e2','srv-1','2026-01-03T10:00:00+00:00','login_failed','bob','192.0.2.8','password',0);");
    const auto list = value("get_access_history", R"({"serverId":"srv-1","limit":10})");
    ASSERT_EQ(list.items.size(), 2u) << last_;
    // The later event comes first although it was inserted second.
    EXPECT_EQ(list.items[0].find("id")->s, "e2");
    EXPECT_FALSE(list.items[0].find("success")->b);
    EXPECT_EQ(list.items[1].find("user")->s, "ann");
    EXPECT_EQ(value("get_access_history", R"({"serverId":"srv-1","limit":1})").items.size(), 1u);
    // Another server's history is empty: the samples.
    EXPECT_EQ(value("get_access_history", R"({"serverId":"srv-2","limit":10})").items[0].find("id")->s, "acc-1");
}

TEST_F(Security, AuditReportAndSources) {
    // An unknown server id still yields a full report, so these figures need no saved server.
    const auto report = value("get_security_audit", R"({"serverId":"no saved server"})");
    EXPECT_EQ(report.find("score")->u, 88u);
    EXPECT_EQ(report.find("rating")->s, "B");
    ASSERT_EQ(report.find("checks")->items.size(), 5u);
    EXPECT_EQ(report.find("checks")->items[3].find("status")->s, "warn");
    ASSERT_EQ(report.find("listening_ports")->items.size(), 5u);
    EXPECT_EQ(report.find("listening_ports")->items[4].find("port")->u, 6379u);
    EXPECT_TRUE(kc::parse_rfc3339(report.find("timestamp")->s));

    // A missing or non-string serverId must be refused, hence call(), since value() would count
    // the refusal as a failure.
    for (const char* bad : {"{}", R"({"serverId":5})"}) {
        auto env = call("get_security_audit", bad);
        EXPECT_FALSE(env.find("ok")->b) << last_;
    }
}
