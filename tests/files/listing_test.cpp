// Directory listings: parsed from real `ls` output and from fixture lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "kc/collector/file_listing.hpp"
#include "kc/commands/files_build.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;
using kc::collector::FileEntryItem;
using kc::collector::parse_listing;

namespace {
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        char tmpl[] = "/tmp/kc-listing-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~ScratchDir() { fs::remove_all(path); }
};
} // namespace

// The listing command run by a real shell on a directory with awkward names: every name and path comes
// back exactly, so acting on `path` reaches that very entry.
TEST(Listing, RealLsOutputKeepsExactNamesAndOwnPaths) {
    ScratchDir d;
    const std::vector<std::string> names = {"a  b", "-x", " lead", "trail ", "q'uote\"", "$HOME", ".hidden", "caf\xc3\xa9"};
    for (const auto& n : names) std::ofstream(d.path / n) << "x";
    fs::create_directory(d.path / "sub dir");
    fs::create_symlink("a  b", d.path / "link  1");

    // The system's ls, then BusyBox's (which knows no --time-style), when BusyBox is there.
    ScratchDir bb;
    std::vector<std::string> paths = {""};
    if (kc::test::run_shell("command -v busybox").status == 0) {
        fs::create_symlink(kc::test::run_shell("command -v busybox | tr -d '\\n'").out, bb.path / "ls");
        paths.push_back("PATH=" + kc::test::shell_quote(bb.path.string()) + ":$PATH ");
    }
    for (const std::string& path : paths) {
    SCOPED_TRACE(path.empty() ? "system ls" : "BusyBox ls");
    std::string cmd = kc::commands::list_directory_command(d.path.string());
    auto r = kc::test::run_shell(path + "sh -c " + kc::test::shell_quote(cmd));
    ASSERT_EQ(r.status, 0);
    auto entries = parse_listing(r.out, d.path.string() + "//");

    std::set<std::string> seen;
    for (const auto& e : entries) {
        seen.insert(e.name);
        EXPECT_NE(e.name, ".");
        EXPECT_NE(e.name, "..");
        if (e.name == "link  1 -> a  b") {
            EXPECT_EQ(e.path, (d.path / "link  1").string());
            EXPECT_EQ(e.permissions.front(), 'l');
            EXPECT_FALSE(e.is_dir);
            continue;
        }
        EXPECT_EQ(e.path, (d.path / e.name).string()) << e.name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(e.path))) << e.path;
        EXPECT_EQ(e.is_dir, e.name == "sub dir");
        EXPECT_EQ(e.modified.size(), 19u);
        if (!e.is_dir) {
            EXPECT_EQ(e.size, 1u) << e.name;
        }
    }
    for (const auto& n : names) EXPECT_TRUE(seen.count(n)) << n;
    EXPECT_TRUE(seen.count("sub dir"));
    EXPECT_TRUE(seen.count("link  1 -> a  b"));
    EXPECT_EQ(entries.size(), names.size() + 2);
    }
}

// The forms of a listing without --time-style: `ls --full-time` and `ls -e` (older BusyBox).
TEST(Listing, FullTimeForms) {
    const std::string marker(kc::collector::kFullTimeListingMarker);
    const auto full = parse_listing(marker + "\ntotal 8\n"
                                    "drwxr-xr-x    2 root     root          4096 2026-12-17 08:50:04 +0000 .\n"
                                    "-rw-r--r--    1 alice    staff            5 2026-12-17 08:50:04 +0100  lead  x\n"
                                    "-rw-r--r--    1 bob      bob             12 2024-02-29 23:59:59.123456789 -0500 ns\n"
                                    "crw-------    1 root     root        1,   3 2026-01-02 03:04:05 +0000 null\n"
                                    "lrwxrwxrwx    1 root     root             4 2026-12-17 08:50:04 +0000 l -> a  b\n"
                                    "garbage line\n",
                                    "/d");
    ASSERT_EQ(full.size(), 4u);
    EXPECT_EQ(full[0].name, " lead  x");
    EXPECT_EQ(full[0].path, "/d/ lead  x");
    EXPECT_EQ(full[0].owner, "alice");
    EXPECT_EQ(full[0].size, 5u);
    EXPECT_EQ(full[0].modified, "2026-12-17 08:50:04");
    EXPECT_EQ(full[1].modified, "2024-02-29 23:59:59");
    EXPECT_EQ(full[1].name, "ns");
    EXPECT_EQ(full[2].name, "null");
    EXPECT_EQ(full[2].size, 0u);
    EXPECT_EQ(full[2].modified, "2026-01-02 03:04:05");
    EXPECT_EQ(full[3].name, "l -> a  b");
    EXPECT_EQ(full[3].path, "/d/l");

    const auto e = parse_listing(marker + "\ntotal 1\n"
                                 "drwxr-xr-x    2 root     root          4096 Thu Dec 17 08:50:04 2026 sub dir\n"
                                 "-rw-r--r--    1 root     root             7 Mon Feb  5 10:00:00 2024 f\n",
                                 "~");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_TRUE(e[0].is_dir);
    EXPECT_EQ(e[0].name, "sub dir");
    EXPECT_EQ(e[0].modified, "2026-12-17 08:50:04");
    EXPECT_EQ(e[1].modified, "2024-02-05 10:00:00");
    EXPECT_EQ(e[1].path, "~/f");
}

TEST(Listing, MissingDirectoryFailsWithNothingListed) {
    for (std::string dir : {"/nonexistent/kc", " /tmp", "-nope"}) {
        auto r = kc::test::run_shell("sh -c " + kc::test::shell_quote(kc::commands::list_directory_command(dir)) +
                                     " 2>&1; echo \"status $?\"");
        EXPECT_EQ(r.out, "No such directory, or it cannot be entered\nstatus 1\n") << dir;
    }
}

TEST(Listing, FixtureLines) {
    const std::string out =
        "-rw-r--r-- 1 root root 5 2024-01-01 10:00:00 skipped-first\n"
        "drwxr-xr-x 2 root root 4096 2024-01-02 11:00:00 .\r\n"
        "drwxr-xr-x 20 root root 4096 2024-01-02 11:00:00 ..\n"
        "drwx------ 2 alice staff 4096 2024-01-03 12:00:00 dir\n"
        "-rw-r--r-- 1 alice staff +17 2024-01-03 12:00:01 plus\n"
        "-rw-r--r-- 1 alice staff 18446744073709551616 2024-01-03 12:00:02 huge\n"
        "-rw-r--r-- 1 alice staff 18446744073709551615 2024-01-03 12:00:02 max\n"
        "-rw-r--r-- 1 alice staff -3 2024-01-03 12:00:03 minus\n"
        "crw-rw-rw- 1 root root 1, 3 2024-01-03 12:00:04 null\n"
        "too few columns here\n"
        "\n"
        "-rw-r--r-- 1 alice staff 1 2024-01-03 12:00:05 a \t b\n";
    auto e = parse_listing(out, "/");
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[0].name, "dir");
    EXPECT_TRUE(e[0].is_dir);
    EXPECT_EQ(e[0].path, "/dir");
    EXPECT_EQ(e[0].owner, "alice");
    EXPECT_EQ(e[0].permissions, "drwx------");
    EXPECT_EQ(e[0].modified, "2024-01-03 12:00:00");
    EXPECT_EQ(e[1].size, 17u);
    EXPECT_EQ(e[2].size, 0u);
    EXPECT_EQ(e[3].size, 18446744073709551615ull);
    EXPECT_EQ(e[4].size, 0u);
    // A device's size column holds two numbers, so the later columns shift by one.
    EXPECT_EQ(e[5].size, 0u);
    EXPECT_EQ(e[5].modified, "3 2024-01-03");
    EXPECT_EQ(e[5].name, "12:00:04 null");
    EXPECT_EQ(e[6].name, "a \t b");
    EXPECT_EQ(kc::json::to_json(e[0]),
              R"({"name":"dir","path":"/dir","is_dir":true,"size":4096,"permissions":"drwx------","owner":"alice","modified":"2024-01-03 12:00:00"})");
}

TEST(Listing, PathsFromDirectoryText) {
    struct Case { const char* dir; const char* path; } cases[] = {
        {"/", "/n"}, {"/srv", "/srv/n"}, {"/srv/", "/srv/n"}, {"/srv///", "/srv/n"}, {"~", "~/n"}, {"rel", "rel/n"},
        {"//", "/n"},
    };
    for (auto c : cases) EXPECT_EQ(kc::collector::join_listing_path(c.dir, "n"), c.path) << c.dir;
    EXPECT_EQ(kc::commands::listing_dir_text(" \t"), "~");
    EXPECT_EQ(kc::commands::listing_dir_text(""), "~");
    EXPECT_EQ(kc::commands::listing_dir_text(" /srv "), " /srv ");
}

TEST(Listing, OnlyTotalLineOrNothing) {
    EXPECT_TRUE(parse_listing("", "/").empty());
    EXPECT_TRUE(parse_listing("total 0\n", "/").empty());
}
