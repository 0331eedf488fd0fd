// The steps of saving, run by a real shell in a scratch folder as the server runs them in the home folder:
// the target is replaced whole by a rename (mode kept), a hard-linked target keeps its inode, a symbolic
// link stays a link, a short upload changes nothing, and no temp file is left in any outcome.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kc/commands/files_build.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;
using namespace kc::commands;

namespace {

struct Scratch {
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/kc-tempwrite-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Scratch() { fs::remove_all(dir); }
    kc::test::ProcessOutput sh(const std::string& script) const {
        return kc::test::run_shell("cd " + kc::test::shell_quote(dir.string()) + " && sh -c " +
                                   kc::test::shell_quote(script) + " 2>&1");
    }
    void write(const fs::path& rel, const std::string& text) const { std::ofstream(dir / rel, std::ios::binary) << text; }
    std::string read(const fs::path& rel) const {
        std::ifstream in(dir / rel, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool litter() const {
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.path().filename().string().find("kc-part-") != std::string::npos) return true;
        return false;
    }
};

ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}
unsigned mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The three steps of a save, the upload being a plain write of `sent` into the temp file; answers the
// finishing step's status and output (or the preparing step's when that one refused).
kc::test::ProcessOutput save(const Scratch& s, const std::string& target, const std::string& content,
                             std::optional<std::string> sent = std::nullopt) {
    SavePlan plan = plan_save(target);
    auto made = s.sh(prepare_save_command(plan));
    if (made.status != 0 && made.status != 3) return made;
    const std::string temp = made.status == 0 ? plan.temp : plan.fallback;
    fs::path on_disk = temp.starts_with("/") ? fs::path(temp) : s.dir / temp;
    EXPECT_EQ(mode(on_disk), 0600u) << temp;
    std::ofstream(on_disk, std::ios::binary | std::ios::trunc) << sent.value_or(content);
    return s.sh(finish_save_command(plan, temp, content.size()));
}

} // namespace

TEST(SaveSteps, ReplaceByRenameKeepsModeAndLeavesNoTemp) {
    const std::vector<std::string> names = {"plain", "it's $x", "-dash", "sp ace", "~/in-home"};
    for (const auto& name : names) {
        Scratch s;
        const std::string rel = name.starts_with("~/") ? name.substr(2) : name;
        s.write(rel, "old");
        fs::permissions(s.dir / rel, static_cast<fs::perms>(0640));
        const ino_t before = inode(s.dir / rel);
        // The scratch folder stands for the home folder, where "~/x" is taken from.
        auto out = save(s, name, "new content\n");
        EXPECT_EQ(out.status, 0) << name << ": " << out.out;
        EXPECT_EQ(s.read(rel), "new content\n") << name;
        EXPECT_EQ(mode(s.dir / rel), 0640u) << name;
        EXPECT_NE(inode(s.dir / rel), before) << name << ": replaced by a rename, not rewritten";
        EXPECT_FALSE(s.litter()) << name;
    }
}

// Where the saving user may (root here), the replaced file keeps its owner and group, and special mode bits.
TEST(SaveSteps, OwnerIsKeptWherePermitted) {
    if (::getuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    Scratch s;
    s.write("owned", "old");
    ASSERT_EQ(::chown((s.dir / "owned").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((s.dir / "owned").c_str(), 02750), 0);
    auto out = save(s, "owned", "new");
    EXPECT_EQ(out.status, 0) << out.out;
    struct stat st {};
    ASSERT_EQ(::stat((s.dir / "owned").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 02750u);
    EXPECT_EQ(s.read("owned"), "new");
}

TEST(SaveSteps, NewFileGetsTheUsualModeAndAShortUploadChangesNothing) {
    Scratch s;
    auto out = save(s, "fresh", "abc");
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(s.read("fresh"), "abc");
    mode_t um = ::umask(022);
    ::umask(um);
    EXPECT_EQ(mode(s.dir / "fresh"), 0666u & ~um);

    s.write("kept", "original");
    out = save(s, "kept", "the whole new text", std::string("the whole"));
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.out.find("incomplete"), std::string::npos) << out.out;
    EXPECT_EQ(s.read("kept"), "original");
    EXPECT_FALSE(s.litter());
}

TEST(SaveSteps, HardLinkKeepsItsInodeAndSymbolicLinkStaysALink) {
    Scratch s;
    s.write("a", "old");
    fs::create_hard_link(s.dir / "a", s.dir / "b");
    const ino_t a = inode(s.dir / "a");
    auto out = save(s, "a", "shared new");
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(inode(s.dir / "a"), a);
    EXPECT_EQ(s.read("b"), "shared new");

    fs::create_directory(s.dir / "real");
    s.write("real/conf", "old");
    fs::create_symlink("real/conf", s.dir / "link");
    out = save(s, "link", "through the link");
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_TRUE(fs::is_symlink(s.dir / "link"));
    EXPECT_EQ(s.read("real/conf"), "through the link");
    EXPECT_FALSE(s.litter());
}

TEST(SaveSteps, LeftoversOfKilledSavesGoAndRefusalsNameNoTemp) {
    Scratch s;
    s.write("t", "old");
    s.write("t.kc-part-0123456789abcdef", "partial");
    s.write("t.kc-part-fedcba9876543210", "");
    s.write("other.kc-part-0123456789abcdef", "not ours to remove");
    EXPECT_EQ(save(s, "t", "new").status, 0);
    EXPECT_EQ(s.read("t"), "new");
    EXPECT_FALSE(fs::exists(s.dir / "t.kc-part-0123456789abcdef"));
    EXPECT_FALSE(fs::exists(s.dir / "t.kc-part-fedcba9876543210"));
    EXPECT_TRUE(fs::exists(s.dir / "other.kc-part-0123456789abcdef"));

    fs::create_directory(s.dir / "folder");
    struct Case {
        std::string target, says;
    } cases[] = {{"folder", "Is a directory"}, {"no/such/dir/f", "No such file or directory"}};
    for (const auto& c : cases) {
        auto out = save(s, c.target, "x");
        EXPECT_EQ(out.status, 1) << c.target;
        EXPECT_NE(out.out.find(c.says), std::string::npos) << c.target << ": " << out.out;
        EXPECT_EQ(out.out.find("kc-part"), std::string::npos) << out.out;
    }
    EXPECT_TRUE(fs::is_directory(s.dir / "folder"));
}
