// The temp-file steps of saving, run by a real shell: the temp file is private and sits beside the
// target; the replace keeps the target's inode and mode and removes the temp file, also when it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "kc/commands/files_build.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;
using namespace kc::commands;

namespace {
std::string sh(const std::string& script) {
    auto r = kc::test::run_shell("sh -c " + kc::test::shell_quote(script) + " 2>&1");
    return r.out;
}
} // namespace

TEST(TempWrite, CreateBesideThenReplaceInPlace) {
    char tmpl[] = "/tmp/kc-tempwrite-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    const fs::path target = dir / "it's $x";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat before {};
    ::stat(target.c_str(), &before);

    const std::string wanted = upload_temp_path(target.string());
    EXPECT_EQ(wanted.rfind(target.string() + ".kc-part-", 0), 0u);
    EXPECT_NE(wanted, upload_temp_path(target.string()));
    std::string temp = sh(create_temp_command(wanted));
    ASSERT_EQ(temp, wanted + "\n");
    temp.pop_back();
    struct stat ts {};
    ASSERT_EQ(::stat(temp.c_str(), &ts), 0);
    EXPECT_EQ(ts.st_mode & 0777, 0600u);

    std::ofstream(temp) << "new";
    EXPECT_EQ(sh(replace_from_temp_command(temp, target.string()) + " && echo ok"), "ok\n");
    struct stat after {};
    ::stat(target.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_FALSE(fs::exists(temp));
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "new");

    // A target in a missing directory: the replace fails with the shell's message and cleans up.
    std::string again = sh(create_temp_command(upload_temp_path(target.string())));
    again.pop_back();
    std::string out = sh(replace_from_temp_command(again, (dir / "no/such").string()) + " || echo failed");
    EXPECT_NE(out.find("no/such"), std::string::npos) << out;
    EXPECT_NE(out.find("failed"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(again));
    fs::remove_all(dir);
}

TEST(TempWrite, UnwritableDirectoryFallsBackToAPrivateTempFile) {
    std::string temp = sh(create_temp_command("/proc/kc-not-writable.kc-part-1"));
    ASSERT_FALSE(temp.empty());
    temp.pop_back();
    EXPECT_NE(temp.rfind("/proc/", 0), 0u) << temp;
    struct stat ts {};
    ASSERT_EQ(::stat(temp.c_str(), &ts), 0) << temp;
    EXPECT_EQ(ts.st_mode & 0777, 0600u);
    fs::remove(temp);
}
