// A read or save that cannot happen says the system's own reason (a name too long, no such file), run by a
// real shell as the server runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kc/commands/files_build.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;
using namespace kc::commands;

TEST(Reasons, ReadAndSaveNameTheSystemsReason) {
    char tmpl[] = "/tmp/kc-reasons-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    fs::create_directory(dir / "folder");
    std::string deep = (dir / "folder").string();
    while (deep.size() < 5000) deep += "/aaaaaaaa"; // past PATH_MAX, of short names
    struct Case {
        std::string path, says;
        bool saves = false; // a new file in a folder that exists
    } cases[] = {
        {(dir / "missing.txt").string(), "No such file or directory", true},
        {(dir / "no/such/dir/f").string(), "No such file or directory"},
        {(dir / std::string(300, 'n')).string(), "File name too long"},
        {deep + "/f.txt", "File name too long"},
    };
    // Each shell a server may run the script with words its errors its own way.
    for (const std::string shell : {"dash", "bash", "busybox sh"})
    for (const auto& c : cases) {
        if (kc::test::run_shell("command -v " + shell.substr(0, shell.find(' ')) + " >/dev/null").status != 0) continue;
        SCOPED_TRACE(shell + ": " + c.path.substr(0, 80));
        auto run = [&](const std::string& script) {
            return kc::test::run_shell("cd " + kc::test::shell_quote(dir.string()) + " && " + shell + " -c " +
                                       kc::test::shell_quote(script) + " 2>&1");
        };
        auto read = run(read_file_command(c.path));
        EXPECT_EQ(read.status, 1);
        EXPECT_EQ(read.out, c.says + "\n");
        const SavePlan plan = plan_save(c.path);
        auto save = run(prepare_save_command(plan));
        EXPECT_EQ(save.status, c.saves ? 0 : 1);
        EXPECT_EQ(save.out, c.saves ? "" : c.says + "\n");
        if (c.saves) fs::remove(plan.temp);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir)) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{(dir / "folder").string()});
    fs::remove_all(dir);
}
