// bench_ssh: the cost of one remote command with connection sharing up, against the private test sshd.
// Prints medians; passes or fails on nothing. Starts scripts/test-sshd itself when KC_TEST_SSH_PORT is unset.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kc/app/core.hpp"
#include "kc/bridge/bridge.hpp"
#include <boost/asio/use_future.hpp>

#include "kc/runtime/child.hpp"
#include "kc/ssh/executor.hpp"
#include "kc/store/database.hpp"
#include "kc/protocol/json_writer.hpp"
#include <fmt/format.h>
#include <span>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Rounds in the transport table and in the short-command table. The rounds there take the cases in
// turn, so each case gets this many samples, warm-up not included.
constexpr int kRuns = 40;

// Filled by read_env_file, and only in a run that starts its own sshd; otherwise it stays empty
// and setting has just the process environment to go by.
std::map<std::string, std::string> g_env;

// The process environment wins over g_env, so a caller can override one value. A variable that is
// set but empty counts as set and gives ""; a name found in neither place also gives "".
std::string setting(const std::string& name) {
    if (const char* v = std::getenv(name.c_str())) return v;
    auto it = g_env.find(name);
    return it == g_env.end() ? "" : it->second;
}

// KEY=value lines as the script prints them; the values used here need no unquoting.
void read_env_file(const fs::path& p) {
    std::ifstream f(p);
    std::string line;
    while (std::getline(f, line)) {
        auto eq = line.find('=');
        // Splits at the first '=', so a value may hold further ones: "A=b=c" gives A the value
        // "b=c". Lines without '=' are dropped, and a repeated key keeps its last value.
        if (eq != std::string::npos) g_env[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

struct Figures {
    double median, p10, p90;
};

// Takes its samples by value because it sorts them: callers may pass a vector they still need.
// There must be at least one sample, since size() - 1 wraps around on an empty vector.
Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    // Picks the sample of nearest rank and does not interpolate. With 40 samples the median is
    // index int(0.5 * 39 + 0.5) = 20, p10 is int(4.4) = 4 and p90 is int(35.6) = 35.
    auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.1), at(0.9)};
}

// Runs the cases in turn, round after round, so that a change of the machine's load hits each alike.
std::vector<Figures> measure_all(const std::vector<std::function<void()>>& cases) {
    for (int k = 0; k < 3; ++k)
        for (auto& once : cases) once(); // the first runs may open the shared connection
    std::vector<std::vector<double>> ms(cases.size());
    for (int k = 0; k < kRuns; ++k)
        for (std::size_t c = 0; c < cases.size(); ++c) {
            // Only the call itself lies between the two clock readings. A case must therefore
            // block until its work is done, or the figure would cover just the start of it.
            auto t0 = Clock::now();
            cases[c]();
            ms[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    std::vector<Figures> out;
    // Hands each sample vector over to figures, so ms holds nothing of use after this loop. The
    // result keeps the order of `cases`, which is how the caller tells the figures apart.
    for (auto& m : ms) out.push_back(figures(std::move(m)));
    return out;
}

std::string base64(std::string_view in) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four characters: 4 input bytes give (4 + 2) / 3 * 4 = 8
    // characters, so the string need not grow in the loop.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t k = 0;
    // Written as k + 2 < size and not k < size - 2, which would wrap around for inputs shorter
    // than two bytes.
    for (; k + 2 < in.size(); k += 3) {
        // The casts to uint8_t matter where char is signed: a byte from 0x80 up would otherwise be
        // widened with ones and spoil the bits of its neighbours.
        const std::uint32_t v = (std::uint8_t(in[k]) << 16) | (std::uint8_t(in[k + 1]) << 8) | std::uint8_t(in[k + 2]);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    // One or two bytes are left over. For the single byte 'a' (0x61), v is 0x610000, the first two
    // indexes are 24 and 16, and the result is "YQ==". With two bytes the third character carries
    // data and only one '=' follows.
    if (k < in.size()) {
        const bool two = k + 1 < in.size();
        const std::uint32_t v = (std::uint8_t(in[k]) << 16) | (two ? std::uint8_t(in[k + 1]) << 8 : 0);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += two ? a[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The server's /bin/sh reads each script from standard input before it runs it: the time for a 120 KB
// command in many lines against the same bytes in one line, with the reader run by `shell`. Local, no ssh:
// the reader's own cost, which a slow link only adds to.
void reader_rows() {
    // The process id keeps two runs at the same time out of each other's directory; the function
    // removes it at its end.
    const fs::path dir = fs::temp_directory_path() / ("kc-bench-reader-" + std::to_string(getpid()));
    fs::create_directories(dir);
    constexpr std::size_t kBytes = 120'000;
    // Writes one input file and returns it with the command that reads it. Both are made from the
    // same nonce, so a file must be run with the command returned beside it, not with one from
    // another call.
    auto input = [&](int lines) {
        // Comment lines, so that running the script costs the same whatever its shape.
        std::string script;
        // Bytes per line, with '#' and the newline included, hence the per - 2 letters below. 3000
        // lines get 40 bytes each, 10000 lines get 12, and one line gets all 120,000, so the total
        // is the same in each shape.
        const std::size_t per = kBytes / static_cast<std::size_t>(lines);
        for (int k = 0; k < lines; ++k) script += "#" + std::string(per - 2, 'a') + "\n";
        const std::string nonce = kc::ssh::SshExecutor::new_nonce();
        const fs::path file = dir / fmt::format("in-{}", lines);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a shell opens it.
        std::ofstream(file, std::ios::binary) << kc::ssh::SshExecutor::script_input(script, nonce);
        return std::pair{file, kc::ssh::SshExecutor::script_reader_command(nonce)};
    };
    struct Shell {
        const char* name;
        std::string program; // replaces the /bin/sh that reads
    };
    std::vector<Shell> shells;
    // A shell that is not installed is left out without an error; with neither present the table
    // has a heading and no rows.
    for (auto [name, probe, program] : {std::tuple{"dash", "command -v dash", "dash"},
                                        std::tuple{"BusyBox sh", "command -v busybox", "busybox sh"}})
        if (std::system((std::string(probe) + " >/dev/null 2>&1").c_str()) == 0) shells.push_back({name, program});
    std::printf("script reader on the server's sh, 120 KB command, CPU time of 7 interleaved runs each (median):\n");
    for (const auto& sh : shells) {
        for (int lines : {3000, 10000}) {
            auto [many, many_cmd] = input(lines);
            auto [one, one_cmd] = input(1);
            auto run = [&](const fs::path& in, std::string cmd) {
                // Swaps the first "/bin/sh" (7 characters) for the shell under test. The command
                // has to contain it: replace throws when find gives npos.
                cmd.replace(cmd.find("/bin/sh"), 7, sh.program);
                // The command is quoted as one argument of the inner sh -c, while the redirection
                // stays outside the quotes. The file thus becomes the standard input that the
                // reader inherits.
                const std::string line = "sh -c " + kc::ssh::shell_quote(cmd) + " < " + kc::ssh::shell_quote(in.string());
                if (std::system(line.c_str()) != 0) std::fprintf(stderr, "bench_ssh: the reader failed on %s\n", sh.name);
            };
            // CPU time of the shells (user and system), which a busy machine disturbs less than the wall clock.
            auto cpu_ms = [] {
                rusage u{};
                // RUSAGE_CHILDREN is a running total over children that have ended and been waited
                // for. std::system waits, so the difference of two readings is the cost of the run
                // between them.
                getrusage(RUSAGE_CHILDREN, &u);
                return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
            };
            std::vector<double> a, b;
            // Eight passes with the first one dropped leave the seven runs named in the heading.
            // The three readings in a pass share t1, the end of one run and the start of the next.
            for (int k = 0; k < 8; ++k) {
                const double t0 = cpu_ms();
                run(many, many_cmd);
                const double t1 = cpu_ms();
                run(one, one_cmd);
                const double t2 = cpu_ms();
                if (k == 0) continue; // warm-up
                a.push_back(t1 - t0);
                b.push_back(t2 - t1);
            }
            const double m = figures(a).median, o = figures(b).median;
            std::printf("  %-10s %5d lines %8.1f ms vs one line %8.1f ms  ratio %.2fx (goal <= 1.2x)\n", sh.name, lines, m,
                        o, m / o);
        }
    }
    fs::remove_all(dir);
}

} // namespace

int main() {
    // Runs before any server is started because it needs none. KC_BENCH_READER_ONLY then ends the
    // program here, whatever its value, even an empty one.
    reader_rows();
    if (std::getenv("KC_BENCH_READER_ONLY")) return 0;
    // Also serves as a flag: it stays empty when the caller supplied a server, and only a path set
    // below makes the end of main stop the sshd.
    fs::path started_env;
    if (std::getenv("KC_TEST_SSH_PORT") == nullptr) {
        started_env = fs::temp_directory_path() / ("kc-bench-sshd-" + std::to_string(getpid()) + ".env");
        // The script's standard output is the list of settings, caught in a file that
        // read_env_file loads below and that the stop command is given at the end.
        std::string cmd = std::string("'") + KC_SOURCE_DIR + "/scripts/test-sshd' start > '" + started_env.string() + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "bench_ssh: the test sshd did not start\n");
            return 1;
        }
        read_env_file(started_env);
    }

    const fs::path data = fs::temp_directory_path() / ("kc-bench-data-" + std::to_string(getpid()));
    int status = 0;
    {
        // The inner block makes the state and the pool go out of scope before the data directory
        // is removed after it.
        auto state = kc::app::open_state(data);
        if (!state) {
            std::fprintf(stderr, "bench_ssh: %s\n", state.error().c_str());
            return 1;
        }
        kc::ServerConfig s;
        s.id = "bench";
        s.name = "bench";
        s.host = "127.0.0.1";
        // std::stoi throws on text that is not a number, so the port has to be known by now, from
        // the environment or from the file just read.
        s.port = static_cast<std::uint16_t>(std::stoi(setting("KC_TEST_SSH_PORT")));
        s.username = setting("KC_TEST_SSH_USER");
        s.key_path = setting("KC_TEST_SSH_KEY");
        s.created_at = kc::Instant::now();
        (void)(*state)->db->save_server(s);

        kc::runtime::WorkerPool pool(2);
        kc::bridge::CommandTable table;
        kc::app::register_commands(table);
        // The null pointer is the place of the event sink: the commands run here are judged by
        // their answers alone.
        kc::bridge::Context ctx{*state, nullptr, &pool};
        // Runs a bridge command and blocks until its answer arrives, so a timed case covers the
        // whole way from the parsing of the arguments to the reply. `args` must be valid JSON, as
        // the parse result is used unchecked. The promise can be a local captured by reference
        // because f.get() does not return before the callback has set it. A failed answer ends the
        // program, so that no failure is timed as a fast run.
        auto call = [&](const char* name, const char* args) {
            std::promise<kc::bridge::Answer> p;
            auto f = p.get_future();
            kc::bridge::dispatch(table, ctx, name, {*kc::json::parse(args), false},
                                 [&p](kc::bridge::Answer a) { p.set_value(std::move(a)); });
            auto a = f.get();
            if (!a.ok) {
                std::fprintf(stderr, "bench_ssh: %s failed: %s\n", name, a.json.c_str());
                std::exit(1);
            }
        };

        auto exec = [&] { call("exec_ssh_command", R"({"serverId":"bench","command":"true"})"); };
        // The same ssh command line, with the bare remote command and no wrapper, through the same master.
        auto base = kc::ssh::SshExecutor::build_base_ssh_command(s);
        // Starts one process, feeds it `input` if given, and returns when it has exited with code
        // 0; anything else ends the program. `input` is a pointer to spare copying large uploads,
        // and stays valid because the call blocks.
        auto run_child = [&](std::vector<std::string> argv, const std::string* input = nullptr) {
            kc::runtime::SpawnOptions opts;
            opts.argv = std::move(argv);
            for (const auto& [name, value] : base.env) opts.env.emplace_back(name, value.expose());
            // Without input the child gets an empty standard input, so it cannot wait for, or
            // swallow, what is typed at the benchmark's own terminal.
            if (!input) opts.in = kc::runtime::Stdio::Null;
            auto child = kc::runtime::Child::spawn(pool.executor(), opts);
            if (!child) {
                std::fprintf(stderr, "bench_ssh: %s did not start\n", opts.argv[0].c_str());
                std::exit(1);
            }
            // Takes the child and the input as parameters and captures nothing: parameters are
            // copied into the coroutine's frame, so they remain valid across each suspension.
            auto feed = [](std::shared_ptr<kc::runtime::Child> c, const std::string* in)
                -> boost::asio::awaitable<std::expected<kc::runtime::Collected, std::error_code>> {
                if (in) {
                    std::span<const char> rest(in->data(), in->size());
                    while (!rest.empty()) {
                        auto n = co_await c->write_some(rest);
                        // A failed or empty write ends the feeding without an error of its own. A
                        // child that stopped reading early is then judged by its exit code.
                        if (!n || *n == 0) break;
                        // write_some may accept only a part, so the loop goes on with what is left
                        // until the span is empty.
                        rest = rest.subspan(*n);
                    }
                    // Gives the child its end of file. A remote `cat > file` would otherwise wait
                    // for more input and never exit.
                    c->close_stdin();
                }
                co_return co_await kc::runtime::collect(c, 256u << 20);
            };
            // The coroutine runs on the pool while this thread waits in get(), so the references
            // it captures outlive it. get() also rethrows an exception from the coroutine.
            boost::asio::co_spawn(pool.context(), [&]() -> boost::asio::awaitable<void> {
                // The outputs are read while the input is written, as the application does.
                auto c = *child;
                auto r = co_await feed(c, input);
                if (!r || r->status.exit_code() != 0) {
                    std::fprintf(stderr, "bench_ssh: %s failed: %s\n", c ? "child" : "", r ? r->err.c_str() : "");
                    std::exit(1);
                }
            }, boost::asio::use_future).get();
        };
        // The remote command goes in as one last argument after the destination, and the login
        // shell at the far end splits it. Pipes and && in it therefore act on the server.
        auto plain_ssh = [&](std::string remote) {
            auto argv = base.argv;
            argv.push_back(std::move(remote));
            run_child(std::move(argv));
        };
        auto plain = [&] { plain_ssh("true"); };
        // The same `true` through the executor but without the bridge: the gap between this row
        // and the first is what dispatch and the command handler add.
        auto direct = [&] {
            auto r = boost::asio::co_spawn(pool.context(),
                                           kc::ssh::SshExecutor::exec_command(s, "true", std::nullopt),
                                           boost::asio::use_future)
                         .get();
            if (!r || r->exit_code != 0) std::exit(1);
        };
        auto build = [&] { (void)kc::ssh::SshExecutor::build_base_ssh_command(s); };
        auto metrics = [&] { call("get_live_metrics", R"({"serverId":"bench"})"); };
        // The order here fixes the indexes f[0] to f[4] used in the rows below and in the overhead
        // line; a new case belongs at the end.
        auto f = measure_all({exec, plain, direct, build, metrics});

        std::printf("ssh transport against 127.0.0.1:%u, connection sharing up, %d runs each (median, p10-p90):\n",
                    s.port, kRuns);
        auto row = [](const char* what, Figures f) {
            std::printf("  %-44s %7.2f ms   (%.2f-%.2f)\n", what, f.median, f.p10, f.p90);
        };
        row("exec_ssh_command \"true\" (bridge to answer)", f[0]);
        row("plain ssh ... true over the same master", f[1]);
        row("SshExecutor::exec_command \"true\" alone", f[2]);
        row("build_base_ssh_command (secret lookups)", f[3]);
        row("get_live_metrics (probe + history row)", f[4]);
        // The difference of two medians, not the median of differences. With 12.40 ms and 10.10 ms
        // it prints +2.30, and a negative value means that plain ssh was slower.
        std::printf("  exec_ssh_command overhead over plain ssh: %+.2f ms\n", f[0].median - f[1].median);

        // Each of our commands next to the plain tool doing the same over the same master, run in turn.
        auto scp_to = [&](const std::string& local, const std::string& remote) {
            std::vector<std::string> argv{"scp", "-q", "-P", base.argv[2]};
            for (std::size_t k = 3; k < base.argv.size() && base.argv[k] != "--"; ++k) argv.push_back(base.argv[k]);
            argv.push_back(local);
            argv.push_back(base.argv.back() + ":" + remote);
            run_child(std::move(argv));
        };
        const fs::path local = data / "blob";
        // Rewrites the one file `local` and returns the same bytes. The cases with 2 MiB read that
        // file while they run, so the larger sizes may be made only after those tables are done.
        auto make_local = [&](std::size_t bytes) {
            std::string text(bytes, '\0');
            // Lower-case letters only, so the text needs no escaping in JSON. The step of 7 walks
            // through the alphabet, and k / 991 shifts it by one letter every 991 bytes: index 0
            // is 'a', 1 is 'h', 991 is 'w'.
            for (std::size_t k = 0; k < bytes; ++k) text[k] = static_cast<char>('a' + (k * 7 + k / 991) % 26);
            std::ofstream(local, std::ios::binary) << text;
            return text;
        };
        const std::string two = make_local(2u << 20);
        std::string save_args;
        {
            // The arguments are put together once, outside the timed runs; parsing them in `call`
            // is still part of each run.
            kc::json::Writer w;
            w.begin_object();
            w.field("serverId", std::string("bench"));
            w.field("filePath", std::string("kc-bench-save.txt"));
            w.field("content", two);
            w.end_object();
            save_args = std::move(w).take();
        }
        // Makes 20,000 empty files, entry-00001 to entry-20000, after clearing a directory left by
        // an earlier run. xargs splits the names over several touch commands where one command
        // line could not hold them.
        plain_ssh("rm -rf kc-bench-list && mkdir kc-bench-list && cd kc-bench-list && "
                  "seq -f 'entry-%05g' 1 20000 | xargs touch");
        // The file that the read cases and the `head -c` floor fetch later, so it has to be
        // uploaded before those tables run.
        scp_to(local.string(), "kc-bench-read.txt");
        // An odd number, so the median is a true middle sample: index 4 of 0 to 8.
        constexpr int kFileRuns = 9;
        // With `cpu`, also the CPU time of the processes each case started and waited for (user + system).
        auto ratio_rows = [&](const char* title, std::vector<std::pair<std::function<void()>, std::function<void()>>> rows,
                              std::vector<const char*> names, int runs, bool cpu = false) {
            std::vector<std::function<void()>> cases;
            // Flattens the pairs so that even indexes are ours and odd ones theirs. The two sides
            // of a row run directly after each other and meet the same load.
            for (auto& [ours, theirs] : rows) {
                cases.push_back(ours);
                cases.push_back(theirs);
            }
            std::vector<std::vector<double>> ms(cases.size()), cpu_ms(cases.size());
            auto children_cpu_ms = [] {
                rusage u{};
                getrusage(RUSAGE_CHILDREN, &u);
                return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
            };
            // One round without timing, so that first-use costs, such as creating the remote
            // files, stay out of the figures.
            for (auto& once : cases) once();
            for (int k = 0; k < runs; ++k)
                for (std::size_t c = 0; c < cases.size(); ++c) {
                    // Read before the clock starts, and again after it has stopped, so that the
                    // getrusage calls do not add to the wall time.
                    const double cpu0 = children_cpu_ms();
                    auto t0 = Clock::now();
                    cases[c]();
                    ms[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    cpu_ms[c].push_back(children_cpu_ms() - cpu0);
                }
            std::printf("%s, %d interleaved runs each, medians:\n", title, runs);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                // Undoes the flattening: row 1 reads cases 2 and 3.
                auto ours = figures(ms[2 * r]), theirs = figures(ms[2 * r + 1]);
                std::printf("  %-58s %8.1f ms vs %8.1f ms  ratio %.2fx\n", names[r], ours.median, theirs.median,
                            ours.median / theirs.median);
                if (!cpu) continue;
                auto ours_cpu = figures(cpu_ms[2 * r]), theirs_cpu = figures(cpu_ms[2 * r + 1]);
                std::printf("  %-58s %8.1f ms vs %8.1f ms  ratio %.2fx\n", "  CPU of the processes started", ours_cpu.median,
                            theirs_cpu.median, ours_cpu.median / theirs_cpu.median);
            }
        };
        // The short command is the noisiest figure: it gets as many runs as the transport figures above.
        ratio_rows("a short command next to plain ssh over the same master",
                   {{[&] { call("exec_ssh_command", R"({"serverId":"bench","command":"echo x"})"); },
                     [&] { plain_ssh("echo x"); }},
                    {[&] { plain_ssh("exec /bin/sh -c 'echo x'"); }, [&] { plain_ssh("echo x"); }}},
                   {"exec_ssh_command 'echo x' vs ssh 'echo x' (goal <= 1.15x)",
                    "floor: ssh 'exec /bin/sh -c ...echo x' vs ssh 'echo x'"},
                   kRuns);
        // Each pair moves the same data both ways: 2 MiB written, 2 MiB read, one directory
        // listed. The two writers use different remote names, so neither overwrites the other's
        // file.
        ratio_rows("our commands next to plain ssh/scp over the same master",
                   {{[&] { call("save_file_content", save_args.c_str()); },
                     [&] { scp_to(local.string(), "kc-bench-scp.txt"); }},
                    {[&] { call("read_file_content", R"({"serverId":"bench","filePath":"kc-bench-read.txt"})"); },
                     [&] { plain_ssh("cat kc-bench-read.txt"); }},
                    {[&] { call("list_directory", R"({"serverId":"bench","dirPath":"kc-bench-list"})"); },
                     [&] { plain_ssh("ls -la kc-bench-list"); }}},
                   {"save_file_content 2 MiB vs scp (goal <= 1.5x)",
                    "read_file_content 2 MiB vs ssh cat (goal <= 1.3x)",
                    "list_directory 20,000 entries vs ssh ls -la (goal <= 1.3x)"},
                   kFileRuns);

        // The floors: the same plain tools, started the way every remote script starts (one /bin/sh).
        ratio_rows("floors: plain ssh through one /bin/sh next to plain ssh",
                   {{[&] {
                         // The only floor that sends data: `two` goes through standard input into
                         // the remote cat, the same 2 MiB that scp copies from `local`. The `exec`
                         // replaces the login shell, so that just one more shell is started.
                         auto argv = base.argv;
                         argv.push_back("exec /bin/sh -c 'cat > kc-bench-floor.txt'");
                         run_child(std::move(argv), &two);
                     },
                     [&] { scp_to(local.string(), "kc-bench-scp.txt"); }},
                    {[&] { plain_ssh("exec /bin/sh -c 'head -c 2097152 -- kc-bench-read.txt'"); },
                     [&] { plain_ssh("cat kc-bench-read.txt"); }},
                    {[&] { plain_ssh("exec /bin/sh -c 'cd kc-bench-list && LC_ALL=C ls -lab --time-style=\"+%Y-%m-%d %H:%M:%S\"'"); },
                     [&] { plain_ssh("ls -la kc-bench-list"); }}},
                   {"ssh 'exec /bin/sh -c ...cat > f' < 2 MiB vs scp",
                    "ssh 'exec /bin/sh -c ...head -c 2 MiB' vs ssh cat",
                    "ssh 'exec /bin/sh -c ...ls -lab' (20,000) vs ssh ls -la"},
                   kFileRuns);

        // Uploads through kc-call --stdin, a process of its own as a page's call would be one message.
        std::string kc_call = setting("KC_BENCH_KC_CALL");
        // KC_BENCH_KC_CALL lets a run measure another kc-call binary; the default is the one in
        // the build directory.
        if (kc_call.empty()) kc_call = std::string(KC_BINARY_DIR) + "/kc-call";
        std::vector<std::pair<std::function<void()>, std::function<void()>>> uploads;
        std::vector<std::string> inputs;
        inputs.reserve(2);
        for (std::size_t mib : {20u, 64u}) {
            // Overwrites `local`, which is why each size is copied to a blob file of its own for
            // its scp case to read during the runs.
            const std::string bytes = make_local(mib << 20);
            const fs::path blob = data / fmt::format("blob{}", mib);
            fs::copy_file(local, blob, fs::copy_options::overwrite_existing);
            // One call is one line: the command name, a space, the JSON arguments and a newline.
            // Base64 makes the data a third larger, so 64 MiB becomes 89,478,488 characters in
            // this line.
            std::string line = "upload_file_content ";
            kc::json::Writer w;
            w.begin_object();
            w.field("serverId", std::string("bench"));
            w.field("remotePath", fmt::format("kc-bench-up{}.bin", mib));
            w.field("base64Data", base64(bytes));
            w.end_object();
            line += std::move(w).take();
            line += '\n';
            inputs.push_back(std::move(line));
        }
        // A second loop, so that the cases are made when `inputs` is complete. The sizes 20 and 64
        // must follow the order of the loop above, or kc-call and scp would send different
        // amounts.
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const fs::path blob = data / fmt::format("blob{}", k == 0 ? 20 : 64);
            // k and blob are captured by value because they end with each pass, the rest by
            // reference because it lives until the block ends. kc-call gets the same data
            // directory, where the server "bench" was saved.
            uploads.push_back({[&, k] { run_child({kc_call, "--data-dir", data.string(), "--stdin"}, &inputs[k]); },
                               [&, blob, k] { scp_to(blob.string(), fmt::format("kc-bench-scp{}.bin", k)); }});
        }
        // The one table with CPU time: here both sides are child processes, so getrusage sees ours
        // as well as scp. Work done inside this process, as in the tables above, would be missing
        // from that figure.
        ratio_rows("uploads through kc-call --stdin next to scp", std::move(uploads),
                   {"upload_file_content 20 MiB (kc-call) vs scp", "upload_file_content 64 MiB (kc-call) vs scp"}, 5, true);
        plain_ssh("rm -rf kc-bench-list kc-bench-*.txt kc-bench-*.bin");
        // Stops the workers while the command table and the context still exist. Both are declared
        // after the pool and would otherwise be destroyed before it.
        pool.stop();
    }
    fs::remove_all(data);
    // A server named by the caller is left running; only one started by this run is stopped, and a
    // failed stop is what turns the exit status into 1.
    if (!started_env.empty()) {
        std::string cmd = std::string("'") + KC_SOURCE_DIR + "/scripts/test-sshd' stop '" + started_env.string() + "'";
        if (std::system(cmd.c_str()) != 0) status = 1;
        fs::remove(started_env);
    }
    return status;
}
