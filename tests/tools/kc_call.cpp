// kc-call: runs commands through the bridge as the application would, without a window.
//   kc-call --data-dir DIR NAME 'JSON'
//       One call; prints the answer envelope on one line. Events sent meanwhile go to standard error.
//   kc-call --data-dir DIR --stdin
//       One call per input line, "NAME JSON" (or "NAME" alone for {}), each dispatched as soon as it is
//       read, without waiting for the answers before it; a line "wait MS" pauses the reading for MS
//       milliseconds. Prints one JSON object per line as things happen: each answer as its envelope with
//       the input line's number first ({"line":3,"ok":true,"value":…}), each event as
//       {"event":"terminal-output","payload":…}. At the end of the input it waits for the outstanding
//       answers, closes the terminal tabs still open and ends. Secrets need not stand on a command line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "kc/app/core.hpp"
#include "kc/bridge/bridge.hpp"

namespace {
class StderrEvents : public kc::runtime::EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        std::fprintf(stderr, "event %.*s %s\n", static_cast<int>(event.size()), event.data(), payload.c_str());
    }
};

// Whole lines on standard output, one writer at a time.
class Printer {
public:
    void line(const std::string& text) {
        std::lock_guard lock(mu_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mu_;
};

class StdoutEvents : public kc::runtime::EventSink {
public:
    explicit StdoutEvents(Printer& out) : out_(out) {}
    void emit(std::string_view event, std::string payload) override {
        kc::json::Writer w;
        w.begin_object();
        w.field("event", std::string(event));
        w.key("payload");
        w.raw(payload);
        w.end_object();
        out_.line(std::move(w).take());
    }

private:
    Printer& out_;
};

int usage() {
    std::fprintf(stderr, "usage: kc-call --data-dir DIR NAME [JSON]\n       kc-call --data-dir DIR --stdin\n");
    return 2;
}

// {"ok":…} becomes {"line":N,"ok":…}.
std::string numbered(std::size_t line, const kc::bridge::Answer& a) {
    std::string env = kc::bridge::envelope(a);
    return "{\"line\":" + std::to_string(line) + "," + env.substr(1);
}

int run_stdin(const std::string& data_dir) {
    kc::runtime::WorkerPool pool;
    auto state = kc::app::open_state(data_dir);
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().c_str());
        return 1;
    }
    Printer out;
    kc::bridge::CommandTable table;
    kc::app::register_commands(table);
    kc::bridge::Context ctx{*state, std::make_shared<StdoutEvents>(out), &pool};

    std::mutex mu;
    std::condition_variable all_answered;
    std::size_t outstanding = 0;

    // Large blocks straight from the descriptor: an upload's line runs to tens of megabytes.
    constexpr std::size_t kBlock = 1u << 20;
    // `text` views the current line inside `buffer` until the next one is read.
    std::string buffer;
    std::string_view text;
    std::size_t start = 0, scanned = 0; // the unread part begins at `start`; no line break before `scanned`
    bool input_ended = false;
    auto next_line = [&]() -> bool {
        for (;;) {
            if (auto nl = buffer.find('\n', scanned); nl != std::string::npos) {
                text = std::string_view(buffer).substr(start, nl - start);
                start = scanned = nl + 1;
                return true;
            }
            if (input_ended) {
                if (start == buffer.size()) return false;
                text = std::string_view(buffer).substr(start);
                start = scanned = buffer.size();
                return true;
            }
            buffer.erase(0, start);
            scanned = buffer.size();
            start = 0;
            buffer.resize(scanned + kBlock);
            ssize_t n;
            do n = ::read(STDIN_FILENO, buffer.data() + scanned, kBlock);
            while (n < 0 && errno == EINTR);
            buffer.resize(scanned + static_cast<std::size_t>(n > 0 ? n : 0));
            if (n <= 0) input_ended = true;
        }
    };
    std::size_t number = 0;
    while (next_line()) {
        ++number;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.empty()) continue;
        const auto space = text.find(' ');
        const std::string name(text.substr(0, space));
        const std::string_view rest = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (name == "wait") {
            const std::string digits(rest);
            char* end = nullptr;
            unsigned long ms = std::strtoul(digits.c_str(), &end, 10);
            if (digits.empty() || *end != '\0') {
                out.line(numbered(number, {false, "kc-call: wait takes a number of milliseconds"}));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            continue;
        }
        // A long line goes with its buffer, as the window hands over a call's body: no copy of an upload.
        std::string line;
        if (text.size() >= (1u << 20)) {
            std::string unread = buffer.substr(start);
            line = std::move(buffer);
            buffer = std::move(unread);
            start = scanned = 0;
        }
        auto value = rest.empty()       ? kc::json::parse("{}")
                     : line.empty()     ? kc::json::parse(rest)
                                        : kc::json::parse_owned(std::move(line), rest);
        if (!value) {
            out.line(numbered(number, {false, "kc-call: the arguments are not JSON: " + value.error().text()}));
            continue;
        }
        {
            std::lock_guard lock(mu);
            ++outstanding;
        }
        auto respond = [&, number](kc::bridge::Answer a) {
            out.line(numbered(number, a));
            std::lock_guard lock(mu);
            --outstanding;
            all_answered.notify_all();
        };
        if (!kc::bridge::dispatch(table, ctx, name, {std::move(*value), false}, respond))
            respond({false, kc::bridge::not_found(name)});
    }

    {
        std::unique_lock lock(mu);
        all_answered.wait(lock, [&] { return outstanding == 0; });
    }
    // As in a single call: the pool stops first, then the terminal-session manager goes with the state and
    // kills the ssh children of the tabs still open, there and then (closing them one by one would hand the
    // kill to the stopped pool and leave them running).
    pool.stop();
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    std::string data_dir, name, args = "{}";
    int k = 1;
    if (k + 1 < argc && std::string(argv[k]) == "--data-dir") {
        data_dir = argv[k + 1];
        k += 2;
    }
    if (data_dir.empty() || k >= argc) return usage();
    if (std::string(argv[k]) == "--stdin") return k + 1 == argc ? run_stdin(data_dir) : usage();
    name = argv[k++];
    if (k < argc) args = argv[k++];
    if (k != argc) return usage();

    auto value = kc::json::parse(args);
    if (!value) {
        std::fprintf(stderr, "kc-call: the arguments are not JSON: %s\n", value.error().text().c_str());
        return 2;
    }
    // The pool outlives the state: open tabs hold I/O objects of its io_context.
    kc::runtime::WorkerPool pool;
    auto state = kc::app::open_state(data_dir);
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().c_str());
        return 1;
    }
    kc::bridge::CommandTable table;
    kc::app::register_commands(table);
    kc::bridge::Context ctx{*state, std::make_shared<StderrEvents>(), &pool};

    std::promise<kc::bridge::Answer> answered;
    auto fut = answered.get_future();
    bool handled = kc::bridge::dispatch(table, ctx, name, {std::move(*value), false},
                                        [&answered](kc::bridge::Answer a) { answered.set_value(std::move(a)); });
    kc::bridge::Answer a = handled ? fut.get() : kc::bridge::Answer{false, kc::bridge::not_found(name)};
    pool.stop();
    std::cout << kc::bridge::envelope(a) << std::endl;
    return 0;
}
