// Archive and extract through kc-call against real servers (the test sshd with GNU tar and Info-ZIP, and
// the BusyBox accounts of scripts/test-sshd-kinds): each acts on exactly the named file, never on a
// neighbour whose name it could pass for, and extracts into exactly the archive's own folder.
#include <set>

#include "remote_fixture.hpp"

namespace fs = std::filesystem;
using kc::test::json_text;
using kc::test::KcCall;
using kc::test::shell_quote;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string action(const std::string& id, const std::string& what, const fs::path& path) {
    return "{\"serverId\":" + json_text(id) + ",\"action\":" + json_text(what) + ",\"path\":" +
           json_text(path.string()) + ",\"dest\":null}";
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

struct NameCase {
    std::string name, neighbour;
};
const std::vector<NameCase> kCases = {
    {"x\n", "x"},      // a trailing line feed, which $(…) would drop
    {"x\\n", "x\n"},   // backslash and n, which GNU tar would read as a line feed
    {"-x", "x"},       // an option to any tool that reads it as one
    {"x ", "x"},       // a trailing blank
    {"a:b", "a"},      // host:file to GNU tar
};

// Every case on one server; the files belong to `user` (the account the server logs in as).
void archive_and_extract(const KcCall& kc, const std::string& id, const fs::path& base, const std::string& user) {
    for (std::size_t k = 0; k < kCases.size(); ++k) {
        const auto& [name, neighbour] = kCases[k];
        SCOPED_TRACE("name '" + name + "'");
        const fs::path dir = base / ("case" + std::to_string(k));
        fs::create_directories(dir / "out\n");
        fs::create_directories(dir / "out");
        std::ofstream(dir / name, std::ios::binary) << "mine";
        std::ofstream(dir / neighbour, std::ios::binary) << "neighbour";
        kc::test::run_shell("chown -R " + shell_quote(user) + ": " + shell_quote(base.string()));

        auto a = kc.call("file_action", action(id, "archive", dir / name));
        ASSERT_TRUE(a.ok) << a.raw;
        const fs::path archive = dir / (name + ".tar.gz");
        ASSERT_TRUE(fs::exists(archive));
        EXPECT_EQ(names_in(dir), (std::set<std::string>{name, neighbour, name + ".tar.gz", "out\n", "out"}));

        // Into a folder whose name ends in a line feed, beside one without it.
        fs::rename(archive, dir / "out\n" / (name + ".tar.gz"));
        auto x = kc.call("file_action", action(id, "extract", dir / "out\n" / (name + ".tar.gz")));
        ASSERT_TRUE(x.ok) << x.raw;
        EXPECT_EQ(names_in(dir / "out\n"), (std::set<std::string>{name, name + ".tar.gz"}));
        EXPECT_EQ(kc::test::read_file(dir / "out\n" / name), "mine");
        EXPECT_TRUE(fs::is_empty(dir / "out"));
        EXPECT_EQ(kc::test::read_file(dir / neighbour), "neighbour");
    }

    // Info-ZIP reads "z[1].zip" as a pattern that matches "z1.zip".
    const fs::path dir = base / "zip";
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out\n");
    fs::create_directories(dir / "out");
    std::ofstream(dir / "in" / "from-bracket") << "b";
    std::ofstream(dir / "in" / "from-neighbour") << "n";
    auto zipped = kc::test::run_shell("cd " + shell_quote((dir / "in").string()) +
                                      " && zip -q " + shell_quote((dir / "out\n" / "z[1].zip").string()) +
                                      " from-bracket && zip -q " + shell_quote((dir / "out\n" / "z1.zip").string()) +
                                      " from-neighbour 2>&1");
    ASSERT_EQ(zipped.status, 0) << zipped.out;
    kc::test::run_shell("chown -R " + shell_quote(user) + ": " + shell_quote(base.string()));
    auto z = kc.call("file_action", action(id, "extract", dir / "out\n" / "z[1].zip"));
    ASSERT_TRUE(z.ok) << z.raw;
    EXPECT_EQ(names_in(dir / "out\n"), (std::set<std::string>{"z[1].zip", "z1.zip", "from-bracket"}));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

} // namespace

TEST(ArchiveNames, GnuServerActsOnExactlyTheNamedFile) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    kc::test::RemoteScratch s(t);
    archive_and_extract(kc, id, s.dir, t.user);
}

TEST(ArchiveNames, BusyBoxServersActOnExactlyTheNamedFile) {
    if (env("KC_KINDS_PORT").empty())
        GTEST_SKIP() << "no servers of other kinds (scripts/test-sshd-kinds needs root; run-tests starts it)";
    for (const std::string kind : {"BUSYBOX", "BBONLY"}) {
        SCOPED_TRACE(kind);
        const std::string user = env(("KC_KINDS_USER_" + kind).c_str());
        const fs::path base = fs::path(env(("KC_KINDS_HOME_" + kind).c_str())) / ("kc-archive-" + kc::test::random_hex());
        KcCall kc;
        kc::test::SshTarget target{"127.0.0.1", env("KC_KINDS_PORT"), user, "", env("KC_KINDS_KEY"), ""};
        auto id = kc.save_key_server(target);
        archive_and_extract(kc, id, base, user);
        fs::remove_all(base);
    }
}

namespace {

// Zips whose names could pass for each other as patterns (Info-ZIP reads the last component of the name it
// is given as one: "*", "?", "[…]", and a backslash that escapes the next character), each holding one file
// of its own; in a plain folder and in one whose own name holds those characters.
void extract_each_zip(const KcCall& kc, const std::string& id, const fs::path& base, const std::string& user) {
    const std::vector<std::string> names = {"\\*.zip", "[report].zip", "a\\b.zip", "*.zip", "?.zip",  "x?.zip",
                                            "xa.zip",  "[.zip",        "].zip",    "[]].zip", "a[b].zip", "ab.zip",
                                            "-x.zip",  "\\.zip",       "a\\\\b.zip", "r.zip", "e.zip",   "-.zip"};
    for (const std::string folder : {"zips", "d[1]\\*?"}) {
        SCOPED_TRACE("in the folder " + folder);
        const fs::path dir = base / folder, staging = base / "staging";
        fs::create_directories(dir);
        fs::create_directories(staging);
        std::set<std::string> zips;
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string member = "from-" + std::to_string(k);
            std::ofstream(staging / member) << names[k];
            auto z = kc::test::run_shell("cd " + shell_quote(staging.string()) + " && zip -q made.zip " + member +
                                         " 2>&1");
            ASSERT_EQ(z.status, 0) << z.out;
            fs::rename(staging / "made.zip", dir / names[k]);
            fs::remove(staging / member);
            zips.insert(names[k]);
        }
        fs::remove(staging);
        kc::test::run_shell("chown -R " + shell_quote(user) + ": " + shell_quote(base.string()));
        for (std::size_t k = 0; k < names.size(); ++k) {
            SCOPED_TRACE("extract " + names[k]);
            const std::string member = "from-" + std::to_string(k);
            auto x = kc.call("file_action", action(id, "extract", dir / names[k]));
            EXPECT_TRUE(x.ok) << x.raw;
            std::set<std::string> want = zips;
            want.insert(member);
            EXPECT_EQ(names_in(dir), want);
            EXPECT_EQ(kc::test::read_file(dir / member), names[k]);
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().starts_with("from-")) fs::remove(e.path());
        }
    }
}

} // namespace

TEST(ArchiveNames, EachZipNameExtractsExactlyItself) {
    KC_REQUIRE_SSHD_TARGET(t);
    ASSERT_EQ(kc::test::run_shell("unzip 2>&1 | head -n 1").out.rfind("UnZip", 0), 0u) << "Info-ZIP's unzip is needed";
    {
        KcCall kc;
        auto id = kc.save_key_server(t);
        kc::test::RemoteScratch s(t);
        extract_each_zip(kc, id, s.dir, t.user);
    }
    if (env("KC_KINDS_PORT").empty()) return;
    for (const std::string kind : {"BUSYBOX", "BBONLY"}) {
        SCOPED_TRACE(kind);
        const std::string user = env(("KC_KINDS_USER_" + kind).c_str());
        const fs::path base = fs::path(env(("KC_KINDS_HOME_" + kind).c_str())) / ("kc-zips-" + kc::test::random_hex());
        KcCall kc;
        kc::test::SshTarget target{"127.0.0.1", env("KC_KINDS_PORT"), user, "", env("KC_KINDS_KEY"), ""};
        auto id = kc.save_key_server(target);
        extract_each_zip(kc, id, base, user);
        fs::remove_all(base);
    }
}
