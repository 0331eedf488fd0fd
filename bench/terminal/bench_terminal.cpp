// bench_terminal: 50 MB of remote output (base64 of zeros) through a terminal tab to the event sink, next to
// the plain ssh client over the same loopback server. Prints MB/s; passes or fails on nothing.
// Uses the test sshd of KC_TEST_SSH_* when set, else starts scripts/test-sshd for its own run.
// First, with no server: the safety check of a typed line or a paste at 64 KiB and 1 MiB.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "kc/app/core.hpp"
#include "kc/bridge/bridge.hpp"
#include "kc/protocol/json_writer.hpp"
#include "kc/ssh/pty_sessions.hpp"
#include "kc/ssh/safety_check.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long long kInput = 50'000'000;
// One pipeline for both sides of the comparison: typed into the terminal tab, and given to the
// plain client as its remote command.
const std::string kRemote = fmt::format("head -c {} /dev/zero | base64", kInput);

// Unset and empty both give "", so an empty KC_TEST_SSH_PORT leads to a server of our own, just as
// a missing one does.
std::string env(const char* n) {
    const char* v = std::getenv(n);
    return v ? v : "";
}

// Makes one word for a POSIX shell. A single quote cannot stand inside single quotes, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Gives the text as a JSON string with its surrounding quotes, which is why the templates below
// have no quotes around these fields.
std::string json_text(const std::string& s) {
    std::string out;
    kc::json::append_escaped(out, s);
    return out;
}

// Counts what reaches it, as cheaply as the shell's queue would take it.
class CountingSink : public kc::runtime::EventSink {
public:
    // May be called from the pool's threads while main waits. The counters are atomic, so the lock
    // is taken only for a payload that main could be waiting for: the marker or the closing line.
    void emit(std::string_view, std::string payload) override {
        bytes += payload.size();
        ++events;
        if (payload.find("[Session closed") != std::string::npos || payload.find(marker) != std::string::npos) {
            std::lock_guard lk(mu);
            last = payload;
            cv.notify_all();
        }
    }
    // Looks only at the last payload kept by emit, so it can find the marker or a closing line and
    // nothing else. The test is made under the lock and before sleeping, so an event that came
    // earlier is not missed. Gives false when the time runs out.
    bool wait_for(const std::string& text, std::chrono::seconds t) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, t, [&] { return last.find(text) != std::string::npos; });
    }
    std::atomic<std::uint64_t> bytes{0}, events{0};
    // What the remote shell prints for `echo RE$((0))ADY`. The terminal's echo of the typed line
    // still has the $((0)) in it and does not match, so a match proves that the shell ran the
    // command.
    std::string marker = "RE0ADY";
    std::mutex mu;
    std::condition_variable cv;
    std::string last;
};

struct Sshd {
    std::string host, port, user, key;
    std::string env_file; // set when this run started it
};

// Uses the caller's server when a port is set, and leaves env_file empty so that stop_sshd does
// nothing. Otherwise it starts one and reads the settings back; nullopt means that the script
// failed.
std::optional<Sshd> sshd() {
    if (!env("KC_TEST_SSH_PORT").empty())
        return Sshd{env("KC_TEST_SSH_HOST"), env("KC_TEST_SSH_PORT"), env("KC_TEST_SSH_USER"), env("KC_TEST_SSH_KEY"), ""};
    Sshd s;
    s.env_file = (std::filesystem::temp_directory_path() / fmt::format("kc-bench-sshd-{}.env", ::getpid())).string();
    std::string cmd = quote(std::string(KC_SOURCE_DIR) + "/scripts/test-sshd") + " start > " + quote(s.env_file);
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    // Lets a shell source the file and print one variable, so any quoting in the file is undone by
    // sh itself. The path is quoted twice, once for the inner script and once as part of the sh -c
    // argument; printf %s adds no newline to the value.
    auto get = [&](const char* name) {
        std::string c = "sh -c " + quote(". " + quote(s.env_file) + "; printf %s \"$" + name + "\"");
        std::string out;
        if (FILE* p = popen(c.c_str(), "r")) {
            char buf[512];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    };
    s.host = get("KC_TEST_SSH_HOST");
    s.port = get("KC_TEST_SSH_PORT");
    s.user = get("KC_TEST_SSH_USER");
    s.key = get("KC_TEST_SSH_KEY");
    return s;
}

void stop_sshd(const Sshd& s) {
    if (s.env_file.empty()) return;
    std::string cmd = quote(std::string(KC_SOURCE_DIR) + "/scripts/test-sshd") + " stop " + quote(s.env_file);
    (void)std::system(cmd.c_str());
    std::filesystem::remove(s.env_file);
}

// Turns the asynchronous dispatch into a blocking call. The callback may refer to the local
// promise because get() waits for it. `args` must be valid JSON; a failed command is reported only
// in the returned Answer, for the caller to check.
kc::bridge::Answer call(const kc::bridge::CommandTable& table, const kc::bridge::Context& ctx, std::string_view name,
                        const std::string& args) {
    auto v = kc::json::parse(args);
    std::promise<kc::bridge::Answer> p;
    auto f = p.get_future();
    kc::bridge::dispatch(table, ctx, name, {std::move(*v), false}, [&p](kc::bridge::Answer a) { p.set_value(a); });
    return f.get();
}

// Reads the whole output of `command` through a pipe; returns bytes and seconds.
std::pair<std::uint64_t, double> plain(const std::string& command) {
    // The clock starts before the process does and stops after pclose, so the plain ssh figures
    // include connecting and logging in. A command that cannot be started gives zero bytes and
    // zero seconds.
    auto t0 = Clock::now();
    std::uint64_t total = 0;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {0, 0};
    static char buf[1 << 16];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) total += n;
    pclose(p);
    return {total, std::chrono::duration<double>(Clock::now() - t0).count()};
}

// The safety check over `text` as one line and line by line (as a paste is checked): median of 5 runs.
void safety_rows() {
    struct Shape {
        const char* what;
        std::string unit;
    };
    // Near misses of the rules' patterns, so every search goes the whole way.
    const Shape shapes[] = {{"plain words", "echo the quick brown fox jumps "},
                            {"rm near misses", "rm -rf -fr ~x /x -r "},
                            {"fork-bomb near misses", ":(){ :|:& }; "},
                            {"non-ASCII", "\xC3\xA9t\xC3\xA9 \xE2\x80\x83" "caf\xC3\xA9 "}};
    // 64 KiB and 1 MiB, a factor of 16: a check that is linear in its input should take about 16
    // times as long on the larger one.
    for (std::size_t size : {std::size_t(64) << 10, std::size_t(1) << 20})
        for (const auto& shape : shapes) {
            std::string text;
            while (text.size() < size) text += shape.unit;
            // Cuts at a byte, not at a character. The non-ASCII unit has 15 bytes and both sizes
            // leave a remainder of 1, so that text ends with the first half of a two-byte
            // character.
            text.resize(size);
            std::string lines = text;
            // Overwrites every 41st byte (40, 81, 122, ...) with a newline. This leaves lines of
            // 40 bytes and the same total size as the text in one line.
            for (std::size_t k = 40; k < lines.size(); k += 41) lines[k] = '\n';
            auto median_ms = [](auto&& run) {
                std::vector<double> ms;
                for (int k = 0; k < 5; ++k) {
                    const auto t0 = Clock::now();
                    run();
                    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
                std::sort(ms.begin(), ms.end());
                return ms[2];
            };
            // Adds up over all five runs of both forms: a text flagged only as a whole line shows
            // 5, not 1.
            std::size_t hits = 0;
            const double whole = median_ms([&] { hits += kc::ssh::TerminalSafetyChecker::check_command(text).is_destructive; });
            const double each = median_ms([&] {
                std::string_view rest = lines;
                while (!rest.empty()) {
                    // Without a further newline find gives npos, and min turns that into the rest
                    // of the text, so a last line with no newline is checked too.
                    const auto nl = std::min(rest.find('\n'), rest.size());
                    hits += kc::ssh::TerminalSafetyChecker::check_command(rest.substr(0, nl)).is_destructive;
                    // Skips the newline as well, but no more than what is left: remove_prefix past
                    // the end is undefined.
                    rest.remove_prefix(std::min(nl + 1, rest.size()));
                }
            });
            std::printf("safety check, %4zu KiB of %-22s one line %8.3f ms | 40-byte lines %8.3f ms (%zu flagged)\n",
                        size >> 10, shape.what, whole, each, hits);
        }
}

} // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    safety_rows();
    if (std::getenv("KC_BENCH_SAFETY_ONLY")) return 0;
    auto server = sshd();
    if (!server) {
        std::fprintf(stderr, "bench_terminal: the test sshd did not start\n");
        return 1;
    }
    auto root = std::filesystem::temp_directory_path() / fmt::format("kc-bench-term-{}", ::getpid());
    // The home directory is made first because HOME and XDG_CONFIG_HOME are pointed at it next,
    // before the state is opened. What is looked up through them then stays under root and goes
    // away with it.
    std::filesystem::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home").c_str(), 1);
    int status = 0;
    {
        auto state = kc::app::open_state(root / "data");
        if (!state) {
            std::fprintf(stderr, "bench_terminal: %s\n", state.error().c_str());
            return 1;
        }
        kc::runtime::WorkerPool pool;
        kc::bridge::CommandTable table;
        kc::app::register_commands(table);
        auto sink = std::make_shared<CountingSink>();
        // Events of the tab go to the counting sink, which is kept by a shared pointer so that
        // main can read its counters after the session has ended.
        kc::bridge::Context ctx{*state, sink, &pool};

        // Doubled braces are literal ones for fmt. The port goes in bare, as a JSON number, while
        // the text fields pass through json_text.
        call(table, ctx, "save_server",
             fmt::format(R"({{"server":{{"id":"b","name":"b","host":{},"port":{},"username":{},)"
                         R"("auth_type":"private_key","key_path":{},"group_name":null,"color_tag":null,)"
                         R"("pinned":false,"os_type":null,"created_at":"2024-01-01T00:00:00Z","last_accessed_at":null}}}})",
                         json_text(server->host), server->port, json_text(server->user), json_text(server->key)));
        auto a = call(table, ctx, "create_pty_session", R"({"tabId":"b","serverId":"b","cols":80,"rows":24,"title":"b"})");
        if (!a.ok) {
            std::fprintf(stderr, "bench_terminal: %s\n", a.json.c_str());
            status = 1;
        } else {
            // Waits until the remote shell answers, so that connecting and logging in stay outside
            // the time taken below.
            call(table, ctx, "write_pty_input", R"({"tabId":"b","data":"echo RE$((0))ADY\n"})");
            if (!sink->wait_for("RE0ADY", std::chrono::seconds(20))) {
                std::fprintf(stderr, "bench_terminal: the remote shell did not answer\n");
                status = 1;
            } else {
                // The login text and the marker have already been counted, so the figures below
                // are differences from this point.
                std::uint64_t before = sink->bytes, events_before = sink->events;
                auto t0 = Clock::now();
                // The exit closes the session, and its closing line marks the end of the output. A
                // bare exit passes on the status of the pipeline, so code 0 also tells that base64
                // ended well.
                call(table, ctx, "write_pty_input", fmt::format(R"({{"tabId":"b","data":{}}})", json_text(kRemote + "; exit\n")));
                bool done = sink->wait_for("[Session closed - exit code 0]", std::chrono::seconds(600));
                double secs = std::chrono::duration<double>(Clock::now() - t0).count();
                std::uint64_t payload = sink->bytes - before, events = sink->events - events_before;
                if (!done) {
                    std::fprintf(stderr, "bench_terminal: the tab did not end\n");
                    status = 1;
                } else {
                    // base64 output of 50 MB: 66666668 characters in lines of 76, each ending CR LF on a terminal.
                    const double out_bytes = 66'666'668.0 + 2.0 * 877'193.0;
                    // The rate is taken from the computed size, 68,421,054 bytes, and not from the
                    // payload counter, which also holds the JSON around the text and is printed on
                    // its own.
                    std::printf("terminal tab -> event sink: %.1f MB/s (%.1f MB of output in %.2f s, %llu events, "
                                "%.1f MB of event JSON)\n",
                                out_bytes / 1e6 / secs, out_bytes / 1e6, secs,
                                static_cast<unsigned long long>(events), payload / 1e6);
                }
            }
            call(table, ctx, "close_pty_session", R"({"tabId":"b"})");
        }
        // Ends the workers before the table, the sink and the context go out of scope, since these
        // are declared after the pool and are destroyed first.
        pool.stop();
    }

    // BatchMode makes ssh fail instead of asking for a password, which would hang the run. The
    // string ends in a space because the callers append to it directly.
    std::string base = fmt::format(
        "ssh -p {} -o ConnectTimeout=10 -o StrictHostKeyChecking=accept-new -o LogLevel=QUIET "
        "-o Ciphers=chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes128-ctr -o BatchMode=yes -i {} ",
        server->port, quote(server->key));
    std::string dest = quote(server->user + "@" + server->host);
    // The remote command is quoted so that its pipe runs on the server; unquoted, the local shell
    // would run base64 here and zeros would cross the link. With no terminal the lines end in LF
    // alone, so about 67.5 MB arrive.
    auto [b1, s1] = plain(base + "-- " + dest + " " + quote(kRemote) + " </dev/null");
    std::printf("plain ssh -> pipe:          %.1f MB/s (%.1f MB in %.2f s)\n", b1 / 1e6 / s1, b1 / 1e6, s1);
    // The doubled -t forces a remote terminal although standard input is none. Each line then ends
    // in CR LF, about 68.4 MB, which makes this the closer match for the tab.
    auto [b2, s2] = plain(base + "-tt -- " + dest + " " + quote(kRemote) + " </dev/null");
    std::printf("plain ssh -tt -> pipe:      %.1f MB/s (%.1f MB in %.2f s)\n", b2 / 1e6 / s2, b2 / 1e6, s2);

    // The pipeline alone: a stand-in ssh first on PATH that only writes, so the remote terminal sets no pace.
    // Like the real client it puts its terminal in raw mode first, or the kernel's output processing sets the pace.
    {
        auto bin = root / "bin";
        std::filesystem::create_directories(bin);
        constexpr long long kStandIn = 200'000'000;
        {
            std::FILE* f = std::fopen((bin / "ssh").c_str(), "w");
            // The script ignores its arguments, so nothing is connected. tr turns the zeros into
            // 'x', which makes one endless line with no control characters in it. The doubled
            // backslash reaches the script as a single one.
            std::fprintf(f, "#!/bin/sh\nstty raw -echo\nexec head -c %lld /dev/zero | tr '\\0' x\n", kStandIn);
            std::fclose(f);
            std::filesystem::permissions(bin / "ssh", std::filesystem::perms::owner_all);
        }
        // Kept so that PATH can be put back after the block. The change comes after the plain ssh
        // figures, which need the real client.
        const std::string old_path = env("PATH");
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
        // A data directory of its own, so the server "b" saved here does not meet the one from the
        // first part.
        auto state = kc::app::open_state(root / "data2");
        if (state) {
            kc::runtime::WorkerPool pool;
            kc::bridge::CommandTable table;
            kc::app::register_commands(table);
            auto sink = std::make_shared<CountingSink>();
            kc::bridge::Context ctx{*state, sink, &pool};
            call(table, ctx, "save_server",
                 R"({"server":{"id":"b","name":"b","host":"127.0.0.1","port":22,"username":"u","auth_type":"agent",)"
                 R"("key_path":null,"group_name":null,"color_tag":null,"pinned":false,"os_type":null,)"
                 R"("created_at":"2024-01-01T00:00:00Z","last_accessed_at":null}})");
            // Starts before the session is created, because the script writes as soon as it runs
            // and there is no prompt to wait for. Opening the tab is thus part of this figure, and
            // the new sink's counters need no starting value subtracted.
            auto t0 = Clock::now();
            auto a = call(table, ctx, "create_pty_session", R"({"tabId":"s","serverId":"b","cols":80,"rows":24,"title":"s"})");
            if (a.ok && sink->wait_for("[Session closed - exit code 0]", std::chrono::seconds(600))) {
                double secs = std::chrono::duration<double>(Clock::now() - t0).count();
                std::printf("stand-in ssh (200 MB) -> event sink: %.1f MB/s (%.2f s, %llu events; goal >= 150 MB/s)\n",
                            kStandIn / 1e6 / secs, secs, static_cast<unsigned long long>(sink->events.load()));
            } else {
                std::fprintf(stderr, "bench_terminal: the stand-in tab did not end\n");
                status = 1;
            }
            call(table, ctx, "close_pty_session", R"({"tabId":"s"})");
            pool.stop();
        }
        ::setenv("PATH", old_path.c_str(), 1);
    }

    // Comes after the last use of the server and does nothing for one that the caller supplied.
    stop_sshd(*server);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return status;
}
