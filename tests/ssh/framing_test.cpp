// How a remote script reaches /bin/sh through any login shell, and how its output is told apart from what
// the shell's start-up files print.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "kc/collector/text.hpp"
#include "kc/ssh/executor.hpp"
#include "run_process.hpp"

using kc::ssh::SshExecutor;
using kc::test::run_shell;
using kc::test::shell_quote;

namespace {

// Every byte but NUL, and the shells' own special characters in every combination that matters.
std::string awkward_script() {
    std::string bytes;
    for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
    std::string hex;
    for (unsigned char c : bytes) hex += fmt::format("\\{:03o}", c);
    return "printf '%s\\n' \"$0\" 'it'\"'\"'s' \"a\\\\b\" '!x' '%' '`' '$HOME' \"$((1 + 2))\"\n"
           "printf '" + hex + "' | od -An -tx1 | tr -d ' \\n'; echo\n"
           "exit 7";
}

// The login shell sees only printable ASCII without quote, backslash, line break or "!" inside the quotes.
void expect_plain_inside_the_quotes(std::string_view cmd) {
    const auto inner = cmd.substr(cmd.find('\'') + 1, cmd.rfind('\'') - cmd.find('\'') - 1);
    EXPECT_EQ(inner.find_first_of("'\\\n!"), std::string_view::npos);
    for (unsigned char c : inner) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
}

// What awkward_script prints, its $0 being `zero`.
std::string awkward_output(std::string_view zero) {
    std::string hex;
    for (int c = 1; c < 256; ++c) hex += fmt::format("{:02x}", c);
    return std::string(zero) + "\nit's\na\\b\n!x\n%\n`\n$HOME\n3\n" + hex + "\n";
}

// Runs `cmd` under every login shell installed here (`tail` ends the command line) and expects status 7
// and `want`; at least two shells must be there.
void expect_in_every_login_shell(const std::string& cmd, const std::string& tail, const std::string& want) {
    int shells = 0;
    for (std::string shell : {"bash", "dash", "zsh", "fish", "busybox sh", "tcsh", "mksh"}) {
        const std::string program = shell.substr(0, shell.find(' '));
        if (run_shell("command -v " + program + " >/dev/null").status != 0) continue;
        ++shells;
        SCOPED_TRACE(shell);
        auto r = run_shell(shell + " -c " + shell_quote(cmd) + tail + " 2>&1");
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.out, want);
    }
    EXPECT_GE(shells, 2);
}

} // namespace

// The script read from standard input by /bin/sh behind every login shell, with every byte value after it:
// the script runs unchanged, and what follows it reaches the script's own standard input whole.
TEST(Framing, TheScriptOnStandardInputRunsUnderEveryLoginShellAndLeavesTheDataAfterIt) {
    const std::string n = SshExecutor::new_nonce();
    const std::string cmd = SshExecutor::script_reader_command(n);
    expect_plain_inside_the_quotes(cmd);

    std::string data, data_hex;
    for (int round = 0; round < 40; ++round)
        for (int c = 0; c < 256; ++c) {
            data += static_cast<char>(c);
            data_hex += fmt::format("{:02x}", c);
        }
    const std::string input = SshExecutor::script_input("od -An -v -tx1 | tr -d ' \\n'; echo\n" + awkward_script(), n) + data;
    const std::string in = "/tmp/kc-reader-" + n + ".in";
    std::ofstream(in, std::ios::binary) << input;
    // The ready line comes once the whole script is in, before anything of the script.
    expect_in_every_login_shell(cmd, " < " + in, "___VL_READY_" + n + "___\n" + data_hex + "\n" + awkward_output("/bin/sh"));
    std::remove(in.c_str());
}

// The wrapper itself under each /bin/sh a server may have (dash, bash, BusyBox ash), behind a talking
// start-up: the command's own output, status and final directory come back, nothing else.
TEST(Framing, TheWrapperRunsUnderEveryShAServerMayHave) {
    const std::string n = SshExecutor::new_nonce();
    const std::string script = SshExecutor::wrapper_script("echo hi; echo oops >&2; cd /tmp; (exit 4)", "/no/such", n);
    int shells = 0;
    for (std::string shell : {"dash", "bash", "busybox sh", "mksh"}) {
        const std::string program = shell.substr(0, shell.find(' '));
        if (run_shell("command -v " + program + " >/dev/null").status != 0) continue;
        ++shells;
        SCOPED_TRACE(shell);
        const std::string dir = "/tmp/kc-framing-" + n;
        auto r = run_shell("mkdir -p " + dir + "; { echo greeting; echo greeting >&2; " + shell + " -c " +
                           shell_quote(script) + "; } 2>" + dir + "/err; echo \"[$?]\"");
        const std::string err = run_shell("cat " + dir + "/err; rm -rf " + dir).out;
        const auto status_at = r.out.rfind('[');
        auto f = SshExecutor::unframe(n, r.out.substr(0, status_at), err, 0, "~");
        EXPECT_EQ(r.out.substr(status_at), "[4]\n");
        EXPECT_TRUE(f.started);
        EXPECT_TRUE(f.finished);
        EXPECT_EQ(f.result.stdout_text, "hi\n");
        EXPECT_EQ(f.result.stderr_text, "oops\n");
        EXPECT_EQ(f.result.exit_code, 4);
        EXPECT_EQ(f.result.cwd, "/tmp");
    }
    EXPECT_GE(shells, 2);
}

// The wrapper's folder under each /bin/sh a server may have, from a home that holds a folder named "~" (with
// its own "logs"), with an exported CDPATH whose folder has a "logs" too, and folders named like options of
// cd: each working directory is entered as named, the home is $HOME, and cd prints nothing.
TEST(Framing, TheWrapperEntersTheNamedFolderWhateverTheHomeHolds) {
    char tmpl[] = "/tmp/kc-wrapper-cd-XXXXXX";
    const std::filesystem::path root = mkdtemp(tmpl);
    const std::filesystem::path home = root / "home", other = root / "other";
    for (const auto& d : {home / "~" / "logs", home / "logs", home / "-P", home / "-", home / "line\nfeed",
                          other / "logs", other / "-P"})
        std::filesystem::create_directories(d);
    const std::string h = home.string();
    struct Case {
        std::optional<std::string> cwd; // none: the executor's own default
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, h},          {"~", h},          {"~/", h},           {"", h},
        {"~/logs", h + "/logs"},    {"logs", h + "/logs"}, {"~//logs/", h + "/logs"}, {"-P", h + "/-P"},
        {"-", h + "/-"},            {"~/-P", h + "/-P"}, {(other / "logs").string(), (other / "logs").string()},
        {"~/no-such", h},           {"/no/such", h},   {"line\nfeed", h + "/line\nfeed"},
    };
    int shells = 0;
    for (std::string shell : {"dash", "bash", "busybox sh", "mksh"}) {
        const std::string program = shell.substr(0, shell.find(' '));
        if (run_shell("command -v " + program + " >/dev/null").status != 0) continue;
        ++shells;
        for (const auto& c : cases) {
            SCOPED_TRACE(shell + " in [" + c.cwd.value_or("(none)") + "]");
            const std::string n = SshExecutor::new_nonce();
            const std::string script = SshExecutor::wrapper_script("pwd", c.cwd.value_or("~"), n);
            auto r = run_shell("cd " + shell_quote(h) + " && HOME=" + shell_quote(h) + " CDPATH=" +
                               shell_quote(other.string()) + " " + shell + " -c " + shell_quote(script) +
                               " 2>/dev/null");
            auto f = SshExecutor::unframe(n, r.out, "", r.status, "?");
            EXPECT_TRUE(f.finished);
            EXPECT_EQ(f.result.stdout_text, c.want + "\n");
            EXPECT_EQ(f.result.cwd, c.want);
        }
    }
    EXPECT_GE(shells, 2);
    std::filesystem::remove_all(root);
}

// A job the command leaves writing (megabytes, as fast as it can) while the wrapper ends, under each /bin/sh,
// in a folder with a plain name and in one whose name holds a line feed (bash writes a builtin's output line
// by line): every byte it wrote is output, in order, and the directory is the wrapper's own.
TEST(Framing, AJobStillWritingNeverFallsIntoTheFrame) {
    char tmpl[] = "/tmp/kc-wrapper-job-XXXXXX";
    const std::filesystem::path root = mkdtemp(tmpl);
    std::filesystem::create_directories(root / "plain");
    std::filesystem::create_directories(root / "line\nfeed");
    std::string want;
    for (int k = 0; k < 300000; ++k) want += "bgline\n";
    int shells = 0;
    for (std::string shell : {"dash", "bash", "busybox sh", "mksh"}) {
        const std::string program = shell.substr(0, shell.find(' '));
        if (run_shell("command -v " + program + " >/dev/null").status != 0) continue;
        ++shells;
        for (const std::string dir : {"plain", "line\nfeed"}) {
            int wrong = 0;
            std::string first;
            for (int run = 0; run < 10; ++run) {
                const std::string n = SshExecutor::new_nonce();
                const std::string script = SshExecutor::wrapper_script("(yes bgline | head -n 300000) & sleep 0.01",
                                                                       (root / dir).string(), n);
                auto r = run_shell(shell + " -c " + shell_quote(script) + " 2>/dev/null");
                auto f = SshExecutor::unframe(n, r.out, "", r.status, "?");
                if (f.result.stdout_text != want || f.result.cwd != (root / dir).string()) {
                    if (wrong++ == 0)
                        first = fmt::format("cwd [{}], {} bytes of output", f.result.cwd.substr(0, 200),
                                            f.result.stdout_text.size());
                }
            }
            EXPECT_EQ(wrong, 0) << shell << " in [" << dir << "]: first wrong run: " << first;
        }
    }
    EXPECT_GE(shells, 2);
    std::filesystem::remove_all(root);
}

TEST(Framing, StartUpOutputIsCutAwayAndTheEndGivesTheStatus) {
    const std::string n = "0123abcd";
    const std::string start = SshExecutor::start_line(n), end = SshExecutor::end_marker(n);
    const std::string cwd = SshExecutor::cwd_marker(n);
    struct Case {
        const char* what;
        std::string out, err;
        int ssh_status;
        bool started, finished;
        std::string stdout_text, stderr_text, cwd;
        int exit_code;
    } cases[] = {
        {"greeting on both streams", "Welcome!\n" + start + "data\n" + cwd + "/home/u" + end + "3\n",
         "motd\n" + start + "warn\n", 3, true, true, "data\n", "warn\n", "/home/u", 3},
        {"a forged start line later in the output stays", start + start + "x" + cwd + "/t" + end + "0\n", "", 0, true,
         true, start + "x", "", "/t", 0},
        {"the status comes from the end line", start + cwd + "/" + end + "0\n", "", 1, true, true, "", "", "/", 0},
        {"output after the end line is output, not status or directory",
         start + "a\n" + cwd + "/h" + end + "0\nlate\n", "", 0, true, true, "a\nlate\n", "", "/h", 0},
        {"a directory marker of the command's own is output", start + "___VL_CWD___:/fake\n" + cwd + "/h" + end + "0\n", "",
         0, true, true, "___VL_CWD___:/fake\n", "", "/h", 0},
        {"an exit before the frame's end gives no directory", start + "___VL_CWD___:/fake", "", 0, true, false,
         "___VL_CWD___:/fake", "", "~", 0},
        {"a directory with a line feed and blanks stays whole", start + cwd + "/d \n" + end + "0\n", "", 0, true, true, "",
         "", "/d \n", 0},
        {"dropped after the start", start + "partial", "", 255, true, false, "partial", "", "~", 255},
        {"an end line without a number is output", start + "a" + end + "xyz", "", 0, true, false, "a" + end + "xyz", "",
         "~", 0},
        {"never started", "This account is currently not available.\n", "", 1, false, false,
         "This account is currently not available.\n", "", "~", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = SshExecutor::unframe(n, c.out, c.err, c.ssh_status, "~");
        EXPECT_EQ(f.started, c.started);
        EXPECT_EQ(f.finished, c.finished);
        EXPECT_EQ(f.result.stdout_text, c.stdout_text);
        EXPECT_EQ(f.result.stderr_text, c.stderr_text);
        EXPECT_EQ(f.result.cwd, c.cwd);
        EXPECT_EQ(f.result.exit_code, c.exit_code);
    }
}

TEST(Framing, AScriptThatNeverStartedSaysWhy) {
    kc::SshExecResult r;
    r.exit_code = 255;
    r.stderr_text = "kex_exchange_identification: Connection closed by remote host\r\n";
    EXPECT_EQ(SshExecutor::not_started_error(r), "kex_exchange_identification: Connection closed by remote host");
    r.stderr_text = "";
    EXPECT_EQ(SshExecutor::not_started_error(r),
              "SSH exited with status 255 before the command ran (the connection or login failed)");
    r.exit_code = 1;
    r.stdout_text = "This account is currently not available.\n";
    const std::string prefix = "The server did not run the command: the account's login shell or a command the "
                               "server forces on it ran instead (";
    EXPECT_EQ(SshExecutor::not_started_error(r), prefix + "This account is currently not available.)");
    r.stdout_text = "\x1b[31mrbash: /bin/sh: restricted\x1b[0m\n";
    EXPECT_EQ(SshExecutor::not_started_error(r), prefix + "rbash: /bin/sh: restricted)");
    r.stdout_text = "";
    EXPECT_EQ(SshExecutor::not_started_error(r), prefix + "exit status 1)");
    // A login shell of /bin/true: nothing said, and a status of success all the same.
    r.exit_code = 0;
    EXPECT_EQ(SshExecutor::not_started_error(r), prefix + "exit status 0)");
    // ssh's own note about a new host key is not the reason.
    r.stderr_text = "Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.\r\n";
    r.stdout_text = "This account only shows this notice.\n";
    EXPECT_EQ(SshExecutor::not_started_error(r), prefix + "This account only shows this notice.)");
    // The server's system would not start /bin/sh with a script that long: that is the cause named.
    r.exit_code = 2;
    r.stdout_text = "";
    r.stderr_text = "___VL_START_0123abcd___: 1: exec: /bin/sh: Argument list too long\n";
    const std::string too_long = SshExecutor::not_started_error(r);
    EXPECT_EQ(too_long.rfind("The server refused the command as too long to start a shell with (Argument list too long)", 0), 0u)
        << too_long;
    EXPECT_EQ(too_long.find("login shell"), std::string::npos) << too_long;
}

TEST(Framing, TerminalEscapesAreStripped) {
    using kc::collector::strip_terminal_escapes;
    EXPECT_EQ(strip_terminal_escapes("\x1b[0;1;31m\xe2\x97\x8f\x1b[0m x.service"), "\xe2\x97\x8f x.service");
    EXPECT_EQ(strip_terminal_escapes("a\x1b]0;title\x07" "b\x1b]8;;http://x\x1b\\c"), "abc");
    EXPECT_EQ(strip_terminal_escapes("x\x1b(By\rz\tq\n\x7f"), "xyz\tq\n");
    EXPECT_EQ(strip_terminal_escapes("caf\xc3\xa9 \x1b[K"), "caf\xc3\xa9 ");
    EXPECT_EQ(strip_terminal_escapes("cut\x1b["), "cut");
    // A byte that cannot belong to the sequence ends it unread: a character after it stays whole.
    struct { std::string_view in, out; } whole[] = {
        {"a\x1b(\xc3\xa9" "b", "a\xc3\xa9" "b"},
        {"a\x1b\xc3\xa9" "b", "a\xc3\xa9" "b"},
        {"a\x1b[1;\xe2\x82\xac", "a\xe2\x82\xac"},
        {"a\x1b(\x1b[0mb", "ab"},
        {"a\x1b" "7b\x1b" "8", "ab"},
        {"\x1b]0;caf\xc3\xa9\x07ok", "ok"},
    };
    for (const auto& c : whole) EXPECT_EQ(strip_terminal_escapes(c.in), c.out) << c.in;
}

TEST(Framing, AConnectionLostBeforeTheEndLineIsAnError) {
    const std::string n = "0123abcd";
    const std::string start = SshExecutor::start_line(n), end = SshExecutor::end_marker(n);
    struct Case {
        const char* what;
        std::string out, err;
        int ssh_status;
        std::optional<std::string> error;
    } cases[] = {
        {"dropped midway", start + "PID USER\n1 root\n", start + "Connection to 127.0.0.1 closed by remote host.\r\n", 255,
         "The connection to the server was lost before the command finished: Connection to 127.0.0.1 closed by "
         "remote host."},
        {"ssh killed midway", start + "partial", start, -1,
         "The connection to the server was lost before the command finished"},
        {"the script exited by itself before its end", start + "bye\n", start, 3, std::nullopt},
        {"a whole run ending in 255 of its own", start + SshExecutor::cwd_marker(n) + "/" + end + "255\n", start, 255, std::nullopt},
        {"never started (a failed login has its own error)", "", "Permission denied\n", 255, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SshExecutor::lost_connection_error(SshExecutor::unframe(n, c.out, c.err, c.ssh_status, "~")), c.error);
    }
}

// A login shell whose start-up file reads lines of standard input (`read x` in .bashrc) before our reader
// runs: a few lines are spared for it and the script runs whole; one that takes more leaves the script
// unrun, with a plain reason and no marker of ours.
TEST(Framing, AStartUpFileThatReadsStandardInput) {
    const std::string n = SshExecutor::new_nonce();
    const std::string dir = "/tmp/kc-framing-rc-" + n;
    std::filesystem::create_directories(dir);
    const std::string in = dir + "/in";
    std::ofstream(in) << SshExecutor::script_input("echo ran; cat", n) << "data after\n";
    int shells = 0;
    for (std::string shell : {"dash", "bash", "busybox sh"}) {
        const std::string program = shell.substr(0, shell.find(' '));
        if (run_shell("command -v " + program + " >/dev/null").status != 0) continue;
        ++shells;
        for (int taken : {0, 1, 4, 5, 6, 40}) {
            SCOPED_TRACE(shell + ", lines taken: " + std::to_string(taken));
            std::string startup;
            for (int k = 0; k < taken; ++k) startup += "read x; ";
            auto r = run_shell(shell + " -c " + shell_quote(startup + SshExecutor::script_reader_command(n)) + " < " + in +
                               " 2>" + dir + "/err; echo \"[$?]\"");
            const std::string err = run_shell("cat " + dir + "/err").out;
            // The spare blank lines and the stop line may go to the start-up file.
            if (taken <= 5) {
                EXPECT_EQ(r.out, "___VL_READY_" + n + "___\nran\ndata after\n[0]\n");
                EXPECT_EQ(err, "");
            } else {
                EXPECT_EQ(r.out, "[126]\n");
                auto f = SshExecutor::unframe(n, "", err, 126, "~");
                EXPECT_FALSE(f.started);
                const std::string why = SshExecutor::not_started_error(f.result);
                EXPECT_EQ(why.rfind("The account's start-up files (such as .bashrc) read the standard input", 0), 0u) << why;
                EXPECT_EQ(why.find("___"), std::string::npos) << why;
            }
        }
    }
    std::filesystem::remove_all(dir);
    EXPECT_GE(shells, 2);
}

// A script of many lines is put together as fast as the same bytes on one line: the reader's time grows
// with the script's size, not with its lines times its size. The runs here check the result is exact for
// lines of every shape; the time is a bench row (bench_ssh).
TEST(Framing, TheReaderPutsLongScriptsTogetherExactly) {
    const std::string n = SshExecutor::new_nonce();
    std::string script;
    for (int k = 0; k < 3000; ++k) script += (k % 7 == 0 ? std::string() : "#" + std::to_string(k) + " \\ 'x' $y") + "\n";
    script += "printf '%s' \"$0\" | od -An -c | tr -s ' ' >/dev/null; echo end";
    const std::string in = "/tmp/kc-framing-long-" + n;
    std::ofstream(in) << SshExecutor::script_input(script, n);
    for (std::string shell : {"dash", "busybox sh"}) {
        if (run_shell("command -v " + shell.substr(0, shell.find(' ')) + " >/dev/null").status != 0) continue;
        SCOPED_TRACE(shell);
        std::string cmd = SshExecutor::script_reader_command(n);
        cmd.replace(cmd.find("/bin/sh"), 7, shell);
        // The reassembled script is echoed back instead of run.
        const std::string run = "exec /bin/sh -c \"$__ks$__kb$__ka$__kd\" /bin/sh";
        ASSERT_NE(cmd.find(run), std::string::npos);
        cmd.replace(cmd.find(run), run.size(), "printf %s \"$__ks$__kb$__ka$__kd\"");
        auto r = run_shell("sh -c " + shell_quote(cmd) + " < " + in);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "___VL_READY_" + n + "___\n" + script + "\n");
    }
    std::remove(in.c_str());
}

// A start-up file that hands the login over to another shell (`exec zsh` in .bashrc) leaves that shell
// reading the input as its script: every shell runs the stop line and nothing after it (the script, a
// password written after it), prints no frame word in an error, and the answer names the hand-over.
TEST(Framing, AShellThatAStartUpFileHandsOverToRunsNothingOfTheInput) {
    const std::string n = SshExecutor::new_nonce();
    const std::string dir = "/tmp/kc-framing-foreign-" + n;
    std::filesystem::create_directories(dir);
    const std::string in = dir + "/in";
    const std::string script = "touch " + dir + "/script-ran\n{ echo $((1+2)) \"$(pwd)\"; }\n";
    std::ofstream(in) << SshExecutor::script_input(script, n) << "touch " << dir << "/secret-ran\n";
    int shells = 0;
    for (std::string shell : {"zsh", "bash --norc", "fish", "tcsh", "dash", "mksh", "busybox sh"}) {
        const std::string program = shell.substr(0, shell.find(' '));
        if (run_shell("command -v " + program + " >/dev/null").status != 0) continue;
        ++shells;
        SCOPED_TRACE(shell);
        auto r = run_shell(shell + " < " + in + " 2>" + dir + "/err");
        const std::string err = run_shell("cat " + dir + "/err").out;
        EXPECT_EQ(r.status, 97);
        EXPECT_EQ(r.out, "___VL_FOREIGN_" + n + "___\n");
        EXPECT_EQ(err, "");
        EXPECT_FALSE(std::filesystem::exists(dir + "/script-ran"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/secret-ran"));
        auto f = SshExecutor::unframe(n, r.out, err, r.status, "~");
        EXPECT_FALSE(f.started);
        const std::string why = SshExecutor::not_started_error(f.result);
        EXPECT_EQ(why.rfind("The server did not run the command: the account's start-up files (such as .bashrc) hand "
                            "the login over to another shell",
                            0),
                  0u)
            << why;
        EXPECT_EQ(why.find("___"), std::string::npos) << why;
    }
    // The reader itself takes the same input past the stop line and runs the script.
    auto r = run_shell("sh -c " + shell_quote(SshExecutor::script_reader_command(n)) + " < " + in + " 2>&1");
    EXPECT_EQ(r.out, "___VL_READY_" + n + "___\n3 " + std::filesystem::current_path().string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(dir + "/script-ran"));
    std::filesystem::remove_all(dir);
    EXPECT_GE(shells, 5);
}
