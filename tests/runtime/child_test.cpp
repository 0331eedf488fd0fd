/*
 * Starts real shell commands through Child and checks what comes back: output, exit status,
 * environment, signals and the state of the process table. Coroutines such as collect and wait run
 * on a small worker pool, and run_on brings their results back to the test thread. Process states
 * are read from /proc, so the tests need Linux. Several of them depend on timing, with polling
 * loops that give up after a fixed number of rounds.
 */
#include <gtest/gtest.h>
#include "kc/protocol/utf8.hpp"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "async_run.hpp"
#include "kc/runtime/child.hpp"

namespace asio = boost::asio;
using kc::runtime::Child;
using kc::runtime::Collected;
using kc::runtime::SpawnOptions;
using kc::runtime::Stdio;
using kc::test::run_on;

namespace {

// Created on first use and shared by the tests that need no pool of their own. As a function
// static it lasts until the process exits.
kc::runtime::WorkerPool& pool() {
    static kc::runtime::WorkerPool p(2);
    return p;
}

std::shared_ptr<Child> spawn_ok(SpawnOptions opts) {
    auto c = Child::spawn(pool().executor(), opts);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    return c ? *c : nullptr;
}

// The script is one argument to sh -c, so quotes and redirections in it are handled by the child's
// shell.
SpawnOptions sh(std::string script) {
    SpawnOptions o;
    o.argv = {"sh", "-c", std::move(script)};
    return o;
}

// The default limit is the largest size_t, which in practice means no limit.
Collected collect_ok(std::shared_ptr<Child> c, std::size_t limit = SIZE_MAX) {
    auto r = run_on(pool(), kc::runtime::collect(std::move(c), limit));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : Collected{};
}

// A process that is gone: no /proc entry, so no zombie either.
bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The second field of the stat line is the program name in parentheses, which may itself hold
// spaces or ")". Searching for the last ")" skips it safely, and the state letter stands two
// characters further on. A process that has gone leaves the line empty and gives '?'.
char proc_state(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    auto p = line.rfind(')');
    return p == std::string::npos || p + 2 >= line.size() ? '?' : line[p + 2];
}

} // namespace

TEST(Child, CollectsBothStreamsAndTheExitStatus) {
    auto c = collect_ok(spawn_ok(sh("printf out; printf err >&2; exit 3")));
    EXPECT_EQ(c.out, "out");
    EXPECT_EQ(c.err, "err");
    EXPECT_FALSE(c.status.signaled);
    EXPECT_EQ(c.status.exit_code(), 3);
    EXPECT_FALSE(c.over_limit);
}

TEST(Child, ReadsBothStreamsAtOnce) {
    // A child that first fills stderr far past a pipe's buffer would hang if only stdout were read first.
    auto c = collect_ok(spawn_ok(sh("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero")));
    EXPECT_EQ(c.err.size(), 3000000u);
    EXPECT_EQ(c.out.size(), 2000000u);
    EXPECT_EQ(c.status.exit_code(), 0);
}

TEST(Child, OutputPastTheLimitKillsTheChild) {
    // With exec, yes replaces the shell under the same pid, so the kill hits the program that
    // writes and no grandchild is left running.
    auto child = spawn_ok(sh("exec yes"));
    auto c = collect_ok(child, 1 << 20);
    EXPECT_TRUE(c.over_limit);
    // The output is cut at exactly 1 MiB, although the pipe may have delivered more by then.
    EXPECT_EQ(c.out.size(), 1u << 20);
    EXPECT_TRUE(c.status.signaled);
    // A child ended by a signal has no exit code of its own, and -1 stands for that.
    EXPECT_EQ(c.status.exit_code(), -1);
    EXPECT_TRUE(gone(child->pid()));
}

TEST(Child, MissingProgramFailsToSpawn) {
    SpawnOptions o;
    o.argv = {"kc-no-such-program-here"};
    auto c = Child::spawn(pool().executor(), o);
    ASSERT_FALSE(c.has_value());
    // The failed exec is reported by spawn itself with its errno, not later as the exit status of
    // a child.
    EXPECT_EQ(c.error().value(), ENOENT);
}

TEST(Child, EnvironmentWorkingDirectoryAndNullStreams) {
    setenv("KC_CHILD_TEST_KEEP", "kept", 1);
    setenv("KC_CHILD_TEST_OVER", "old", 1);
    // The dollar sign, spaces and quotes would be changed if the value passed through a shell on
    // its way into the environment.
    std::string secret = "s3cret $HOME 'x'";
    // The final count of 1 shows that the overriding variable replaced the inherited one and was
    // not added beside it. The cat returns at once because its input is the null device; on an
    // open input it would wait.
    auto o = sh("printf '%s|%s|%s|' \"$KC_CHILD_TEST_KEEP\" \"$KC_CHILD_TEST_OVER\" \"$KC_CHILD_TEST_NEW\"; pwd; "
                "cat; env | grep -c '^KC_CHILD_TEST_OVER='");
    o.env = {{"KC_CHILD_TEST_OVER", "new"}, {"KC_CHILD_TEST_NEW", secret}};
    o.cwd = "/usr";
    o.in = Stdio::Null;
    auto c = collect_ok(spawn_ok(o));
    EXPECT_EQ(c.out, "kept|new|" + secret + "|/usr\n1\n");
}

TEST(Child, SignalsResetAndOwnSession) {
    // The test process ignores SIGPIPE (as the application does); the child must not inherit that.
    signal(SIGPIPE, SIG_IGN);
    // grep reads its own status here, which works because ignored and blocked signals are
    // inherited across exec. Field 6 of the shell's stat line is its session id, printed next to
    // its pid.
    auto c = collect_ok(spawn_ok(sh("grep -E '^(SigIgn|SigBlk):' /proc/self/status; "
                                        "echo \"$(awk '{print $6}' /proc/$$/stat) $$\"")));
    auto ign = c.out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << c.out;
    // Skips the eight characters of the label and its tab, then reads sixteen hexadecimal digits.
    auto ignored = std::stoull(c.out.substr(ign + 8, 16), nullptr, 16);
    // Signal n is bit n-1 of the mask, so SIGPIPE, number 13, is bit 12.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << c.out;
    EXPECT_NE(c.out.find("SigBlk:\t0000000000000000"), std::string::npos) << c.out;
    // The search starts before the final newline, so it finds the one that ends the line above.
    // `last` keeps its own newline, which is why one is added to the session id before comparing.
    auto last = c.out.substr(c.out.rfind('\n', c.out.size() - 2) + 1);
    auto sp = last.find(' ');
    EXPECT_EQ(last.substr(0, sp) + "\n", last.substr(sp + 1)) << "session id and pid of the child differ";
}

TEST(Child, DiesWithTheApplication) {
    // A process that spawns a child and is then killed with SIGKILL: nothing of it may run on.
    int fds[2];
    // The pipe carries the grandchild's pid from the forked process back to the test.
    ASSERT_EQ(pipe(fds), 0);
    pid_t app = fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        kc::runtime::WorkerPool own(1);
        auto c = Child::spawn(own.executor(), sh("exec sleep 300"));
        pid_t pid = c ? (*c)->pid() : -1;
        (void)!write(fds[1], &pid, sizeof pid);
        // Keeps the forked process alive, and with it the child, until the test kills it. _exit
        // skips the test framework's own shutdown in this copy of the process.
        pause();
        _exit(0);
    }
    // With this end closed, the read below sees end of file if the forked process dies early, and
    // does not block forever.
    close(fds[1]);
    pid_t child = -1;
    ASSERT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(fds[0]);
    ASSERT_GT(child, 0);
    ASSERT_FALSE(gone(child));
    // SIGKILL cannot be caught, so no destructor or handler in the application gets a chance to
    // stop the child.
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
    // Waits up to two seconds. A zombie counts as ended, because an orphan is reaped by whichever
    // process adopts it, and the test has no say in when.
    for (int k = 0; k < 100 && !gone(child) && proc_state(child) != 'Z'; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone(child) || proc_state(child) == 'Z') << "the child outlived the process that started it";
}

TEST(Child, StdinWriteAndClose) {
    auto child = spawn_ok(sh("cat; echo done"));
    std::string data(300000, 'x'); // more than a pipe holds: the writer and the readers must interleave
    // The child and the text are parameters so that they live in the coroutine's frame. The inner
    // writer refers to them by reference, which is sound because it is awaited before the frame
    // ends.
    auto r = run_on(pool(), [](std::shared_ptr<Child> c, std::string d) -> asio::awaitable<Collected> {
        using namespace asio::experimental::awaitable_operators;
        auto writer = [&]() -> asio::awaitable<void> {
            auto w = co_await c->write_all(d);
            EXPECT_TRUE(w.has_value());
            // cat ends only at end of file. Without this call the child would run on and collect
            // would not finish.
            c->close_stdin();
        };
        // Runs both at once and continues when both are done. One after the other, the writer
        // would fill the pipe while cat is stuck on output that nobody reads.
        auto col = co_await (writer() && kc::runtime::collect(c));
        co_return col ? *col : Collected{};
    }(child, data));
    EXPECT_EQ(r.out, data + "done\n");
}

TEST(Child, KillAndTheReapedPidIsNeverSignalled) {
    auto child = spawn_ok(sh("exec sleep 30"));
    EXPECT_TRUE(child->kill(SIGTERM));
    auto st = run_on(pool(), child->wait());
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(st->signaled);
    EXPECT_EQ(st->code, SIGTERM);
    EXPECT_EQ(st->exit_code(), -1);
    EXPECT_TRUE(gone(child->pid()));
    // Once reaped, the pid can be given to an unrelated process, so a signal sent to it could hit
    // a stranger.
    EXPECT_FALSE(child->kill(SIGKILL)); // reaped: nothing is sent
    // The kernel hands out an exit status once, so a second wait has to return the remembered one.
    auto again = run_on(pool(), child->wait());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->code, SIGTERM);
}

TEST(Child, WaitingBlocksNoWorkerAndSeveralTasksMayWait) {
    // A single thread makes the test strict: one blocking wait would hold up the timer and the
    // other wait.
    kc::runtime::WorkerPool one(1);
    auto c = Child::spawn(one.executor(), sh("sleep 0.4; exit 7"));
    ASSERT_TRUE(c.has_value());
    auto child = *c;
    auto t0 = std::chrono::steady_clock::now();
    auto timer_done = asio::co_spawn(
        one.context(),
        []() -> asio::awaitable<std::chrono::steady_clock::time_point> {
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await t.async_wait(asio::use_awaitable);
            co_return std::chrono::steady_clock::now();
        }(),
        asio::use_future);
    auto w1 = asio::co_spawn(one.context(), child->wait(), asio::use_future);
    auto w2 = asio::co_spawn(one.context(), child->wait(), asio::use_future);
    // The single worker thread is free while both waits are pending: the timer fires long before the exit.
    auto fired = timer_done.get();
    // The timer is due at 50 ms and the child exits after about 400 ms, so 300 ms separates a free
    // worker from a blocked one.
    EXPECT_LT(fired - t0, std::chrono::milliseconds(300));
    auto s1 = w1.get(), s2 = w2.get();
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1->exit_code(), 7);
    EXPECT_EQ(s2->exit_code(), 7);
}

TEST(Child, NoZombiesWhenLeftAloneOrDropped) {
    // The dropped child leaves a mark when it ends by itself: had dropping the handle killed it, none appears.
    const auto mark = std::filesystem::temp_directory_path() / ("kc-child-dropped-" + std::to_string(::getpid()));
    std::filesystem::remove(mark);
    pid_t bg, dropped;
    {
        auto child = spawn_ok(sh("sleep 0.2"));
        bg = child->pid();
        // One handle asks for background reaping, while the next is simply dropped. Both children
        // are still running when their handles go away.
        child->reap_in_background();
    }
    {
        auto child = spawn_ok(sh("sleep 0.4; echo ended > '" + mark.string() + "'"));
        dropped = child->pid();
    }
    // Gives up after 500 rounds of 20 ms, about ten seconds. A zombie keeps its /proc entry, so
    // this waits for reaping and not just for the exit.
    for (int k = 0; k < 500 && !(gone(bg) && gone(dropped)); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone(bg)) << "state " << proc_state(bg);
    EXPECT_TRUE(gone(dropped)) << "state " << proc_state(dropped);
    std::ifstream f(mark);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "ended") << "dropping the handle killed the child";
    std::filesystem::remove(mark);
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
    // Some literals are split in two because a hex escape takes in as many hex digits as follow:
    // "\xFFb" would be read as one escape. The NUL case gives its length of 6 so that the text
    // does not stop at the zero byte.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                              // cut at the end
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                  // truncated sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // past U+10FFFF
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(kc::utf8::lossy(c.in), c.out) << c.in;
}
