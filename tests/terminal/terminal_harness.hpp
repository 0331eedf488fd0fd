#pragma once
// What the terminal tests share: an application state on a temp data dir, the command table, an event sink
// that keeps every event, and counts of this process's children and open descriptors.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "kc/app/core.hpp"
#include "kc/bridge/bridge.hpp"
#include "kc/protocol/json.hpp"
#include "kc/ssh/pty_sessions.hpp"

namespace kc::test {

using namespace std::chrono_literals;

struct Event {
    std::string tab_id;
    std::string data;
};

// A "terminal-session" event: the tab's shell started, or the session failed before it did; `at` is how much
// output of the tab had arrived before it.
struct SessionEvent {
    std::string state, reason;
    std::size_t at = 0;
};

class RecordingSink : public runtime::EventSink {
public:
    std::atomic<int> delay_us{0}; // a slow page: each event takes this long to hand over
    void emit(std::string_view event, std::string payload) override {
        if (auto d = delay_us.load()) std::this_thread::sleep_for(std::chrono::microseconds(d));
        auto v = json::parse(payload);
        std::lock_guard lk(mu_);
        if (event == "terminal-session" && v && v->is_object() && v->members.size() >= 2 &&
            v->members[0].first == "tab_id" && v->members[1].first == "state") {
            const std::string& tab = v->members[0].second.s;
            std::string reason = v->members.size() == 3 && v->members[2].first == "reason" ? v->members[2].second.s : "";
            sessions_[tab].push_back({v->members[1].second.s, reason, joined_[tab].size()});
        } else if (event != "terminal-output" || !v || !v->is_object() || v->members.size() != 2 ||
            v->members[0].first != "tab_id" || v->members[1].first != "data") {
            malformed_.push_back(std::string(event) + " " + payload);
        } else {
            joined_[v->members[0].second.s] += v->members[1].second.s;
            events_.push_back({v->members[0].second.s, v->members[1].second.s});
        }
        cv_.notify_all();
    }

    // Everything received for one tab so far, joined.
    std::string text(const std::string& tab) const {
        std::lock_guard lk(mu_);
        auto it = joined_.find(tab);
        return it == joined_.end() ? std::string() : it->second;
    }
    std::vector<Event> events(const std::string& tab) const {
        std::lock_guard lk(mu_);
        std::vector<Event> r;
        for (const auto& e : events_)
            if (e.tab_id == tab) r.push_back(e);
        return r;
    }
    // Waits until the joined text of the tab satisfies `pred`.
    bool wait_for(const std::string& tab, const std::function<bool(const std::string&)>& pred,
                  std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return pred(joined_[tab]); });
    }
    std::vector<SessionEvent> sessions(const std::string& tab) const {
        std::lock_guard lk(mu_);
        auto it = sessions_.find(tab);
        return it == sessions_.end() ? std::vector<SessionEvent>() : it->second;
    }
    std::vector<std::string> malformed() const {
        std::lock_guard lk(mu_);
        return malformed_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::map<std::string, std::string> joined_;
    std::vector<std::string> malformed_;
    std::map<std::string, std::vector<SessionEvent>> sessions_;
};

inline std::string closed_line(const std::string& reason) {
    return "\r\n\x1b[90m[Session closed - " + reason + "]\x1b[0m\r\n";
}

inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Children of this process, reaped or not (a zombie still counts).
inline std::size_t child_count() {
    std::size_t n = 0;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::FILE* f = std::fopen((t.path() / "children").c_str(), "r");
        if (!f) continue;
        int pid;
        while (std::fscanf(f, "%d", &pid) == 1) ++n;
        std::fclose(f);
    }
    return n;
}

// The open descriptors and what they name, for failure messages.
inline std::string fd_list() {
    std::string r;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        r += e.path().filename().string() + " -> " + std::filesystem::read_symlink(e.path(), ec).string() + "\n";
    }
    return r;
}

inline std::size_t fd_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Polls until `pred` holds or the time is up.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct SshServer {
    std::string host, port, user, key, password;
    static std::optional<SshServer> from_env() {
        auto get = [](const char* n) -> std::string {
            const char* v = std::getenv(n);
            return v ? v : "";
        };
        SshServer s{get("KC_TEST_SSH_HOST"), get("KC_TEST_SSH_PORT"), get("KC_TEST_SSH_USER"), get("KC_TEST_SSH_KEY"),
                    get("KC_TEST_SSH_PASSWORD")};
        if (s.host.empty() || s.port.empty() || s.user.empty() || s.key.empty()) return std::nullopt;
        return s;
    }
};

// One application: state on a fresh data dir, the real command table, a recording sink.
class App {
public:
    explicit App(const std::filesystem::path& data_dir) : pool_(3) {
        auto st = app::open_state(data_dir);
        if (!st) throw std::runtime_error(st.error());
        state_ = *st;
        app::register_commands(table_);
        sink_ = std::make_shared<RecordingSink>();
        ctx_ = {state_, sink_, &pool_};
    }
    ~App() { pool_.stop(); }

    bridge::Answer call(std::string_view name, std::string_view args_json) {
        auto v = json::parse(args_json);
        if (!v) throw std::runtime_error("bad test JSON: " + std::string(args_json));
        std::promise<bridge::Answer> p;
        auto f = p.get_future();
        bool found = bridge::dispatch(table_, ctx_, name, {std::move(*v), false},
                                      [&p](bridge::Answer a) { p.set_value(std::move(a)); });
        if (!found) return {false, bridge::not_found(name)};
        return f.get();
    }

    RecordingSink& sink() { return *sink_; }
    ssh::PtySessionManager& ptys() { return *state_->ptys; }
    AppState& state() { return *state_; }
    runtime::WorkerPool& pool() { return pool_; }

private:
    runtime::WorkerPool pool_;
    std::shared_ptr<AppState> state_;
    bridge::CommandTable table_;
    std::shared_ptr<RecordingSink> sink_;
    bridge::Context ctx_;
};

} // namespace kc::test
