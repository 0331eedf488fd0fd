// Saves that cannot finish leave the target byte-identical and no temp file behind, on a real small file
// system; "~/…" paths and refusals of the file commands, through kc-call against the test sshd.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "remote_fixture.hpp"

namespace fs = std::filesystem;
using kc::test::json_text;
using kc::test::KcCall;
using kc::test::RemoteScratch;

namespace {

// Values become JSON strings while keys go in as they stand: args("a", {{"path", "x"}}) gives
// {"serverId":"a","path":"x"}.
std::string args(const std::string& id, std::initializer_list<std::pair<const char*, std::string>> rest) {
    std::string s = "{\"serverId\":" + json_text(id);
    for (const auto& [k, v] : rest) s += std::string(",\"") + k + "\":" + json_text(v);
    return s + "}";
}

// Looks in subfolders too and matches the mark anywhere in a name, as a temp name can begin with
// the target's.
bool has_partial_files(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find("kc-part-") != std::string::npos) return true;
    return false;
}

// The texts of seeds 1 and 2 differ at each position (they begin "bip" and "cjq"), so a single
// byte of the wrong text shows in a comparison.
std::string pattern(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k) s[k] = static_cast<char>('a' + (k * 7 + seed) % 26);
    return s;
}

// A 64 KiB tmpfs inside the scratch folder, owned by the test user; unmounted at the end.
struct SmallDisk {
    fs::path dir;
    bool mounted = false;
    SmallDisk(const RemoteScratch& s) : dir(s.dir / "small") {
        fs::create_directory(dir);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
        // The mounted root directory covers the one made above and starts out as root's, so it is
        // handed over after mounting; otherwise the test user could not create a temp file beside
        // the target.
        if (mounted) s.give_to_user();
    }
    ~SmallDisk() {
        // The mount has to go before RemoteScratch removes its folder, since a mount point cannot
        // be deleted; a SmallDisk must therefore be declared after its scratch.
        if (mounted) ::umount(dir.c_str());
    }
};

} // namespace

TEST(SaveSafety, FullDiskLeavesTheOriginalByteIdentical) {
    KC_REQUIRE_SSHD_TARGET(t);
    if (getuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs for the full-disk save";
    RemoteScratch s(t);
    SmallDisk disk(s);
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs failed here: " << std::strerror(errno);
    KcCall kc;
    auto id = kc.save_key_server(t);
    const fs::path target = disk.dir / "conf";
    const std::string original = pattern(20000, 1);

    // 20,000 bytes on 64 KiB, saving 40,000: the old and the new file fit side by side, so the rename
    // replaces the file whole.
    s.write("small/conf", original);
    // In 4 KiB pages the old file takes 5 and the new one 10, together 15 of the disk's 16.
    const std::string bigger = pattern(40000, 2);
    auto fits = kc.call("save_file_content", args(id, {{"filePath", target.string()}, {"content", bigger}}));
    ASSERT_TRUE(fits.ok) << fits.raw;
    EXPECT_EQ(kc::test::read_file(target), bigger);
    EXPECT_FALSE(has_partial_files(disk.dir));

    // With 24 KiB taken by another file the new text no longer fits: the save fails, names the target,
    // and leaves it byte for byte as it was.
    s.write("small/conf", original);
    // The filler takes 6 pages and the old file 5, which leaves 5 pages, or 20,480 bytes, for an
    // upload of 40,000.
    s.write("small/filler", std::string(24576, 'f'));
    auto full = kc.call("save_file_content", args(id, {{"filePath", target.string()}, {"content", bigger}}));
    ASSERT_FALSE(full.ok);
    std::cout << "full-disk save answers: " << full.error << "\n";
    // rfind from position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(full.error.rfind("Upload failed: " + target.string() + " was not changed: ", 0), 0u) << full.error;
    EXPECT_NE(full.error.find("No space left on device"), std::string::npos) << full.error;
    EXPECT_EQ(full.error.find("kc-part"), std::string::npos) << full.error;
    EXPECT_EQ(kc::test::read_file(target), original);
    EXPECT_FALSE(has_partial_files(disk.dir));

    // A hard-linked target keeps its inode, so it would be rewritten in place: refused up front when the
    // space is short, never half written.
    fs::remove(disk.dir / "filler");
    // Without the filler 11 pages are free, enough for the upload's 10. But the target would then
    // have to grow to 10 pages while the temp file still holds 10, and 20 do not fit in 16.
    fs::create_hard_link(target, disk.dir / "conf.link");
    auto linked = kc.call("save_file_content", args(id, {{"filePath", target.string()}, {"content", bigger}}));
    ASSERT_FALSE(linked.ok);
    EXPECT_EQ(linked.error.rfind("Upload failed: " + target.string() + " was not changed: ", 0), 0u) << linked.error;
    EXPECT_EQ(kc::test::read_file(target), original);
    // Both names share one inode, so a rewrite in place would show under either; a rename would
    // change conf alone.
    EXPECT_EQ(kc::test::read_file(disk.dir / "conf.link"), original);
    EXPECT_FALSE(has_partial_files(disk.dir));
}

TEST(SaveSafety, LeftoversOfAKilledSaveGoWithTheNextSave) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    s.write("t.txt", "old");
    s.write("t.txt.kc-part-00000000deadbeef", std::string(1000, 'p'));
    // An upload killed before its first byte leaves an empty file, which has to go as well.
    s.write("t.txt.kc-part-00000000feedface", "");
    auto a = kc.call("save_file_content", args(id, {{"filePath", (s.dir / "t.txt").string()}, {"content", "new"}}));
    ASSERT_TRUE(a.ok) << a.raw;
    EXPECT_EQ(kc::test::read_file(s.dir / "t.txt"), "new");
    EXPECT_FALSE(has_partial_files(s.dir));
    // Counting catches litter under another name too: t.txt alone may remain.
    EXPECT_EQ(s.count(), 1u);
}

TEST(SaveSafety, HomePathsWorkInEveryFileCommand) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    // The scratch folder sits directly in the user's home, so its name after "~/" reaches the same
    // files as s.dir.
    const std::string home = "~/" + s.dir.filename().string();

    auto saved = kc.call("save_file_content", args(id, {{"filePath", home + "/note"}, {"content", "in home"}}));
    ASSERT_TRUE(saved.ok) << saved.raw;
    EXPECT_EQ(kc::test::read_file(s.dir / "note"), "in home");
    auto up = kc.call("upload_file_content", args(id, {{"remotePath", home + "/up"}, {"base64Data", "aGk="}}));
    ASSERT_TRUE(up.ok) << up.raw;
    EXPECT_EQ(kc::test::read_file(s.dir / "up"), "hi");
    auto read = kc.call("read_file_content", args(id, {{"filePath", home + "/note"}}));
    ASSERT_TRUE(read.ok) << read.raw;
    EXPECT_EQ(read.text(), "in home");

    auto listed = kc.call("list_directory", args(id, {{"dirPath", home}}));
    ASSERT_TRUE(listed.ok) << listed.raw;
    std::vector<std::string> paths;
    for (const auto& e : listed.value.items) paths.push_back(e.find("path")->s);
    std::sort(paths.begin(), paths.end());
    // The listed paths keep the "~/" form they were asked with, so they can be passed straight to
    // the next command.
    EXPECT_EQ(paths, (std::vector<std::string>{home + "/note", home + "/up"}));

    auto moved = kc.call("file_action", args(id, {{"action", "move"}, {"path", home + "/up"}, {"dest", home + "/up2"}}));
    ASSERT_TRUE(moved.ok) << moved.raw;
    EXPECT_TRUE(fs::exists(s.dir / "up2"));
    auto gone = kc.call("file_action", args(id, {{"action", "delete"}, {"path", home + "/up2"}}));
    ASSERT_TRUE(gone.ok) << gone.raw;
    EXPECT_FALSE(fs::exists(s.dir / "up2"));

    // Deleting what is not there is a failure, also for a name that only looks like a listed one.
    auto missing = kc.call("file_action", args(id, {{"action", "delete"}, {"path", home + "/up2"}}));
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.rfind("File operation failed: ", 0), 0u) << missing.error;
    EXPECT_NE(missing.error.find("No such file or directory"), std::string::npos) << missing.error;
}

TEST(SaveSafety, NulInAPathIsRefusedBeforeAnythingRuns) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    s.write("victim", "keep");
    // The length 5 is needed: from the literal alone the string would end at the NUL and be empty.
    // Code that stops at the NUL would see the path of victim itself, an existing file that a
    // delete or a save would hit.
    const std::string cut = (s.dir / "victim").string() + std::string("\0.bak", 5);
    const std::string refused = "The path contains a NUL character, which no remote command can carry.";
    struct Case {
        const char* command;
        std::string args;
    } cases[] = {
        {"save_file_content", args(id, {{"filePath", cut}, {"content", "x"}})},
        {"upload_file_content", args(id, {{"remotePath", cut}, {"base64Data", "eA=="}})},
        {"read_file_content", args(id, {{"filePath", cut}})},
        {"list_directory", args(id, {{"dirPath", cut}})},
        {"file_action", args(id, {{"action", "delete"}, {"path", cut}})},
    };
    for (const auto& c : cases) {
        auto a = kc.call(c.command, c.args);
        ASSERT_FALSE(a.ok) << c.command << ": " << a.raw;
        // The whole text is compared, so a failure from the remote side, such as a file not found,
        // does not pass for the refusal.
        EXPECT_EQ(a.error, refused) << c.command;
    }
    // The source is valid here, so the destination needs a check of its own, and the refusal names
    // it.
    auto dest = kc.call("file_action", args(id, {{"action", "copy"}, {"path", (s.dir / "victim").string()},
                                                 {"dest", cut}}));
    EXPECT_EQ(dest.error, "The destination contains a NUL character, which no remote command can carry.");
    EXPECT_EQ(kc::test::read_file(s.dir / "victim"), "keep");
    // A file made by a command that ran after all, such as a temp file, would raise the count
    // above victim.
    EXPECT_EQ(s.count(), 1u);
}
