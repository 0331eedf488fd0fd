// Remote commands, uploads and the probe through the system ssh against the test sshd.
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "async_run.hpp"
#include "kc/collector/proc_parser.hpp"
#include "kc/secrets/vault.hpp"
#include "kc/ssh/arguments.hpp"
#include "kc/ssh/executor.hpp"
#include "run_process.hpp"
#include "test_sshd.hpp"

namespace fs = std::filesystem;
using kc::ssh::SshExecutor;
using kc::test::run_on;
using kc::test::run_shell;
using kc::test::shell_quote;

namespace {

kc::runtime::WorkerPool& pool() {
    static kc::runtime::WorkerPool p(3);
    return p;
}

kc::SshExecResult exec(const kc::ServerConfig& s, std::string command, std::optional<std::string> cwd = {}) {
    auto r = run_on(pool(), SshExecutor::exec_command(s, std::move(command), std::move(cwd)));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : kc::SshExecResult{};
}

std::expected<void, std::string> upload(const kc::ServerConfig& s, std::string path, std::string bytes) {
    return run_on(pool(), SshExecutor::upload_file(s, std::move(path), {bytes.begin(), bytes.end()}));
}

std::string home() { return kc::test::sshd_env("KC_TEST_SSH_HOME"); }

kc::ServerConfig unreachable() {
    kc::ServerConfig s;
    s.id = "unreachable";
    s.host = "127.0.0.1";
    s.port = 1; // nothing listens there
    s.username = "nobody";
    return s;
}

} // namespace

TEST(Exec, ClearIsAnsweredLocally) {
    // Port 1 has no server: an ssh child would have failed.
    auto r = exec(unreachable(), "  clear \n", "/some/dir");
    EXPECT_EQ(r.stdout_text, "\x1b[2J\x1b[H");
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.cwd, "/some/dir");
    EXPECT_EQ(exec(unreachable(), "clear").cwd, "~");
    // Anything else goes to the server (and fails to connect).
    auto other = run_on(pool(), SshExecutor::exec_command(unreachable(), "CLEAR", std::nullopt));
    EXPECT_FALSE(other.has_value());
}

// A connection that fails before the server ran anything is an error with ssh's own message.
TEST(Exec, UnreachableServerIsAnErrorWithSshsMessage) {
    auto r = run_on(pool(), SshExecutor::exec_command(unreachable(), "true", "/var"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "ssh: connect to host 127.0.0.1 port 1: Connection refused");
    auto p = run_on(pool(), SshExecutor::probe_server(unreachable()));
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), r.error());
}

TEST(Exec, WorkingDirectories) {
    KC_REQUIRE_TEST_SSHD(s);
    struct Case {
        const char* what;
        std::string command;
        std::optional<std::string> cwd;
        std::string want_cwd;
        std::string want_out; // empty: not checked
    };
    const Case cases[] = {
        {"no directory: the home", "pwd", std::nullopt, home(), home() + "\n"},
        {"cd changes it", "cd /tmp", std::nullopt, "/tmp", ""},
        {"given directory", "pwd", "/var/log", "/var/log", "/var/log\n"},
        {"missing directory falls back to the home", "pwd", "/no/such/dir", home(), home() + "\n"},
        {"the tilde names no directory", "pwd", "~", home(), home() + "\n"},
        {"a folder named like an option of cd", "pwd", "-P", home() + "/-P", home() + "/-P\n"},
        {"a folder named -", "pwd", "-", home() + "/-", home() + "/-\n"},
    };
    ASSERT_EQ(exec(s, "mkdir -p ./-P ./-").exit_code, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = exec(s, c.command, c.cwd);
        EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
        EXPECT_EQ(r.cwd, c.want_cwd);
        if (!c.want_out.empty()) {
            EXPECT_EQ(r.stdout_text, c.want_out);
        }
    }
    // ls in /var/log lists /var/log.
    auto ls = exec(s, "ls", "/var/log");
    auto mine = exec(s, "ls -1 /var/log | head -n 1");
    ASSERT_FALSE(mine.stdout_text.empty());
    EXPECT_NE(ls.stdout_text.find(mine.stdout_text.substr(0, mine.stdout_text.size() - 1)), std::string::npos);
}

TEST(Exec, DirectoryNamesWithQuotesSpacesAndDollars) {
    KC_REQUIRE_TEST_SSHD(s);
    const std::string name = "odd 'dir' $HOME \"q\" `x` ;";
    auto mk = exec(s, "mkdir -p " + kc::ssh::shell_quote(name));
    ASSERT_EQ(mk.exit_code, 0) << mk.stderr_text;
    auto r = exec(s, "pwd", home() + "/" + name);
    EXPECT_EQ(r.cwd, home() + "/" + name);
    EXPECT_EQ(r.stdout_text, home() + "/" + name + "\n");
}

TEST(Exec, CommandTextAsTyped) {
    KC_REQUIRE_TEST_SSHD(s);
    struct Case {
        const char* what;
        std::string command;
        std::string want_out;
        int want_exit;
    };
    const Case cases[] = {
        {"trailing ampersand", "sleep 0 &", "", 0},
        {"trailing comment", "echo hi # a comment", "hi\n", 0},
        {"exit status passed on", "sh -c 'exit 3'", "", 3},
        {"no trailing newline", "printf abc", "abc", 0},
        {"the marker in the output: the last one counts", "echo ___VL_CWD___:/fake", "___VL_CWD___:/fake\n", 0},
        {"not UTF-8", "printf 'a\\377b\\303'", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", 0},
        {"stdin is empty", "cat; echo end", "end\n", 0},
        {"ls takes its argument (aliases do not rewrite it)", "ls -d /etc", "/etc\n", 0},
        {"several lines", "echo one\necho two", "one\ntwo\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = exec(s, c.command, "/tmp");
        EXPECT_EQ(r.stdout_text, c.want_out);
        EXPECT_EQ(r.exit_code, c.want_exit) << r.stderr_text;
        EXPECT_EQ(r.cwd, "/tmp");
    }
    auto err = exec(s, "echo oops >&2; exit 1");
    EXPECT_EQ(err.stderr_text, "oops\n");
    EXPECT_EQ(err.exit_code, 1);
}

TEST(Exec, ManyAtOnceOverOneSharedConnection) {
    KC_REQUIRE_TEST_SSHD(s);
    exec(s, "true"); // the shared connection is up
    std::vector<std::future<std::expected<kc::SshExecResult, std::string>>> running;
    for (int k = 0; k < 24; ++k)
        running.push_back(boost::asio::co_spawn(
            pool().context(), SshExecutor::exec_command(s, "echo " + std::to_string(k), "/tmp"), boost::asio::use_future));
    for (int k = 0; k < 24; ++k) {
        auto r = running[k].get();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->stdout_text, std::to_string(k) + "\n") << r->stderr_text;
        EXPECT_EQ(r->cwd, "/tmp");
    }
}

TEST(Exec, HugeOutputStopsTheCommand) {
    KC_REQUIRE_TEST_SSHD(s);
    auto t0 = std::chrono::steady_clock::now();
    auto r = run_on(pool(), SshExecutor::exec_command(s, "head -c 4G /dev/zero", std::nullopt));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Command output exceeded the 64 MiB limit; the command was stopped.");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    // The connection is still usable afterwards.
    EXPECT_EQ(exec(s, "echo ok").stdout_text, "ok\n");
}

TEST(Exec, AStoppedCommandEndsOnTheServerToo) {
    KC_REQUIRE_TEST_SSHD(s);
    exec(s, "true"); // the command rides on a shared connection, whose channel outlives a killed client
    auto r = run_on(pool(), SshExecutor::exec_command(s, "yes kc-flood-marker >&2", std::nullopt));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Command output exceeded the 64 MiB limit; the command was stopped.");
    std::string left = "?";
    for (int k = 0; k < 50 && !left.empty(); ++k) {
        left = exec(s, "pgrep -f '[k]c-flood-marker' || true").stdout_text;
        if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(left, "") << "the flooding command still runs on the server";
}

TEST(Exec, DestinationThatLooksLikeAnOptionRunsNothingLocally) {
    const fs::path marker = "/tmp/kc-dash-destination-marker";
    fs::remove(marker);
    for (auto [user, host] : {std::pair<std::string, std::string>{"-oProxyCommand=touch " + marker.string(), "127.0.0.1"},
                              {"nobody", "-oProxyCommand=touch " + marker.string()}}) {
        kc::ServerConfig s = unreachable();
        s.port = 22;
        s.username = user;
        s.host = host;
        auto r = run_on(pool(), SshExecutor::exec_command(s, "true", std::nullopt));
        ASSERT_FALSE(r.has_value());
        EXPECT_FALSE(r.error().empty());
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Upload, WritesExactlyTheBytes) {
    KC_REQUIRE_TEST_SSHD(s);
    std::string big(3 << 20, '\0');
    for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>((k * 131) % 251);
    struct Case {
        std::string path, data;
    } cases[] = {
        {"up-empty.bin", ""},
        {"up it's a $HOME \"name\".txt", "hello\n"},
        {home() + "/up-big.bin", big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        exec(s, "printf old > " + kc::ssh::shell_quote(c.path));
        auto u = upload(s, c.path, c.data);
        ASSERT_TRUE(u.has_value()) << u.error();
        auto size = exec(s, "wc -c < " + kc::ssh::shell_quote(c.path));
        EXPECT_EQ(size.stdout_text, std::to_string(c.data.size()) + "\n");
        auto sum = exec(s, "cksum < " + kc::ssh::shell_quote(c.path));
        // The same checksum locally.
        std::string local = "/tmp/kc-upload-check-" + std::to_string(getpid());
        std::ofstream(local, std::ios::binary) << c.data;
        FILE* p = popen(("cksum < " + local).c_str(), "r");
        char buf[128] = {};
        ASSERT_TRUE(fgets(buf, sizeof buf, p));
        pclose(p);
        fs::remove(local);
        EXPECT_EQ(sum.stdout_text, buf);
    }
}

TEST(Upload, FailuresCarryTheRemoteMessage) {
    KC_REQUIRE_TEST_SSHD(s);
    auto u = upload(s, "/no/such/dir/file", "data");
    ASSERT_FALSE(u.has_value());
    // Either the remote cat complains, or the remote side closed before all data arrived.
    EXPECT_TRUE(u.error().rfind("Upload failed: ", 0) == 0 || u.error().rfind("Failed to stream file data over SSH: ", 0) == 0)
        << u.error();
    if (u.error().rfind("Upload failed: ", 0) == 0) {
        EXPECT_NE(u.error().find("/no/such/dir/file"), std::string::npos);
    }
    auto down = upload(unreachable(), "/tmp/x", "data");
    ASSERT_FALSE(down.has_value());
    EXPECT_NE(down.error().find("refused"), std::string::npos) << down.error();
}

TEST(Probe, RealFiguresOfThisMachine) {
    KC_REQUIRE_TEST_SSHD(s);
    auto p = run_on(pool(), SshExecutor::probe_server(s));
    ASSERT_TRUE(p.has_value()) << p.error();
    auto& [info, m] = *p;
    std::ifstream f("/proc/meminfo");
    std::stringstream ss;
    ss << f.rdbuf();
    auto local = kc::collector::ProcParser::parse_meminfo(ss.str());
    char host[256] = {};
    gethostname(host, sizeof host);
    EXPECT_EQ(info.hostname, host);
    EXPECT_EQ(info.cpu_cores, std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
    EXPECT_EQ(info.ram_total_bytes, local.ram_total);
    EXPECT_EQ(m.swap_total_bytes, local.swap_total);
    EXPECT_GT(m.ram_used_bytes, 0u);
    EXPECT_GT(info.disk_total_bytes, 0u);
    EXPECT_EQ(m.disk_total_bytes, info.disk_total_bytes);
    EXPECT_GT(m.process_count, 0u);
    EXPECT_GT(info.uptime_seconds, 0u);
    EXPECT_EQ(info.primary_ip, s.host);
    EXPECT_NE(info.kernel, "");
}

// The frame's end is the wrapper's own: output that comes after it is output, and only the wrapper's frame
// line sets the working directory.
TEST(Exec, LateOutputAndForgedMarkersStayOutput) {
    KC_REQUIRE_TEST_SSHD(s);
    auto late = exec(s, "(sleep 1; echo late) &", "/tmp");
    EXPECT_EQ(late.stdout_text, "late\n");
    EXPECT_EQ(late.exit_code, 0);
    EXPECT_EQ(late.cwd, "/tmp");
    // The answer works as the next call's directory.
    EXPECT_EQ(exec(s, "pwd", late.cwd).stdout_text, "/tmp\n");

    // A command that prints the marker text and leaves before the frame's end sets no directory.
    auto forged = run_on(pool(), SshExecutor::exec_command(s, "printf '___VL_CWD___:/forged'; exit 0", "/var"));
    ASSERT_TRUE(forged.has_value()) << forged.error();
    EXPECT_EQ(forged->stdout_text, "___VL_CWD___:/forged");
    EXPECT_EQ(forged->cwd, "/var");
}

// The size check counts what the wrapper and the reader add: a script at the limit runs on the server, one
// byte more is refused here with our own words.
TEST(Exec, AScriptThatPassesTheSizeCheckRunsOnTheServer) {
    KC_REQUIRE_TEST_SSHD(s);
    const std::string nonce(32, '0');
    const std::size_t frame =
        SshExecutor::script_argument_bytes("exec </dev/null\n" + SshExecutor::wrapper_script("", "~", nonce));
    const std::string head = "echo fits #";
    const std::string fits = head + std::string(kc::ssh::kMaxArgumentBytes - frame - head.size(), 'a');
    auto r = run_on(pool(), SshExecutor::exec_command(s, fits, std::nullopt));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->stdout_text, "fits\n");
    auto over = run_on(pool(), SshExecutor::exec_command(s, fits + "a", std::nullopt));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().rfind("The command is too long to send", 0), 0u) << over.error();
}

// Two saved entries for the same user@host:port, one with the right password and one with a wrong one:
// the wrong one never rides on the working one's shared connection, whichever logs in first.
// ssh reads "%" tokens in an identity file's name ("%d" is the home folder): a key whose name holds one
// (and blanks, quotes, a backslash or "#" beside it) still logs in with that very file.
TEST(Exec, KeyFileNamedWithPercentSigns) {
    KC_REQUIRE_TEST_SSHD(base);
    if (!base.key_path) GTEST_SKIP() << "the test sshd gave no key";
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    std::optional<std::string> old_agent = agent ? std::optional<std::string>(agent) : std::nullopt;
    unsetenv("SSH_AUTH_SOCK");
    char tmpl[] = "/tmp/kc-keyname-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    for (const std::string name : {"id%d", "id_%u", "100%%", "a b\"c\\d%e#f", "%", "plain key"}) {
        SCOPED_TRACE(name);
        const fs::path key = dir / name;
        fs::copy_file(*base.key_path, key, fs::copy_options::overwrite_existing);
        fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
        kc::ServerConfig s = base;
        s.id = "keyname-" + SshExecutor::new_nonce().substr(0, 8);
        s.key_path = key.string();
        auto r = run_on(pool(), SshExecutor::exec_command(s, "echo in", std::nullopt));
        EXPECT_TRUE(r.has_value()) << r.error();
        if (r) {
            EXPECT_EQ(r->stdout_text, "in\n");
        }
    }
    fs::remove_all(dir);
    if (old_agent) setenv("SSH_AUTH_SOCK", old_agent->c_str(), 1);
}

TEST(Exec, ASharedConnectionServesOnlyTheCredentialsThatOpenedIt) {
    KC_REQUIRE_TEST_SSHD(base);
    const std::string password = kc::test::sshd_env("KC_TEST_SSH_PASSWORD");
    if (password.empty()) GTEST_SKIP() << "password logins need the test sshd started as root";
    // Only the password may log in: no agent, no key of ours.
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    std::optional<std::string> old_agent = agent ? std::optional<std::string>(agent) : std::nullopt;
    unsetenv("SSH_AUTH_SOCK");
    auto entry = [&](std::string id, const std::string& secret) {
        kc::ServerConfig e = base;
        e.id = std::move(id) + "-" + SshExecutor::new_nonce().substr(0, 8);
        e.auth_type = kc::AuthType::Password;
        e.key_path.reset();
        EXPECT_TRUE(kc::secrets::SecretsVault::store_secret("server_" + e.id + "_pwd", kc::secrets::SecretString(secret)));
        return e;
    };
    for (bool good_first : {true, false}) {
        SCOPED_TRACE(good_first ? "the working entry logs in first" : "the wrong entry tries first");
        const kc::ServerConfig good = entry("good", password), bad = entry("bad", password + "-wrong");
        auto run = [&](const kc::ServerConfig& e) {
            return run_on(pool(), SshExecutor::exec_command(e, "echo in", std::nullopt));
        };
        if (good_first) {
            ASSERT_TRUE(run(good).has_value());
        }
        auto cmd = run(bad);
        ASSERT_FALSE(cmd.has_value()) << cmd->stdout_text;
        EXPECT_NE(cmd.error().find("Permission denied"), std::string::npos) << cmd.error();
        auto probe = run_on(pool(), SshExecutor::probe_server(bad));
        EXPECT_FALSE(probe.has_value());
        auto up = upload(bad, "kc-never-written.txt", "x");
        EXPECT_FALSE(up.has_value());
        auto ok = run(good);
        ASSERT_TRUE(ok.has_value()) << ok.error();
        EXPECT_EQ(ok->stdout_text, "in\n");
        EXPECT_TRUE(run_on(pool(), SshExecutor::probe_server(good)).has_value());
    }
    EXPECT_EQ(exec(base, "test -e kc-never-written.txt || echo absent").stdout_text, "absent\n");
    if (old_agent) setenv("SSH_AUTH_SOCK", old_agent->c_str(), 1);
}

// A job the command leaves writing while the wrapper ends (21 MB, as fast as it can) never lands between the
// directory and the end line: every run gives back every byte it wrote, in order, and the directory is the
// wrapper's own.
TEST(Exec, ABackgroundWriterNeverBecomesTheDirectory) {
    KC_REQUIRE_TEST_SSHD(s);
    std::string want;
    want.reserve(7 * 3000000);
    for (int k = 0; k < 3000000; ++k) want += "bgline\n";
    int wrong = 0;
    std::string first;
    for (int run = 0; run < 50; ++run) {
        const bool in_tmp = run % 2 == 1;
        auto r = exec(s, "(yes bgline | head -n 3000000) & sleep 0.05",
                      in_tmp ? std::optional<std::string>("/tmp") : std::nullopt);
        const std::string cwd = in_tmp ? "/tmp" : home();
        if (r.stdout_text != want || r.cwd != cwd || r.exit_code != 0) {
            if (wrong++ == 0)
                first = "run " + std::to_string(run) + ": cwd [" + r.cwd.substr(0, 100) + "], " +
                        std::to_string(r.stdout_text.size()) + " bytes of output, status " +
                        std::to_string(r.exit_code);
        }
    }
    EXPECT_EQ(wrong, 0) << "first wrong run: " << first;
}

// ssh splits a ControlPath at blanks and expands its "%" tokens ("%d" is the home folder): a TMPDIR holding
// them still carries the shared connection, whose socket is in "<TMPDIR>/vl-<uid>" and which a second
// command really rides (the same TCP connection reaches the server). A TMPDIR that ssh would expand with no
// way to escape ("${…}") puts it under /tmp.
TEST(Exec, ATempDirectoryWithBlanksOrPercentSignsCarriesTheSharedConnection) {
    KC_REQUIRE_TEST_SSHD(s);
    char tmpl[] = "/tmp/kc-tmpdir-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> old_tmpdir = old ? std::optional<std::string>(old) : std::nullopt;
    const std::string uid = "vl-" + std::to_string(geteuid());
    const std::string hash =
        run_shell("printf %s " + shell_quote(s.username + "@" + s.host + ":" + std::to_string(s.port)) +
                  " | sha256sum | cut -c1-24")
            .out.substr(0, 24);
    // The value for ssh's -o, escaped by hand: quotes around it, "\" before a quote or backslash, "%%".
    auto option = [](const std::string& path) {
        std::string v = "ControlPath=\"";
        for (char c : path) {
            if (c == '"' || c == '\\') v += '\\';
            if (c == '%') v += '%';
            v += c;
        }
        return v + "\"";
    };
    struct Case {
        std::string tmpdir;
        fs::path sockets; // where the master's socket must be
    };
    const Case cases[] = {
        {(root / "a b").string(), root / "a b" / uid},
        {(root / "x%d").string(), root / "x%d" / uid},
        {(root / "q\"'\\#%%").string(), root / "q\"'\\#%%" / uid},
        {(root / "e${HOME}").string(), fs::path("/tmp") / uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("TMPDIR " + c.tmpdir);
        fs::create_directories(c.tmpdir);
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        EXPECT_EQ(SshExecutor::control_directory(), c.sockets);
        auto first = exec(s, "echo \"$SSH_CONNECTION\"");
        auto second = exec(s, "echo \"$SSH_CONNECTION\"");
        EXPECT_FALSE(first.stdout_text.empty());
        EXPECT_EQ(first.stdout_text, second.stdout_text);
        if (c.sockets.parent_path() == "/tmp") continue; // the shared folder: its masters serve other tests too
        std::vector<fs::path> masters;
        for (const auto& e : fs::directory_iterator(c.sockets))
            if (e.is_socket() && e.path().filename().string().starts_with("vl_" + hash)) masters.push_back(e.path());
        EXPECT_EQ(masters.size(), 1u);
        for (const auto& m : masters) {
            auto check = run_shell("ssh -o " + shell_quote(option(m.string())) + " -O check -- " +
                                   shell_quote(s.username + "@" + s.host) + " 2>&1");
            EXPECT_EQ(check.status, 0) << check.out;
        }
    }
    if (old_tmpdir) setenv("TMPDIR", old_tmpdir->c_str(), 1);
    else unsetenv("TMPDIR");
    // Every master of ours ends, whatever went wrong above.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_socket()) continue;
        auto exit = run_shell("ssh -o " + shell_quote(option(e.path().string())) + " -O exit -- " +
                              shell_quote(s.username + "@" + s.host) + " 2>&1");
        EXPECT_EQ(exit.status, 0) << exit.out;
    }
    fs::remove_all(root);
}
