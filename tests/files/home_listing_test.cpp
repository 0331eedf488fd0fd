// "~" (or a blank path) lists the account's home, the folder `cd` alone enters, from wherever the command
// starts: the executor's own start in "~" would enter a folder that is literally named "~".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kc/commands/files_build.hpp"
#include "run_process.hpp"

TEST(HomeListing, TildeAndBlankListTheHomeFolderItself) {
    char tmpl[] = "/tmp/kc-home-listing-XXXXXX";
    const std::filesystem::path home = mkdtemp(tmpl);
    std::filesystem::create_directories(home / "~" / "decoy");
    std::ofstream(home / "in-home.txt") << "x";
    for (const std::string dir : {"~", "~/", "", "  "}) {
        SCOPED_TRACE("[" + dir + "]");
        // Started inside the folder named "~", as `cd '~'` from the home folder leaves it.
        auto r = kc::test::run_shell("cd " + kc::test::shell_quote((home / "~").string()) + " && HOME=" +
                                     kc::test::shell_quote(home.string()) + " sh -c " +
                                     kc::test::shell_quote(kc::commands::list_directory_command(dir)));
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("in-home.txt"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("decoy"), std::string::npos) << r.out;
    }
    std::filesystem::remove_all(home);
}
