// The password-change script, run by a real sh with fixture tools first on PATH that record what they
// were given: which tool runs in which situation, and that no password is ever an argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kc/ssh/executor.hpp"
#include "kc/ssh/password_change.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;
using namespace kc::ssh;

// No name from the user becomes an option of a tool or another account's name: a name that begins with
// "-" or holds a character useradd refuses is refused, whatever the script would have made of it.
TEST(PasswordChange, TargetUserNames) {
    // The order of the checks shows in the expected errors. Spaces and tabs are trimmed, line
    // breaks are not, so "\n" is a refused character and not an empty name. " -l root" begins with
    // "-" once trimmed but also holds a space, and the answer is the one about characters, so that
    // check wins over the one for a leading "-".
    struct Case {
        std::string raw;
        std::string name; // empty: refused
        std::string error = {};
    } cases[] = {
        {"alice", "alice"},
        {" alice\t", "alice"},
        {"john.doe_2-x", "john.doe_2-x"},
        {"", "", "Invalid target username."},
        {" ", "", "Invalid target username."},
        {" ;;$ '", "", "Invalid target username."},
        {"-S", "", "Invalid target username: a user name cannot begin with \"-\"."},
        {"-d", "", "Invalid target username: a user name cannot begin with \"-\"."},
        {"--", "", "Invalid target username: a user name cannot begin with \"-\"."},
        {" -l root", "", "Invalid target username: a user name cannot hold"},
        {"a b", "", "Invalid target username: a user name cannot hold"},
        {"x\n", "", "Invalid target username: a user name cannot hold"},
        {"\n", "", "Invalid target username: a user name cannot hold"},
        {"a\rb", "", "Invalid target username: a user name cannot hold"},
        {"a$b", "", "Invalid target username: a user name cannot hold"},
        {"root;id", "", "Invalid target username: a user name cannot hold"},
        {"a:b", "", "Invalid target username: a user name cannot hold"},
        {"../x", "", "Invalid target username: a user name cannot hold"},
        {"..", "", "Invalid target username: a user name cannot hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        auto r = target_username(c.raw);
        if (c.name.empty()) {
            ASSERT_FALSE(r.has_value()) << *r;
            // rfind from position 0 matches only at the start, so a table entry may give just the
            // beginning of a message. The full stop in "Invalid target username." still tells it
            // from the longer messages, which go on with a colon.
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(*r, c.name);
        }
    }
}

TEST(PasswordChange, LinesAndLineBreaks) {
    // An empty current password still takes up its line, so the new password is the second line in
    // both cases.
    EXPECT_EQ(password_lines("", " new ").expose(), "\n new \n");
    EXPECT_EQ(password_lines("old", "new").expose(), "old\nnew\n");
    EXPECT_TRUE(password_fits_line(" p a s s "));
    // The explicit length 3 keeps the NUL and the "b". Built from the literal alone, the string
    // would end at "a" and fit on a line.
    for (const std::string& bad : std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3)}) EXPECT_FALSE(password_fits_line(bad));
}

namespace {
// All tools of one fixture append to the same "argv", which therefore holds the order of the
// calls, while input goes to one "in-" file per tool. Each scenario needs a Fixture of its own, or
// the records would mix.
struct Fixture {
    fs::path dir;
    Fixture() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/kc-pwscript-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directory(dir / "bin");
    }
    ~Fixture() { fs::remove_all(dir); }
    // A fixture tool: records its arguments and its input, then exits with `status`.
    void tool(const std::string& name, int status, const std::string& extra = "") {
        // The call is logged first, then `extra` runs, then the input is recorded. An `extra` that
        // exits therefore leaves no "in-" file and overrides `status`.
        fs::path p = dir / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\n"
                         << "printf '%s\\n' \"" << name << " $*\" >> " << (dir / "argv").string() << "\n"
                         << extra << "\n"
                         << "cat >> " << (dir / ("in-" + name)).string() << "\n"
                         << "exit " << status << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    // A file that was never written reads as an empty string, the same as an empty one.
    std::string file(const std::string& name) const {
        std::ifstream in(dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The script as the server gets it: read by /bin/sh from standard input, the password lines after it.
    kc::test::ProcessOutput run(const std::string& target, const std::string& current, const std::string& next) {
        // One nonce has to go to the framed script, the input and the reader command alike, so it
        // is made once for each run.
        const std::string nonce = kc::ssh::SshExecutor::new_nonce();
        std::ofstream(dir / "stdin") << kc::ssh::SshExecutor::script_input(password_change_framed_script(target, nonce), nonce)
                                     << password_lines(current, next).expose();
        // A tool without a fixture is looked up in the system directories, so a test should supply
        // each one its path through the script can reach. Standard error is merged into the
        // output, where the tests look for a tool's message.
        std::string cmd = "PATH=" + kc::test::shell_quote((dir / "bin").string()) + ":/usr/bin:/bin " +
                          kc::ssh::SshExecutor::script_reader_command(nonce) + " < " + (dir / "stdin").string() + " 2>&1";
        return kc::test::run_shell(cmd);
    }
};
} // namespace

TEST(PasswordScript, RootUsesChpasswdWithTheLineOnItsInput) {
    Fixture f;
    f.tool("id", 0, "echo 0; exit 0");
    f.tool("chpasswd", 0);
    auto r = f.run("al ice", "", " n3w pass ");
    EXPECT_EQ(r.status, 0) << r.out;
    // The blank after "chpasswd" comes from the log format, name, space, arguments, when there are
    // no arguments.
    EXPECT_EQ(f.file("argv"), "id -u\nchpasswd \n");
    EXPECT_EQ(f.file("in-chpasswd"), "al ice: n3w pass \n"); // the script takes the name as given to it
}

TEST(PasswordScript, RootFallsBackToHashOnInputThenPasswd) {
    Fixture f;
    f.tool("id", 0, "echo 0; exit 0");
    // chpasswd refuses the plain line but accepts the hashed one.
    f.tool("chpasswd", 0, "[ \"$1\" = -e ] || { cat >/dev/null; exit 1; }");
    f.tool("openssl", 0, "cat >/dev/null; echo '$6$salt$hash'; exit 0");
    auto r = f.run("bob", "", "s3cret");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(f.file("argv"), "id -u\nchpasswd \nopenssl passwd -6 -stdin\nchpasswd -e\n");
    // Only the hashed line is here, because the refusing call threw its input away and exited
    // before the recording step.
    EXPECT_EQ(f.file("in-chpasswd"), "bob:$6$salt$hash\n");

    Fixture g;
    g.tool("id", 0, "echo 0; exit 0");
    g.tool("chpasswd", 1);
    g.tool("openssl", 1);
    g.tool("passwd", 3, "echo 'passwd: refused' >&2");
    r = g.run("bob", "", "s3cret");
    // When every way fails, the status of passwd, the last tool tried, becomes the status of the
    // script.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("passwd: refused"), std::string::npos);
    EXPECT_EQ(g.file("in-passwd"), "s3cret\ns3cret\n");
    EXPECT_EQ(g.file("argv").find("s3cret"), std::string::npos);
}

TEST(PasswordScript, PasswordlessSudoRunsTheSameToolsThroughSudo) {
    Fixture f;
    f.tool("id", 0, "echo 1000; exit 0");
    // The probe "sudo -n true" succeeds at once. For "sudo -n chpasswd" the shift drops "-n" and
    // the rest is run, so the log shows both sudo and chpasswd.
    f.tool("sudo", 0, "[ \"$2\" = true ] && exit 0; shift; \"$@\"; exit $?");
    f.tool("chpasswd", 0);
    auto r = f.run("carol", "", "pw");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(f.file("argv"), "id -u\nsudo -n true\nsudo -n chpasswd\nchpasswd \n");
    EXPECT_EQ(f.file("in-chpasswd"), "carol:pw\n");
}

TEST(PasswordScript, CurrentPasswordGoesToSudoOnItsInputThenPasswd) {
    Fixture f;
    f.tool("id", 0, "echo 1000; exit 0");
    // Only the probe has "true" as its second argument. The later call with "-S -k" gets as far as
    // recording its input and then fails with status 1, which sends the script on to passwd.
    f.tool("sudo", 1, "[ \"$2\" = true ] && exit 1");
    f.tool("passwd", 0);
    auto r = f.run("dave", "0ld pw", "n3w pw");
    EXPECT_EQ(r.status, 0) << r.out;
    // The two spaces after "-p" are an empty argument, an empty prompt for sudo.
    EXPECT_EQ(f.file("argv"), "id -u\nsudo -n true\nsudo -S -k -p  chpasswd\npasswd -- dave\n");
    // sudo takes the first line as its password, and what follows is the line meant for chpasswd.
    EXPECT_EQ(f.file("in-sudo"), "0ld pw\ndave:n3w pw\n");
    EXPECT_EQ(f.file("in-passwd"), "0ld pw\nn3w pw\nn3w pw\n");
}

TEST(PasswordScript, WithoutCurrentPasswordOnlyPasswdRuns) {
    Fixture f;
    f.tool("id", 0, "echo 1000; exit 0");
    f.tool("sudo", 1, "[ \"$2\" = true ] && exit 1");
    f.tool("passwd", 0);
    auto r = f.run("eve", "", "n3w");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(f.file("argv"), "id -u\nsudo -n true\npasswd -- eve\n");
    // With no current password, passwd gets the new one twice and no empty line before it.
    EXPECT_EQ(f.file("in-passwd"), "n3w\nn3w\n");
}

TEST(PasswordScript, UserNameStaysOneLiteralWord) {
    Fixture f;
    f.tool("id", 0, "echo 1000; exit 0");
    f.tool("sudo", 1, "[ \"$2\" = true ] && exit 1");
    // The first argument is "--", so the name is the second. Printing it with %s leaves its
    // backslash and line break as they are.
    f.tool("passwd", 0, "printf '[%s]' \"$2\" > " + (f.dir / "target").string());
    // Refused before anything runs; the script quotes it all the same.
    const std::string name = "x\\y(z)\n$(touch pwned)";
    EXPECT_FALSE(target_username(name).has_value());
    auto r = f.run(name, "", "pw");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(f.file("target"), "[" + name + "]");
    EXPECT_FALSE(fs::exists(f.dir / "pwned"));
}
