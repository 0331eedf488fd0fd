// bench_ssh: the cost of one remote command with connection sharing up, against the private test sshd.
// Prints medians; passes or fails on nothing. Starts scripts/test-sshd itself when KC_TEST_SSH_PORT is unset.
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
#include <vector>

#include "kc/app/core.hpp"
#include "kc/bridge/bridge.hpp"
#include <boost/asio/use_future.hpp>

#include "kc/runtime/child.hpp"
#include "kc/ssh/executor.hpp"
#include "kc/store/database.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 40;

std::map<std::string, std::string> g_env;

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
        if (eq != std::string::npos) g_env[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

struct Figures {
    double median, p10, p90;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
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
            auto t0 = Clock::now();
            cases[c]();
            ms[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    std::vector<Figures> out;
    for (auto& m : ms) out.push_back(figures(std::move(m)));
    return out;
}

} // namespace

int main() {
    fs::path started_env;
    if (std::getenv("KC_TEST_SSH_PORT") == nullptr) {
        started_env = fs::temp_directory_path() / ("kc-bench-sshd-" + std::to_string(getpid()) + ".env");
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
        auto state = kc::app::open_state(data);
        if (!state) {
            std::fprintf(stderr, "bench_ssh: %s\n", state.error().c_str());
            return 1;
        }
        kc::ServerConfig s;
        s.id = "bench";
        s.name = "bench";
        s.host = "127.0.0.1";
        s.port = static_cast<std::uint16_t>(std::stoi(setting("KC_TEST_SSH_PORT")));
        s.username = setting("KC_TEST_SSH_USER");
        s.key_path = setting("KC_TEST_SSH_KEY");
        s.created_at = kc::Instant::now();
        (void)(*state)->db->save_server(s);

        kc::runtime::WorkerPool pool(2);
        kc::bridge::CommandTable table;
        kc::app::register_commands(table);
        kc::bridge::Context ctx{*state, nullptr, &pool};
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
        auto plain = [&] {
            auto opts = base.spawn_options(std::string("true"));
            opts.in = kc::runtime::Stdio::Null;
            auto child = kc::runtime::Child::spawn(pool.executor(), opts);
            auto r = boost::asio::co_spawn(pool.context(), kc::runtime::collect(*child), boost::asio::use_future).get();
            if (!r || r->status.exit_code() != 0) {
                std::fprintf(stderr, "bench_ssh: plain ssh failed\n");
                std::exit(1);
            }
        };
        auto direct = [&] {
            auto r = boost::asio::co_spawn(pool.context(),
                                           kc::ssh::SshExecutor::exec_command(s, "true", std::nullopt),
                                           boost::asio::use_future)
                         .get();
            if (!r || r->exit_code != 0) std::exit(1);
        };
        auto build = [&] { (void)kc::ssh::SshExecutor::build_base_ssh_command(s); };
        auto metrics = [&] { call("get_live_metrics", R"({"serverId":"bench"})"); };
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
        std::printf("  exec_ssh_command overhead over plain ssh: %+.2f ms\n", f[0].median - f[1].median);
        pool.stop();
    }
    fs::remove_all(data);
    if (!started_env.empty()) {
        std::string cmd = std::string("'") + KC_SOURCE_DIR + "/scripts/test-sshd' stop '" + started_env.string() + "'";
        if (std::system(cmd.c_str()) != 0) status = 1;
        fs::remove(started_env);
    }
    return status;
}
