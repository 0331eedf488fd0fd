// The connection dropped under each remote command while its tool runs (the cutter account of
// scripts/test-sshd-kinds kills its own sshd session from inside the tool): every command answers an
// error, never a partial success, stores nothing and leaves nothing behind on the server.
#include <gtest/gtest.h>

#include <filesystem>

#include "shared_connections.hpp"
#include "kinds_accounts.hpp"

namespace {

namespace fs = std::filesystem;
namespace kinds = kc::test::kinds;
using kc::test::json_text;
using kc::test::run_shell;
using kc::test::shell_quote;

class CutConnection : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kinds::available()) GTEST_SKIP() << "no servers of other kinds (scripts/run-tests starts them as root)";
        char tmpl[] = "/tmp/kc-cut-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        kc_ = std::make_unique<kc::test::KcCall>("HOME=" + shell_quote(root_.string()) + " XDG_CONFIG_HOME=" +
                                                 shell_quote((root_ / "cfg").string()) + " TMPDIR=" +
                                                 shell_quote(root_.string()));
        id_ = kinds::save(*kc_, "CUTTER", false);
        // A folder of the account's with one file in it.
        dir_ = kinds::home("CUTTER") + "/kc-cut-" + kc::test::random_hex();
        fs::create_directories(dir_);
        std::ofstream(dir_ + "/keep.txt") << "original\n";
        run_shell("chown -R " + shell_quote(kinds::user("CUTTER")) + ": " + shell_quote(dir_));
    }
    void TearDown() override {
        if (root_.empty()) return;
        kc::test::end_shared_connections(root_ / ("vl-" + std::to_string(geteuid())), kinds::port("CUTTER"),
                                         kinds::user("CUTTER"));
        fs::remove_all(dir_);
        kc_.reset();
        fs::remove_all(root_);
    }
    std::string sid() const { return "{\"serverId\":" + json_text(id_); }

    fs::path root_;
    std::unique_ptr<kc::test::KcCall> kc_;
    std::string id_, dir_;
};

TEST_F(CutConnection, EveryCommandAnswersAnErrorAndLeavesNothingBehind) {
    struct Case {
        std::string tool; // the tool under which the connection drops
        std::string command, args;
    } cases[] = {
        {"df", "get_live_metrics", sid() + "}"},
        {"df", "get_system_info", sid() + "}"},
        {"ps", "get_processes", sid() + "}"},
        {"tail", "get_logs", sid() + ",\"source\":\"syslog\",\"limit\":10}"},
        {"ip", "get_network_overview", sid() + "}"},
        {"ls", "list_directory", sid() + ",\"dirPath\":" + json_text(dir_) + "}"},
        {"ls", "exec_ssh_command", sid() + ",\"command\":\"ls\",\"cwd\":" + json_text(dir_) + "}"},
        {"head", "read_file_content", sid() + ",\"filePath\":" + json_text(dir_ + "/keep.txt") + "}"},
        // The upload of the new content, and the step that puts it in place.
        {"cat", "save_file_content", sid() + ",\"filePath\":" + json_text(dir_ + "/keep.txt") + ",\"content\":\"new\\n\"}"},
        {"mv", "save_file_content", sid() + ",\"filePath\":" + json_text(dir_ + "/keep.txt") + ",\"content\":\"new\\n\"}"},
        {"mkdir", "file_action", sid() + ",\"action\":\"mkdir\",\"path\":" + json_text(dir_ + "/made") + ",\"dest\":null}"},
        {"rm", "file_action", sid() + ",\"action\":\"delete\",\"path\":" + json_text(dir_ + "/keep.txt") + ",\"dest\":null}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " cut in " + c.tool);
        kinds::cut_at(c.tool);
        auto a = kc_->call(c.command, c.args);
        EXPECT_TRUE(kinds::fired(c.tool)) << "the command never ran " << c.tool << ": " << a.raw;
        EXPECT_FALSE(a.ok) << a.raw;
        EXPECT_NE(a.error.find("connection"), std::string::npos) << a.error;
        fs::remove(kinds::env("KC_KINDS_CUT_AT") + "/" + c.tool);
    }
    // Nothing stored, nothing changed, nothing left over: the file as it was, no temp files beside it or in
    // /tmp, no folder made.
    auto history = kc_->call("query_metrics_history", sid() + ",\"limit\":100}");
    ASSERT_TRUE(history.ok) << history.raw;
    EXPECT_TRUE(history.value.items.empty()) << history.raw;
    EXPECT_EQ(kc::test::read_file(dir_ + "/keep.txt"), "original\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
    EXPECT_TRUE(run_shell("ls /tmp | grep '^kc-part-'").out.empty());

    // The same commands on the same server work once the connection holds: a real sample is stored.
    auto metrics = kc_->call("get_live_metrics", sid() + "}");
    ASSERT_TRUE(metrics.ok) << metrics.raw;
    history = kc_->call("query_metrics_history", sid() + ",\"limit\":100}");
    ASSERT_EQ(history.value.items.size(), 1u) << history.raw;
    const auto* total = history.value.items[0].find("ram_total_bytes");
    ASSERT_TRUE(total);
    EXPECT_GT(total->type == kc::json::Value::Type::Int ? static_cast<std::uint64_t>(total->i) : total->u, 0u);
    auto saved = kc_->call("save_file_content", sid() + ",\"filePath\":" + json_text(dir_ + "/keep.txt") +
                                                    ",\"content\":\"new\\n\"}");
    EXPECT_TRUE(saved.ok) << saved.raw;
    EXPECT_EQ(kc::test::read_file(dir_ + "/keep.txt"), "new\n");
}

} // namespace
