// Names set up to pass for another file's, listed and acted on through kc-call against real servers: the
// test sshd (GNU tools) and, when they run, the BusyBox accounts of scripts/test-sshd-kinds.
#include <map>

#include "remote_fixture.hpp"

namespace fs = std::filesystem;
using kc::test::json_text;
using kc::test::KcCall;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string args(const std::string& id, std::initializer_list<std::pair<const char*, std::string>> rest) {
    std::string s = "{\"serverId\":" + json_text(id);
    for (const auto& [k, v] : rest) s += std::string(",\"") + k + "\":" + json_text(v);
    return s + "}";
}

// Each file's content is its own, so reading a row shows which file it reached.
const std::map<std::string, std::string> kFiles = {
    {"new", "plain new"},
    {"new\nline", "the one with a line feed"},
    {"bad\xff.txt", "not UTF-8"},
    {"bad\xef\xbf\xbd.txt", "a real U+FFFD"},
    {"cr\r", "carriage return"},
    {"back\\slash", "backslash"},
    {"two  spaces", "two blanks"},
};

struct Row {
    std::string name, path;
    std::uint64_t size = 0;
};

std::vector<Row> rows_of(const kc::test::Answer& a) {
    std::vector<Row> out;
    for (const auto& item : a.value.items) out.push_back({item.find("name")->s, item.find("path")->s, item.find("size")->u});
    return out;
}

// Lists `dir` on server `id`, checks every row, reads and deletes through the listed paths only.
void list_read_and_delete(const KcCall& kc, const std::string& id, const fs::path& dir) {
    auto listed = kc.call("list_directory", args(id, {{"dirPath", dir.string()}}));
    ASSERT_TRUE(listed.ok) << listed.raw;
    auto rows = rows_of(listed);
    ASSERT_EQ(rows.size(), kFiles.size()) << listed.raw;

    std::map<std::string, Row> by_path;
    std::vector<Row> pathless;
    for (const auto& r : rows) {
        if (r.path.empty()) {
            pathless.push_back(r);
            continue;
        }
        EXPECT_TRUE(by_path.emplace(r.path, r).second) << "two rows name " << r.path;
        EXPECT_EQ(r.path, (dir / r.name).string());
    }
    for (const auto& [name, content] : kFiles) {
        if (name == "bad\xff.txt") continue;
        auto it = by_path.find((dir / name).string());
        ASSERT_NE(it, by_path.end()) << "no row for " << name << "\n" << listed.raw;
        EXPECT_EQ(it->second.name, name);
        EXPECT_EQ(it->second.size, content.size()) << name;
    }
    // The name that is not UTF-8 is shown with U+FFFD and has nothing to act on.
    ASSERT_EQ(pathless.size(), 1u) << listed.raw;
    EXPECT_EQ(pathless[0].name, "bad\xef\xbf\xbd.txt");
    EXPECT_EQ(pathless[0].size, kFiles.at("bad\xff.txt").size());

    // Reading a row reaches that row's file, not the one its name could pass for.
    for (const char* name : {"new\nline", "bad\xef\xbf\xbd.txt", "cr\r", "back\\slash"}) {
        auto read = kc.call("read_file_content", args(id, {{"filePath", by_path.at((dir / name).string()).path}}));
        ASSERT_TRUE(read.ok) << read.raw;
        EXPECT_EQ(read.text(), kFiles.at(name)) << name;
    }

    // Deleting the line-feed row removes that file and leaves "new"; an empty path acts on nothing.
    auto gone = kc.call("file_action", args(id, {{"action", "delete"}, {"path", by_path.at((dir / "new\nline").string()).path}}));
    ASSERT_TRUE(gone.ok) << gone.raw;
    auto empty = kc.call("file_action", args(id, {{"action", "delete"}, {"path", ""}}));
    EXPECT_FALSE(empty.ok) << empty.raw;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "new\nline")));
    EXPECT_EQ(kc::test::read_file(dir / "new"), kFiles.at("new"));
    EXPECT_EQ(kc::test::read_file(dir / "bad\xff.txt"), kFiles.at("bad\xff.txt"));

    auto again = kc.call("list_directory", args(id, {{"dirPath", dir.string()}}));
    ASSERT_TRUE(again.ok) << again.raw;
    std::size_t news = 0;
    for (const auto& r : rows_of(again)) {
        EXPECT_NE(r.name, "new\nline");
        news += r.path == (dir / "new").string();
    }
    EXPECT_EQ(news, 1u);
    EXPECT_EQ(again.value.items.size(), kFiles.size() - 1);
}

void make_files(const fs::path& dir) {
    fs::create_directories(dir);
    for (const auto& [name, content] : kFiles) std::ofstream(dir / name, std::ios::binary) << content;
}

} // namespace

TEST(CraftedNames, ListedRowsNameExactlyTheirOwnFile) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    kc::test::RemoteScratch s(t);
    make_files(s.dir);
    s.give_to_user();
    list_read_and_delete(kc, id, s.dir);
}

// BusyBox's ls first on the PATH (with BusyBox sh as the login shell), and BusyBox alone.
TEST(CraftedNames, BusyBoxServersListThemExactlyToo) {
    if (env("KC_KINDS_PORT").empty())
        GTEST_SKIP() << "no servers of other kinds (scripts/test-sshd-kinds needs root; run-tests starts it)";
    for (const std::string kind : {"BUSYBOX", "BBONLY"}) {
        SCOPED_TRACE(kind);
        const std::string user = env(("KC_KINDS_USER_" + kind).c_str());
        const fs::path dir = fs::path(env(("KC_KINDS_HOME_" + kind).c_str())) / ("kc-crafted-" + kc::test::random_hex());
        make_files(dir);
        kc::test::run_shell("chown -R " + kc::test::shell_quote(user) + ": " + kc::test::shell_quote(dir.string()));
        KcCall kc;
        kc::test::SshTarget target{"127.0.0.1", env("KC_KINDS_PORT"), user, "", env("KC_KINDS_KEY"), ""};
        auto id = kc.save_key_server(target);
        list_read_and_delete(kc, id, dir);
        fs::remove_all(dir);
    }
}

// Saving through a link whose target's name ends in a line feed writes that target, not its neighbour.
TEST(CraftedNames, SaveThroughALinkReachesItsOwnTarget) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    kc::test::RemoteScratch s(t);
    s.write("tgt\n", "old");
    s.write("tgt", "neighbour");
    fs::create_symlink("tgt\n", s.dir / "lnk");
    s.give_to_user();
    auto a = kc.call("save_file_content", args(id, {{"filePath", (s.dir / "lnk").string()}, {"content", "new"}}));
    ASSERT_TRUE(a.ok) << a.raw;
    EXPECT_EQ(kc::test::read_file(s.dir / "tgt\n"), "new");
    EXPECT_EQ(kc::test::read_file(s.dir / "tgt"), "neighbour");
    EXPECT_TRUE(fs::is_symlink(s.dir / "lnk"));
    EXPECT_EQ(s.count(), 3u);
}
