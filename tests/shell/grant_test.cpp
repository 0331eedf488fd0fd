/*
 * Holds the shell to its access rules in two layers: a command must be granted to the calling
 * window and origin, and a file command's path must also resolve to a place inside the app's own
 * directories. The FsScope fixture builds a fresh directory tree for each test, with a home
 * directory beside the app's directories and links leading between them. Its tests either ask the
 * scope functions directly or send JSON arguments through PluginHost::call, which answers with a
 * JSON text or an error message. Smaller groups check glob patterns, link schemes and the script
 * that hands dropped files to the page.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kc/shell/grant.hpp"
#include "kc/shell/drops.hpp"
#include "kc/shell/links.hpp"

using namespace kc::shell;
namespace fs = std::filesystem;

namespace {
// Built on first use and then shared read-only by the tests; a test that needs other directories
// passes its own ScopeDirs instead of changing this.
const Config& config() {
    static const Config c = build_config({});
    return c;
}
} // namespace

TEST(Grant, ResolvesByCommandWindowAndOrigin) {
    // Each row varies one thing against an allowed call: the command, the window label or the
    // origin. Matching is exact, so a trailing space, capitals or a label such as "main2" is
    // enough for a refusal, while a name without the "plugin:" prefix gets through from any window
    // here.
    struct Case {
        const char* command;
        const char* label;
        bool local;
        bool allowed;
    } cases[] = {
        {"ping", "main", true, true},                        // application commands bypass the grant
        {"ping", "other", false, true},
        {"no_such_command", "other", true, true},            // left to the bridge, which reports it
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|unlisten", "main", true, true},
        {"plugin:fs|read_text_file", "main", true, true},
        {"plugin:window|title", "main", true, true},
        {"plugin:window|set_title", "main", true, false},    // not in the grant
        {"plugin:fs|write_file", "main", true, false},
        {"plugin:shell|execute", "main", true, false},
        {"plugin:event|listen", "other", true, false},       // window pattern is `main` only
        {"plugin:event|listen", "main2", true, false},
        {"plugin:event|listen", "", true, false},
        {"plugin:event|listen", "main", false, false},       // a remote page
        {"plugin:", "main", true, false},
        {"plugin:event|listen ", "main", true, false},
        {"plugin:EVENT|listen", "main", true, false},
    };
    for (const auto& c : cases) {
        auto r = resolve_access(config(), c.command, c.label, c.local);
        EXPECT_EQ(r.has_value(), c.allowed) << c.command << " from " << c.label;
        if (!r) {
            // The refusal has to name the command as it was sent, so that a page's error tells
            // which call was turned down.
            EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
            EXPECT_NE(r.error().find("not allowed by the grant"), std::string::npos) << r.error();
        }
    }
}

TEST(Grant, TableHoldsEachModulesCount) {
    std::map<std::string, int> per_module;
    for (auto id : kAllowedCommands) {
        ASSERT_TRUE(id.starts_with("plugin:"));
        // The module name lies between the 7 characters of "plugin:" and the bar: in
        // "plugin:fs|read_file" the bar is at 9, so 9 - 7 = 2 characters give "fs".
        per_module[std::string(id.substr(7, id.find('|') - 7))]++;
    }
    // A command added to or taken from the grant must be counted here as well, and in the total of
    // 105 below, which is the sum of these numbers.
    std::map<std::string, int> expected{{"app", 8},   {"dialog", 3},    {"event", 4}, {"fs", 7},     {"image", 5},
                                        {"menu", 22}, {"path", 8},      {"process", 2}, {"resources", 1},
                                        {"shell", 1}, {"tray", 12},     {"webview", 4}, {"window", 28}};
    EXPECT_EQ(per_module, expected);
    EXPECT_EQ(config().allowed.size(), 105u); // no duplicates
}

// The pattern comes first and must cover the whole text. A star also matches nothing, but a
// question mark uses up exactly one character, so "ma?n" needs four and "man" has three.
TEST(Grant, GlobMatch) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "mains"));
    EXPECT_TRUE(glob_match("m*", "main"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("ma?n", "main"));
    EXPECT_FALSE(glob_match("ma?n", "man"));
}

// Gives each test its own tree: the app's directories under "config", "data" and "cache", and
// "home/.ssh" beside them as the user's files that must stay out of reach. The cache and log
// directories are named but not created, so rules on missing paths are tested too.
class FsScope : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test programs that run at the same time apart; removing
        // the tree first clears what an aborted run with the same id may have left.
        root = fs::temp_directory_path() / ("kc-scope-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        dirs.app_config = root / "config/com.velmora.desktop";
        dirs.app_data = root / "data/com.velmora.desktop";
        dirs.app_local_data = dirs.app_data;
        dirs.app_cache = root / "cache/com.velmora.desktop";
        dirs.app_log = dirs.app_data / "logs";
        fs::create_directories(dirs.app_data / "sub");
        fs::create_directories(dirs.app_config);
        fs::create_directories(root / "home/.ssh");
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before a test reads it. Later tests rely on this file holding the single letter x.
        std::ofstream(dirs.app_data / "data.db") << "x";
        std::ofstream(root / "home/.ssh/id_ed25519") << "secret";
        // These two links lie inside the scope and lead out of it, one to a directory and one to a
        // file. A check of the path's text alone would let both through.
        fs::create_directory_symlink(root / "home/.ssh", dirs.app_data / "escape");
        fs::create_symlink(root / "home/.ssh/id_ed25519", dirs.app_data / "key-link");
        // A relative target counts from the link's own directory, so this one stays inside the
        // scope, and the next link points at itself and can never be resolved.
        fs::create_directory_symlink("sub", dirs.app_data / "inner-link");
        fs::create_symlink("loop", dirs.app_data / "loop");
    }
    // remove_all deletes links themselves and does not follow them, so the links in the tree are
    // no danger to what they point at.
    void TearDown() override { fs::remove_all(root); }

    // Runs the check in its two steps: the request is resolved first, then the result is compared
    // with the scope. A path that can't be resolved counts as refused, so false does not tell
    // which step said no.
    bool allowed(const std::string& p) {
        auto c = scoped_request(config(), dirs, p);
        return c && in_fs_scope(config(), dirs, *c);
    }

    fs::path root;
    ScopeDirs dirs;
};

TEST_F(FsScope, InsideAndOutside) {
    std::string data = dirs.app_data.string();
    // The whole way counts, not just where it ends. "/escape/../../data/..." follows the link to
    // home/.ssh, climbs to home and then to the root of the tree, and comes down on data.db again,
    // yet it is refused for having been outside. The "2/file" row shows that directories are
    // compared by whole components: as text, the sibling's path begins with the scope's path too.
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {data, true},                                          // the directory itself
        {data + "/data.db", true},                             // directly inside
        {data + "/sub/deeper/new.txt", true},                  // any depth, also not yet existing
        {data + "/logs/app.log", true},
        {dirs.app_config.string() + "/settings.json", true},
        {dirs.app_cache.string(), true},
        {(root / "home/.ssh/id_ed25519").string(), false},     // the user's files
        {data + "/../../home/.ssh/id_ed25519", false},         // ".." out of the scope
        {data + "/sub/../../com.velmora.desktop/data.db", true}, // ".." that stays inside
        {data + "/escape/id_ed25519", false},                  // a directory link out of the scope
        {data + "/key-link", false},                           // a file link out of the scope
        {data + "/nothing/../../../home/.ssh", false},         // ".." behind a missing part
        {data + "/nothing/../key-link", false},                // ".." behind a missing part, then a link out
        {data + "/nothing/../sub", false},                     // even when it would land inside
        {data + "/sub/../key-link", false},                    // an existing part, then a link out
        {(root / "home/.ssh/../../data/com.velmora.desktop/data.db").string(), false}, // out, then ".." back in
        {(root / "home/none/../../data/com.velmora.desktop/data.db").string(), false}, // the same through nothing
        {data + "/escape/../../data/com.velmora.desktop/data.db", false}, // a link out, then ".." back in
        {data + "//sub///./deeper", true},                     // repeated separators and "."
        {data + "/inner-link/new.txt", true},                  // a link that stays inside
        {data + "/loop/x", false},                             // a link loop
        {data + "/data.db/x", false},                          // a file used as a folder
        {data + "/" + std::string(4096, 'a'), false},          // longer than any path
        {data + "/" + std::string(300, 'a'), false},           // a component longer than any name
        {data + "2/file", false},                              // a sibling with the same prefix
        {"/etc/passwd", false},
        {"relative/path", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed(c.path), c.allowed) << c.path;
}

TEST_F(FsScope, ScopeDirectoryBehindALinkStillMatches) {
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "linked");
    ScopeDirs d = dirs;
    d.app_data = root / "linked";
    // The request resolves to "real/file", which shares no prefix with "linked". The scope
    // directory therefore has to be resolved as well before the two are compared, or a data
    // directory reached through a link would lock the app out of its own files. The file itself
    // need not exist.
    auto c = canonical_request((root / "linked/file").string());
    ASSERT_TRUE(c);
    EXPECT_TRUE(in_fs_scope(config(), d, *c));
}

TEST(Links, TellsWhichSchemeHasNoHandler) {
    // Schemes are compared in lower case, so the scheme is lowered here; a text without a colon
    // has none and gives an empty string. The advice to install a client is added for rdp and not
    // for mailto.
    EXPECT_EQ(uri_scheme("RDP://full%20address=s:h:3389"), "rdp");
    EXPECT_EQ(uri_scheme("no scheme"), "");
    EXPECT_EQ(no_handler_text("rdp://full%20address=s:h:3389"),
              "No application on this system opens rdp: links. Install a remote-desktop client that handles rdp: "
              "links, or connect to the server with one directly.");
    EXPECT_EQ(no_handler_text("mailto:a@b.c"), "No application on this system opens mailto: links.");
}

TEST(Links, WhatOpensOutsideAndWhatStays) {
    // The scheme must match as a whole and in any case of letters. "rdpx" and "httpx" only begin
    // like allowed ones, and "mailto" without its colon is no scheme at all, so they stay.
    for (const char* u : {"http://example.org", "https://example.org/a", "mailto:a@b.c", "tel:+123", "HTTPS://X",
                          "rdp://full%20address=s:h:3389", "RDP://x"})
        EXPECT_TRUE(opens_outside(u)) << u;
    for (const char* u : {"file:///etc/passwd", "javascript:alert(1)", "rdpx://x", "ftp://x", "kestrune://localhost/",
                          "httpx://a", "mailto", ""})
        EXPECT_FALSE(opens_outside(u)) << u;
    // The page's own address may end after the host or go on with a slash, and a blob address
    // counts by the origin inside it. A plain prefix test would also accept "localhost.evil" and
    // "localhostx" from the list below.
    for (const char* u : {"kestrune://localhost", "kestrune://localhost/", "kestrune://localhost/index.html?x#y",
                          "blob:kestrune://localhost/1234"})
        EXPECT_TRUE(own_origin(u)) << u;
    for (const char* u : {"kestrune://localhost.evil/", "kestrune://other/", "http://127.0.0.1:1420/",
                          "file:///tmp/x.html", "about:blank", "kestrune://localhostx"})
        EXPECT_FALSE(own_origin(u)) << u;
}

#include "kc/protocol/json.hpp"
#include "kc/shell/plugins.hpp"

TEST_F(FsScope, FileCommandsStayInsideTheScope) {
    EventHub hub("main", {}, {});
    PluginHost host(config(), dirs, hub);
    // append_escaped writes the quotes around the path itself, since the text on either side has
    // none. The parse result is used unchecked, so this text must stay valid JSON. The recursive
    // flag goes with every command, but it matters for mkdir, which below makes two levels at
    // once.
    auto call = [&](const char* cmd, const std::string& path) {
        std::string a = "{\"path\":";
        kc::json::append_escaped(a, path);
        a += ",\"recursive\":true}";
        return host.call(cmd, *kc::json::parse(a));
    };
    std::string data = dirs.app_data.string();
    auto inside = call("plugin:fs|read_text_file", data + "/data.db");
    ASSERT_TRUE(inside) << inside.error();
    // Answers are JSON texts, not raw content: the one-letter file comes back with quotes around
    // it, and read_file gives its bytes as numbers, 120 for x.
    EXPECT_EQ(*inside, "\"x\"");
    EXPECT_EQ(*call("plugin:fs|exists", data + "/nothing"), "false");
    EXPECT_EQ(*call("plugin:fs|read_file", data + "/data.db"), "[120]");
    auto listing = call("plugin:fs|read_dir", data);
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->find(R"({"name":"data.db","isDirectory":false,"isFile":true,"isSymlink":false})"), std::string::npos);
    ASSERT_TRUE(call("plugin:fs|mkdir", data + "/made/deep"));
    EXPECT_TRUE(fs::is_directory(dirs.app_data / "made/deep"));

    // Four ways to the user's key: climbing with "..", through the directory link, through the
    // file link, and by its plain path. The message repeats the path as it was asked for, so it
    // does not give away where a link leads.
    for (const std::string& outside : {data + "/../../home/.ssh/id_ed25519", data + "/escape/id_ed25519",
                                       data + "/key-link", (root / "home/.ssh/id_ed25519").string()}) {
        auto r = call("plugin:fs|read_text_file", outside);
        ASSERT_FALSE(r) << outside;
        EXPECT_EQ(r.error(), "forbidden path: " + outside + " is outside the file-system scope");
    }
    // The new directory does not exist yet, so its parent must be resolved before anything is
    // created. The check on disk matters as much as the error, because a refusal that came after
    // the creation would still have changed the user's files.
    auto made = call("plugin:fs|mkdir", data + "/escape/new-dir");
    ASSERT_FALSE(made);
    EXPECT_FALSE(fs::exists(root / "home/.ssh/new-dir"));
    // A relative path is turned down with its own message, before the question of scope comes up,
    // although data.db exists in the data directory.
    auto rel = call("plugin:fs|exists", "data.db");
    ASSERT_FALSE(rel);
    EXPECT_EQ(rel.error(), "path must be absolute: data.db");
}

TEST_F(FsScope, PrivateFilesStayPrivateWhateverTheScopeSays) {
    // The key lies in the config directory, which is inside the scope, so the scope alone would
    // hand it out. It has to be written before the hard link, which needs an existing file.
    fs::path key = dirs.app_config / "vault.key";
    std::ofstream(key) << "vault key";
    std::ofstream(dirs.app_data / "data.db-wal") << "wal";
    std::ofstream(dirs.app_data / "note.txt") << "note";
    // A hard link is a second name for the same file and resolves to itself, so comparing paths
    // with the secret list can't find it. The symbolic link, by contrast, resolves to a listed
    // path.
    fs::create_hard_link(key, dirs.app_data / "hard-key");
    fs::create_symlink(key, dirs.app_data / "soft-key");
    std::vector<fs::path> secret{dirs.app_data / "data.db", dirs.app_data / "data.db-wal", key};
    EventHub hub("main", {}, {});
    // The fourth argument lists the private files. They are refused on top of the scope check,
    // even where the path itself is allowed.
    PluginHost host(config(), dirs, hub, secret);
    auto call = [&](const char* cmd, const std::string& path) {
        std::string a = "{\"path\":";
        kc::json::append_escaped(a, path);
        a += "}";
        return host.call(cmd, *kc::json::parse(a));
    };
    std::string data = dirs.app_data.string();
    // The same files by their own names, through both kinds of link and by way of "..". The path
    // behind "nothing" fails already because that part is missing, so only the path in the message
    // is checked, not its wording.
    for (const std::string& p : {key.string(), data + "/data.db", data + "/data.db-wal", data + "/hard-key",
                                 data + "/soft-key", data + "/nothing/../soft-key", data + "/sub/../data.db"}) {
        for (const char* cmd : {"plugin:fs|read_text_file", "plugin:fs|read_file"}) {
            auto r = call(cmd, p);
            ASSERT_FALSE(r) << cmd << " " << p;
            EXPECT_NE(r.error().find(p), std::string::npos) << r.error();
        }
    }
    // A neighbour in the same directory stays readable: the list bars single files, not the
    // directories they lie in.
    auto note = call("plugin:fs|read_text_file", data + "/note.txt");
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(*note, "\"note\"");
}

TEST(Drops, ScriptCarriesEachFileOnceAndAimsAtTheDropPoint) {
    // The name holds both kinds of quote and a dollar sign, because it ends up inside script text.
    // Written as JSON, only the double quotes need a backslash. The second file is one byte over
    // the read limit of 67108864 and comes without content.
    std::vector<DroppedFile> files{{"it's \"x\" $HOME.txt", 3, std::string("YWJj")}, {"disk.img", kDropReadLimit + 1, std::nullopt}};
    const std::string s = drop_script(files, 120.4, 300.6);
    EXPECT_NE(s.find(R"({"name":"it's \"x\" $HOME.txt","size":3,"data":"YWJj"})"), std::string::npos) << s;
    // A file over the limit is still announced with its name and true size; null tells the page
    // that the content was not read.
    EXPECT_NE(s.find(R"({"name":"disk.img","size":67108865,"data":null})"), std::string::npos) << s;
    // Coordinates are rounded to the nearest whole number: 120.4 gives 120 and 300.6 gives 301,
    // where cutting off the fraction would give 300.
    EXPECT_NE(s.find("const x = 120, y = 301;"), std::string::npos) << s;
    EXPECT_NE(s.find("new DragEvent('drop'"), std::string::npos);
}

// A text read answers only well-formed UTF-8: overlong forms, surrogates, values past U+10FFFF and a cut
// sequence are refused, the bytes stay readable through read_file.
TEST_F(FsScope, TextReadsRefuseIllFormedUtf8) {
    EventHub hub("main", {}, {});
    PluginHost host(config(), dirs, hub);
    auto call = [&](const char* cmd, const fs::path& path) {
        std::string a = "{\"path\":";
        kc::json::append_escaped(a, path.string());
        a += "}";
        return host.call(cmd, *kc::json::parse(a));
    };
    struct Case { const char* bytes; bool text; };
    // The bad rows in order: C0 AF and E0 80 AF are long ways to write the slash, ED A0 80 would
    // be the surrogate U+D800, F4 90 80 80 would be U+110000, one past the last code point, and E2
    // 82 lacks its third byte.
    const Case cases[] = {{"caf\xC3\xA9 \xF0\x9F\x98\x80", true}, {"\xC0\xAF", false},     {"\xE0\x80\xAF", false},
                          {"\xED\xA0\x80", false},                 {"\xF4\x90\x80\x80", false}, {"ab\xE2\x82", false}};
    int n = 0;
    for (const auto& c : cases) {
        const fs::path p = dirs.app_data / ("t" + std::to_string(n++) + ".txt");
        // Binary mode keeps the bytes as they are. Writing stops at a zero byte, so a case with
        // one inside would need a string with a length.
        std::ofstream(p, std::ios::binary) << c.bytes;
        auto r = call("plugin:fs|read_text_file", p);
        EXPECT_EQ(r.has_value(), c.text) << testing::PrintToString(std::string(c.bytes));
        if (!c.text) {
            EXPECT_EQ(r.error(), "file " + p.string() + " is not valid UTF-8 text");
        }
        // The refusal is about text only, so the same file must still come back as numbers.
        EXPECT_TRUE(call("plugin:fs|read_file", p));
    }
}

// Outside the scope the page hears one answer whatever is there (a file, a folder, nothing, a file where a
// folder would be, a loop of links), so it cannot map the user's files; inside, the reason is told.
TEST_F(FsScope, EveryPathOutsideTheScopeGetsTheSameAnswer) {
    std::ofstream(root / "home/file") << "x";
    // This link points at itself, outside the scope; the next one lies inside and points at a
    // missing place outside. Both could give themselves away through a system error that differs
    // from the usual refusal.
    fs::create_symlink("loop-out", root / "home/loop-out");
    fs::create_symlink(root / "home/nothing-here", dirs.app_data / "dangling-out");
    EventHub hub("main", {}, {});
    PluginHost host(config(), dirs, hub);
    auto call = [&](const char* cmd, const std::string& path) {
        std::string a = "{\"path\":";
        kc::json::append_escaped(a, path);
        a += ",\"recursive\":true}";
        return host.call(cmd, *kc::json::parse(a));
    };
    const std::string home = (root / "home").string(), data = dirs.app_data.string();
    std::ofstream(dirs.app_data / "note.txt") << "n";
    // Out through ".." and back in: up to "/" and down the data directory's full path again, or up to the
    // common parent; from a folder that exists outside and from one that does not.
    const fs::path below_root = (root / "home/.ssh").relative_path();
    std::string up_to_root;
    // One "/.." for each component below "/": for /tmp/t/home/.ssh that is four, which leads back
    // to "/". The missing "nothing" lies at the same depth as ".ssh", so the same text serves
    // both.
    for (auto k = std::distance(below_root.begin(), below_root.end()); k > 0; --k) up_to_root += "/..";
    const std::string outside[] = {
        home + "/file",          home + "/nothing",          home + "/file/below",     home + "/nothing/below",
        home,                    home + "/loop-out/x",       home + "/nothing/../file", data + "/escape/nothing",
        data + "/escape/x/../y", data + "/dangling-out/x",   data + "/key-link/x",      "/",
        home + "/.ssh" + up_to_root + data + "/note.txt",    home + "/nothing" + up_to_root + data + "/note.txt",
        home + "/.ssh/../../data/com.velmora.desktop/note.txt",
        home + "/nothing/../../data/com.velmora.desktop/note.txt",
        data + "/../../home/.ssh/../../data/com.velmora.desktop/note.txt",
        data + "/escape/../../data/com.velmora.desktop/note.txt",
    };
    for (const char* cmd : {"plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file",
                            "plugin:fs|read_text_file"})
        for (const auto& p : outside) {
            // Every command is tried on every path, and the message is compared in full: one that
            // differed between a missing and an existing file would be enough to find out which
            // files the user has.
            auto r = call(cmd, p);
            ASSERT_FALSE(r) << cmd << " " << p << " answered " << *r;
            EXPECT_EQ(r.error(), "forbidden path: " + p + " is outside the file-system scope") << cmd;
        }
    // mkdir was asked for this directory and for one below it, with the recursive flag set, so its
    // absence shows that the refusals came before any change.
    EXPECT_FALSE(fs::exists(root / "home/nothing"));

    // ".." that stays on the way into the scope is no way out.
    auto back = call("plugin:fs|read_text_file", data + "/../../data/com.velmora.desktop/note.txt");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, "\"n\"");
    // The file is used as a folder here, inside the scope, where the system's own reason may be
    // passed on. The same mistake outside, "/file/below" above, gets the plain refusal.
    auto inside = call("plugin:fs|read_file", data + "/note.txt/below");
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error(), "cannot resolve path " + data + "/note.txt/below: Not a directory");
}

// What is not a regular file answers at once: a FIFO nobody writes to, a socket. A path longer than the
// system takes is refused before any look at the disk.
TEST_F(FsScope, OnlyRegularFilesAndBoundedPaths) {
    // Opening a FIFO for reading normally waits until someone opens it for writing. If a read did
    // so here, the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dirs.app_data / "fifo").c_str(), 0600), 0);
    const fs::path sock = dirs.app_data / "sock";
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a small fixed array and a longer text would be cut, so the temp directory and
    // this test's name, which is part of the path, have to stay short.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << sock;
    ASSERT_EQ(::listen(s, 1), 0);
    EventHub hub("main", {}, {});
    PluginHost host(config(), dirs, hub);
    auto call = [&](const char* cmd, const std::string& path) {
        std::string a = "{\"path\":";
        kc::json::append_escaped(a, path);
        a += "}";
        return host.call(cmd, *kc::json::parse(a));
    };
    for (const char* cmd : {"plugin:fs|read_file", "plugin:fs|read_text_file", "plugin:fs|read_dir"})
        for (const fs::path& p : {dirs.app_data / "fifo", sock}) {
            auto r = call(cmd, p.string());
            ASSERT_FALSE(r) << cmd << " " << p;
            EXPECT_NE(r.error().find(p.string()), std::string::npos) << r.error();
        }
    EXPECT_EQ(call("plugin:fs|read_file", (dirs.app_data / "fifo").string()).error(),
              "failed to read file " + (dirs.app_data / "fifo").string() + ": not a regular file");
    // Asking whether something exists does not read it, so a FIFO gets a plain yes.
    EXPECT_EQ(*call("plugin:fs|exists", (dirs.app_data / "fifo").string()), "true");
    ::close(s);

    // The last path is 1 + 4095 = 4096 slashes, one byte over the limit. It would shrink to "/" if
    // it were tidied first, so the length must be taken from the text as it was sent.
    for (const std::string& p : {"/" + std::string(1 << 20, 'a'), dirs.app_data.string() + "/" + std::string(5000, 'b'),
                                 "/" + std::string(4095, '/')}) {
        for (const char* cmd : {"plugin:fs|exists", "plugin:fs|read_file", "plugin:fs|mkdir"}) {
            auto r = call(cmd, p);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "path is too long: " + std::to_string(p.size()) +
                                     " bytes, the system takes at most 4095");
        }
    }
}

// A listing tells what a link points at only when that is inside the scope.
TEST_F(FsScope, ListingsSayNothingOfWhatLinksPointAtOutside) {
    EventHub hub("main", {}, {});
    PluginHost host(config(), dirs, hub);
    // The path goes into the JSON without escaping, which works as long as the temp directory's
    // name has no quote or backslash.
    auto listing = host.call("plugin:fs|read_dir", *kc::json::parse("{\"path\":\"" + dirs.app_data.string() + "\"}"));
    ASSERT_TRUE(listing) << listing.error();
    // isSymlink describes the entry, the other two flags describe what it leads to. For a link out
    // of the scope both are false, so a page can't tell whether a directory or a file is there;
    // the inner link shows its directory.
    for (const char* entry : {R"({"name":"escape","isDirectory":false,"isFile":false,"isSymlink":true})",
                              R"({"name":"key-link","isDirectory":false,"isFile":false,"isSymlink":true})",
                              R"({"name":"inner-link","isDirectory":true,"isFile":false,"isSymlink":true})"})
        EXPECT_NE(listing->find(entry), std::string::npos) << entry << " in " << *listing;
}
