// test_ssh_connection through kc-call, as the front end calls it, against the test sshd (KC_TEST_SSH_*).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shared_connections.hpp"
#include "kc/protocol/json.hpp"
#include "kc/protocol/json_writer.hpp"
#include "run_process.hpp"

using namespace kc;
using kc::test::run_shell;
using kc::test::shell_quote;
namespace fs = std::filesystem;

namespace {

// Maps an unset variable to an empty string, since building a std::string from a null pointer is
// undefined. Callers therefore test with `empty()` and treat unset and empty alike.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The result already carries its surrounding quotes, so callers splice it into a JSON text as a
// complete value and add none themselves.
std::string json_text(std::string_view s) {
    std::string out;
    json::append_escaped(out, s);
    return out;
}

// Gives each test its own HOME and data directory. The calls within one test are separate
// processes that share these, so what one call stores, such as a trusted key, is there for the
// next.
class Conn : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but gtest still calls TearDown, with
        // `home_` empty.
        if (env("KC_TEST_SSH_PORT").empty()) GTEST_SKIP() << "the test sshd is not running (scripts/run-tests starts it)";
        char tmpl[] = "/tmp/kc-conn-cmd-XXXXXX";
        home_ = mkdtemp(tmpl);
        // The port stays text because it is spliced into JSON, where it stands as a bare number.
        port_ = env("KC_TEST_SSH_PORT");
        user_ = env("KC_TEST_SSH_USER");
    }
    void TearDown() override {
        // After a skipped SetUp there is no directory, and the check keeps an empty path away from
        // the recursive delete.
        if (!home_.empty()) fs::remove_all(home_);
    }

    // One command through kc-call with HOME in the temp dir; answers the parsed envelope.
    json::Value call(const std::string& name, const std::string& args) {
        // The assignment in front of the command sets HOME for that one process only, so the test
        // program's own environment is untouched. The arguments are quoted as one shell word
        // because JSON is full of quotes.
        auto r = run_shell("HOME=" + shell_quote(home_.string()) + " " + shell_quote(env("KC_CALL")) + " --data-dir " +
                           shell_quote((home_ / "data").string()) + " " + name + " " + shell_quote(args));
        EXPECT_EQ(r.status, 0);
        auto v = json::parse(r.out);
        EXPECT_TRUE(v.has_value()) << r.out;
        last_ = r.out;
        // Output that does not parse has been reported above; the empty value only lets the caller
        // go on.
        return v ? std::move(*v) : json::Value{};
    }
    // `extra` holds the members for the login, without braces. It must not be empty, because a
    // comma is written in front of it. With no `port` given the request goes to the test sshd.
    json::Value test(const std::string& extra, const std::string& port = "") {
        auto v = call("test_ssh_connection", "{\"host\":\"127.0.0.1\",\"port\":" + (port.empty() ? port_ : port) +
                                                 ",\"username\":" + json_text(user_) + "," + extra + "}");
        EXPECT_TRUE(v.find("ok") && v.find("ok")->b) << last_; // a failing test is a result, never an error
        const json::Value* value = v.find("value");
        return value ? *value : json::Value{};
    }
    std::string key_auth() { return "\"authType\":\"private_key\",\"keyPath\":" + json_text(env("KC_TEST_SSH_KEY")); }

    fs::path home_;
    // `last_` keeps the raw output of the latest call, so a failed check can print the reply it
    // was looking at.
    std::string port_, user_, last_;
};

// Flattens the steps to texts such as `dns:success`, so one comparison covers their order, their
// number and their outcome. The reply must hold a `steps` member, which is read without a check.
std::vector<std::string> statuses(const json::Value& r) {
    std::vector<std::string> out;
    for (const auto& s : r.find("steps")->items) out.push_back(s.find("step")->s + ":" + s.find("status")->s);
    return out;
}

using V = std::vector<std::string>;

} // namespace

// The three stages build on one another through the shared data directory: nothing stored, then
// the right key stored, then a different one. Their order cannot be changed.
TEST_F(Conn, NewHostThenTrustedThenMismatch) {
    const std::string fp = env("KC_TEST_SSH_HOSTKEY_FP");
    // ssh-keygen computes the fingerprint from the public key file, which ties the expected value
    // to a source other than the code under test.
    auto printed = run_shell("ssh-keygen -E sha256 -lf " + shell_quote(env("KC_TEST_SSH_HOSTKEY_PUB")));
    ASSERT_NE(printed.out.find(fp), std::string::npos);

    auto r = test(key_auth());
    EXPECT_TRUE(r.find("success")->b) << last_;
    const auto* hk = r.find("host_key_verification");
    ASSERT_TRUE(hk && hk->is_object()) << last_;
    // The verdict has two shapes in JSON: an object with one named member when it carries data, as
    // here, and a bare string such as `Trusted` when it does not.
    const auto* nh = hk->find("NewHost");
    ASSERT_TRUE(nh) << last_;
    EXPECT_EQ(nh->find("key_type")->s, "ssh-ed25519");
    EXPECT_EQ(nh->find("fingerprint")->s, fp);
    EXPECT_EQ(r.find("system_info")->find("primary_ip")->s, "127.0.0.1");
    // Index 4 is the system information, after dns, tcp, banner and auth.
    EXPECT_NE(r.find("steps")->items[4].find("message")->s.find(" GiB RAM"), std::string::npos);
    // The test itself stores nothing.
    EXPECT_EQ(call("list_known_hosts", "{}").find("value")->items.size(), 0u);

    auto trusted = call("trust_host_key", "{\"host\":\"127.0.0.1\",\"port\":" + port_ +
                                              ",\"keyType\":\"ssh-ed25519\",\"fingerprint\":" + json_text(fp) + "}");
    ASSERT_TRUE(trusted.find("ok")->b) << last_;
    r = test(key_auth());
    EXPECT_TRUE(r.find("success")->b) << last_;
    EXPECT_EQ(r.find("host_key_verification")->s, "Trusted") << last_;

    // Another key trusted for this address: the presented one no longer matches.
    const std::string other = env("KC_TEST_SSH_OTHER_HOSTKEY_FP");
    // The host, port and key type are the same as before, so this fingerprint takes the place of
    // the first one, as `expected_fingerprint` below shows.
    call("trust_host_key", "{\"host\":\"127.0.0.1\",\"port\":" + port_ +
                               ",\"keyType\":\"ssh-ed25519\",\"fingerprint\":" + json_text(other) + "}");
    r = test(key_auth());
    EXPECT_FALSE(r.find("success")->b);
    // The list ends at the banner step: with a key that does not match, no login step is reached.
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:success", "banner:failed"}));
    const auto* mm = r.find("host_key_verification")->find("Mismatch");
    ASSERT_TRUE(mm) << last_;
    EXPECT_EQ(mm->find("expected_fingerprint")->s, other);
    EXPECT_EQ(mm->find("actual_fingerprint")->s, fp);
    EXPECT_EQ(mm->find("key_type")->s, "ssh-ed25519");
    EXPECT_EQ(r.find("error")->find("title")->s, "HOST KEY VERIFICATION FAILED");
    EXPECT_FALSE(r.find("error")->find("can_retry")->b);
    EXPECT_EQ(r.find("system_info")->type, json::Value::Type::Null);
}

TEST_F(Conn, ClosedPortIsRefused) {
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket never
    // listens and is closed again, so a connection to that port is refused.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    const std::string port = std::to_string(ntohs(a.sin_port));

    auto r = test(key_auth(), port);
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:failed"}));
    EXPECT_EQ(r.find("error")->find("title")->s, "Connection Refused");
    EXPECT_EQ(r.find("error")->find("message")->s, "Connection refused on 127.0.0.1:" + port + ".");
    EXPECT_EQ(r.find("host_key_verification")->s, "Trusted");
}

// Runs three password tests against one vault: without a server id, with an id and the right
// password, and with the same id and a wrong password. The final command shows which password the
// vault ended up with.
TEST_F(Conn, WizardPasswordLeavesNoTemporarySecret) {
    const std::string pw = env("KC_TEST_SSH_PASSWORD");
    if (pw.empty()) GTEST_SKIP() << "password logins need the test sshd started as root";
    // A private TMPDIR gives kc-call its own connection-sharing folder, so no master that a test running
    // beside this one opened can carry the login: it really goes through the password.
    char dir_tmpl[] = "/tmp/kc-conn-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_tmpl), nullptr);
    // Read before the variable is overwritten, since the destructor below has to put this value
    // back.
    const std::string old_tmp = env("TMPDIR");
    ::setenv("TMPDIR", dir_tmpl, 1);
    // A destructor does the clean-up so that it also runs when an ASSERT leaves the test early.
    struct Restore {
        std::string old, dir, port, dest;
        ~Restore() {
            // End the master this test opened before its socket folder goes.
            kc::test::end_shared_connections(dir + "/vl-" + std::to_string(::getuid()), port,
                                             dest.substr(0, dest.rfind('@')), dest.substr(dest.rfind('@') + 1));
            // `env` reports an unset variable as empty, so an empty value is put back by unsetting
            // it.
            if (old.empty()) ::unsetenv("TMPDIR");
            else ::setenv("TMPDIR", old.c_str(), 1);
            std::filesystem::remove_all(dir);
        }
    } restore{old_tmp, dir_tmpl, port_, user_ + "@127.0.0.1"};
    // The space after the user name keeps a longer name with the same beginning from being
    // counted.
    const auto accepted_before = run_shell("grep -c 'Accepted password for " + user_ + " ' " +
                                           shell_quote(env("KC_TEST_SSH_LOG"))).out;
    auto r = test("\"authType\":\"password\",\"password\":" + json_text(pw));
    EXPECT_TRUE(r.find("success")->b) << last_;
    // The count in the server's own log has to change; a successful reply alone would not show
    // that a password was used.
    EXPECT_NE(run_shell("grep -c 'Accepted password for " + user_ + " ' " + shell_quote(env("KC_TEST_SSH_LOG"))).out,
              accepted_before);
    // A request without a server id keeps its password under the id `temp-test`, and that entry
    // must be gone when the reply is out.
    auto has = call("has_secret", R"({"keyRef":"server_temp-test_pwd"})");
    EXPECT_FALSE(has.find("value")->b) << last_;

    // With a saved server's id the password that logged in stays saved.
    r = test("\"authType\":\"password\",\"password\":" + json_text(pw) + ",\"serverId\":\"s1\"");
    EXPECT_TRUE(r.find("success")->b) << last_;
    EXPECT_TRUE(call("has_secret", R"({"keyRef":"server_s1_pwd"})").find("value")->b);
    EXPECT_FALSE(call("has_secret", R"({"keyRef":"server_temp-test_pwd"})").find("value")->b);

    // A typed password that fails the test leaves the saved one as it was: the server still logs in with it.
    r = test("\"authType\":\"password\",\"password\":" + json_text(pw + "-typo") + ",\"serverId\":\"s1\"");
    EXPECT_FALSE(r.find("success")->b) << last_;
    // The earlier successful test may have left a shared connection open. Without ending it the
    // command below could ride on that login and prove nothing about the saved password.
    kc::test::end_shared_connections(restore.dir + "/vl-" + std::to_string(::getuid()), port_, user_);
    // The record carries no password. Its id `s1` is what links it to the entry `server_s1_pwd`
    // that the earlier test left in the vault.
    call("save_server", "{\"server\":{\"id\":\"s1\",\"name\":\"s1\",\"host\":\"127.0.0.1\",\"port\":" + port_ +
                            ",\"username\":" + json_text(user_) +
                            ",\"auth_type\":\"password\",\"pinned\":false,\"created_at\":\"2026-01-01T00:00:00Z\"}}");
    auto ran = call("exec_ssh_command", R"({"serverId":"s1","command":"echo kept"})");
    ASSERT_TRUE(ran.find("value")) << last_;
    EXPECT_EQ(ran.find("value")->find("stdout")->s, "kept\n") << last_;
}

// The tilde is expanded with the HOME that `call` sets, so the path in the answer starts with the
// fixture's directory. The steps before auth succeed, which shows that the missing file is
// reported only at the login stage.
TEST_F(Conn, MissingKeyFileFailsAtAuth) {
    auto r = test("\"authType\":\"private_key\",\"keyPath\":\"~/.ssh/none_such\"");
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:success", "banner:success", "auth:failed"}));
    EXPECT_EQ(r.find("error")->find("technical_details")->s,
              "Private key file does not exist at `" + (home_ / ".ssh/none_such").string() + "`");
}
