// Secrets reach ssh only through the password-prompt program and the child's environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "shared_connections.hpp"
#include "async_run.hpp"
#include "kc/secrets/vault.hpp"
#include "kc/ssh/executor.hpp"
#include "run_process.hpp"
#include "test_sshd.hpp"

namespace fs = std::filesystem;
using kc::secrets::SecretString;
using kc::secrets::SecretsVault;
using kc::ssh::SshExecutor;

namespace {

// Built on first use and shared by the runs in this file that drive an async call, so its three
// workers outlive every single test.
kc::runtime::WorkerPool& pool() {
    static kc::runtime::WorkerPool p(3);
    return p;
}

// A file that cannot be opened gives an empty string, not an error. The watcher below relies on
// this, because a process or prompt program may vanish between being listed and being read. Binary
// mode and the stream buffer keep NUL bytes, which separate the arguments in a cmdline file.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// rfind with position 0 tests the prefix only. The directory must exist, or the iterator throws.
std::vector<fs::path> askpass_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("vl_askpass_", 0) == 0) out.push_back(e.path());
    return out;
}

// The marker text for a missing name keeps "not set" apart from "set but empty".
std::string env_value(const kc::ssh::BaseCommand& b, std::string_view name) {
    for (const auto& [k, v] : b.env)
        if (k == name) return std::string(v.expose());
    return "<unset>";
}

// Compares whole arguments: "BatchMode=yes" must be an element of its own, and a joined
// "-oBatchMode=yes" would not be found.
bool has(const std::vector<std::string>& argv, std::string_view s) {
    return std::find(argv.begin(), argv.end(), s) != argv.end();
}

// A private HOME (the vault), config directory (the vault key) and TMPDIR (prompt programs and, through
// it, a connection-sharing directory of its own, so every login here really authenticates).
class SecretsTest : public ::testing::Test {
protected:
    fs::path root, tmp;
    // Values from before the test, in the order they were replaced; nullopt stands for a variable
    // that did not exist and must be unset again.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;

    // The old value is copied before setenv runs, since the pointer from getenv may no longer be
    // valid afterwards.
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    // The root is made while TMPDIR still has its outer value, because temp_directory_path reads
    // that variable. mkdtemp fills in the X's in place, so it needs a writable string.
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "kc-secrets-XXXXXX").string();
        root = mkdtemp(t.data());
        tmp = root / "tmp";
        fs::create_directories(tmp);
        fs::create_directories(root / "home");
        set("HOME", (root / "home").string());
        set("XDG_CONFIG_HOME", (root / "config").string());
        set("TMPDIR", tmp.string());
    }
    // Order matters: connections end while their sockets still exist, then the environment is
    // restored, and the directory tree goes last.
    void TearDown() override {
        // End the shared connection this test opened, whose socket lives under our TMPDIR.
        if (auto s = kc::test::test_server()) {
            // A shared connection belongs to one destination, so each host name a test may have
            // used is ended separately.
            for (const char* host : {"127.0.0.1", "localhost"})
                kc::test::end_shared_connections(tmp / ("vl-" + std::to_string(geteuid())), std::to_string(s->port),
                                                 s->username, host);
        }
        // Going backwards means that a variable set twice ends with its oldest value.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
        fs::remove_all(root);
    }

    // Nothing connects to this address; the tests that use it only build commands.
    static kc::ServerConfig server(std::string id) {
        kc::ServerConfig s;
        s.id = std::move(id);
        s.host = "127.0.0.1";
        s.port = 2200;
        s.username = "u";
        return s;
    }
    // The id becomes part of the vault entry's name. Process id plus clock ticks keep entries of
    // different tests and parallel runs apart.
    static std::string unique_id(const char* what) {
        return std::string(what) + "-" + std::to_string(getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }
};

} // namespace

TEST_F(SecretsTest, PasswordWinsAndThePromptProgramHoldsNoSecret) {
    // Blank, both quotes, a variable, a backslash escape and backticks: each would be altered if a
    // shell expanded the value or an echo interpreted it.
    const std::string pwd = "pa ss'\"$HOME\\n`x`", phrase = "the-passphrase";
    auto s = server(unique_id("both"));
    s.auth_type = kc::AuthType::Agent; // the login method stored with a server does not matter
    EXPECT_TRUE(SecretsVault::store_secret("server_" + s.id + "_pwd", SecretString(pwd)));
    EXPECT_TRUE(SecretsVault::store_secret("server_" + s.id + "_passphrase", SecretString(phrase)));

    auto b = SshExecutor::build_base_ssh_command(s);
    // Fatal on failure, since the path is dereferenced from here on.
    ASSERT_TRUE(b.askpass_path);
    EXPECT_EQ(b.askpass_path->parent_path(), tmp);
    auto name = b.askpass_path->filename().string();
    // The fixed part has 14 characters, so the whole name has 14 + 36 = 50.
    EXPECT_EQ(name.size(), std::string("vl_askpass_.sh").size() + 36) << name;
    // Batch mode forbids ssh to ask for passwords or passphrases, so the prompt program would
    // never be called.
    EXPECT_FALSE(has(b.argv, "BatchMode=yes"));
    EXPECT_EQ(env_value(b, "SSH_ASKPASS"), b.askpass_path->string());
    // "force" makes ssh use the program even when a terminal is present; an ssh that does not know
    // this variable wants DISPLAY set before it runs one.
    EXPECT_EQ(env_value(b, "SSH_ASKPASS_REQUIRE"), "force");
    EXPECT_EQ(env_value(b, "DISPLAY"), "dummy:0");
    EXPECT_EQ(env_value(b, "VL_ASKPASS_SECRET"), pwd);
    // Other users can list a process's arguments, so not even the variable's name may appear
    // there.
    for (const auto& a : b.argv) EXPECT_EQ(a.find("VL_ASKPASS"), std::string::npos) << a;

    struct stat st{};
    ASSERT_EQ(stat(b.askpass_path->c_str(), &st), 0);
    // The mask drops the file type bits; what remains lets the owner alone read, write and run the
    // program.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto body = read_file(*b.askpass_path);
    EXPECT_EQ(body.find(pwd), std::string::npos);
    EXPECT_EQ(body.rfind("#!/bin/sh\n", 0), 0u);

    // The program prints the value unchanged and one newline.
    auto printed = kc::test::run_shell("VL_ASKPASS_SECRET=" + kc::test::shell_quote(pwd) + " " +
                                       kc::test::shell_quote(b.askpass_path->string()));
    // An echo that interprets escapes would turn the backslash and n into a line break and fail
    // here.
    EXPECT_EQ(printed.out, pwd + "\n");

    // Two builds, two files.
    auto b2 = SshExecutor::build_base_ssh_command(s);
    ASSERT_TRUE(b2.askpass_path);
    EXPECT_NE(*b2.askpass_path, *b.askpass_path);
    // Building a command does not clean up after itself: whoever builds without running must
    // remove the program.
    b.remove_askpass();
    b2.remove_askpass();
    EXPECT_TRUE(askpass_files(tmp).empty());
}

TEST_F(SecretsTest, OnlyAPassphraseOrNothing) {
    auto s = server(unique_id("phrase"));
    EXPECT_TRUE(SecretsVault::store_secret("server_" + s.id + "_passphrase", SecretString("only-phrase")));
    auto b = SshExecutor::build_base_ssh_command(s);
    EXPECT_EQ(env_value(b, "VL_ASKPASS_SECRET"), "only-phrase");
    EXPECT_FALSE(has(b.argv, "BatchMode=yes"));
    b.remove_askpass();

    auto none = server(unique_id("none"));
    none.auth_type = kc::AuthType::Password; // without a stored password: batch mode all the same
    auto n = SshExecutor::build_base_ssh_command(none);
    // With no secret to offer, ssh should fail at once instead of waiting for an answer.
    EXPECT_TRUE(has(n.argv, "BatchMode=yes"));
    EXPECT_TRUE(n.env.empty());
    EXPECT_FALSE(n.askpass_path);

    // The program cannot be written: neither the prompt nor batch mode.
    setenv("TMPDIR", (root / "no-such-dir").c_str(), 1);
    // The passphrase of s is still stored, so this build gets as far as writing the program. SetUp
    // has already saved TMPDIR, so TearDown undoes the direct setenv too.
    auto w = SshExecutor::build_base_ssh_command(s);
    EXPECT_FALSE(w.askpass_path);
    EXPECT_TRUE(w.env.empty());
    EXPECT_FALSE(has(w.argv, "BatchMode=yes"));
}

TEST_F(SecretsTest, PasswordLoginThroughThePromptProgram) {
    KC_REQUIRE_TEST_SSHD(base);
    const std::string password = kc::test::sshd_env("KC_TEST_SSH_PASSWORD");
    if (password.empty()) GTEST_SKIP() << "the test sshd offers no password login (not started as root)";
    auto s = base;
    s.id = unique_id("pwlogin");
    // Without the key path the login has to rest on the stored password.
    s.key_path.reset();
    s.auth_type = kc::AuthType::Password;
    EXPECT_TRUE(SecretsVault::store_secret("server_" + s.id + "_pwd", SecretString(password)));

    // While the login runs, no command line of any process carries the password, and the prompt program
    // that exists holds none either.
    std::atomic<bool> running{true};
    // Only the watcher writes this and the flag below, and they are read after join, so neither
    // needs a lock.
    std::vector<std::string> leaks;
    bool saw_program = false;
    std::thread watcher([&] {
        while (running) {
            for (auto& e : fs::directory_iterator("/proc")) {
                auto cmdline = read_file(e.path() / "cmdline");
                if (cmdline.find(password) != std::string::npos) leaks.push_back(e.path().string() + ": " + cmdline);
            }
            for (auto& f : askpass_files(tmp)) {
                saw_program = true;
                if (read_file(f).find(password) != std::string::npos) leaks.push_back(f.string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The sleep holds the call open for half a second, time for up to about 100 passes of the
    // watcher at 5 ms each.
    auto r = kc::test::run_on(pool(), SshExecutor::exec_command(s, "sleep 0.5; echo logged-in", std::nullopt));
    // The watcher is stopped and joined before the first ASSERT: a failed one returns from the
    // test, and destroying a thread that is still joinable ends the process.
    running = false;
    watcher.join();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->stderr_text;
    EXPECT_EQ(r->stdout_text, "logged-in\n");
    // Without this, the check for leaks could pass merely because no program was ever looked at.
    EXPECT_TRUE(saw_program);
    // front() is evaluated only when the check fails, so it is not called on an empty vector.
    EXPECT_TRUE(leaks.empty()) << leaks.front();
    EXPECT_TRUE(askpass_files(tmp).empty()); // deleted after the call

    // A wrong password: ssh's refusal comes back as the error, and the program is gone all the same.
    auto wrong = s;
    // Secrets are stored by server id, so a new id keeps the right password out of this attempt.
    wrong.id = unique_id("pwwrong");
    wrong.host = "localhost"; // another destination: no shared connection to reuse
    EXPECT_TRUE(SecretsVault::store_secret("server_" + wrong.id + "_pwd", SecretString("not-the-password")));
    auto bad = kc::test::run_on(pool(), SshExecutor::exec_command(wrong, "true", std::nullopt));
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("Permission denied"), std::string::npos) << bad.error();
    EXPECT_TRUE(askpass_files(tmp).empty());

    // Uploads delete theirs too, on success and on failure.
    auto up = kc::test::run_on(pool(), SshExecutor::upload_file(s, "kc-pw-upload.txt", {'o', 'k'}));
    EXPECT_TRUE(up.has_value()) << up.error();
    // The login itself works here; it is the missing remote directory that makes the upload fail.
    auto upbad = kc::test::run_on(pool(), SshExecutor::upload_file(s, "/no/such/dir/x", {'o', 'k'}));
    EXPECT_FALSE(upbad.has_value());
    EXPECT_TRUE(askpass_files(tmp).empty());
}
