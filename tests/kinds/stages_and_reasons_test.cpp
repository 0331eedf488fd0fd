// The connection test names the stage and cause from what ssh itself saw of the login (start-up files that
// read standard input, a key file ssh ignores, a locked key, an expired password), and remote failures carry
// the tool's own reason (an unreadable folder, a read-only file system, no ps), on the accounts of
// scripts/test-sshd-kinds.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kinds_accounts.hpp"
#include "shared_connections.hpp"

namespace {

namespace fs = std::filesystem;
namespace kinds = kc::test::kinds;
using kc::json::Value;
using kc::test::Answer;
using kc::test::json_text;
using kc::test::run_shell;
using kc::test::shell_quote;

std::string text_of(const Value& v, std::string_view key) {
    const Value* m = v.find(key);
    return m && m->type == Value::Type::String ? m->s : std::string();
}

class StagesAndReasons : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kinds::available() || kinds::user("RCHEAD").empty())
            GTEST_SKIP() << "no servers of other kinds (scripts/run-tests starts them as root)";
        char tmpl[] = "/tmp/kc-stages-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        kc_ = std::make_unique<kc::test::KcCall>("HOME=" + shell_quote(root_.string()) + " XDG_CONFIG_HOME=" +
                                                 shell_quote((root_ / "cfg").string()) + " TMPDIR=" +
                                                 shell_quote(root_.string()));
    }
    void TearDown() override {
        if (root_.empty()) return;
        const fs::path ctl = root_ / ("vl-" + std::to_string(geteuid()));
        for (const char* a : {"BASH", "NOPS", "ROTMP"})
            kc::test::end_shared_connections(ctl, kinds::port(a), kinds::user(a));
        for (const auto& p : cleanup_) fs::remove_all(p);
        kc_.reset();
        fs::remove_all(root_);
    }

    fs::path root_;
    std::unique_ptr<kc::test::KcCall> kc_;
    std::vector<std::string> cleanup_;
};

TEST_F(StagesAndReasons, TheConnectionTestNamesTheStageAndCause) {
    const std::string key = kinds::env("KC_KINDS_KEY");
    struct Row {
        std::string name, account;
        std::string key_path;                // empty: a password login
        std::optional<std::string> password; // the password, or the key's passphrase
        std::string title;                   // empty: the test succeeds
        std::string auth;                    // the credentials stage: "success" or "failed"
    };
    const std::string pw = kinds::env("KC_KINDS_PASSWORD");
    const std::string ran_no_command = "Logged In, but a Start-up File Took the Command";
    const std::vector<Row> rows = {
        {".bashrc head -1", "RCHEAD", key, std::nullopt, ran_no_command, "success"},
        {".bashrc read x6", "RCREAD6", key, std::nullopt, ran_no_command, "success"},
        {".bashrc cat", "RCCAT", key, std::nullopt, ran_no_command, "success"},
        {".bashrc head -1, password", "RCHEAD", "", pw, ran_no_command, "success"},
        {"0644 key", "BASH", kinds::env("KC_KINDS_KEY_OPEN"), std::nullopt, "Private Key File Ignored", "failed"},
        {"passphrase key, none given", "KEYPASS", kinds::env("KC_KINDS_KEY_PASS"), std::nullopt,
         "Key Passphrase Needed", "failed"},
        {"passphrase key, wrong one", "KEYPASS", kinds::env("KC_KINDS_KEY_PASS"), "not the passphrase",
         "Key Passphrase Not Accepted", "failed"},
        {"passphrase key, right one", "KEYPASS", kinds::env("KC_KINDS_KEY_PASS"), "kinds passphrase", "", "success"},
        {"expired password", "PWEXP", "", pw, "Password Expired", "success"},
        {"expired password, key login", "PWEXP", key, std::nullopt, "", "success"},
        {"wrong password", "BASH", "", "not the password", "Authentication Failed", "failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string args = "{\"host\":\"127.0.0.1\",\"port\":" + kinds::port(r.account) +
                           ",\"username\":" + json_text(kinds::user(r.account)) + ",\"authType\":" +
                           (r.key_path.empty() ? "\"password\"" : "\"private_key\",\"keyPath\":" + json_text(r.key_path));
        if (r.password) args += ",\"password\":" + json_text(*r.password);
        Answer a = kc_->call("test_ssh_connection", args + "}");
        ASSERT_TRUE(a.ok) << a.raw;
        const Value* steps = a.value.find("steps");
        ASSERT_TRUE(steps && steps->items.size() >= 4) << a.raw;
        EXPECT_EQ(text_of(steps->items[3], "step"), "auth");
        EXPECT_EQ(text_of(steps->items[3], "status"), r.auth) << a.raw;
        const Value* error = a.value.find("error");
        if (r.title.empty()) {
            EXPECT_TRUE(a.value.find("success")->b) << a.raw;
            continue;
        }
        ASSERT_TRUE(error && error->type == Value::Type::Object) << a.raw;
        EXPECT_EQ(text_of(*error, "title"), r.title) << a.raw;
        // A login that was accepted fails in the last stage; a refused one ends with the credentials stage.
        EXPECT_EQ(steps->items.size(), r.auth == "success" ? 5u : 4u) << a.raw;
        EXPECT_EQ(text_of(steps->items.back(), "status"), "failed");
        if (r.title != "Authentication Failed") {
            EXPECT_EQ(text_of(*error, "message").find("rejected"), std::string::npos) << a.raw;
        }
        // ssh's own log never reaches the details.
        EXPECT_EQ(text_of(*error, "technical_details").find("debug1:"), std::string::npos) << a.raw;
    }
}

TEST_F(StagesAndReasons, RemoteFailuresCarryTheToolsOwnReason) {
    // A folder that can be entered but not read, in an account's home.
    const std::string locked = kinds::home("BASH") + "/kc-locked-" + kc::test::random_hex();
    fs::create_directories(locked);
    cleanup_.push_back(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0711), 0);
    // A file the account may write, on a file system mounted read-only where that account's server runs.
    const std::string ro_file = "/tmp/kc-rofs-" + kc::test::random_hex();
    std::ofstream(ro_file) << "original\n";
    cleanup_.push_back(ro_file);
    run_shell("chown " + shell_quote(kinds::user("ROTMP")) + ": " + shell_quote(ro_file) + " && chmod 0644 " +
              shell_quote(ro_file));

    const std::string bash = kinds::save(*kc_, "BASH", false);
    const std::string rotmp = kinds::save(*kc_, "ROTMP", false);
    const std::string nops = kinds::save(*kc_, "NOPS", false);
    struct Row {
        std::string name, command, args, reason;
    } rows[] = {
        {"listing an unreadable folder", "list_directory",
         "{\"serverId\":" + json_text(bash) + ",\"dirPath\":" + json_text(locked) + "}",
         "Failed to list directory " + locked + ": Permission denied"},
        {"saving on a read-only file system", "save_file_content",
         "{\"serverId\":" + json_text(rotmp) + ",\"filePath\":" + json_text(ro_file) + ",\"content\":\"new\\n\"}",
         "Read-only file system"},
        {"processes without ps", "get_processes", "{\"serverId\":" + json_text(nops) + "}",
         "Failed to list processes: ps is not installed on the server"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Answer a = kc_->call(r.command, r.args);
        EXPECT_FALSE(a.ok) << a.raw;
        EXPECT_NE(a.error.find(r.reason), std::string::npos) << a.error;
        EXPECT_EQ(a.error.find("exit status"), std::string::npos) << a.error;
        EXPECT_EQ(a.error.find("___"), std::string::npos) << a.error; // no frame word
    }
    EXPECT_EQ(kc::test::read_file(ro_file), "original\n");
    // The same commands where nothing stands in the way.
    Answer listed = kc_->call("list_directory", "{\"serverId\":" + json_text(bash) + ",\"dirPath\":" +
                                                    json_text(kinds::home("BASH")) + "}");
    EXPECT_TRUE(listed.ok && !listed.value.items.empty()) << listed.raw;
    Answer processes = kc_->call("get_processes", "{\"serverId\":" + json_text(bash) + "}");
    EXPECT_TRUE(processes.ok && !processes.value.items.empty()) << processes.raw.substr(0, 500);
}

// A process of an account whose name holds a blank (as directory accounts have), listed through ssh: the
// row keeps the name whole and every other column exact. The name exists only where the read-only-/tmp
// server runs (its own mount namespace), in a copy of /etc/passwd laid over the real one for this test.
TEST_F(StagesAndReasons, AProcessRowKeepsAUserNameWithABlank) {
    const std::string sshd_pid = kinds::env("KC_KINDS_ROTMP_SSHD_PID");
    if (sshd_pid.empty() || geteuid() != 0 || run_shell("command -v nsenter").status != 0)
        GTEST_SKIP() << "needs root, nsenter and the read-only-/tmp server";
    uid_t uid = 63000 + static_cast<uid_t>(getpid() % 1000);
    while (getpwuid(uid)) ++uid;
    const std::string passwd = (root_ / "passwd").string();
    fs::copy_file("/etc/passwd", passwd);
    std::ofstream(passwd, std::ios::app) << "natsec doe:x:" << uid << ":" << uid << "::/nonexistent:/usr/sbin/nologin\n";
    ::chmod(root_.c_str(), 0755);
    const std::string ns = "nsenter --mount --target " + shell_quote(sshd_pid) + " ";
    ASSERT_EQ(run_shell(ns + "mount --bind " + shell_quote(passwd) + " /etc/passwd").status, 0);
    const pid_t sleeper = fork();
    if (sleeper == 0) {
        if (setgid(uid) == 0 && setuid(uid) == 0) execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(sleeper, 0);
    for (int i = 0; i < 3000; ++i) { // until the child is sleep under its own uid (a loaded machine is slow)
        std::ifstream cmdline("/proc/" + std::to_string(sleeper) + "/cmdline");
        std::string c((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (c == std::string("sleep\0" "300\0", 10)) break;
        usleep(10000);
    }
    const std::string id = kinds::save(*kc_, "ROTMP", false);
    Answer a = kc_->call("get_processes", "{\"serverId\":" + json_text(id) + "}");
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    EXPECT_EQ(run_shell(ns + "umount /etc/passwd").status, 0);
    ASSERT_TRUE(a.ok) << a.raw.substr(0, 500);
    const Value* row = nullptr;
    for (const Value& p : a.value.items)
        if (const Value* pid = p.find("pid"); pid && pid->type != Value::Type::String &&
                                              (pid->type == Value::Type::Int ? pid->i : static_cast<std::int64_t>(pid->u)) == sleeper)
            row = &p;
    ASSERT_TRUE(row) << a.raw.substr(0, 2000);
    EXPECT_EQ(text_of(*row, "user"), "natsec doe") << a.raw.substr(0, 3000);
    EXPECT_EQ(text_of(*row, "state"), "S");
    EXPECT_EQ(text_of(*row, "started").size(), 8u) << text_of(*row, "started");
    EXPECT_EQ(text_of(*row, "command"), "sleep 300");
}

} // namespace
