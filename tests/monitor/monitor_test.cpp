// The monitoring commands through kc-call, against the private test sshd on 127.0.0.1. The remote side is
// this machine: `ps`, `kill`, `tail` and `dmesg` are the real ones; systemctl and journalctl (no systemd
// here) are test doubles placed first on the test user's PATH.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kc/protocol/json.hpp"
#include "run_process.hpp"

namespace fs = std::filesystem;
using kc::test::run_shell;
using kc::test::shell_quote;

namespace {

// The values stay text because they are pasted into JSON and shell commands. bin is where the
// doubles are installed and home is where they leave their records.
struct SshEnv {
    std::string host, port, user, key, bin, home, sshd_pid;
};

// The port alone decides whether there is a test server. Any other variable that is unset becomes
// an empty string, which is why SetUpTestSuite checks bin for itself.
std::optional<SshEnv> ssh_env() {
    const char* port = std::getenv("KC_TEST_SSH_PORT");
    if (!port) return std::nullopt;
    auto get = [](const char* n) { return kc::test::env_or(n, ""); };
    return SshEnv{get("KC_TEST_SSH_HOST"), port, get("KC_TEST_SSH_USER"), get("KC_TEST_SSH_KEY"),
                  get("KC_TEST_SSH_BIN"), get("KC_TEST_SSH_HOME"), get("KC_TEST_SSH_PID")};
}

// Tags keep names apart between tests that run at once, and let a test find its own records among
// those left by others.
std::string random_tag() {
    std::random_device rd;
    std::ostringstream s;
    s << std::hex << rd() << rd();
    return s.str();
}

// A file that cannot be opened gives an empty string and no error; process_ended relies on this
// for a process that has gone.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written to a temp name and renamed: tests of this suite may run at once and all write the same files.
void install(const fs::path& path, const std::string& content, fs::perms mode) {
    // The temporary file lies beside its target, so the rename stays on one file system and
    // replaces the target in a single step.
    const fs::path tmp = path.string() + ".tmp-" + random_tag();
    {
        // The inner block closes the stream before the rename. Without it a script could become
        // visible while part of its text was still in the buffer.
        std::ofstream out(tmp, std::ios::binary);
        out << content;
    }
    // The mode is set before the rename, so a script is executable from the moment it appears
    // under its final name.
    fs::permissions(tmp, mode);
    fs::rename(tmp, path);
}

// systemctl double: prints the unit listing fixture, records every other call (arguments NUL-separated, one
// file a call, in the test user's home) and fails for a unit whose name contains "fail".
const char* kFakeSystemctl = R"sh(#!/bin/sh
if [ "$1" = list-units ]; then cat "$(dirname "$0")/list-units.fixture"; exit 0; fi
d="$HOME/.kc-fake-calls"; mkdir -p "$d"
f="$(mktemp "$d/call.XXXXXX")"
printf '%s\0' systemctl "$@" > "$f"
case "$3" in *fail*) echo "Failed to $1 $3: Unit $3 not found." >&2; exit 5 ;; esac
exit 0
)sh";

// journalctl double: the JSON fixture for "-o json", otherwise plain lines that show its arguments.
const char* kFakeJournalctl = R"sh(#!/bin/sh
for a in "$@"; do
  if [ "$a" = json ]; then cat "$(dirname "$0")/journal.fixture"; exit 0; fi
done
echo "-- fake journal: $* --"
echo "Dec 17 04:00:06 web-01 systemd[1]: Failed to start Network Time Synchronization."
)sh";

// sudo double: records the call like the systemctl double (in a folder of its own), then hands it to a real sudo if the server has one.
const char* kRecordingSudo = R"sh(#!/bin/sh
d="$HOME/.kc-fake-sudo-calls"; mkdir -p "$d"
printf '%s\0' sudo "$@" > "$(mktemp "$d/call.XXXXXX")"
self=$(dirname "$0"); IFS=:
for p in $PATH; do [ "$p" != "$self" ] && [ -x "$p/sudo" ] && exec "$p/sudo" "$@"; done
echo "sudo: not found" >&2; exit 127
)sh";

// Runs each test against a data folder of its own with the test server saved as srv-1. Tests go
// through value() when they expect success and error() when they expect a failure; both use
// call(), which starts a kc-call process, so the saved server reaches later calls through the data
// folder.
class Monitor : public ::testing::Test {
protected:
    // Runs once before the tests of the suite. It returns quietly without a test server, because
    // skipping is left to SetUp.
    static void SetUpTestSuite() {
        auto env = ssh_env();
        if (!env || env->bin.empty()) return;
        const fs::path bin = env->bin;
        install(bin / "systemctl", kFakeSystemctl, fs::perms(0755));
        install(bin / "journalctl", kFakeJournalctl, fs::perms(0755));
        install(bin / "sudo", kRecordingSudo, fs::perms(0755));
        install(bin / "list-units.fixture", read_file(fs::path(KC_COLLECTOR_FIXTURES) / "list-units.txt"),
                fs::perms(0644));
        install(bin / "journal.fixture", read_file(fs::path(KC_MONITOR_FIXTURES) / "journal.jsonl"), fs::perms(0644));
    }

    void SetUp() override {
        auto env = ssh_env();
        // The skip leaves SetUp before data_dir_ is set, and TearDown, which still runs, checks
        // for that empty path.
        if (!env) GTEST_SKIP() << "no test sshd (run through scripts/run-tests)";
        env_ = *env;
        data_dir_ = fs::temp_directory_path() / ("kc-monitor-" + random_tag());
        fs::create_directories(data_dir_);
        // The port goes in without quotes because it is a JSON number, while the other settings
        // pass through quote().
        const std::string server =
            R"({"server":{"id":"srv-1","name":"test box","host":)" + quote(env_.host) + R"(,"port":)" + env_.port +
            R"(,"username":)" + quote(env_.user) + R"(,"auth_type":"private_key","key_path":)" + quote(env_.key) +
            R"(,"group_name":null,"color_tag":null,"pinned":false,"os_type":null,)"
            R"("created_at":"2026-01-01T00:00:00Z","last_accessed_at":null}})";
        auto saved = call("save_server", server);
        ASSERT_TRUE(saved.is_object() && saved.find("ok")->b) << last_output_;
    }

    void TearDown() override {
        // With an error code remove_all reports a failure without throwing, so cleaning up cannot
        // fail a test.
        std::error_code ec;
        if (!data_dir_.empty()) fs::remove_all(data_dir_, ec);
    }

    static std::string quote(const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (static_cast<unsigned char>(c) < 0x20) {
                // The escape takes six characters and the closing NUL, so eight bytes are enough.
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
                continue;
            }
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }

    // The answer envelope of one command, run by kc-call as its own process.
    kc::json::Value call(const std::string& name, const std::string& args) {
        // Each part is quoted for the local shell, so JSON holding quotes or $( ) reaches kc-call
        // as one argument.
        const std::string cmd = shell_quote(kc::test::env_or("KC_CALL", "kc-call")) + " --data-dir " +
                                shell_quote(data_dir_.string()) + " " + shell_quote(name) + " " + shell_quote(args);
        auto r = run_shell(cmd);
        // Kept so that a failed check in a test can print the raw answer.
        last_output_ = r.out;
        auto v = kc::json::parse(r.out);
        // gtest allows ASSERT only in functions that return void, so the helpers record a failure
        // with EXPECT and hand back an empty value.
        EXPECT_TRUE(v) << name << " answered: " << r.out;
        return v ? *v : kc::json::Value{};
    }

    // The value of a successful answer (a failed one fails the test).
    kc::json::Value value(const std::string& name, const std::string& args) {
        auto env = call(name, args);
        const auto* ok = env.find("ok");
        // An answer without an ok member fails here too, and the null check keeps it from being
        // dereferenced.
        EXPECT_TRUE(ok && ok->b) << name << " " << args << " answered: " << last_output_;
        const auto* v = env.find("value");
        return v ? *v : kc::json::Value{};
    }

    // The error text of a failed answer.
    std::string error(const std::string& name, const std::string& args) {
        auto env = call(name, args);
        const auto* ok = env.find("ok");
        EXPECT_TRUE(ok && !ok->b) << name << " " << args << " answered: " << last_output_;
        const auto* e = env.find("error");
        return e ? e->s : "";
    }

    // A process of the test user, started over ssh itself; its pid on this machine.
    std::uint32_t start_remote_sleep() {
        // The connection is a separate one, with sharing switched off. All three streams of the
        // sleep are redirected because sshd would otherwise keep the session open until the sleep
        // ended, and $! then prints its pid.
        auto r = run_shell("ssh -i " + shell_quote(env_.key) + " -p " + env_.port +
                           " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                           " -o LogLevel=ERROR -o ControlMaster=no -o ControlPath=none -- " +
                           shell_quote(env_.user + "@" + env_.host) +
                           " 'sleep 300 </dev/null >/dev/null 2>&1 & echo $!'");
        // Text that is not a number gives 0, which the caller rejects by asking for a pid above 2.
        return static_cast<std::uint32_t>(std::strtoul(r.out.c_str(), nullptr, 10));
    }

    SshEnv env_;
    fs::path data_dir_;
    std::string last_output_;
};

// A process is over once it has gone or is a zombie nobody reaped yet.
bool process_ended(std::uint32_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The line looks like "4242 (sleep) S 1 ...". The name in brackets may itself hold blanks or
    // brackets, so the search is for the last ')', and the state letter stands two characters
    // after it.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool wait_ended(std::uint32_t pid) {
    // A signalled process needs a moment to end, so this polls up to 100 times at 50 ms, about 5
    // seconds in all.
    for (int k = 0; k < 100; ++k) {
        if (process_ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The pointer leads into the list passed in, so the caller has to keep that list alive. The lookup
// expects each row to have a pid.
const kc::json::Value* by_pid(const kc::json::Value& list, std::uint64_t pid) {
    for (const auto& p : list.items)
        if (p.find("pid")->u == pid) return &p;
    return nullptr;
}

std::vector<std::string> messages(const kc::json::Value& list) {
    std::vector<std::string> out;
    for (const auto& i : list.items) out.push_back(i.find("message")->s);
    return out;
}

// Argument lists recorded by the systemctl double whose arguments contain `marker`.
std::vector<std::vector<std::string>> recorded_calls(const std::string& home, const std::string& marker,
                                                    const char* folder = ".kc-fake-calls") {
    std::vector<std::vector<std::string>> calls;
    std::error_code ec;
    // With an error code, a folder that does not exist yields no entries instead of an exception,
    // so no recorded calls and no folder both give an empty result.
    for (const auto& e : fs::directory_iterator(fs::path(home) / folder, ec)) {
        const std::string raw = read_file(e.path());
        // The marker may match anywhere in the record, even inside a longer argument. Callers that
        // need a whole argument compare the split list afterwards.
        if (raw.find(marker) == std::string::npos) continue;
        std::vector<std::string> args;
        std::size_t start = 0;
        // Each argument ends with a NUL, so "sudo\0kill\0" gives two entries and nothing is left
        // over. An empty argument is kept as an empty string.
        for (std::size_t nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1)
            args.push_back(raw.substr(start, nul - start));
        calls.push_back(args);
    }
    return calls;
}

} // namespace

TEST_F(Monitor, ProcessesListsTheServerAndThisTest) {
    const auto list = value("get_processes", R"({"serverId":"srv-1"})");
    ASSERT_EQ(list.type, kc::json::Value::Type::Array);
    ASSERT_GT(list.items.size(), 3u);

    // The server side is this machine, so pids known here can be looked up directly in the remote
    // listing.
    const auto* sshd = by_pid(list, std::stoul(env_.sshd_pid));
    ASSERT_NE(sshd, nullptr) << "the test sshd (pid " << env_.sshd_pid << ") is not listed";
    EXPECT_NE(sshd->find("command")->s.find("sshd"), std::string::npos) << sshd->find("command")->s;

    const auto* self = by_pid(list, static_cast<std::uint64_t>(getpid()));
    ASSERT_NE(self, nullptr) << "this test (pid " << getpid() << ") is not listed";
    EXPECT_EQ(self->find("ppid")->u, static_cast<std::uint64_t>(getppid()));
    EXPECT_NE(self->find("command")->s.find("test_monitor"), std::string::npos) << self->find("command")->s;
    EXPECT_GT(self->find("mem_rss_bytes")->u, 0u);
    // ps gives memory in KiB, so the byte count has to be a multiple of 1024.
    EXPECT_EQ(self->find("mem_rss_bytes")->u % 1024, 0u);
}

TEST_F(Monitor, KillEndsAProcessOfTheLoginUser) {
    const std::uint32_t pid = start_remote_sleep();
    // This rules out 0 from a failed start as well as the low pids that the guard would refuse
    // without force.
    ASSERT_GT(pid, 2u);
    ASSERT_FALSE(process_ended(pid));
    const auto answer = value("kill_process", R"({"serverId":"srv-1","pid":)" + std::to_string(pid) +
                                                  R"(,"signal":15,"force":false})");
    EXPECT_EQ(answer.s, "Process " + std::to_string(pid) + " signal 15 sent successfully.");
    // The answer only says that the signal was sent, so the end of the process is awaited
    // separately.
    EXPECT_TRUE(wait_ended(pid));
}

TEST_F(Monitor, KillFailuresCarryTheRemoteErrorOutput) {
    // A process of another user: the login user may not signal it (and there is no sudo to fall back on).
    if (!std::getenv("KC_TEST_SSH_CREATED_USER")) GTEST_SKIP() << "the login user is this test's own user";
    pid_t pid = 0;
    // posix_spawnp takes pointers to writable characters, which string literals are not.
    char arg0[] = "sleep", arg1[] = "60";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    const std::string text = error("kill_process", R"({"serverId":"srv-1","pid":)" + std::to_string(pid) +
                                                       R"(,"signal":9,"force":false})");
    const std::string prefix = "Failed to kill process " + std::to_string(pid) + ": ";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_NE(text.find("not permitted"), std::string::npos) << text;
    // Shows that the refused signal had no effect. The test then ends the process with its own
    // rights and reaps it.
    EXPECT_FALSE(process_ended(static_cast<std::uint32_t>(pid)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST_F(Monitor, KillRefusesPidsOutsideTheKernelRangeBeforeAnythingRuns) {
    // Past pid_max procps `kill` wraps the number: 4294967295 became kill(-1), every process of the user.
    for (std::uint64_t pid : {0ull, 4194305ull, 2147483648ull, 4294967295ull}) {
        const std::string p = std::to_string(pid);
        EXPECT_EQ(error("kill_process", R"({"serverId":"srv-1","pid":)" + p + R"(,"signal":9,"force":true})"),
                  "Invalid process ID " + p + ": a process ID lies between 1 and 4194304.");
        // The marker "0" also matches records such as the one for 4194304, so the count looks for
        // the pid as a whole argument.
        for (const auto& call : recorded_calls(env_.home, p, ".kc-fake-sudo-calls"))
            EXPECT_EQ(std::count(call.begin(), call.end(), p), 0) << "sudo ran for pid " << p;
    }
    // The request sets force, yet -1 still has to be refused. Only the presence of an error is
    // checked, not its text.
    EXPECT_NE(error("kill_process", R"({"serverId":"srv-1","pid":-1,"signal":9,"force":true})"), "");
    // The largest pid in range runs: no such process, so the call goes on to the recording sudo.
    const std::string text = error("kill_process", R"({"serverId":"srv-1","pid":4194304,"signal":9,"force":false})");
    // rfind with position 0 tests whether the text begins with the prefix.
    EXPECT_EQ(text.rfind("Failed to kill process 4194304: ", 0), 0u) << text;
    const auto calls = recorded_calls(env_.home, "4194304", ".kc-fake-sudo-calls");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"sudo", "kill", "-9", "4194304"}));
}

TEST_F(Monitor, KillGuardAnswersWithoutTheServer) {
    // The server id does not exist, so getting the guard's text instead of "Server not found"
    // proves that the guard comes before the lookup.
    for (int pid : {0, 1, 2})
        EXPECT_EQ(error("kill_process", R"({"serverId":"no-such-server","pid":)" + std::to_string(pid) +
                                            R"(,"signal":9,"force":false})"),
                  "Safety Guard: Refusing to kill PID " + std::to_string(pid) +
                      " (system init/kernel) without override.");
    // With force, or for pid 3, the guard lets the call through to the server lookup.
    EXPECT_EQ(error("kill_process", R"({"serverId":"no-such-server","pid":2,"signal":9,"force":true})"),
              "Server not found");
    EXPECT_EQ(error("kill_process", R"({"serverId":"no-such-server","pid":3,"signal":9,"force":false})"),
              "Server not found");
    // Server ids are matched with their case: srv-1 is saved, SRV-1 is not.
    EXPECT_EQ(error("get_processes", R"({"serverId":"SRV-1"})"), "Server not found");
}

TEST_F(Monitor, SyslogFileThroughTheRealTail) {
    // The source reads the fixed path /var/log/syslog. As root (as the tests run here) a fixture file is put
    // there when the machine has none; an existing system log is never touched.
    const fs::path syslog = "/var/log/syslog";
    if (geteuid() != 0) GTEST_SKIP() << "writing /var/log/syslog needs root";
    // Test runs of other worktrees on this machine take turns with the file.
    const int lock = open("/tmp/kc-test-syslog.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    // Waits until any other run has finished. The check for an existing log comes after this,
    // since another run's fixture would otherwise pass for a real system log.
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // Closing the descriptor releases the lock on every way out of the test. O_CLOEXEC keeps the
    // programs started below from inheriting it and holding the lock longer.
    struct Unlock {
        int fd;
        ~Unlock() { close(fd); }
    } unlock{lock};
    if (fs::exists(syslog)) GTEST_SKIP() << "this machine keeps a real /var/log/syslog";
    install(syslog, read_file(fs::path(KC_MONITOR_FIXTURES) / "syslog"), fs::perms(0644));
    // Declared after unlock and therefore destroyed before it, so the fixture is gone by the time
    // the next run gets the lock.
    struct Remove {
        fs::path p;
        ~Remove() { std::error_code ec; fs::remove(p, ec); }
    } remove{syslog};

    // Limit 0 asks for 10 lines: the last ten of twelve, one of them blank.
    const auto ten = value("get_logs", R"({"serverId":"srv-1","source":"syslog","limit":0})");
    ASSERT_EQ(ten.items.size(), 9u) << last_output_;
    const char* levels[] = {"INFO", "WARN", "INFO", "ERROR", "ERROR", "INFO", "WARN", "INFO", "INFO"};
    // The number counts lines as tail printed them, so the dropped blank line leaves a gap at -5.
    const char* line_no[] = {"-0", "-1", "-2", "-3", "-4", "-6", "-7", "-8", "-9"};
    for (std::size_t k = 0; k < ten.items.size(); ++k) {
        const auto& item = ten.items[k];
        EXPECT_EQ(item.find("level")->s, levels[k]) << item.find("message")->s;
        const std::string id = item.find("id")->s;
        EXPECT_EQ(id.substr(id.find('-')), line_no[k]) << id;
        EXPECT_EQ(item.find("unit")->s, "syslog");
        EXPECT_EQ(item.find("source")->s, "syslog");
    }
    EXPECT_EQ(ten.items[0].find("message")->s,
              "Dec 17 04:00:03 web-01 kernel: [ 12.345678] EXT4-fs (sda1): mounted filesystem with ordered data mode");

    // The largest limit is held to 500: the whole file.
    const auto all = value("get_logs", R"({"serverId":"srv-1","source":"syslog","limit":4294967295})");
    // Twelve lines less the blank one.
    EXPECT_EQ(all.items.size(), 11u);

    // The level is matched without regard to case, and a search of nothing but blanks filters
    // nothing out, so both errors come back.
    const auto errors = value("get_logs", R"({"serverId":"srv-1","source":"syslog","limit":500,)"
                                          R"("filterLevel":"error","search":"  "})");
    EXPECT_EQ(messages(errors), (std::vector<std::string>{
                                    "Dec 17 04:00:06 web-01 systemd[1]: Failed to start Network Time Synchronization.",
                                    "Dec 17 04:00:07 web-01 kernel: [ 13.000001] ata1.00: error: { UNC }"}));
    // ALL switches the level filter off. The search ignores case and takes the bracket as plain
    // text, not as part of a pattern.
    const auto sshd = value("get_logs", R"({"serverId":"srv-1","source":"syslog","limit":500,)"
                                        R"("filterLevel":"ALL","search":"SSHD["})");
    EXPECT_EQ(sshd.items.size(), 2u);
}

TEST_F(Monitor, JournalSourcesThroughTheDouble) {
    const auto journal = value("get_logs", R"({"serverId":"srv-1","source":"journald","limit":100})");
    ASSERT_EQ(journal.items.size(), 3u) << last_output_;
    EXPECT_EQ(journal.items[0].find("unit")->s, "ssh.service");
    EXPECT_EQ(journal.items[0].find("timestamp")->s, "2025-12-17T04:00:00Z");
    // The id joins the record's time in milliseconds and its position: 1765944000 seconds is
    // 04:00:00 on 17 December 2025, and this is record 0.
    EXPECT_EQ(journal.items[0].find("id")->s, "1765944000000-0");
    EXPECT_EQ(journal.items[1].find("level")->s, "ERROR");
    EXPECT_EQ(journal.items[2].find("unit")->s, "kernel");
    EXPECT_EQ(journal.items[2].find("level")->s, "WARN");

    // Full case folding end to end, and the unit takes part in the search of journal records.
    const auto cafe = value("get_logs", R"({"serverId":"srv-1","source":"journald","limit":100,"search":"CAFÉ"})");
    ASSERT_EQ(cafe.items.size(), 1u);
    EXPECT_EQ(cafe.items[0].find("message")->s,
              "nginx: [emerg] bind() to 0.0.0.0:80 failed (98: Address already in use) \u2014 caf\u00e9 \U0001F680");
    EXPECT_EQ(value("get_logs", R"({"serverId":"srv-1","source":"journald","limit":1,"search":"SSH.SERVICE"})")
                  .items.size(),
              1u);

    // Any other source text reads the general journal tail and never reaches the remote shell.
    const std::string tag = random_tag();
    const fs::path pwned = "/tmp/kc-pwned-" + tag;
    // These try a closing quote, a command substitution, an extra option and a wrong capital. None
    // is a known source or unit name, so each falls back to the general journal.
    for (const std::string& source : std::vector<std::string>{"x'; touch " + pwned.string() + " #", "$(touch " + pwned.string() + ")",
                                     "-u sshd --file=" + pwned.string(), "Journald"}) {
        const auto tail = value("get_logs", R"({"serverId":"srv-1","source":)" + quote(source) + R"(,"limit":20})");
        ASSERT_EQ(tail.items.size(), 2u) << source << ": " << last_output_;
        // The double prints the arguments it was given, so this shows that no part of the source
        // text was passed on.
        EXPECT_EQ(tail.items[0].find("message")->s, "-- fake journal: -n 20 --no-pager --");
        EXPECT_EQ(tail.items[1].find("level")->s, "ERROR");
        // The requested text is still used as a label in the records, although it played no part
        // in the command.
        EXPECT_EQ(tail.items[1].find("unit")->s, source);
        EXPECT_EQ(tail.items[1].find("source")->s, source);
    }
    // The remote shell runs on this machine, so a touch that got through would leave its file
    // here.
    EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(Monitor, UnitJournalReadsThatUnit) {
    // A unit name reads that unit's journal: the double echoes its arguments; the name arrives as one word.
    const std::string tag = random_tag();
    const fs::path pwned = "/tmp/kc-pwned-" + tag;
    // Unlike the sources in the test above, these end in a unit type and so go to journalctl after
    // -u, with quotes and $( ) still in the name.
    for (const std::string& unit : std::vector<std::string>{"nginx.service", "-x'y \"z\".service",
                                                            "$(touch " + pwned.string() + ").timer"}) {
        const auto log = value("get_logs", R"({"serverId":"srv-1","source":)" + quote(unit) + R"(,"limit":20})");
        ASSERT_EQ(log.items.size(), 2u) << unit << ": " << last_output_;
        EXPECT_EQ(log.items[0].find("message")->s, "-- fake journal: -u " + unit + " -n 20 --no-pager --");
        EXPECT_EQ(log.items[1].find("level")->s, "ERROR");
        EXPECT_EQ(log.items[1].find("unit")->s, unit);
        EXPECT_EQ(log.items[1].find("source")->s, unit);
    }
    EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(Monitor, ServicesListing) {
    // The systemctl double answers list-units from the fixture file, so the number of units and
    // their states are fixed whatever this machine runs.
    const auto units = value("get_services", R"({"serverId":"srv-1"})");
    ASSERT_EQ(units.items.size(), 8u) << last_output_;
    EXPECT_EQ(units.items[0].find("name")->s, "cron.service");
    EXPECT_EQ(units.items[0].find("description")->s, "Regular background program processing daemon");
    EXPECT_EQ(units.items[2].find("name")->s, "nginx.service");
    EXPECT_EQ(units.items[2].find("active")->s, "failed");
}

TEST_F(Monitor, ServiceActions) {
    EXPECT_EQ(error("manage_service", R"({"serverId":"srv-1","serviceName":"nginx.service","action":"explode"})"),
              "Invalid service action: explode");
    // A bad action is reported even for an unknown server, so the action is checked first; with a
    // valid action the same server id gives "Server not found".
    EXPECT_EQ(error("manage_service", R"({"serverId":"none","serviceName":"nginx.service","action":"Start"})"),
              "Invalid service action: Start");
    EXPECT_EQ(error("manage_service", R"({"serverId":"none","serviceName":"nginx.service","action":"restart"})"),
              "Server not found");

    const std::string tag = random_tag();
    const std::string ok_name = "ok-" + tag + ".service";
    EXPECT_EQ(value("manage_service", R"({"serverId":"srv-1","serviceName":)" + quote(ok_name) +
                                          R"(,"action":"status"})")
                  .s,
              "Service " + ok_name + " action 'status' executed successfully.");
    // Expects a single record: the plain systemctl after || runs only if the sudo attempt failed.
    // The tag keeps calls of other tests out of the result.
    EXPECT_EQ(recorded_calls(env_.home, ok_name),
              (std::vector<std::vector<std::string>>{{"systemctl", "status", "--", ok_name}}));

    // The word fail in the name makes the double write an error and exit with 5.
    const std::string failing = "fail-" + tag + ".service";
    const std::string text = error("manage_service", R"({"serverId":"srv-1","serviceName":)" + quote(failing) +
                                                         R"(,"action":"start"})");
    // 23 is the length of the prefix, including its closing blank.
    EXPECT_EQ(text.substr(0, 23), "Service action failed: ");
    // Searched for rather than compared, because the sudo attempt may add error output of its own.
    EXPECT_NE(text.find("Failed to start " + failing + ": Unit " + failing + " not found.\n"), std::string::npos)
        << text;

    // Whatever the name holds reaches systemctl as one argument, after "--".
    const fs::path pwned = "/tmp/kc-pwned-" + tag;
    // The names cover blanks, a closing quote, both forms of command substitution, a leading dash,
    // and double quotes with a backslash and a newline.
    const std::vector<std::string> names = {
        "m1-" + tag + " two words.service",
        "m2-" + tag + "'; touch " + pwned.string() + " #",
        "m3-" + tag + "$(touch " + pwned.string() + ")`touch " + pwned.string() + "`",
        "-H m4-" + tag,
        "m5-" + tag + " \"double\" \\ back\nslash",
    };
    for (const auto& name : names) {
        EXPECT_EQ(value("manage_service",
                        R"({"serverId":"srv-1","serviceName":)" + quote(name) + R"(,"action":"enable"})")
                      .s,
                  "Service " + name + " action 'enable' executed successfully.");
        // The marker runs from the first m through the tag. For "-H m4-" and the tag it starts at
        // position 3, so it is one unbroken piece of the recorded name.
        const std::string marker = name.substr(name.find('m'), 3) + tag;
        EXPECT_EQ(recorded_calls(env_.home, marker),
                  (std::vector<std::vector<std::string>>{{"systemctl", "enable", "--", name}}))
            << name;
    }
    EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(Monitor, SecurityOverview) {
    // The server id was never saved, yet both security calls answer, and a limit of 0 does not
    // shorten the history.
    const auto history = value("get_access_history", R"({"serverId":"anything","limit":0})");
    ASSERT_EQ(history.items.size(), 6u) << last_output_;
    EXPECT_EQ(history.items[0].find("id")->s, "acc-1");
    EXPECT_EQ(history.items[5].find("id")->s, "acc-6");
    const auto report = value("get_security_audit", R"({"serverId":"anything"})");
    EXPECT_EQ(report.find("score")->u, 88u);
    EXPECT_EQ(report.find("checks")->items.size(), 5u);
    // The argument still has to be text, even though these calls accept an id that matches no
    // server.
    EXPECT_NE(error("get_security_audit", R"({"serverId":5})"), "");
    // Members that the command does not know are ignored.
    const auto sources = value("get_log_sources", R"({"ignored":[1]})");
    ASSERT_EQ(sources.items.size(), 6u);
    EXPECT_EQ(sources.items[5].s, "dmesg");
}

TEST_F(Monitor, UnreachableServerIsAnErrorWithSshsWords) {
    // A loopback port that nothing listens on: connections are refused at once.
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, so the kernel picks a free one, and getsockname reads back
    // which. The socket never listens, and closing it leaves the port with nobody to answer.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t size = sizeof addr;
    getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &size);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    close(sock);
    // value() also checks the answer, so a failed save shows up here and not as a puzzling error
    // in the loop below.
    value("save_server", R"({"server":{"id":"srv-down","name":"down","host":"127.0.0.1","port":)" + port +
                             R"(,"username":"nobody","auth_type":"agent","key_path":null,"group_name":null,)"
                             R"("color_tag":null,"pinned":false,"os_type":null,)"
                             R"("created_at":"2026-01-01T00:00:00Z","last_accessed_at":null}})");

    // A connection that fails is an error with ssh's own words, for listings and actions alike.
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"get_processes", R"({"serverId":"srv-down"})"},
             {"get_services", R"({"serverId":"srv-down"})"},
             {"get_logs", R"({"serverId":"srv-down","source":"journald","limit":50})"},
             {"kill_process", R"({"serverId":"srv-down","pid":4242,"signal":15,"force":false})"},
             {"manage_service", R"({"serverId":"srv-down","serviceName":"cron.service","action":"stop"})"}}) {
        // The whole text is compared, so a failed connection must not carry a command's own
        // prefix, such as "Failed to kill process" or "Service action failed".
        EXPECT_EQ(error(name, args), "ssh: connect to host 127.0.0.1 port " + port + ": Connection refused") << name;
    }
}
