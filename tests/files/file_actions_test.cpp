// File actions: the built commands run by a real shell in a scratch directory touch exactly the named
// path, whatever characters it holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kc/commands/file_actions_build.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;
using kc::commands::file_action_command;

namespace {
// A fresh folder for each instance, removed with everything in it at the end of the scope, so one
// name's leftovers can't affect the next.
struct Scratch {
    fs::path dir;
    Scratch() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/kc-actions-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Scratch() { fs::remove_all(dir); }
    // Runs the command in the scratch directory, as the remote shell runs it in the home directory.
    kc::test::ProcessOutput run(const std::string& command) const {
        // The command is quoted as a single argument, so only the inner sh interprets it. The &&
        // keeps it from running anywhere else if cd fails, and 2>&1 puts its error messages into
        // out, where tests look for them.
        return kc::test::run_shell("cd " + kc::test::shell_quote(dir.string()) + " && sh -c " +
                                   kc::test::shell_quote(command) + " 2>&1");
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // command runs. The parent folder must already exist.
    void write(const fs::path& p, const std::string& text) const { std::ofstream(dir / p) << text; }
    // A file that can't be opened also reads as "".
    std::string read(const fs::path& p) const {
        std::ifstream in(dir / p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Counts direct entries only, hidden ones included; a folder counts as one whatever it holds.
    std::size_t count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};
// Each name breaks a different kind of careless quoting: blanks, leading dashes, quotes,
// substitutions, a line feed, a separator. Two of them would create "pwned" if run as a tar option
// or a substitution, so the tests check that no such file appears. None holds a slash, so each is
// one directory entry.
const std::vector<std::string> kAwkward = {"a  b", "-x", "--checkpoint-action=exec=touch pwned", "q'uo\"te",
                                           "$(touch pwned)", "new\nline", "back`tick`", "semi;colon"};
} // namespace

TEST(FileActions, RefusalsAndDestinationRules) {
    // A rename is refused in the words of a move.
    EXPECT_EQ(file_action_command("rename", "p", std::nullopt).error(), "Destination path required for move");
    EXPECT_EQ(file_action_command("move", "p", std::nullopt).error(), "Destination path required for move");
    EXPECT_EQ(file_action_command("copy", "p", std::nullopt).error(), "Destination path required for copy");
    // Action names match exactly, with no trimming or case folding, and the message repeats the
    // text as given.
    for (const char* a : {"Delete", " delete", "delete ", "unzip", ""})
        EXPECT_EQ(file_action_command(a, "p", std::nullopt).error(), std::string("Unsupported file action: ") + a);
    // Only an absent destination is refused when building; an empty one still yields a command.
    EXPECT_TRUE(file_action_command("move", "p", std::string("")));
}

TEST(FileActions, DeleteRemovesExactlyTheNamedEntry) {
    for (const auto& name : kAwkward) {
        Scratch s;
        s.write(name, "x");
        // Decoys: "a  b" with its blanks squeezed would hit "a b", and "-x" without its dash would
        // hit "x". The count of 2 below means both survived and nothing was added.
        s.write("a b", "keep");
        s.write("x", "keep");
        auto r = s.run(*file_action_command("delete", name, std::nullopt));
        EXPECT_EQ(r.status, 0) << name << ": " << r.out;
        EXPECT_FALSE(fs::exists(s.dir / name)) << name;
        EXPECT_EQ(s.count(), 2u) << name;
        EXPECT_FALSE(fs::exists(s.dir / "pwned"));
    }
    // A path that is not there is no success, whatever rm -f would say; "~/x" is taken from home.
    Scratch s;
    auto missing = s.run(*file_action_command("delete", "missing", std::nullopt));
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.out.find("missing: No such file or directory"), std::string::npos) << missing.out;
    s.write("in-home", "x");
    // run() leaves HOME alone, so this passes only if the command takes "~/" from the folder it
    // starts in.
    EXPECT_EQ(s.run(*file_action_command("delete", "~/in-home", std::nullopt)).status, 0);
    EXPECT_EQ(s.count(), 0u);
    // The link's target doesn't exist, so a check that follows links would call it missing; the
    // link itself must be found and removed.
    fs::create_symlink("nowhere", s.dir / "dangling");
    EXPECT_EQ(s.run(*file_action_command("delete", "dangling", std::nullopt)).status, 0);
    // fs::exists follows links and would be false even with the link still there.
    EXPECT_FALSE(fs::is_symlink(s.dir / "dangling"));
}

TEST(FileActions, MoveCopyMkdirTouch) {
    for (const auto& name : kAwkward) {
        Scratch s;
        s.write(name, "data");
        ASSERT_EQ(s.run(*file_action_command("copy", name, name + ".c")).status, 0) << name;
        // The destination starts with a dash too, so both operands must be kept from being read as
        // options.
        ASSERT_EQ(s.run(*file_action_command("rename", name + ".c", "-moved " + name)).status, 0) << name;
        EXPECT_EQ(s.read("-moved " + name), "data");
        // Both missing parents are created along the way, and repeating mkdir on an existing
        // folder below still succeeds.
        ASSERT_EQ(s.run(*file_action_command("mkdir", name + "d/n e/s", std::nullopt)).status, 0) << name;
        EXPECT_TRUE(fs::is_directory(s.dir / (name + "d") / "n e" / "s"));
        EXPECT_EQ(s.run(*file_action_command("mkdir", name + "d", std::nullopt)).status, 0);
        ASSERT_EQ(s.run(*file_action_command("touch", name, std::nullopt)).status, 0) << name;
        EXPECT_EQ(s.read(name), "data");
        ASSERT_EQ(s.run(*file_action_command("touch", name + ".t", std::nullopt)).status, 0) << name;
        EXPECT_EQ(s.read(name + ".t"), "");
        EXPECT_FALSE(fs::exists(s.dir / "pwned"));
    }
    Scratch s;
    auto r = s.run(*file_action_command("move", "missing", std::string("b")));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("missing"), std::string::npos);
}

TEST(FileActions, ArchiveAndExtractRoundTrip) {
    for (const auto& name : kAwkward) {
        Scratch s;
        fs::create_directories(s.dir / name / "in ner");
        s.write(fs::path(name) / "in ner" / "f", "payload");
        auto r = s.run(*file_action_command("archive", name, std::nullopt));
        ASSERT_EQ(r.status, 0) << name << ": " << r.out;
        ASSERT_TRUE(fs::exists(s.dir / (name + ".tar.gz"))) << name;
        // The archive's single top-level entry is the item's own name.
        auto list = kc::test::run_shell("tar --quoting-style=literal -tzf " + kc::test::shell_quote((s.dir / (name + ".tar.gz")).string()));
        // Literal quoting keeps tar from escaping the name, so the listing must start with the
        // name and a slash: for "a  b", the first 5 characters are "a  b/".
        EXPECT_EQ(list.out.substr(0, name.size() + 1), name + "/") << list.out;
        // With the original gone, the payload read below can only come from the archive.
        fs::remove_all(s.dir / name);
        r = s.run(*file_action_command("extract", name + ".tar.gz", std::nullopt));
        ASSERT_EQ(r.status, 0) << name << ": " << r.out;
        EXPECT_EQ(s.read(fs::path(name) / "in ner" / "f"), "payload");
        EXPECT_FALSE(fs::exists(s.dir / "pwned")) << name;
    }
}

TEST(FileActions, ArchiveToDestAndExtractIntoArchivesOwnDirectory) {
    Scratch s;
    fs::create_directories(s.dir / "src" / "item");
    s.write("src/item/f", "1");
    fs::create_directories(s.dir / "out dir");
    // An absolute source with a relative destination: the destination must still be resolved from
    // the starting folder, not from the item's parent.
    std::string abs = (s.dir / "src" / "item").string();
    ASSERT_EQ(s.run(*file_action_command("archive", abs, std::string("out dir/-a.tgz"))).status, 0);
    ASSERT_TRUE(fs::exists(s.dir / "out dir" / "-a.tgz"));
    ASSERT_EQ(s.run(*file_action_command("extract", "out dir/-a.tgz", std::nullopt)).status, 0);
    // The item lands beside the archive rather than in the starting folder, and without the "src"
    // part of its old path.
    EXPECT_EQ(s.read("out dir/item/f"), "1");

    // "item/" and "~/src/item//" archive to "item.tar.gz" beside the folder, never into it.
    for (const char* given : {"src/item/", "~/src/item//"}) {
        ASSERT_EQ(s.run(*file_action_command("archive", given, std::nullopt)).status, 0) << given;
        EXPECT_TRUE(fs::exists(s.dir / "src" / "item.tar.gz")) << given;
        EXPECT_FALSE(fs::exists(s.dir / "src" / "item" / ".tar.gz")) << given;
        // Removed so that the second spelling has to create the archive itself.
        fs::remove(s.dir / "src" / "item.tar.gz");
    }

    // ".ZIP" is not ".zip": tar gets it and complains.
    s.write("x.ZIP", "not an archive");
    auto r = s.run(*file_action_command("extract", "x.ZIP", std::nullopt));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("tar"), std::string::npos) << r.out;
}

TEST(FileActions, ExtractZipWithLeadingDash) {
    Scratch s;
    fs::create_directories(s.dir / "-z");
    s.write("-z/f", "zipped");
    // The "./" and "../" prefixes keep cd and zip from taking the dashed names as options.
    ASSERT_EQ(s.run("cd ./-z && zip -q ../-d.zip f").status, 0);
    fs::remove(s.dir / "-z" / "f");
    auto r = s.run(*file_action_command("extract", "-d.zip", std::nullopt));
    ASSERT_EQ(r.status, 0) << r.out;
    // The archive sits in the scratch folder itself, so "f" is unpacked there and not back into
    // "-z".
    EXPECT_EQ(s.read("f"), "zipped");
}

TEST(FileActions, DotDotIsNeverRemoved) {
    Scratch s;
    fs::create_directory(s.dir / "sub");
    s.write("sub/f", "x");
    s.write("top", "y");
    // "sub/.." is the scratch folder itself, so carrying this out would take "top" and "sub" with
    // it.
    auto r = s.run(*file_action_command("delete", "sub/..", std::nullopt));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(s.read("sub/f"), "x");
    EXPECT_EQ(s.read("top"), "y");
}

// The folder and name are worked out here, as dirname and basename would, but keeping every byte.
TEST(FileActions, ParentAndNameKeepEveryByte) {
    using kc::commands::parent_and_name;
    using P = std::pair<std::string, std::string>;
    // Each case is a path, then its parent and name. A bare name gets ".", and repeated or
    // trailing slashes drop out, so "//x//" gives "/" and "x". The line feeds in "d\n/x\n" must
    // survive, though a shell's $(...) would strip trailing ones.
    const std::vector<std::pair<std::string, P>> cases = {
        {"x", {".", "x"}},           {"a/b/", {"a", "b"}},         {"/x", {"/", "x"}},
        {"/", {"/", "/"}},           {"a//b", {"a", "b"}},         {"d\n/x\n", {"d\n", "x\n"}},
        {"-d/-x", {"-d", "-x"}},     {"a b /c ", {"a b ", "c "}},  {"//x//", {"/", "x"}},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(parent_and_name(path), want) << path;
    // Info-ZIP takes the folders before the last component as they are.
    EXPECT_EQ(kc::commands::unzip_pattern_escaped("a[1]*?\\b.zip"), "a[[]1][*][?][\\\\]b.zip");
    // Escaping starts after the last slash: x*.zip becomes x[*].zip, while the brackets, backslash
    // and star in the folder stay untouched.
    EXPECT_EQ(kc::commands::unzip_pattern_escaped("d[1]\\*/x*.zip"), "d[1]\\*/x[*].zip");
}
