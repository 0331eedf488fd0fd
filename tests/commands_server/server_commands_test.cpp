// The server commands, run by kc-call as a process against the test sshd through the system ssh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "leftovers.hpp"
#include "shared_connections.hpp"
#include "kc/collector/proc_parser.hpp"
#include "kc/protocol/json.hpp"
#include "kc/protocol/json_writer.hpp"
#include "kc/secrets/vault.hpp"
#include "kc/ssh/executor.hpp"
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
        // Under /tmp, so the sharing directory inside stays short enough for a socket address whatever TMPDIR is.
        std::string t = (fs::path("/tmp") / "kc-srvcmd-XXXXXX").string();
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
            kc::test::end_shared_connections(tmp / ("vl-" + std::to_string(geteuid())), std::to_string(s->port),
                                             s->username);
        }
        kc::test::end_ssh_started_in(root.string());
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
    // kc-call --stdin with `lines` as its input; answers the printed lines, parsed, in their order.
    std::vector<kc::json::Value> calls(const std::string& lines) {
        const fs::path input = root / "input.txt";
        std::ofstream(input, std::ios::binary) << lines;
        auto r = kc::test::run_shell("env " + env + " " + shell_quote(kc::test::env_or("KC_CALL", "kc-call")) +
                                     " --data-dir " + shell_quote(data.string()) + " --stdin < " +
                                     shell_quote(input.string()));
        EXPECT_EQ(r.status, 0);
        std::vector<kc::json::Value> out;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            auto v = kc::json::parse(line);
            EXPECT_TRUE(v) << line;
            if (v) out.push_back(std::move(*v));
        }
        return out;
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

// A working directory that is gone fails the command instead of running it in the home folder; values
// that cannot travel on a command line (a NUL, a command over 128 KiB) are refused with their own texts.
TEST_F(ServerCommands, ExecSshCommandRefusesWhatItCannotRunAsTyped) {
    KC_REQUIRE_TEST_SSHD(s);
    save_test_server(s);
    const fs::path home = sshd_env("KC_TEST_SSH_HOME");
    const std::string marker = "kc-ran-" + std::to_string(::getpid());
    auto gone = call("exec_ssh_command", R"({"serverId":"s1","command":"touch )" + marker + R"(","cwd":"/no/such/dir"})");
    EXPECT_EQ(gone, R"({"ok":false,"error":"The working directory /no/such/dir does not exist on the server (or )"
                    R"(cannot be entered); the command was not run."})");
    EXPECT_FALSE(fs::exists(home / marker));

    // Relative and "~/" directories are taken from home, as the listing hands them out.
    auto relative = value("exec_ssh_command", R"({"serverId":"s1","command":"pwd","cwd":".ssh"})");
    EXPECT_EQ(text_of(relative, "stdout"), (home / ".ssh").string() + "\n");
    auto tilde = value("exec_ssh_command", R"({"serverId":"s1","command":"pwd","cwd":"~/.ssh"})");
    EXPECT_EQ(text_of(tilde, "cwd"), (home / ".ssh").string());
    auto plain_home = value("exec_ssh_command", R"({"serverId":"s1","command":"pwd","cwd":"~"})");
    EXPECT_EQ(text_of(plain_home, "cwd"), home.string());

    EXPECT_EQ(call("exec_ssh_command", R"({"serverId":"s1","command":"echo a\u0000; rm -rf x"})"),
              R"({"ok":false,"error":"The command contains a NUL character, which no remote command can carry."})");
    EXPECT_EQ(call("exec_ssh_command", R"({"serverId":"s1","command":"pwd","cwd":"/tmp\u0000/x"})"),
              R"({"ok":false,"error":"The working directory contains a NUL character, which no remote command can carry."})");

    // Too long for one argument of the local ssh: its own text, not "Ensure OpenSSH is installed". Sent
    // through --stdin, since no shell would pass it as an argument either.
    const std::string long_text(200 * 1024, 'x');
    auto answers = calls(R"(exec_ssh_command {"serverId":"s1","command":"echo )" + long_text + "\"}\n" +
                         R"(read_file_content {"serverId":"s1","filePath":")" + long_text + "\"}\n");
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& a : answers) {
        ASSERT_TRUE(a.find("error")) << kc::json::to_json(a.find("line")->u);
        EXPECT_EQ(a.find("error")->s.rfind("The command is too long to send: ", 0), 0u) << a.find("error")->s;
        EXPECT_NE(a.find("error")->s.find("131071 bytes in one argument"), std::string::npos);
    }
}

// Nothing cut short by a NUL ever reaches ssh or the resolver: such a server is refused when saved, and a
// connection test fails at its first stage with the reason.
TEST_F(ServerCommands, NulInHostOrUserIsRefused) {
    EXPECT_EQ(call("save_server", R"({"server":)" + server_json("n", "web", "127.0.0.1\\u0000.evil", 22, "u", "") + "}"),
              R"({"ok":false,"error":"The host name contains a NUL character, which no remote command can carry."})");
    EXPECT_EQ(call("save_server", R"({"server":)" + server_json("n", "web", "h", 22, "root\\u0000x", "") + "}"),
              R"({"ok":false,"error":"The user name contains a NUL character, which no remote command can carry."})");
    EXPECT_EQ(call("get_servers", "{}"), R"({"ok":true,"value":[]})");
    auto tested = value("test_ssh_connection",
                        R"({"host":"127.0.0.1\u0000.evil","port":22,"username":"u","authType":"agent"})");
    ASSERT_EQ(tested.find("steps")->items.size(), 1u);
    EXPECT_EQ(text_of(tested.find("steps")->items[0], "status"), "failed");
    EXPECT_EQ(text_of(*tested.find("error"), "technical_details"),
              "The host name contains a NUL character, which no remote command can carry.");
}

// kc-call --stdin: calls are dispatched as they are read, answers come back as they finish, and a
// terminal tab can be driven across calls, its output arriving as events.
TEST_F(ServerCommands, KcCallStdinDrivesCallsAndATerminal) {
    KC_REQUIRE_TEST_SSHD(s);
    save_test_server(s);
    auto out = calls(R"(exec_ssh_command {"serverId":"s1","command":"sleep 1; echo slow"})" "\n"
                     R"(exec_ssh_command {"serverId":"s1","command":"echo fast"})" "\n"
                     R"(create_pty_session {"tabId":"t1","serverId":"s1","cols":80,"rows":24,"title":"x"})" "\n"
                     "wait 1500\n"
                     R"(write_pty_input {"tabId":"t1","data":"echo kc-$((6*7))\n"})" "\n"
                     "wait 1500\n");
    std::vector<std::uint64_t> order;
    std::string terminal;
    for (const auto& o : out) {
        if (const auto* line = o.find("line")) {
            EXPECT_TRUE(o.find("ok")->b) << kc::json::to_json(line->u);
            order.push_back(line->u);
        } else if (text_of(o, "event") == "terminal-session") {
            const auto* payload = o.find("payload");
            ASSERT_TRUE(payload);
            EXPECT_EQ(text_of(*payload, "tab_id"), "t1");
            EXPECT_EQ(text_of(*payload, "state"), "started");
        } else {
            EXPECT_EQ(text_of(o, "event"), "terminal-output");
            const auto* payload = o.find("payload");
            ASSERT_TRUE(payload);
            EXPECT_EQ(text_of(*payload, "tab_id"), "t1");
            terminal += text_of(*payload, "data");
        }
    }
    ASSERT_EQ(order.size(), 4u);
    auto at = [&](std::uint64_t n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
    EXPECT_LT(at(2), at(1)) << "the second call waited for the first";
    EXPECT_NE(terminal.find("kc-42"), std::string::npos) << terminal;

    // The tab still open at the end went with the process: no terminal ssh of it was left to init (one that
    // is may still be on its way out, so it gets a few seconds).
    const std::string tab_argv = std::string("ssh\0-tt\0-p\0", 11) + std::to_string(s.port) + '\0';
    auto left_to_init = [&] {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            if (!read_file(e.path() / "cmdline").starts_with(tab_argv)) continue;
            const std::string stat = read_file(e.path() / "stat");
            const auto close = stat.rfind(')');
            if (close != std::string::npos && std::atoi(stat.c_str() + close + 4) == 1) left.push_back(pid);
        }
        return left;
    };
    std::vector<std::string> left = left_to_init();
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !left.empty() && std::chrono::steady_clock::now() < deadline; left = left_to_init())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(left.empty()) << "ssh " << left.front() << " outlived kc-call";
}

TEST_F(ServerCommands, FirstContactOpensOneConnectionAndRunsOneProbe) {
    KC_REQUIRE_TEST_SSHD(s);
    save_test_server(s);
    // Sent at once to a server with no shared connection yet: more commands than one connection takes
    // sessions, and the dashboard's two probes, twice each.
    constexpr int kCommands = 24;
    std::string lines;
    for (int k = 0; k < kCommands; ++k)
        lines += R"(exec_ssh_command {"serverId":"s1","command":"echo $SSH_CONNECTION; date +%s%N; sleep 0.3; date +%s%N"})"
                 "\n";
    for (int k = 0; k < 2; ++k)
        lines += "get_live_metrics {\"serverId\":\"s1\"}\nget_system_info {\"serverId\":\"s1\"}\n";
    auto out = calls(lines);
    ASSERT_EQ(out.size(), kCommands + 4u);

    std::set<std::string> connections, samples;
    std::vector<std::pair<long long, int>> edges; // +1 at a session's start, -1 at its end
    int infos = 0;
    for (const auto& o : out) {
        ASSERT_TRUE(o.find("ok") && o.find("ok")->b) << text_of(o, "error");
        const auto& v = *o.find("value");
        if (v.find("stdout")) {
            EXPECT_EQ(text_of(v, "stderr"), "") << "no word of ssh's connection sharing reaches the answer";
            std::istringstream in(text_of(v, "stdout"));
            std::string who, from, to;
            std::getline(in, who);
            std::getline(in, from);
            std::getline(in, to);
            connections.insert(who.substr(0, who.rfind(' ', who.rfind(' ') - 1))); // client address and port
            edges.emplace_back(std::stoll(from), 1);
            edges.emplace_back(std::stoll(to), -1);
        } else if (v.find("timestamp")) {
            samples.insert(text_of(v, "timestamp"));
        } else {
            ++infos;
            EXPECT_EQ(uint_of(v, "cpu_cores"), std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
        }
    }
    EXPECT_EQ(connections.size(), 1u) << "every command rode on the one connection";
    EXPECT_EQ(samples.size(), 1u) << "the probes sent together shared one run";
    EXPECT_EQ(infos, 2);
    std::sort(edges.begin(), edges.end(), [](auto& a, auto& b) { return a.first != b.first ? a.first < b.first : a.second < b.second; });
    int running = 0, most = 0;
    for (auto& [t, d] : edges) most = std::max(most, running += d);
    EXPECT_LE(most, 10) << "beyond the sessions one connection takes, commands wait for a free one";

    // Each call of get_live_metrics kept its own sample.
    auto history = value("query_metrics_history", R"({"serverId":"s1","limit":10})");
    EXPECT_EQ(history.items.size(), 2u);
}

TEST_F(ServerCommands, CommandsWaitingForAMasterThatFailsUseTheirOwnConnection) {
    KC_REQUIRE_TEST_SSHD(s);
    save_test_server(s);
    // A directory stands where the master's socket would go, so no master can be set up.
    const fs::path dir = tmp / ("vl-" + std::to_string(geteuid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    // The socket path as the application works it out in this test's home, vault key and TMPDIR.
    std::string control_path;
    {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (auto [name, value] : {std::pair<const char*, std::string>{"HOME", (root / "home").string()},
                                   {"XDG_CONFIG_HOME", (root / "config").string()},
                                   {"TMPDIR", tmp.string()}}) {
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, value.c_str(), 1);
        }
        kc::ServerConfig entry = s;
        entry.id = "s1";
        for (const auto& a : kc::ssh::SshExecutor::build_base_ssh_command(entry).argv)
            if (a.starts_with("ControlPath=")) control_path = a.substr(12);
        for (const auto& [name, old] : saved) {
            if (old) setenv(name.c_str(), old->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    ASSERT_EQ(control_path.rfind((dir / "vl_").string(), 0), 0u) << control_path;
    auto g = kc::test::run_shell("ssh -G -p " + std::to_string(s.port) + " -o ControlPath=" +
                                 shell_quote(control_path) + " -- " + s.username + "@" + s.host +
                                 " | sed -n 's/^controlpath //p'");
    std::string path = g.out.substr(0, g.out.find('\n'));
    ASSERT_FALSE(path.empty());
    fs::create_directory(path);

    constexpr int kCommands = 6;
    std::string lines;
    for (int k = 0; k < kCommands; ++k)
        lines += R"(exec_ssh_command {"serverId":"s1","command":"echo )" + std::to_string(k) + "\"}\n";
    auto out = calls(lines);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kCommands));
    int noted = 0;
    for (const auto& o : out) {
        ASSERT_TRUE(o.find("ok") && o.find("ok")->b) << text_of(o, "error");
        const auto& v = *o.find("value");
        EXPECT_EQ(text_of(v, "stdout"), std::to_string(o.find("line")->u - 1) + "\n");
        if (text_of(v, "stderr").find("multiplexing") != std::string::npos) ++noted;
    }
    // Only the command that tried to set the master up can carry ssh's note; the others did not race for it.
    EXPECT_LE(noted, 1);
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
        EXPECT_TRUE(kc::secrets::SecretsVault::store_secret("server_pw_pwd", kc::secrets::SecretString(password)));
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
