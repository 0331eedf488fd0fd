// The file commands through kc-call against the test sshd, on a scratch directory in the test user's home.
#include <sys/stat.h>

#include <map>

#include "remote_fixture.hpp"

namespace fs = std::filesystem;
using kc::test::json_text;
using kc::test::KcCall;
using kc::test::RemoteScratch;

namespace {

// One row of a `list_directory` answer, copied out of the JSON so that a test can compare plain
// fields and look rows up by name.
struct Entry {
    std::string name, path, permissions, owner, modified;
    bool is_dir = false;
    std::uint64_t size = 0;
};

// Turns the answer's array into rows in the order they came; an empty array gives no rows. It
// expects each item to hold all seven keys, so callers assert `ok` before calling it.
std::vector<Entry> entries(const kc::test::Answer& a) {
    std::vector<Entry> out;
    for (const auto& item : a.value.items) {
        Entry e;
        e.name = item.find("name")->s;
        e.path = item.find("path")->s;
        e.is_dir = item.find("is_dir")->b;
        e.size = item.find("size")->u;
        e.permissions = item.find("permissions")->s;
        e.owner = item.find("owner")->s;
        e.modified = item.find("modified")->s;
        out.push_back(e);
    }
    return out;
}

// Builds the JSON argument object by hand. Keys go in raw, so they must need no escaping; values
// go through `json_text`. Every value becomes a JSON string, so a call that needs `null` has to
// write its object out itself, as the rename case further down does.
std::string args(const std::string& id, std::initializer_list<std::pair<const char*, std::string>> rest) {
    std::string s = "{\"serverId\":" + json_text(id);
    for (const auto& [k, v] : rest) s += std::string(",\"") + k + "\":" + json_text(v);
    return s + "}";
}

// Padded base64 with the standard alphabet, three bytes to four symbols. For "hi" the two bytes
// make 0x686900, whose six-bit groups are 26, 6 and 36, so the result is "aGk=".
std::string base64(std::string_view bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where `char` is signed: a byte such as 0xc3 would otherwise be
        // sign-extended, and `v >> 18` would index far outside the 64 symbols.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // One byte left over fills two symbols, the second holding its last two bits and four zero
    // bits: "x" gives "eA==". With nothing left over neither branch runs, so empty input stays
    // empty.
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

// No temp file of an upload is left behind in `dir`.
bool no_partial_files(const fs::path& dir) {
    // Looks at the direct entries of `dir` only, and matches the marker anywhere in the name.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".kc-part-") != std::string::npos) return false;
    return true;
}

} // namespace

// The names are chosen to collide when handled carelessly: "a  b" turns into "a b" if its blanks
// are collapsed, "-x" reads as an option, and the link's target is itself one of the listed files.
TEST(RemoteFiles, ListsAwkwardNamesAndDeletesEachExactly) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    s.write("a  b", "12345");
    s.write("-x", "1");
    s.write("a b", "keep");
    fs::create_directory(s.dir / "sub");
    fs::create_symlink("a  b", s.dir / "ln");
    // Must come before the listing: the owner column is compared with the test user below.
    s.give_to_user();

    // The trailing slash must not show up doubled in the paths that come back.
    auto a = kc.call("list_directory", args(id, {{"dirPath", s.dir.string() + "/"}}));
    ASSERT_TRUE(a.ok) << a.raw;
    // Rows with equal names would overwrite each other here, so the size check below also proves
    // that the five names differ and that "." and ".." are not among them.
    std::map<std::string, Entry> by_name;
    for (auto& e : entries(a)) by_name[e.name] = e;
    ASSERT_EQ(by_name.size(), 5u) << a.raw;
    // Has to stop the test when a name is absent: `by_name[...]` would silently create an empty
    // row, and the delete loop would then send an empty path.
    ASSERT_TRUE(by_name.count("a  b") && by_name.count("-x") && by_name.count("ln -> a  b") && by_name.count("sub"));
    EXPECT_EQ(by_name["a  b"].path, (s.dir / "a  b").string());
    EXPECT_EQ(by_name["a  b"].size, 5u);
    EXPECT_EQ(by_name["a  b"].owner, t.user);
    EXPECT_EQ(by_name["a  b"].permissions.substr(0, 1), "-");
    // 19 characters is the length of "2024-01-03 12:00:00", without fraction or zone.
    EXPECT_EQ(by_name["a  b"].modified.size(), 19u);
    EXPECT_EQ(by_name["-x"].path, (s.dir / "-x").string());
    EXPECT_EQ(by_name["ln -> a  b"].path, (s.dir / "ln").string());
    EXPECT_FALSE(by_name["ln -> a  b"].is_dir);
    EXPECT_TRUE(by_name["sub"].is_dir);

    // Deleting each listed path removes that entry and nothing else: the link goes, its target stays.
    std::size_t left = 5;
    // The link goes first, while its target still exists, so a delete that followed the link would
    // be noticed. The count runs 4, 3, 2, leaving "a b" and "sub".
    for (const char* name : {"ln -> a  b", "a  b", "-x"}) {
        auto d = kc.call("file_action", args(id, {{"action", "delete"}, {"path", by_name[name].path}}));
        ASSERT_TRUE(d.ok) << d.raw;
        EXPECT_EQ(d.text(), "Operation completed successfully.");
        EXPECT_EQ(s.count(), --left) << name;
        // `symlink_status` looks at the entry itself; a plain `exists` would answer for the link's
        // target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(by_name[name].path))) << name;
        if (std::string(name) == "ln -> a  b") {
            EXPECT_EQ(kc::test::read_file(s.dir / "a  b"), "12345");
        }
    }
    EXPECT_EQ(kc::test::read_file(s.dir / "a b"), "keep");
    EXPECT_TRUE(fs::is_directory(s.dir / "sub"));

    // An unknown directory, or one with blanks around it, is an error that names it, never an empty folder.
    for (std::string dir : {s.dir.string() + "/missing", " " + s.dir.string()}) {
        // The leading blank is part of the name and must not be trimmed: " /x" is a relative path
        // that does not exist, and trimming it would list the real folder instead.
        auto m = kc.call("list_directory", args(id, {{"dirPath", dir}}));
        ASSERT_FALSE(m.ok) << m.raw;
        EXPECT_EQ(m.error, "Failed to list directory " + dir + ": No such file or directory") << m.raw;
    }
    // One that can be entered but not read is an error too (not for root, who reads it anyway).
    s.write("sealed/x", "x");
    // Write and execute without read lets the user enter the folder but not read its names, so
    // success in changing to it is not enough for a listing.
    fs::permissions(s.dir / "sealed", fs::perms::owner_write | fs::perms::owner_exec);
    if (t.user != "root") {
        const std::string sealed = (s.dir / "sealed").string();
        auto m = kc.call("list_directory", args(id, {{"dirPath", sealed}}));
        EXPECT_FALSE(m.ok) << m.raw;
        EXPECT_TRUE(m.error.starts_with("Failed to list directory " + sealed + ": ")) << m.raw;
    }
    // Gives read permission back, without which the owner could not list the folder to empty it.
    fs::permissions(s.dir / "sealed", fs::perms::owner_all);
}

TEST(RemoteFiles, BlankDirectoryListsHomeAndRootListsSlashPaths) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    // A directory of blanks only means the home folder, and its rows are named from "~" rather
    // than by an absolute path.
    auto home = kc.call("list_directory", args(id, {{"dirPath", " "}}));
    ASSERT_TRUE(home.ok) << home.raw;
    // The expectations inside the loop run only for a matching row, so without this flag a listing
    // that lacks the scratch folder would pass.
    bool found = false;
    for (auto& e : entries(home))
        if (e.name == s.dir.filename().string()) {
            found = true;
            EXPECT_EQ(e.path, "~/" + e.name);
            EXPECT_TRUE(e.is_dir);
        }
    EXPECT_TRUE(found);
    auto root = kc.call("list_directory", args(id, {{"dirPath", "/"}}));
    ASSERT_TRUE(root.ok);
    ASSERT_FALSE(root.value.items.empty());
    for (auto& e : entries(root)) {
        // A link's row shows "name -> target" while its path holds the name alone: "bin ->
        // usr/bin" must have the path "/bin". It cuts at the first arrow, so it relies on no link
        // directly under "/" having " -> " in its own name.
        std::string own = e.permissions.starts_with("l") ? e.name.substr(0, e.name.find(" -> ")) : e.name;
        EXPECT_EQ(e.path, "/" + own) << e.name;
    }
}

TEST(RemoteFiles, UploadThenReadRoundTripsAndSaveKeepsTheFile) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    // Quotes, a dollar sign, backticks and a blank each mean something to a shell, so the path
    // survives only if it is quoted at every step to the remote side.
    const std::string path = (s.dir / "it's \"$HOME\" `x`.txt").string();
    const std::string text = "line one\nit's \"quoted\" $HOME and `ticks`\n\xc3\xa9t\xc3\xa9\n";

    auto up = kc.call("upload_file_content", args(id, {{"remotePath", path}, {"base64Data", base64(text)}}));
    ASSERT_TRUE(up.ok) << up.raw;
    EXPECT_EQ(up.text(), "File uploaded successfully.");
    EXPECT_EQ(kc::test::read_file(path), text);
    auto rd = kc.call("read_file_content", args(id, {{"filePath", path}}));
    ASSERT_TRUE(rd.ok) << rd.raw;
    EXPECT_EQ(rd.text(), text);

    // Saving replaces the file whole by a rename: the mode stays, no temp file is left.
    ::chmod(path.c_str(), 0640);
    struct stat before {};
    ::stat(path.c_str(), &before);
    auto sv = kc.call("save_file_content", args(id, {{"filePath", path}, {"content", "new $content\n"}}));
    ASSERT_TRUE(sv.ok) << sv.raw;
    EXPECT_EQ(sv.text(), "File saved successfully.");
    EXPECT_EQ(kc::test::read_file(path), "new $content\n");
    struct stat after {};
    ::stat(path.c_str(), &after);
    // The old file still exists while its replacement is written, so the two cannot share an inode
    // number; a different one shows that the file was replaced and not rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_TRUE(no_partial_files(s.dir));

    auto empty = kc.call("save_file_content", args(id, {{"filePath", path}, {"content", ""}}));
    ASSERT_TRUE(empty.ok) << empty.raw;
    EXPECT_EQ(kc::test::read_file(path), "");
    // An empty payload is valid base64 for no bytes, so it must create an empty file rather than
    // be refused.
    auto empty_up = kc.call("upload_file_content", args(id, {{"remotePath", path + ".e"}, {"base64Data", ""}}));
    ASSERT_TRUE(empty_up.ok) << empty_up.raw;
    EXPECT_TRUE(fs::exists(path + ".e"));
    EXPECT_EQ(fs::file_size(path + ".e"), 0u);

    // A file the user may write in a directory the user may not: saved all the same.
    if (getuid() == 0) {
        fs::create_directory(s.dir / "locked");
        std::ofstream(s.dir / "locked" / "f") << "old";
        kc::test::run_shell("chown " + kc::test::shell_quote(t.user) + " " + kc::test::shell_quote((s.dir / "locked/f").string()));
        auto locked = kc.call("save_file_content", args(id, {{"filePath", (s.dir / "locked/f").string()}, {"content", "new"}}));
        ASSERT_TRUE(locked.ok) << locked.raw;
        EXPECT_EQ(kc::test::read_file(s.dir / "locked/f"), "new");
        // The three are the text file, the empty ".e" file and "locked"; a leftover temp file
        // would make a fourth.
        EXPECT_EQ(s.count(), 3u);
    }

    // A missing parent directory: the upload's own error, and nothing is created.
    auto bad = kc.call("save_file_content", args(id, {{"filePath", (s.dir / "no/such").string()}, {"content", "x"}}));
    ASSERT_FALSE(bad.ok);
    // `rfind` from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(bad.error.rfind("Upload failed: ", 0), 0u) << bad.error;
    EXPECT_TRUE(no_partial_files(s.dir));
}

TEST(RemoteFiles, BadBase64IsRefusedAndWritesNothing) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    const std::string path = (s.dir / "target").string();
    s.write("target", "original");
    // In turn: a missing fourth symbol, a line feed (10) after complete data, a "*" (42) outside
    // the alphabet, and a last symbol with stray bits. Two bytes fill 16 of the 18 bits in three
    // symbols, so the last two must be zero: "k" is 36 (100100) and passes, "l" is 37 (100101) and
    // does not.
    struct Case { std::string data, error; } cases[] = {
        {"aGk", "Invalid base64 upload payload: Invalid padding"},
        {"aGk=\n", "Invalid base64 upload payload: Invalid symbol 10, offset 4."},
        {"aG*=", "Invalid base64 upload payload: Invalid symbol 42, offset 2."},
        {"aGl=", "Invalid base64 upload payload: Invalid last symbol 108, offset 2."},
    };
    for (const auto& c : cases) {
        auto a = kc.call("upload_file_content", args(id, {{"remotePath", path}, {"base64Data", c.data}}));
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.error, c.error);
    }
    // Refusal must come before the target is touched: the old content stays, and the count of one
    // rules out a temp file.
    EXPECT_EQ(kc::test::read_file(path), "original");
    EXPECT_EQ(s.count(), 1u);
    // The server is looked up first.
    auto none = kc.call("upload_file_content", args("no-such-server", {{"remotePath", path}, {"base64Data", "!"}}));
    EXPECT_EQ(none.error, "Server not found");
}

TEST(RemoteFiles, ReadStopsAtTwoMebibytes) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    // Exactly 2 * 1024 * 1024 bytes. The differing last byte shows that the read reaches the very
    // end, and "over" has one byte more, which must be cut off without an error.
    std::string exact(2097152, 'a');
    exact.back() = 'z';
    s.write("exact", exact);
    s.write("over", exact + "!");
    auto a = kc.call("read_file_content", args(id, {{"filePath", (s.dir / "exact").string()}}));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.text(), exact);
    auto b = kc.call("read_file_content", args(id, {{"filePath", (s.dir / "over").string()}}));
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.text(), exact);

    // Only a regular file is read: a FIFO would block the read for ever (and leave the remote head running).
    ASSERT_EQ(::mkfifo((s.dir / "fifo").c_str(), 0666), 0);
    s.give_to_user();
    // "-x" must be taken as a path and not as an option. "/dev/zero" is readable but never ends,
    // so it has to be refused by its type and not by a failed read.
    struct Case {
        std::string path, error;
    } cases[] = {{(s.dir / "missing").string(), "Failed to read file: No such file or directory"},
                 {std::string("-x"), "Failed to read file: No such file or directory"},
                 {s.dir.string(), "Failed to read file: Not a regular file"},
                 {(s.dir / "fifo").string(), "Failed to read file: Not a regular file"},
                 {"/dev/zero", "Failed to read file: Not a regular file"}};
    for (const auto& c : cases) {
        auto m = kc.call("read_file_content", args(id, {{"filePath", c.path}}));
        ASSERT_FALSE(m.ok) << c.path;
        EXPECT_EQ(m.error, c.error) << c.path;
    }
}

TEST(RemoteFiles, ArchiveThenExtractRoundTripsAFolder) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    s.write("my folder/one.txt", "1");
    s.write("my folder/deep/-two $x.txt", "2");
    const std::string folder = (s.dir / "my folder").string();

    auto ar = kc.call("file_action", args(id, {{"action", "archive"}, {"path", folder}}));
    ASSERT_TRUE(ar.ok) << ar.raw;
    ASSERT_TRUE(fs::exists(folder + ".tar.gz"));
    // With the folder gone, the files checked below can only have come out of the archive.
    fs::remove_all(folder);
    auto ex = kc.call("file_action", args(id, {{"action", "extract"}, {"path", folder + ".tar.gz"}}));
    ASSERT_TRUE(ex.ok) << ex.raw;
    EXPECT_EQ(kc::test::read_file(s.dir / "my folder/one.txt"), "1");
    EXPECT_EQ(kc::test::read_file(s.dir / "my folder/deep/-two $x.txt"), "2");

    // Into a named archive, and a zip archive unpacked beside itself.
    auto named = kc.call("file_action", args(id, {{"action", "archive"}, {"path", folder}, {"dest", folder + "/../-b.tgz"}}));
    ASSERT_TRUE(named.ok) << named.raw;
    EXPECT_TRUE(fs::exists(s.dir / "-b.tgz"));
    // Run from inside the scratch folder so that the zip stores "my folder/..." as relative names,
    // which then unpack beside the archive.
    ASSERT_EQ(kc::test::run_shell("cd " + kc::test::shell_quote(s.dir.string()) + " && zip -qr z.zip 'my folder'").status, 0);
    fs::remove_all(folder);
    s.give_to_user();
    auto unz = kc.call("file_action", args(id, {{"action", "extract"}, {"path", (s.dir / "z.zip").string()}}));
    ASSERT_TRUE(unz.ok) << unz.raw;
    EXPECT_EQ(kc::test::read_file(s.dir / "my folder/one.txt"), "1");
}

TEST(RemoteFiles, ActionFailuresCarryTheToolsMessage) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    RemoteScratch s(t);
    auto mv = kc.call("file_action", args(id, {{"action", "move"}, {"path", (s.dir / "nope").string()},
                                               {"dest", (s.dir / "b").string()}}));
    ASSERT_FALSE(mv.ok);
    EXPECT_EQ(mv.error.rfind("File operation failed: mv: ", 0), 0u) << mv.error;
    EXPECT_NE(mv.error.find("nope"), std::string::npos);

    // The suffix is matched by case: "x.ZIP" does not count as a zip archive and goes to tar,
    // whose complaint is what comes back.
    s.write("x.ZIP", "not an archive");
    auto zip = kc.call("file_action", args(id, {{"action", "extract"}, {"path", (s.dir / "x.ZIP").string()}}));
    ASSERT_FALSE(zip.ok);
    EXPECT_NE(zip.error.find("tar"), std::string::npos) << zip.error;

    // Written out by hand because `args` can send only strings. A null destination counts as none,
    // and rename shares move's error text.
    auto rn = kc.call("file_action", "{\"serverId\":" + json_text(id) + ",\"action\":\"rename\",\"path\":\"a\",\"dest\":null}");
    EXPECT_EQ(rn.error, "Destination path required for move");
    auto up = kc.call("file_action", args(id, {{"action", "Delete"}, {"path", "a"}}));
    EXPECT_EQ(up.error, "Unsupported file action: Delete");
    // Both the server and the action are unknown here; the server's error wins.
    auto none = kc.call("file_action", args("no-such-server", {{"action", "bogus"}, {"path", "a"}}));
    EXPECT_EQ(none.error, "Server not found");

    // mkdir of nested and existing paths, touch keeps content.
    const std::string nested = (s.dir / "n 1/n 2").string();
    // Asked twice for the same path: the first call creates both levels, and the second must
    // succeed although they exist.
    EXPECT_TRUE(kc.call("file_action", args(id, {{"action", "mkdir"}, {"path", nested}})).ok);
    EXPECT_TRUE(kc.call("file_action", args(id, {{"action", "mkdir"}, {"path", nested}})).ok);
    EXPECT_TRUE(fs::is_directory(nested));
    s.write("keep", "content");
    EXPECT_TRUE(kc.call("file_action", args(id, {{"action", "touch"}, {"path", (s.dir / "keep").string()}})).ok);
    EXPECT_EQ(kc::test::read_file(s.dir / "keep"), "content");
}
