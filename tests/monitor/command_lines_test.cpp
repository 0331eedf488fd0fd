/*
 * Compares the shell text built for the kill, service and journal commands with exact strings, and
 * runs the process listing for real. The two listing tests fork a child, run kPsCommand on this
 * machine under the normal PATH and again under a folder of BusyBox links, pass the output to
 * ProcessCollector::parse_ps_output and pick rows by pid. The child has to stay alive through both
 * passes, so it is killed and reaped only after the loop, and the temporary folder goes last.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kc/collector/process_collector.hpp"
#include "run_process.hpp"

#include "kc/commands/logs.hpp"
#include "kc/commands/processes.hpp"
#include "kc/commands/services.hpp"

using namespace kc::commands;

TEST(CommandLines, Kill) {
    // sudo comes second, so it runs only when the plain kill fails. The signal is printed as it
    // stands after one dash, which is why -5 turns into --5.
    EXPECT_EQ(kill_command_line(4242, 9), "kill -9 4242 || sudo kill -9 4242");
    EXPECT_EQ(kill_command_line(4242, -5), "kill --5 4242 || sudo kill --5 4242");
    // The lowest int is written as a subtraction because 2147483648 does not fit an int literal.
    // The pair checks both ends: the pid prints as unsigned and the signal keeps its sign.
    EXPECT_EQ(kill_command_line(4294967295u, -2147483647 - 1),
              "kill --2147483648 4294967295 || sudo kill --2147483648 4294967295");
    // kill_guard returns the refusal text, or an empty result when the call may go on. Without the
    // override, 0 and 2 are refused while 3 passes.
    EXPECT_EQ(kill_guard(0, false), "Safety Guard: Refusing to kill PID 0 (system init/kernel) without override.");
    EXPECT_EQ(kill_guard(2, false), "Safety Guard: Refusing to kill PID 2 (system init/kernel) without override.");
    EXPECT_FALSE(kill_guard(2, true));
    EXPECT_FALSE(kill_guard(3, false));
    EXPECT_FALSE(kill_guard(4194304, false));
    // The override lifts the guard on low pids but not the range check, so 0 is refused here with
    // another text than above. 4194305 is one past the highest pid allowed.
    for (std::uint32_t pid : {0u, 4194305u, 2147483648u, 4294967295u})
        EXPECT_EQ(kill_guard(pid, true),
                  "Invalid process ID " + std::to_string(pid) + ": a process ID lies between 1 and 4194304.");
}

// The listing run here, once with procps and once with nothing but BusyBox on the PATH: both carry a busy
// process's real CPU share and this process's user, memory and start.
TEST(CommandLines, ProcessListingWithProcpsAndWithBusyBoxOnly) {
    if (std::system("command -v busybox >/dev/null") != 0) GTEST_SKIP() << "busybox is not installed";
    char tmpl[] = "/tmp/kc-bbonly-XXXXXX";
    const std::string bb = mkdtemp(tmpl);
    // One link for each applet, so with this folder as the whole PATH a name such as ps can only
    // resolve to BusyBox. The shell expands the target under the normal PATH, before it is
    // narrowed.
    std::system(("for a in $(busybox --list); do ln -s \"$(command -v busybox)\" " + bb + "/$a; done").c_str());
    // A process that keeps one processor busy.
    const pid_t busy = fork();
    if (busy == 0) {
        // volatile keeps the compiler from dropping the loop, and an unsigned counter may wrap
        // without undefined behaviour.
        volatile unsigned long n = 0;
        for (;;) n = n + 1u;
    }
    ASSERT_GT(busy, 0);
    // Gives the child 1.5 seconds of processor time, so that the first listing has a share to
    // measure.
    usleep(1500 * 1000);
    const passwd* me = getpwuid(getuid());
    ASSERT_TRUE(me);
    for (const std::string& path : {std::string(getenv("PATH")), bb}) {
        SCOPED_TRACE(path);
        const std::string out = kc::test::run_shell("PATH=" + kc::test::shell_quote(path) + " /bin/sh -c " +
                                                    kc::test::shell_quote(kPsCommand)).out;
        const auto items = kc::ProcessCollector::parse_ps_output(out);
        const kc::ProcessItem* hot = nullptr;
        const kc::ProcessItem* self = nullptr;
        for (const auto& p : items) {
            if (p.pid == static_cast<std::uint32_t>(busy)) hot = &p;
            if (p.pid == static_cast<std::uint32_t>(getpid())) self = &p;
        }
        ASSERT_TRUE(hot && self) << out.substr(0, 2000);
        EXPECT_GT(hot->cpu_percent, 1.0f); // BusyBox ps alone would say 0 (or nothing)
        EXPECT_EQ(hot->ppid, static_cast<std::uint32_t>(getpid()));
        EXPECT_EQ(self->user, me->pw_name);
        EXPECT_GT(self->mem_rss_bytes, 0u);
        EXPECT_GE(self->mem_percent, 0.0f); // a share was measured (a few MiB of many GiB round to 0.0)
        EXPECT_EQ(self->started.size(), 8u) << self->started; // started today: HH:MM:SS
        EXPECT_NE(self->command.find("test_monitor"), std::string::npos) << self->command;
    }
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    std::filesystem::remove_all(bb);
}

// A process of an account whose name holds a blank (as directory accounts have): its row keeps the name
// whole and every other column exact, with procps and with nothing but BusyBox. The name exists only in a
// private mount namespace, where a copy of /etc/passwd that holds it lies over the real one.
TEST(CommandLines, ProcessOfAUserNameWithABlank) {
    if (geteuid() != 0 || std::system("command -v unshare >/dev/null && command -v busybox >/dev/null") != 0)
        GTEST_SKIP() << "needs root, unshare and busybox";
    // Starting from the pid spreads runs that overlap: pid 12345 begins at 61345. The loop then
    // steps past uids that already have an account.
    uid_t uid = 61000 + static_cast<uid_t>(getpid() % 1000);
    while (getpwuid(uid)) ++uid;
    char tmpl[] = "/tmp/kc-blankuser-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string bb = dir + "/bb";
    std::filesystem::create_directory(bb);
    std::system(("for a in $(busybox --list); do ln -s \"$(command -v busybox)\" " + bb + "/$a; done").c_str());
    std::filesystem::copy_file("/etc/passwd", dir + "/passwd");
    std::ofstream(dir + "/passwd", std::ios::app) << "natsec doe:x:" << uid << ":" << uid
                                                  << "::/nonexistent:/usr/sbin/nologin\n";
    const pid_t sleeper = fork();
    if (sleeper == 0) {
        // The group has to change first, since a process that has given up root may no longer set
        // it. _exit ends a failed child without running the test program's exit handlers.
        if (setgid(uid) == 0 && setuid(uid) == 0) execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(sleeper, 0);
    // Until the child is sleep under its own uid (a loaded machine is slow).
    for (int i = 0; i < 3000; ++i) {
        std::ifstream cmdline("/proc/" + std::to_string(sleeper) + "/cmdline");
        std::string c((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // The kernel ends each argument with a NUL, so the text is 6 + 4 = 10 bytes and needs an
        // explicit length. The literal is split because \0300 would be read as the octal escape
        // \030 and a 0. The wait gives up after 3000 rounds of 10 ms, about 30 seconds.
        if (c == std::string("sleep\0" "300\0", 10)) break;
        usleep(10000);
    }
    for (const std::string& path : {std::string(getenv("PATH")), bb}) {
        SCOPED_TRACE(path);
        // mount runs before PATH is narrowed. Only the mount namespace is private, so the listing
        // still sees the sleeper under the same pid, and the bind mount goes away with the shell.
        const std::string inside = "mount --bind " + kc::test::shell_quote(dir + "/passwd") +
                                   " /etc/passwd && PATH=" + kc::test::shell_quote(path) + " exec /bin/sh -c " +
                                   kc::test::shell_quote(kPsCommand);
        const std::string out = kc::test::run_shell("unshare --mount /bin/sh -c " + kc::test::shell_quote(inside)).out;
        const auto items = kc::ProcessCollector::parse_ps_output(out);
        const kc::ProcessItem* row = nullptr;
        for (const auto& p : items)
            if (p.pid == static_cast<std::uint32_t>(sleeper)) row = &p;
        ASSERT_TRUE(row) << out.substr(0, 2000);
        EXPECT_EQ(row->user, "natsec doe");
        // A name split at its blank would shift the columns after it, so the parent pid, state and
        // start time show that the row was cut correctly.
        EXPECT_EQ(row->ppid, static_cast<std::uint32_t>(getpid()));
        EXPECT_EQ(row->state, "S");
        EXPECT_EQ(row->started.size(), 8u) << row->started;
        EXPECT_EQ(row->command, "sleep 300");
    }
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    std::filesystem::remove_all(dir);
}

TEST(CommandLines, Service) {
    EXPECT_EQ(std::string(kListUnitsCommand), "systemctl list-units --type=service --all --no-pager --no-legend");
    for (const char* a : {"start", "stop", "restart", "reload", "enable", "disable", "status"}) EXPECT_TRUE(is_service_action(a));
    // The match is exact: a capital, a trailing blank or a trailing semicolon is enough to refuse
    // the action.
    for (const char* a : {"Start", "explode", "", "start ", "status;", "kill"}) EXPECT_FALSE(is_service_action(a)) << a;
    // Here sudo is tried first, the reverse of kill. The -- ends the options, so a name that
    // begins with a dash is still read as a unit.
    EXPECT_EQ(service_command_line("restart", "nginx.service"),
              "sudo systemctl restart -- 'nginx.service' || systemctl restart -- 'nginx.service'");
    // A single quote inside the name closes the quoted text, adds an escaped quote and opens it
    // again, so it's becomes 'it'\''s'. The other characters stay literal within the quotes.
    EXPECT_EQ(service_command_line("stop", "it's; $(x) `y` -z"),
              R"(sudo systemctl stop -- 'it'\''s; $(x) `y` -z' || systemctl stop -- 'it'\''s; $(x) `y` -z')");
    EXPECT_EQ(service_command_line("status", ""), "sudo systemctl status -- '' || systemctl status -- ''");
}

TEST(CommandLines, UnitJournal) {
    for (const char* unit : {"nginx.service", "a.socket", "b.timer", "-.mount", "multi-user.target", "x.path",
                             "session-1.scope", "it's \"odd\".service"})
        EXPECT_TRUE(is_unit_name(unit)) << unit;
    // A name needs one of the known endings in lower case with something before it, so .service
    // alone is refused while -.mount passes.
    for (const char* source : {"journald", "syslog", ".service", "nginx.service ", "nginx.Service", "nginx.services",
                               "nginx", "nginx.device", ""})
        EXPECT_FALSE(is_unit_name(source)) << source;
    EXPECT_EQ(unit_journal_command_line("nginx.service", 100), "journalctl -u 'nginx.service' -n 100 --no-pager 2>/dev/null");
    // The line count is held between 10 and 500: 0 becomes 10 here and 100000 becomes 500 below.
    EXPECT_EQ(unit_journal_command_line("-x'; $(id).service", 0),
              R"(journalctl -u '-x'\''; $(id).service' -n 10 --no-pager 2>/dev/null)");
    EXPECT_EQ(unit_journal_command_line("a.timer", 100000), "journalctl -u 'a.timer' -n 500 --no-pager 2>/dev/null");
}
