#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "kc/app/core.hpp"
#include "kc/hostkeys/known_hosts.hpp"
#include "kc/protocol/json_writer.hpp"
#include "kc/store/database.hpp"
#include "run_process.hpp"
#include "temp_dir.hpp"

using namespace kc;
using hostkeys::KnownHostsStore;

namespace {

class KnownHostsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<AppState> state;
    KnownHostsStore* hosts = nullptr;

    void SetUp() override {
        auto s = app::open_state(dir.path);
        ASSERT_TRUE(s) << s.error();
        state = *s;
        hosts = state->known_hosts.get();
    }

    void exec(const char* sql) {
        auto c = store::open_connection(dir.path / "data.db");
        ASSERT_TRUE(c);
        auto r = c->exec(sql);
        ASSERT_TRUE(r) << r.error();
    }

    std::vector<KnownHostEntry> list() {
        auto l = hosts->list_known_hosts();
        EXPECT_TRUE(l) << l.error();
        return l ? *l : std::vector<KnownHostEntry>{};
    }
};

std::string verdict(const store::Result<HostKeyVerificationResult>& r) {
    return r ? json::to_json(*r) : "error: " + r.error();
}

} // namespace

TEST_F(KnownHostsTest, NewHostStoresNothing) {
    EXPECT_EQ(verdict(hosts->verify_host_key("h", 22, "ssh-ed25519", "SHA256:AAA")),
              R"({"NewHost":{"key_type":"ssh-ed25519","fingerprint":"SHA256:AAA"}})");
    EXPECT_TRUE(list().empty());
}

TEST_F(KnownHostsTest, TrustThenVerify) {
    ASSERT_TRUE(hosts->trust_host_key("h", 22, "ssh-ed25519", "SHA256:AAA"));
    auto before = list();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].first_seen, before[0].last_seen);
    EXPECT_TRUE(before[0].first_seen.ends_with("+00:00"));

    EXPECT_EQ(verdict(hosts->verify_host_key("h", 22, "ssh-ed25519", "SHA256:AAA")), R"("Trusted")");
    // Key types are not compared.
    EXPECT_EQ(verdict(hosts->verify_host_key("h", 22, "rsa-sha2-512", "SHA256:AAA")), R"("Trusted")");
    auto after = list();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].first_seen, before[0].first_seen);
    EXPECT_GT(*parse_rfc3339(after[0].last_seen), *parse_rfc3339(before[0].last_seen));
    EXPECT_EQ(after[0].key_type, "ssh-ed25519");

    // Another fingerprint, also one differing only in case, is a mismatch and writes nothing.
    for (const char* fp : {"SHA256:BBB", "SHA256:aaa"}) {
        EXPECT_EQ(verdict(hosts->verify_host_key("h", 22, "ecdsa-sha2-nistp256", fp)),
                  std::string(R"({"Mismatch":{"expected_fingerprint":"SHA256:AAA","actual_fingerprint":")") + fp +
                      R"(","key_type":"ssh-ed25519"}})");
    }
    EXPECT_EQ(json::to_json(list()), json::to_json(after));
}

TEST_F(KnownHostsTest, EntriesAreKeyedByExactHostAndPort) {
    ASSERT_TRUE(hosts->trust_host_key("server1", 22, "ssh-ed25519", "SHA256:A"));
    ASSERT_TRUE(hosts->trust_host_key("server1", 2222, "ssh-ed25519", "SHA256:B"));
    ASSERT_TRUE(hosts->trust_host_key("Server1", 22, "ssh-ed25519", "SHA256:C"));
    ASSERT_TRUE(hosts->trust_host_key("alpha", 22, "ssh-ed25519", "SHA256:D"));
    std::vector<std::string> order;
    for (auto& e : list()) order.push_back(e.host + ":" + std::to_string(e.port));
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "Server1:22"); // byte order: upper case first
    EXPECT_EQ(order[3], "server1:2222");
    EXPECT_EQ(order[1], "alpha:22");
    EXPECT_EQ(verdict(hosts->verify_host_key("Server1", 22, "t", "SHA256:A")).substr(0, 11), R"({"Mismatch")");

    ASSERT_TRUE(hosts->remove_known_host("server1", 22));
    ASSERT_TRUE(hosts->remove_known_host("server1", 22)); // not there: still fine
    ASSERT_TRUE(hosts->remove_known_host("nowhere", 1));
    EXPECT_EQ(list().size(), 3u);
    EXPECT_EQ(verdict(hosts->verify_host_key("server1", 2222, "t", "SHA256:B")), R"("Trusted")");
    EXPECT_EQ(verdict(hosts->verify_host_key("server1", 22, "t", "SHA256:A")).substr(0, 10), R"({"NewHost")");
}

TEST_F(KnownHostsTest, TrustingANewKeyReplacesItAndKeepsFirstSeen) {
    ASSERT_TRUE(hosts->trust_host_key("h", 22, "ssh-rsa", "SHA256:OLD"));
    auto first = list().at(0);
    ASSERT_TRUE(hosts->trust_host_key("h", 22, "ssh-ed25519", "SHA256:NEW"));
    auto now = list();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].key_type, "ssh-ed25519");
    EXPECT_EQ(now[0].fingerprint, "SHA256:NEW");
    EXPECT_EQ(now[0].first_seen, first.first_seen);
    EXPECT_NE(now[0].last_seen, first.last_seen);
}

TEST_F(KnownHostsTest, StoredTimesArePassedOnUnchanged) {
    exec("INSERT INTO known_hosts VALUES ('h', 22, 'ssh-ed25519', 'SHA256:X', '2026-01-02T05:04:05+02:00', 'whenever')");
    EXPECT_EQ(json::to_json(list()),
              R"([{"host":"h","port":22,"key_type":"ssh-ed25519","fingerprint":"SHA256:X",)"
              R"("first_seen":"2026-01-02T05:04:05+02:00","last_seen":"whenever"}])");
}

TEST_F(KnownHostsTest, EngineFailures) {
    // A refresh that fails is an error, not Trusted.
    ASSERT_TRUE(hosts->trust_host_key("h", 22, "ssh-ed25519", "SHA256:A"));
    exec("CREATE TRIGGER no_refresh BEFORE UPDATE ON known_hosts BEGIN SELECT RAISE(ABORT, 'refresh refused'); END");
    EXPECT_EQ(verdict(hosts->verify_host_key("h", 22, "ssh-ed25519", "SHA256:A")), "error: refresh refused");

    // A stored port out of range fails the list.
    exec("INSERT INTO known_hosts VALUES ('p', 70000, 't', 'f', 'a', 'b')");
    auto l = hosts->list_known_hosts();
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), "Integer 70000 is out of range at index 1");

    // Any failure to store a key has the one fixed text.
    exec("CREATE TRIGGER no_insert BEFORE INSERT ON known_hosts BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
    auto t = hosts->trust_host_key("new", 22, "ssh-ed25519", "SHA256:B");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "Failed to store known host key");
}

// The refresh of last_seen is a write like any other: while another connection holds the write lock it
// waits for it (up to the 5 s busy time) instead of failing at once.
TEST_F(KnownHostsTest, RefreshWaitsForABusyDatabase) {
    ASSERT_TRUE(hosts->trust_host_key("h", 22, "ssh-ed25519", "SHA256:A"));
    auto writer = store::open_connection(dir.path / "data.db");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE; UPDATE known_hosts SET key_type = 'ssh-rsa' WHERE host = 'h'"));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        (void)writer->exec("COMMIT");
    });
    const auto start = std::chrono::steady_clock::now();
    auto v = hosts->verify_host_key("h", 22, "ssh-ed25519", "SHA256:A");
    const auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    EXPECT_EQ(verdict(v), "\"Trusted\"");
    EXPECT_GE(waited, std::chrono::milliseconds(500));
}

// The commands, run by the real command-line driver.
namespace {
std::string kc_call(const std::filesystem::path& data, const std::string& name, const std::string& args) {
    auto r = test::run_shell(test::shell_quote(test::env_or("KC_CALL", "kc-call")) + " --data-dir " +
                             test::shell_quote(data.string()) + " " + name + " " + test::shell_quote(args));
    EXPECT_EQ(r.status, 0);
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}
} // namespace

TEST(KnownHostsCommands, ThroughTheBridge) {
    test::TempDir dir;
    auto d = dir.path / "app";
    EXPECT_EQ(kc_call(d, "list_known_hosts", "{}"), R"({"ok":true,"value":[]})");
    EXPECT_EQ(kc_call(d, "trust_host_key", R"({"host":"127.0.0.1","port":2222,"keyType":"ssh-ed25519","fingerprint":"SHA256:Q"})"),
              R"({"ok":true,"value":null})");
    auto listed = kc_call(d, "list_known_hosts", "{}");
    EXPECT_TRUE(listed.starts_with(R"({"ok":true,"value":[{"host":"127.0.0.1","port":2222,"key_type":"ssh-ed25519","fingerprint":"SHA256:Q","first_seen":")"))
        << listed;
    EXPECT_EQ(kc_call(d, "trust_host_key", R"({"keyType":"x"})"),
              R"({"ok":false,"error":"invalid args `host` for command `trust_host_key`: command trust_host_key missing required key host"})");
    for (const char* port : {"70000", "-1"}) {
        auto r = kc_call(d, "remove_known_host", std::string(R"({"host":"127.0.0.1","port":)") + port + "}");
        EXPECT_TRUE(r.starts_with(R"({"ok":false,"error":"invalid args `port` for command `remove_known_host`: )")) << r;
    }
    EXPECT_EQ(kc_call(d, "list_known_hosts", "{}"), listed);
    EXPECT_EQ(kc_call(d, "remove_known_host", R"({"host":"127.0.0.1","port":2222})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(kc_call(d, "list_known_hosts", "{}"), R"({"ok":true,"value":[]})");

    // A store that cannot write answers the fixed text alone.
    {
        auto c = store::open_connection(d / "data.db");
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->exec("CREATE TRIGGER no_insert BEFORE INSERT ON known_hosts BEGIN SELECT RAISE(ABORT, 'x'); END"));
    }
    EXPECT_EQ(kc_call(d, "trust_host_key", R"({"host":"h","port":22,"keyType":"t","fingerprint":"f"})"),
              R"({"ok":false,"error":"Failed to store known host key"})");
}
