#pragma once
// Terminal tabs: one `ssh -tt` child per tab on a local pseudo-terminal (standard error on a pipe), its output pushed to the page as
// "terminal-output" events, and the table of open tabs.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"
#include "kc/runtime/child.hpp"
#include "kc/runtime/pool.hpp"

namespace kc::store { class Database; }

namespace kc::ssh {

namespace asio = boost::asio;

// A lock for tasks: waiters are granted it in the order they asked, and nobody blocks a thread.
class AsyncMutex {
public:
    asio::awaitable<void> lock();
    void unlock();

private:
    std::mutex mu_;
    bool locked_ = false;
    std::deque<std::move_only_function<void()>> waiters_;
};

// The child's standard input of one tab. Dropped by the last owner (the table entry or a write in
// progress), it closes the pipe.
struct TabInput {
    AsyncMutex lock;
    std::shared_ptr<runtime::Child> child;
    ~TabInput();
};

// The child process of one tab, shared by the table entry, the exit watcher and a close's kill task.
struct TabChild {
    AsyncMutex lock;
    std::shared_ptr<runtime::Child> child;
    asio::any_io_executor ex; // where the tab's tasks run
};

struct ActiveSession {
    TerminalTabInfo info;
    std::shared_ptr<TabInput> stdin;
    std::shared_ptr<TabChild> child;
    std::optional<std::filesystem::path> askpass_path;
};

// The data of one "terminal-output" event: the output reader's read error, and the closing line.
std::string terminal_read_error_line(std::string_view description);
std::string session_closed_line(std::string_view reason);

// The `ssh` arguments of a tab, program name first; `key_file` is the expanded key path when it exists, `nonce`
// the tab's own word in its start marker. No remote command: the server starts the account's login shell as a
// plain `ssh -tt` login does, and ssh itself prints the marker once the login has gone through.
std::vector<std::string> terminal_ssh_argv(const ServerConfig& server, const std::optional<std::string>& key_file,
                                           std::string_view nonce);
std::string terminal_started_marker(std::string_view nonce);

// Finds the start marker in a tab's output. Until then, an end of the output that could begin the marker is held
// back; after it, output passes untouched, so nothing the server prints later can pass for it.
class StartWatch {
public:
    explicit StartWatch(std::string marker = {});
    struct Seen {
        std::string before;   // output before the marker (or all that can go now)
        bool started = false; // the marker was in this piece
        std::string after;    // output after the marker and its line end
    };
    Seen feed(std::string_view text);
    // What was held back, at the end of the output.
    std::string flush();
    bool started() const { return started_; }

private:
    std::string marker_;
    std::string held_;
    bool started_ = false;
    int eol_ = 0; // 2: the marker's CR LF is still to come, 1: its LF
};

// Splits off an incomplete UTF-8 sequence at the end of `bytes` that more bytes could still complete:
// the length of the part to convert now. The rest is carried over to the next read.
std::size_t utf8_complete_prefix(std::string_view bytes);

class PtySessionManager {
public:
    static constexpr std::size_t kReadSize = 4096;
    static constexpr std::size_t kEventSize = 64 * 1024; // output gathered into one event at most

    PtySessionManager() = default;
    PtySessionManager(const PtySessionManager&) = delete;
    PtySessionManager& operator=(const PtySessionManager&) = delete;
    // The application is ending: the children of the tabs still open are killed, so that no remote login
    // outlives it (an idle ssh on a closed pipe would otherwise run on for ever).
    ~PtySessionManager();

    // The body of create_pty_session. `ex` runs the tab's tasks; events go to `events`.
    asio::awaitable<std::expected<TerminalTabInfo, std::string>>
    create_session(store::Database& db, std::shared_ptr<runtime::EventSink> events, asio::any_io_executor ex,
                   std::string tab_id, std::string server_id, std::uint16_t cols, std::uint16_t rows,
                   std::string title);

    // The body of write_pty_input: every byte of `data`, as received.
    asio::awaitable<std::expected<void, std::string>> write_input(std::string tab_id, std::string data);
    // Records the size and sets it on the tab's terminal, which ssh forwards to the server; an unknown tab
    // changes nothing.
    // Fails only when the terminal of a running session would not take the size.
    std::expected<void, std::string> resize_session(std::string_view tab_id, std::uint16_t cols, std::uint16_t rows);
    // Removes the tab, deletes its password-prompt program and starts a task that kills and reaps its child.
    // An unknown tab is no error.
    void close_session(std::string_view tab_id);
    // Closes every open tab as close_session does (the page that opened them is gone).
    void close_all();

    // The recorded description of an open tab.
    std::optional<TerminalTabInfo> tab_info(std::string_view tab_id) const;
    std::size_t size() const;

private:
    static void close_removed(ActiveSession s);

    mutable std::mutex mu_; // held only to look up, insert or remove an entry
    std::map<std::string, ActiveSession, std::less<>> sessions;
};

} // namespace kc::ssh
