// The server commands, run by kc-call as a process against the test sshd through the system ssh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kc/collector/proc_parser.hpp"
#include "kc/protocol/json.hpp"
#include "kc/secrets/vault.hpp"
#include "run_process.hpp"
#include "test_sshd.hpp"

namespace fs = std::filesystem;
using kc::test::sshd_env;
using kc::test::shell_quote;

namespace {

struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One application data directory, with its own HOME (vault), config directory (vault key) and TMPDIR
// (password-prompt programs and the connection-sharing directory), so nothing of the user's is touched.
class ServerCommands : public ::testing::Test {
protected:
    fs::path root, data, tmp;
    std::string env;

    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "kc-srvcmd-XXXXXX").string();
        root = mkdtemp(t.data());
        data = root / "data";
        tmp = root / "tmp";
        fs::create_directories(tmp);
        fs::create_directories(root / "home");
        env = "HOME=" + shell_quote((root / "home").string()) + " XDG_CONFIG_HOME=" +
              shell_quote((root / "config").string()) + " TMPDIR=" + shell_quote(tmp.string());
    }
    void TearDown() override {
        if (auto s = kc::test::test_server()) {
            auto ctl = tmp / ("vl-" + std::to_string(geteuid())) / "vl_%C";
            kc::test::run_shell("ssh -o ControlPath=" + shell_quote(ctl.string()) + " -p " + std::to_string(s->port) +
                                " -O exit -- " + s->username + "@127.0.0.1 >/dev/null 2>&1");
        }
        fs::remove_all(root);
    }

    // The answer envelope as printed.
    std::string call(const std::string& name, const std::string& args, const std::string& extra_env = "") {
        auto r = kc::test::run_shell("env " + env + " " + extra_env + " " +
                                     shell_quote(kc::test::env_or("KC_CALL", "kc-call")) + " --data-dir " +
                                     shell_quote(data.string()) + " " + name + " " + shell_quote(args));
        EXPECT_EQ(r.status, 0) << name;
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }
    kc::json::Value value(const std::string& name, const std::string& args, const std::string& extra_env = "") {
        auto out = call(name, args, extra_env);
        auto v = kc::json::parse(out);
        EXPECT_TRUE(v.has_value()) << out;
        if (!v) return {};
        auto ok = v->find("ok");
        EXPECT_TRUE(ok && ok->b) << out;
        auto val = v->find("value");
        return val ? *val : kc::json::Value{};
    }

    static std::string server_json(const std::string& id, const std::string& name, const std::string& host,
                                   int port, const std::string& user, const std::string& key) {
        return R"({"id":")" + id + R"(","name":")" + name + R"(","host":")" + host + R"(","port":)" +
               std::to_string(port) + R"(,"username":")" + user + R"(","auth_type":"private_key","key_path":)" +
               (key.empty() ? std::string("null") : "\"" + key + "\"") +
               R"(,"group_name":null,"color_tag":null,"pinned":false,"os_type":null,)"
               R"("created_at":"2026-01-02T03:04:05Z","last_accessed_at":null})";
    }
    void save(const std::string& server) { EXPECT_EQ(call("save_server", R"({"server":)" + server + "}"), R"({"ok":true,"value":null})"); }
    void save_test_server(const kc::ServerConfig& s, const std::string& id = "s1", bool with_key = true) {
        save(server_json(id, "Test box", s.host, s.port, s.username, with_key ? *s.key_path : ""));
    }
};

std::string text_of(const kc::json::Value& v, const char* key) {
    auto m = v.find(key);
    return m ? m->s : "<missing>";
}
std::uint64_t uint_of(const kc::json::Value& v, const char* key) {
    auto m = v.find(key);
    return m ? m->u : ~0ull;
}

} // namespace

TEST_F(ServerCommands, UnknownServerIsNotFoundBeforeAnythingRuns) {
    save(server_json("s1", "web", "127.0.0.1", 1, "nobody", ""));
    const char* not_found = R"({"ok":false,"error":"Server not found"})";
    for (const char* id : {"", "S1", " s1", "s1 ", "deleted"}) {
        SCOPED_TRACE(id);
        std::string by_id = std::string(R"({"serverId":")") + id + "\"";
        EXPECT_EQ(call("get_system_info", by_id + "}"), not_found);
        EXPECT_EQ(call("get_live_metrics", by_id + "}"), not_found);
        EXPECT_EQ(call("exec_ssh_command", by_id + R"(,"command":"clear"})"), not_found);
        EXPECT_EQ(call("reboot_server", by_id + "}"), not_found);
        EXPECT_EQ(call("stop_server", by_id + "}"), not_found);
    }
    EXPECT_EQ(call("get_system_info", R"({"serverId":7})"),
              R"({"ok":false,"error":"invalid args `serverId` for command `get_system_info`: invalid type: integer `7`, expected a string"})");
    // clear is answered locally once the server is found (nothing listens on its port 1).
    EXPECT_EQ(call("exec_ssh_command", R"({"serverId":"s1","command":" clear ","cwd":"/srv"})"),
              R"({"ok":true,"value":{"stdout":"\u001b[2J\u001b[H","stderr":"","exit_code":0,"cwd":"/srv"}})");
}

TEST_F(ServerCommands, StoreErrorTextIsPassedOn) {
    save(server_json("s1", "web", "127.0.0.1", 1, "nobody", ""));
    // A row that no longer reads back makes the list unreadable.
    auto r = kc::test::run_shell("sqlite3 " + shell_quote((data / "data.db").string()) +
                                 " \"UPDATE servers SET port=70000\" 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    auto listed = call("get_servers", "{}");
    ASSERT_EQ(listed.rfind(R"({"ok":false,"error":")", 0), 0u) << listed;
    EXPECT_EQ(call("get_system_info", R"({"serverId":"s1"})"), listed);
    EXPECT_EQ(call("reboot_server", R"({"serverId":"s1"})"), listed);
}

TEST_F(ServerCommands, ExecSshCommand) {
    KC_REQUIRE_TEST_SSHD(s);
    save_test_server(s);
    auto cd = value("exec_ssh_command", R"({"serverId":"s1","command":"cd /tmp"})");
    EXPECT_EQ(text_of(cd, "cwd"), "/tmp");
    EXPECT_EQ(uint_of(cd, "exit_code"), 0u);

    // A trailing "&" runs the command in the background, and the directory still comes back.
    auto bg = value("exec_ssh_command", R"({"serverId":"s1","command":"touch \"$HOME/kc-bg-$PPID\" &","cwd":"/var"})");
    EXPECT_EQ(uint_of(bg, "exit_code"), 0u) << text_of(bg, "stderr");
    EXPECT_EQ(text_of(bg, "cwd"), "/var");
    auto seen = value("exec_ssh_command", R"({"serverId":"s1","command":"sleep 0.2; ls kc-bg-* && rm -f kc-bg-*"})");
    EXPECT_EQ(text_of(seen, "stdout").rfind("kc-bg-", 0), 0u) << text_of(seen, "stderr");

    auto home = value("exec_ssh_command", R"({"serverId":"s1","command":"echo hi","cwd":null})");
    EXPECT_EQ(text_of(home, "stdout"), "hi\n");
    EXPECT_EQ(text_of(home, "cwd"), sshd_env("KC_TEST_SSH_HOME"));

    auto failing = call("exec_ssh_command", R"({"serverId":"s1","command":"echo no >&2; exit 1","cwd":"/tmp"})");
    EXPECT_EQ(failing, R"({"ok":true,"value":{"stdout":"","stderr":"no\n","exit_code":1,"cwd":"/tmp"}})");
}

TEST_F(ServerCommands, SystemInfoAndLiveMetricsAreThisMachine) {
    KC_REQUIRE_TEST_SSHD(s);
    save_test_server(s);
    auto local = kc::collector::ProcParser::parse_meminfo(read_file("/proc/meminfo"));
    char host[256] = {};
    gethostname(host, sizeof host);

    auto info = value("get_system_info", R"({"serverId":"s1"})");
    EXPECT_EQ(text_of(info, "hostname"), host);
    EXPECT_EQ(uint_of(info, "cpu_cores"), static_cast<std::uint64_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(uint_of(info, "ram_total_bytes"), local.ram_total);
    EXPECT_GT(uint_of(info, "disk_total_bytes"), 0u);
    EXPECT_EQ(text_of(info, "primary_ip"), s.host);

    auto m1 = value("get_live_metrics", R"({"serverId":"s1"})");
    auto m2 = value("get_live_metrics", R"({"serverId":"s1"})");
    EXPECT_EQ(uint_of(m1, "swap_total_bytes"), local.swap_total);
    EXPECT_EQ(uint_of(m1, "ram_total_bytes"), local.ram_total);
    EXPECT_GT(uint_of(m1, "ram_used_bytes"), 0u);
    EXPECT_GT(uint_of(m1, "process_count"), 0u);

    // Both samples are in the history, oldest first, with their own timestamps.
    auto hist = value("query_metrics_history", R"({"serverId":"s1","limit":10})");
    ASSERT_EQ(hist.items.size(), 2u);
    EXPECT_EQ(text_of(hist.items[0], "timestamp"), text_of(m1, "timestamp"));
    EXPECT_EQ(text_of(hist.items[1], "timestamp"), text_of(m2, "timestamp"));
    EXPECT_EQ(uint_of(hist.items[0], "disk_used_bytes"), uint_of(m1, "disk_used_bytes"));
}

TEST_F(ServerCommands, UnreachableServer) {
    save(server_json("down", "Down box", "127.0.0.1", 1, "nobody", ""));
    auto m = call("get_live_metrics", R"({"serverId":"down"})");
    EXPECT_EQ(m, R"({"ok":false,"error":"ssh: connect to host 127.0.0.1 port 1: Connection refused"})");
    EXPECT_EQ(call("query_metrics_history", R"({"serverId":"down","limit":10})"), R"({"ok":true,"value":[]})");

    // The power commands say why nothing was sent.
    auto reboot = call("reboot_server", R"({"serverId":"down"})");
    EXPECT_NE(reboot.find(R"("ok":false)"), std::string::npos) << reboot;
    EXPECT_NE(reboot.find("Connection refused"), std::string::npos) << reboot;
    auto stop = call("stop_server", R"({"serverId":"down"})");
    EXPECT_NE(stop.find("Connection refused"), std::string::npos) << stop;
}

TEST_F(ServerCommands, SshClientThatCannotStart) {
    save(server_json("s1", "web", "127.0.0.1", 1, "nobody", ""));
    const std::string no_ssh = "PATH=" + shell_quote((root / "empty-bin").string());
    const char* text =
        R"({"ok":false,"error":"Failed to invoke local SSH client: No such file or directory. Ensure OpenSSH is installed."})";
    EXPECT_EQ(call("exec_ssh_command", R"({"serverId":"s1","command":"true"})", no_ssh), text);
    EXPECT_EQ(call("get_system_info", R"({"serverId":"s1"})", no_ssh), text);
    EXPECT_EQ(call("reboot_server", R"({"serverId":"s1"})", no_ssh), text);
    EXPECT_EQ(call("stop_server", R"({"serverId":"s1"})", no_ssh), text);
}

// The test server refuses every power command: the answer is the server's own words, not a confirmation.
TEST_F(ServerCommands, PowerCommandsRefusedByTheServerFailWithItsWords) {
    KC_REQUIRE_TEST_SSHD(s);
    save_test_server(s);
    const fs::path log = sshd_env("KC_TEST_SSH_POWER_LOG");
    auto reboot = call("reboot_server", R"({"serverId":"s1"})");
    EXPECT_EQ(reboot.rfind(R"({"ok":false,"error":")", 0), 0u) << reboot;
    EXPECT_NE(reboot.find(R"(reboot: refused by the test server"})"), std::string::npos) << reboot;
    auto stop = call("stop_server", R"({"serverId":"s1"})");
    EXPECT_EQ(stop.rfind(R"({"ok":false,"error":")", 0), 0u) << stop;
    EXPECT_NE(stop.find(R"(poweroff: refused by the test server"})"), std::string::npos) << stop;
    // The test server's stand-ins were reached (there is no sudo here, so the chain ends at the plain tool).
    auto logged = read_file(log);
    EXPECT_NE(logged.find("reboot \n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("poweroff \n"), std::string::npos) << logged;
}

TEST_F(ServerCommands, PasswordLogin) {
    KC_REQUIRE_TEST_SSHD(s);
    const std::string password = sshd_env("KC_TEST_SSH_PASSWORD");
    if (password.empty()) GTEST_SKIP() << "the test sshd offers no password login (not started as root)";
    save_test_server(s, "pw", false);
    // Stored the way store_secret stores it, into this test's own vault (HOME and vault key are ours), so
    // that the password stands on no command line, this test's included.
    {
        ScopedEnv home("HOME", (root / "home").string()), config("XDG_CONFIG_HOME", (root / "config").string());
        kc::secrets::SecretsVault::store_secret("server_pw_pwd", kc::secrets::SecretString(password));
    }
    ASSERT_TRUE(fs::exists(root / "home" / ".velmora" / "vault.dat"));

    const std::string log = sshd_env("KC_TEST_SSH_LOG");
    auto before = read_file(log);
    auto r = value("exec_ssh_command", R"({"serverId":"pw","command":"whoami"})");
    EXPECT_EQ(text_of(r, "stdout"), s.username + "\n");
    EXPECT_EQ(uint_of(r, "exit_code"), 0u) << text_of(r, "stderr");
    auto after = read_file(log);
    EXPECT_NE(after.substr(before.size()).find("Accepted password for " + s.username), std::string::npos);
    // The prompt program is gone, and nothing under TMPDIR holds the password.
    for (auto& e : fs::recursive_directory_iterator(tmp)) {
        EXPECT_EQ(e.path().filename().string().rfind("vl_askpass_", 0), std::string::npos) << e.path();
        if (e.is_regular_file()) {
            EXPECT_EQ(read_file(e.path()).find(password), std::string::npos) << e.path();
        }
    }
}
