// Figures for the shell: serving the embedded files (decompressed on every request) and carrying terminal
// output from worker threads into page script batches.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kc/shell/embedded.hpp"
#include "kc/shell/events.hpp"

using namespace kc::shell;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int main() {
    const AssetTable& table = embedded_assets();
    std::size_t packed = 0, plain = 0;
    const Asset* biggest = nullptr;
    for (const auto& a : table.files) {
        packed += a.size;
        plain += a.plain_size;
        if (!biggest || a.plain_size > biggest->plain_size) biggest = &a;
    }
    std::printf("embedded files: %zu, %.1f KiB stored, %.1f KiB plain\n", table.files.size(), packed / 1024.0,
                plain / 1024.0);
    // Times the page and then the file with the largest plain size; with an empty table both
    // rounds ask for "/".
    for (const char* path : {"/", biggest ? biggest->key.data() : "/"}) {
        constexpr int rounds = 50;
        auto t0 = Clock::now();
        std::size_t bytes = 0;
        // Adding up the body sizes also yields the average size printed below.
        for (int k = 0; k < rounds; ++k) bytes += serve(table, path).body.size();
        double s = seconds_since(t0);
        std::printf("serve %-40.*s %8.3f ms per request (%zu bytes)\n", 40,
                    std::string(path).substr(0, 40).c_str(), s * 1000 / rounds, bytes / rounds);
    }

    // Terminal output: 4 worker threads, 4 KiB chunks, one listener.
    constexpr int threads = 4, chunks = 4000;
    // The JSON around the data takes 28 bytes, so a chunk is 4056 + 28 = 4084 bytes, just under 4
    // KiB.
    std::string data(4096 - 40, 'x');
    std::size_t script_bytes = 0, calls = 0;
    // The counters are plain integers, which relies on scripts being handed over in drain, after
    // the workers have joined.
    EventHub hub("main", {}, [&](std::string s) {
        script_bytes += s.size();
        ++calls;
    });
    // Without a listener no script would be made, and calls would stay 0 as a divisor in the last
    // figure.
    hub.listen("terminal-output", std::nullopt, 1);
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            for (int k = 0; k < chunks; ++k)
                hub.emit("terminal-output", "{\"tab_id\":\"tab-" + std::to_string(t) + "\",\"data\":\"" + data + "\"}");
        });
    for (auto& t : ts) t.join();
    // Hands over what the 16000 emits left queued, so the time covers thread start, queueing and
    // delivery.
    hub.drain();
    double s = seconds_since(t0);
    // script_bytes counts whole scripts, so the rate includes the dispatch text around each chunk.
    std::printf("events: %d chunks of 4 KiB from %d threads in %.3f s: %.0f MB/s into %zu page calls of %.0f KiB\n",
                threads * chunks, threads, s, script_bytes / s / 1e6, calls, script_bytes / 1024.0 / calls);
    return 0;
}
