// The store's commands, run by the real command-line driver, one process per call.
#include <gtest/gtest.h>

#include "kc/store/sqlite.hpp"
#include "run_process.hpp"
#include "temp_dir.hpp"

using namespace kc;

namespace {

// Returns what the command prints, less one final newline, so tests can compare whole answers. The
// driver exits with 0 even when it answers `"ok":false`: a refusal shows in the text, and any
// other status fails the test. `name` goes into the shell line unquoted, so it must be a bare
// command name.
std::string kc_call(const std::filesystem::path& data, const std::string& name, const std::string& args) {
    auto r = test::run_shell(test::shell_quote(test::env_or("KC_CALL", "kc-call")) + " --data-dir " +
                             test::shell_quote(data.string()) + " " + name + " " + test::shell_quote(args));
    EXPECT_EQ(r.status, 0) << name;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// The keys stand in the order the store writes them, because answers are compared as text.
// `os_type` is set here although it does not come back from the store.
const char* kServer = R"({"id":"s1","name":"web","host":"127.0.0.1","port":2222,"username":"admin",)"
                      R"("auth_type":"password","key_path":null,"group_name":"prod","color_tag":null,"pinned":true,)"
                      R"("os_type":"linux","created_at":"2026-01-02T03:04:05.250Z","last_accessed_at":null})";

} // namespace

TEST(StoreCommands, ServersSurviveTheProcess) {
    test::TempDir dir;
    auto d = dir.path / "app";
    EXPECT_EQ(kc_call(d, "get_servers", R"({"anything":1})"), R"({"ok":true,"value":[]})");
    EXPECT_EQ(kc_call(d, "save_server", std::string(R"({"server":)") + kServer + "}"), R"({"ok":true,"value":null})");
    std::string expect(kServer);
    // The 17 characters replaced are exactly `"os_type":"linux"`; a saved server reads back with
    // null there.
    expect.replace(expect.find(R"("os_type":"linux")"), 17, R"("os_type":null)");
    EXPECT_EQ(kc_call(d, "get_servers", "{}"), R"({"ok":true,"value":[)" + expect + "]}");

    // An id of the wrong type is refused before anything is deleted, as the next list confirms. An
    // unknown extra key, as in the delete after it, is ignored.
    EXPECT_EQ(kc_call(d, "delete_server", R"({"id":5})"),
              R"({"ok":false,"error":"invalid args `id` for command `delete_server`: invalid type: integer `5`, expected a string"})");
    EXPECT_EQ(kc_call(d, "get_servers", "{}"), R"({"ok":true,"value":[)" + expect + "]}");
    EXPECT_EQ(kc_call(d, "delete_server", R"({"id":"s1","extra":true})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(kc_call(d, "get_servers", "{}"), R"({"ok":true,"value":[]})");
}

TEST(StoreCommands, AServerRowThatDoesNotReadBackFailsTheList) {
    test::TempDir dir;
    auto d = dir.path / "app";
    ASSERT_EQ(kc_call(d, "save_server", std::string(R"({"server":)") + kServer + "}"), R"({"ok":true,"value":null})");
    {
        // The block ends this connection before the next process starts. 70000 is above the
        // highest port, 65535, and index 3 is the port's place among the columns read, counted
        // from 0.
        auto c = store::open_connection(d / "data.db");
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->exec("UPDATE servers SET port = 70000"));
    }
    EXPECT_EQ(kc_call(d, "get_servers", "{}"), R"({"ok":false,"error":"Integer 70000 is out of range at index 3"})");
}

TEST(StoreCommands, SettingsAreCheckedWholeBeforeTheyAreStored) {
    test::TempDir dir;
    auto d = dir.path / "app";
    const std::string defaults = kc_call(d, "get_app_settings", "{}");
    ASSERT_TRUE(defaults.starts_with(R"({"ok":true,"value":{"theme":"system",)")) << defaults;
    std::string mine = R"({"theme":"dark","density":"compact","font_size":14,"skip_launch_animation":true,)"
                       R"("reduce_motion":true,"prewarm_pinned_servers":false,"terminal_font":"Mono",)"
                       R"("terminal_font_size":12,"terminal_scrollback":500,"terminal_safety_mode":false,)"
                       R"("metrics_refresh_interval_ms":1000,"metrics_retention_days":7})";
    EXPECT_EQ(kc_call(d, "update_app_settings", R"({"settings":)" + mine + "}"), R"({"ok":true,"value":null})");
    EXPECT_EQ(kc_call(d, "get_app_settings", "{}"), R"({"ok":true,"value":)" + mine + "}");

    std::string partial = mine;
    // Cuts the last field with its leading comma, 27 characters, so the text stays valid JSON with
    // one field missing. The refused update must leave the stored settings as they were, neither
    // cleared nor reset.
    partial.replace(partial.find(R"(,"metrics_retention_days":7)"), 27, "");
    EXPECT_EQ(kc_call(d, "update_app_settings", R"({"settings":)" + partial + "}"),
              R"({"ok":false,"error":"invalid args `settings` for command `update_app_settings`: missing field `metrics_retention_days`"})");
    EXPECT_EQ(kc_call(d, "get_app_settings", "{}"), R"({"ok":true,"value":)" + mine + "}");
}

TEST(StoreCommands, MetricsHistory) {
    test::TempDir dir;
    auto d = dir.path / "app";
    EXPECT_EQ(kc_call(d, "query_metrics_history", R"({"serverId":"s1","limit":10})"), R"({"ok":true,"value":[]})");
    // Only the start of the text is compared, so the reason given after the colon is left open.
    auto r = kc_call(d, "query_metrics_history", R"({"serverId":"s1","limit":-1})");
    EXPECT_TRUE(r.starts_with(R"({"ok":false,"error":"invalid args `limit` for command `query_metrics_history`: )")) << r;
}
