// Directory listings: parsed from real `ls` output and from fixture lines.
#include <gtest/gtest.h>
#include "kc/protocol/utf8.hpp"

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <unistd.h>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "kc/collector/file_listing.hpp"
#include "kc/commands/files_build.hpp"
#include "kc/runtime/child.hpp"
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


// Names that a line-by-line or lossy listing would confuse with another file's.
const std::vector<std::string> kAwkwardNames = {
    "a  b", "-x", " lead", "trail ", "q'uote\"", "$HOME", ".hidden", "caf\xc3\xa9", "new", "new\nline",
    "bad\xff.txt", "bad\xef\xbf\xbd.txt", "cr\r", "back\\slash", "two  spaces", "tab\there", "esc\x1b[1m",
    "x -> y", "?", "new?line", "\n-rw-r--r-- 1 root root 5 2024-01-01 10:00:00 new",
};

bool valid_utf8(const std::string& s) { return kc::utf8::lossy(s) == s; }

// The tools a listing may meet: the system's (GNU), BusyBox's ls before the system's tools, BusyBox alone
// (its sh, stat, od and readlink), and BusyBox without stat and od (the last resort).
struct Toolset {
    std::string label;
    std::string prefix; // before `sh -c`
    bool exact = true;
};

std::vector<Toolset> toolsets(const fs::path& scratch) {
    std::vector<Toolset> out = {{"system tools", ""}};
    if (kc::test::run_shell("command -v busybox").status != 0) return out;
    const std::string bb = kc::test::run_shell("command -v busybox | tr -d '\\n'").out;
    auto applets = [&](const fs::path& dir, std::initializer_list<std::string_view> without) {
        fs::create_directories(dir);
        std::istringstream list(kc::test::run_shell("busybox --list").out);
        for (std::string a; std::getline(list, a);)
            if (std::find(without.begin(), without.end(), a) == without.end()) fs::create_symlink(bb, dir / a);
        return "PATH=" + kc::test::shell_quote(dir.string()) + " ";
    };
    fs::create_directories(scratch / "ls-only");
    fs::create_symlink(bb, scratch / "ls-only" / "ls");
    out.push_back({"BusyBox ls, system stat and od", "PATH=" + kc::test::shell_quote((scratch / "ls-only").string()) + ":$PATH "});
    out.push_back({"BusyBox alone", applets(scratch / "all", {}) + bb + " "});
    out.push_back({"BusyBox without stat and od", applets(scratch / "bare", {"stat", "od"}) + bb + " ", false});
    return out;
}
} // namespace

// The listing command run by real shells and tools on a folder of awkward names. Every row that has a path
// names the very entry it shows; in the exact forms every name comes back byte for byte, and a name that
// is not UTF-8 is listed without a path. The last resort lists what it cannot name exactly without one.
TEST(Listing, RealToolsNameEveryEntryExactly) {
    ScratchDir d, tools;
    for (const auto& n : kAwkwardNames) std::ofstream(d.path / n) << "x";
    fs::create_directory(d.path / "sub dir");
    fs::create_symlink("a  b", d.path / "link  1");
    fs::create_symlink("tar get\n\xff -> x", d.path / "odd link");
    std::map<std::string, std::string> own_of_shown = {{"link  1 -> a  b", "link  1"}};
    const std::string me = kc::test::run_shell("id -un").out.substr(0, kc::test::run_shell("id -un").out.find('\n'));

    for (const Toolset& ts : toolsets(tools.path)) {
        SCOPED_TRACE(ts.label);
        std::string cmd = kc::commands::list_directory_command(d.path.string());
        auto r = kc::test::run_shell(ts.prefix + "sh -c " + kc::test::shell_quote(cmd));
        ASSERT_EQ(r.status, 0);
        // As the executor hands it over.
        auto entries = parse_listing(kc::utf8::lossy(r.out), d.path.string() + "//");
        EXPECT_EQ(entries.size(), kAwkwardNames.size() + 3);

        std::multiset<std::string> paths, names;
        std::size_t pathless = 0;
        for (const auto& e : entries) {
            names.insert(e.name);
            EXPECT_NE(e.name, ".");
            EXPECT_NE(e.name, "..");
            EXPECT_EQ(e.modified.size(), 19u) << e.name;
            EXPECT_EQ(e.owner, me) << e.name;
            if (e.path.empty()) {
                ++pathless;
                continue;
            }
            paths.insert(e.path);
            std::string own = e.permissions.starts_with("l") ? e.name.substr(0, e.name.rfind(" -> ")) : e.name;
            if (e.name == "link  1 -> a  b") own = "link  1";
            if (e.name.starts_with("odd link -> ")) own = "odd link";
            EXPECT_EQ(e.path, (d.path / own).string()) << e.name;
            ASSERT_TRUE(fs::exists(fs::symlink_status(e.path))) << e.path;
            EXPECT_EQ(e.is_dir, own == "sub dir") << e.name;
            if (!e.is_dir && !e.permissions.starts_with("l")) {
                EXPECT_EQ(e.size, 1u) << e.name;
            }
        }
        // No two rows name one file.
        for (const auto& p : paths) EXPECT_EQ(paths.count(p), 1u) << p;
        if (!ts.exact) {
            // Whatever this ls showed as "?" is not acted on; the plain names still are.
            for (const char* plain : {"a  b", "-x", "new", "back\\slash", "two  spaces", "sub dir"})
                EXPECT_EQ(paths.count((d.path / plain).string()), 1u) << plain;
            EXPECT_GE(pathless, 8u);
            continue;
        }
        for (const auto& n : kAwkwardNames) {
            if (valid_utf8(n)) {
                EXPECT_EQ(paths.count((d.path / n).string()), 1u) << n;
                // The two that show as "bad\uFFFD.txt" are told apart by their paths.
                EXPECT_EQ(names.count(n), n == "bad\xef\xbf\xbd.txt" ? 2u : 1u) << n;
            }
        }
        EXPECT_EQ(pathless, 1u); // bad\xff.txt alone
        EXPECT_EQ(names.count("odd link -> tar get\n\xef\xbf\xbd -> x"), 1u);
        EXPECT_EQ(names.count("link  1 -> a  b"), 1u);
        EXPECT_EQ(paths.count((d.path / "sub dir").string()), 1u);
    }
}

// The escapes of `ls -b` under LC_ALL=C, and what ls never writes.
TEST(Listing, DecodesLsEscapes) {
    struct Case { std::string text; std::optional<std::string> bytes; } cases[] = {
        {"plain.txt", "plain.txt"},
        {"new\\nline", "new\nline"},
        {"two\\ \\ spaces", "two  spaces"},
        {"back\\\\slash", "back\\slash"},
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        {"bad\\377.txt", "bad\xff.txt"},
        {"\\303\\251\\0007", std::string("\xc3\xa9\0" "7", 4)},
        {"q\"'=:?#~", "q\"'=:?#~"},
        {"raw blank", std::nullopt},
        {"trailing\\", std::nullopt},
        {"\\400", std::nullopt},
        {"\\38", std::nullopt},
        {"\\x41", std::nullopt},
        {"\\q", std::nullopt},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kc::collector::decode_ls_escapes(c.text), c.bytes) << c.text;
}

// GNU `ls -lab` lines: the name and a link's target decoded; no raw blank in a name but the link's arrow.
TEST(Listing, EscapedFormRows) {
    struct Case { std::string line, name, path, modified; std::uint64_t size; } cases[] = {
        {"-rw-r--r-- 1 u g 5 2024-01-03 12:00:00 new\\nline", "new\nline", "/d/new\nline", "2024-01-03 12:00:00", 5},
        {"-rw-r--r-- 1 u g 5 2024-01-03 12:00:00 bad\\377.txt", "bad\xef\xbf\xbd.txt", "", "2024-01-03 12:00:00", 5},
        {"-rw-r--r-- 1 u g 5 2024-01-03 12:00:00 bad\\357\\277\\275.txt", "bad\xef\xbf\xbd.txt",
         "/d/bad\xef\xbf\xbd.txt", "2024-01-03 12:00:00", 5},
        {"-rw-r--r-- 1 u g 5 2024-01-03 12:00:00 cr\\r", "cr\r", "/d/cr\r", "2024-01-03 12:00:00", 5},
        {"-rw-r--r-- 1 u g 5 2024-01-03 12:00:00 \\ lead\\ \\ x\\ ", " lead  x ", "/d/ lead  x ", "2024-01-03 12:00:00", 5},
        {"lrwxrwxrwx 1 u g 9 2024-01-03 12:00:00 l\\ ->\\ y -> tar\\ get\\n\\377", "l -> y -> tar get\n\xef\xbf\xbd",
         "/d/l -> y", "2024-01-03 12:00:00", 9},
        {"lrwxrwxrwx 1 u g 1 2024-01-03 12:00:00 back\\\\ -> t", "back\\ -> t", "/d/back\\", "2024-01-03 12:00:00", 1},
        {"lrwxrwxrwx 1 u g 1 2024-01-03 12:00:00 l\\377 -> t", "l\xef\xbf\xbd -> t", "", "2024-01-03 12:00:00", 1},
        {"crw-rw-rw- 1 root root 1, 3 2024-01-03 12:00:04 null", "null", "/d/null", "2024-01-03 12:00:04", 0},
        {"brw-rw---- 1 root disk 259,   0 2024-01-03 12:00:04 nvme\\ 0", "nvme 0", "/d/nvme 0", "2024-01-03 12:00:04", 0},
        // A group name with a blank (directory services) moves no column.
        {"-rw-r--r-- 1 jdoe domain users 42 2024-01-03 12:00:00 2024-01-03\\ 12:00:00\\ x", "2024-01-03 12:00:00 x",
         "/d/2024-01-03 12:00:00 x", "2024-01-03 12:00:00", 42},
        // Not what ls -b writes: shown as it came, with nothing to act on.
        {"-rw-r--r-- 1 u g 5 2024-01-03 12:00:00 new line", "new line", "", "2024-01-03 12:00:00", 5},
        {"-rw-r--r-- 1 u g 5 2024-01-03 12:00:00 l -> t", "l -> t", "", "2024-01-03 12:00:00", 5},
        {"-rw-r--r-- 1 u g 5 2024-01-03 12:00:00 x\\q", "x\\q", "", "2024-01-03 12:00:00", 5},
    };
    for (const auto& c : cases) {
        auto e = parse_listing("total 1\n" + c.line + "\n", "/d/");
        ASSERT_EQ(e.size(), 1u) << c.line;
        EXPECT_EQ(e[0].name, c.name) << c.line;
        EXPECT_EQ(e[0].path, c.path) << c.line;
        EXPECT_EQ(e[0].modified, c.modified) << c.line;
        EXPECT_EQ(e[0].size, c.size) << c.line;
    }
}

// Without the group column the owner is every column between the links and the size, blanks kept; a
// device's "major, minor" and an owner's trailing comma are told apart by the file's type.
TEST(Listing, NoGroupFormKeepsTheWholeOwner) {
    const std::string marker(kc::collector::kNoGroupListingMarker);
    struct Case { std::string line, owner, name; std::uint64_t size; } cases[] = {
        {"-rw-r--r-- 1 alice 5 2024-01-03 12:00:00 x", "alice", "x", 5},
        {"-rw-r--r-- 1 John Doe     42 2024-01-03 12:00:00 a\\ b", "John Doe", "a b", 42},
        {"-rw-r--r-- 1 DOMAIN\\j  doe 7 2024-01-03 12:00:00 y", "DOMAIN\\j  doe", "y", 7},
        {"-rw-r--r-- 1 Doe, J 3 2024-01-03 12:00:00 z", "Doe, J", "z", 3},
        {"-rw-r--r-- 1 jdoe, 3 2024-01-03 12:00:00 comma", "jdoe,", "comma", 3},
        {"crw-rw-rw- 1 root 1, 3 2024-01-03 12:00:04 null", "root", "null", 0},
        {"brw-rw---- 1 disk admin 259,   0 2024-01-03 12:00:04 nvme0", "disk admin", "nvme0", 0},
        {"-rw-r--r-- 1 1001 9 2024-01-03 12:00:00 numeric", "1001", "numeric", 9},
        {"-rw-r--r-- 1 John 2024 8 2024-01-03 12:00:00 year", "John 2024", "year", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto e = parse_listing(marker + "\ntotal 1\n" + c.line + "\n", "/d");
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].owner, c.owner);
        EXPECT_EQ(e[0].name, c.name);
        EXPECT_EQ(e[0].size, c.size);
        EXPECT_EQ(e[0].modified, c.line.find("12:00:04") != std::string::npos ? "2024-01-03 12:00:04"
                                                                               : "2024-01-03 12:00:00");
    }
    // A row without an owner before its size is no row of this form.
    EXPECT_TRUE(parse_listing(marker + "\ntotal 1\n-rw-r--r-- 1 2024-01-03 12:00:00 x\n", "/d").empty());
}

namespace {
// `bytes` as `od -An -v -tx1` prints them.
std::string od_hex(std::string_view bytes) {
    std::string out;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        out += fmt::format(" {:02x}", static_cast<unsigned char>(bytes[k]));
        if (k % 16 == 15 || k + 1 == bytes.size()) out += '\n';
    }
    return out;
}
std::string stat_line(std::string_view mode, std::string_view size, std::string_view name) {
    return fmt::format("{} 1 alice {} 2024-02-29 23:59:59.123456789 +0100 {}\n", mode, size, name);
}
} // namespace

// The exact form (BusyBox): NUL-ended names, their stat records and their links' targets, through od.
TEST(Listing, StatFormRows) {
    using namespace std::string_literals;
    const std::string marker = std::string(kc::collector::kStatListingMarker) + "\n";
    // A name that holds a whole forged record after a line feed, beside the file the forgery names.
    const std::string forged = "new\n-rw-r--r-- 1 root 5 2024-01-01 10:00:00.0 +0000 passwd";
    const std::string hidden = "."s + '\0' + ".."s + '\0' + ".h"s + '\0' + '\0' + stat_line("drwxr-xr-x", "4096", ".") +
                               stat_line("drwxr-xr-x", "4096", "..") + stat_line("-rw-------", "3", ".h") + '\0' + 'b' +
                               '\0' + 'x';
    const std::string names = "bad\xff.txt"s + '\0' + "ln"s + '\0' + "new"s + '\0' + forged + '\0' + "passwd"s + '\0' +
                              "null"s + '\0' + '\0';
    const std::string batch = stat_line("-rw-r--r--", "1", "bad\xff.txt") + stat_line("lrwxrwxrwx", "7", "ln") +
                              stat_line("-rw-r--r--", "2", "new") + stat_line("-rw-r--r--", "3", forged) +
                              stat_line("-rw-r--r--", "4", "passwd") + stat_line("crw-rw-rw-", "0", "null");
    // A target holding what looks like the end of its record and the start of the next one: targets are
    // only shown, so such a one is shown cut short, and every row keeps its own name, path and columns.
    const std::string quoted = "'bad\xff.txt'\n'ln' -> 't'\n'new' -> 'x'\n'new'\n'"s + forged + "'\n'passwd'\n'null'\n";
    const std::string links = quoted + '\0' + 'n';
    auto e = parse_listing(marker + od_hex(hidden + names + batch + '\0' + 'b' + links), "/d");
    ASSERT_EQ(e.size(), 7u);
    struct Want { const char* name; std::string path; std::uint64_t size; bool dir; } want[] = {
        {".h", "/d/.h", 3, false},
        {"bad\xef\xbf\xbd.txt", "", 1, false},
        {"ln -> t", "/d/ln", 7, false},
        {"new", "/d/new", 2, false},
        {forged.c_str(), "/d/" + forged, 3, false},
        {"passwd", "/d/passwd", 4, false},
        {"null", "/d/null", 0, false},
    };
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(e[k].name, want[k].name) << k;
        EXPECT_EQ(e[k].path, want[k].path) << k;
        EXPECT_EQ(e[k].size, want[k].size) << k;
        EXPECT_EQ(e[k].modified, "2024-02-29 23:59:59") << k;
        EXPECT_EQ(e[k].owner, "alice") << k;
    }
    EXPECT_EQ(e[2].permissions, "lrwxrwxrwx");

    // One stat run failed (a name went away): each name's own record, the gone one's empty.
    const std::string one_by_one = "a"s + '\0' + "gone"s + '\0' + "c\nd"s + '\0' + '\0' + stat_line("-rw-r--r--", "1", "a") +
                                   '\0' + 'p' + stat_line("-rw-r--r--", "1", "a") + '\0' + '\0' +
                                   stat_line("drwxr-xr-x", "9", "c\nd") + '\0' + '\0' + 'x';
    auto p = parse_listing(marker + od_hex(one_by_one), "~");
    // An owner with a blank (directory services) moves no column.
    const std::string spaced = "f"s + '\0' + '\0' + "-rw-r--r-- 1 John Doe 12 2024-02-29 23:59:59.5 +0100 f\n" + '\0' + 'b' + '\0' + 'x';
    auto o = parse_listing(marker + od_hex(spaced), "/d");
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].owner, "John Doe");
    EXPECT_EQ(o[0].size, 12u);
    EXPECT_EQ(o[0].modified, "2024-02-29 23:59:59");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].path, "~/a");
    EXPECT_EQ(p[1].path, "~/c\nd");
    EXPECT_TRUE(p[1].is_dir);

    // Output that is not this form lists nothing rather than something wrong.
    for (std::string bad : {marker + " 6g\n", marker + od_hex("a"s + '\0'), marker + od_hex("a"s + '\0' + '\0' + "x" + '\0' + 'q'),
                            marker + od_hex("a"s + '\0' + '\0' + stat_line("-rw-r--r--", "1", "a") + '\0' + 'b'),
                            marker})
        EXPECT_TRUE(parse_listing(bad, "/d").empty()) << bad;
}

// The last resort (no stat or od): "?" stands for bytes this ls would not show, so such a row has no path.
TEST(Listing, LastResortRowsWithHiddenBytesHaveNoPath) {
    const std::string marker(kc::collector::kFullTimeListingMarker);
    const auto e = parse_listing(marker + "\ntotal 3\n"
                                 "-rw-r--r--    1 root     root             5 2026-12-17 08:50:04 +0000 new?line\n"
                                 "-rw-r--r--    1 root     root             5 2026-12-17 08:50:04 +0000 bad\xef\xbf\xbd.txt\n"
                                 "lrwxrwxrwx    1 root     root             5 2026-12-17 08:50:04 +0000 l -> ?\n"
                                 "-rw-r--r--    1 root     root             5 2026-12-17 08:50:04 +0000 new\n",
                                 "/d");
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].name, "new?line");
    EXPECT_EQ(e[0].path, "");
    EXPECT_EQ(e[1].path, "");
    EXPECT_EQ(e[2].name, "l -> ?");
    EXPECT_EQ(e[2].path, "/d/l");
    EXPECT_EQ(e[3].path, "/d/new");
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

// Rows of the last-resort forms found by their date: a group or owner holding a blank moves nothing, and
// a day column no calendar has (11 digits) skips that row alone, never the whole listing.
TEST(Listing, FullTimeRowsAreFoundByTheirDate) {
    const std::string marker(kc::collector::kFullTimeListingMarker);
    const auto e = parse_listing(marker + "\ntotal 4\n"
                                 "-rw-r--r--    1 jdoe     domain users     5 2026-12-17 08:50:04 +0000 full x\n"
                                 "-rw-r--r--    1 jdoe     domain users     6 Thu Dec 17 08:50:04 2026 e x\n"
                                 "-rw-r--r--    1 root     root             7 Thu Dec 12345678901 08:50:04 2026 bad day\n"
                                 "-rw-r--r--    1 root     root             7 Thu Dec 99 08:50:04 2026 day 99\n"
                                 "crw-------    1 root     tty users   4,  64 Mon Feb  5 10:00:00 2024 tty0\n"
                                 "-rw-r--r--    1 root     root             8 Mon Feb  5 10:00:00 2024 kept\n",
                                 "/d");
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].name, "full x");
    EXPECT_EQ(e[0].path, "/d/full x");
    EXPECT_EQ(e[0].owner, "jdoe");
    EXPECT_EQ(e[0].size, 5u);
    EXPECT_EQ(e[0].modified, "2026-12-17 08:50:04");
    EXPECT_EQ(e[1].name, "e x");
    EXPECT_EQ(e[1].size, 6u);
    EXPECT_EQ(e[1].modified, "2026-12-17 08:50:04");
    EXPECT_EQ(e[2].name, "tty0");
    EXPECT_EQ(e[2].size, 0u);
    EXPECT_EQ(e[3].name, "kept");
    EXPECT_EQ(e[3].modified, "2024-02-05 10:00:00");
}

// A folder that cannot be listed says the system's reason, in the words the other file commands use,
// whichever shell runs the script.
TEST(Listing, MissingDirectoryFailsWithNothingListed) {
    const std::string file = "/tmp/kc-listing-file-" + std::to_string(getpid());
    std::ofstream(file) << "x";
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/kc", "No such file or directory"},
        {" /tmp", "No such file or directory"},
        {"-nope", "No such file or directory"},
        {"/tmp/" + std::string(300, 'n'), "File name too long"},
        {file, "Not a directory"},
    };
    for (const std::string shell : {"dash", "bash", "busybox sh"})
        for (const auto& [dir, says] : cases) {
            if (kc::test::run_shell("command -v " + shell.substr(0, shell.find(' ')) + " >/dev/null").status != 0) continue;
            auto r = kc::test::run_shell(shell + " -c " + kc::test::shell_quote(kc::commands::list_directory_command(dir)) +
                                         " 2>&1; echo \"status $?\"");
            EXPECT_EQ(r.out, says + "\nstatus 1\n") << shell << ": " << dir.substr(0, 40);
        }
    std::remove(file.c_str());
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
    // A device's size column holds two numbers: the columns after it are read one further on, so the row
    // names the device itself.
    EXPECT_EQ(e[5].size, 0u);
    EXPECT_EQ(e[5].modified, "2024-01-03 12:00:04");
    EXPECT_EQ(e[5].name, "null");
    EXPECT_EQ(e[5].path, "/null");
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
