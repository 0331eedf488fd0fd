// kc-call: runs one command through the bridge as the application would, without a window.
//   kc-call --data-dir DIR NAME 'JSON'
// Prints the answer envelope on one line; events sent meanwhile go to standard error, one a line.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "kc/app/core.hpp"
#include "kc/bridge/bridge.hpp"

namespace {
class StderrEvents : public kc::runtime::EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        std::fprintf(stderr, "event %.*s %s\n", static_cast<int>(event.size()), event.data(), payload.c_str());
    }
};

int usage() {
    std::fprintf(stderr, "usage: kc-call --data-dir DIR NAME [JSON]\n");
    return 2;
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
