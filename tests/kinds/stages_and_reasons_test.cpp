// The connection test names the stage and cause from what ssh itself saw of the login (start-up files that
// read standard input, a key file ssh ignores, a locked key, an expired password), and remote failures carry
// the tool's own reason (an unreadable folder, a read-only file system, no ps), on the accounts of
// scripts/test-sshd-kinds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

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
        if (r.title != "Authentication Failed")
            EXPECT_EQ(text_of(*error, "message").find("rejected"), std::string::npos) << a.raw;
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

} // namespace
