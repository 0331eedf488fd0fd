#include "kc/ssh/pty_sessions.hpp"
#include "kc/ssh/arguments.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "kc/protocol/json_writer.hpp"
#include "kc/protocol/utf8.hpp"
#include "kc/collector/text.hpp"
#include "kc/ssh/executor.hpp"
#include "kc/store/database.hpp"

// g++ 12 reports a false allocation mismatch on the frames of some coroutines here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kc::ssh {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kEvent = "terminal-output";
constexpr std::string_view kSessionEvent = "terminal-session";
// How long the closing line waits for the output still in the pipes once the child has ended. The pipes
// normally end with the child; a leftover process of the child's that keeps them open must not hold the
// closing line back for ever.
constexpr auto kDrainGrace = std::chrono::seconds(1);

void emit(const std::shared_ptr<runtime::EventSink>& events, const std::string& tab_id, std::string data) {
    try {
        events->emit(kEvent, json::to_json(TerminalOutputEvent{tab_id, std::move(data)}));
    } catch (...) {
        // A failed send changes nothing for the tab.
    }
}

void remove_file(const std::optional<std::filesystem::path>& p) {
    if (!p) return;
    std::error_code ec;
    std::filesystem::remove(*p, ec);
}

void emit_session(const std::shared_ptr<runtime::EventSink>& events, const std::string& tab_id,
                  std::string_view state, std::optional<std::string_view> reason = std::nullopt) {
    std::string payload = "{\"tab_id\":";
    json::append_escaped(payload, tab_id);
    payload += ",\"state\":";
    json::append_escaped(payload, state);
    if (reason) {
        payload += ",\"reason\":";
        json::append_escaped(payload, *reason);
    }
    payload += '}';
    try {
        events->emit(kSessionEvent, std::move(payload));
    } catch (...) {
    }
}

// The tab's three tasks share this; it lives on the tab's strand, so it needs no lock.
struct TabTasks {
    int readers_running = 0;
    std::optional<asio::steady_timer> drained; // set while the exit watcher waits for the readers
    StartWatch start;
    std::string last_line; // the last line of output before the start, for the reason of a failed login
};

void note_last_line(TabTasks& t, std::string_view text) {
    if (t.start.started()) return;
    std::string clean = collector::strip_terminal_escapes(text);
    std::size_t end = clean.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return;
    std::size_t begin = clean.find_last_of("\r\n", end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    t.last_line = clean.substr(begin, std::min<std::size_t>(end + 1 - begin, 400));
}

// Sends one piece of output; the first time the stdout piece holds the start marker (ssh's word that the login
// went through and the session is asked for), the page is told the shell started, between the output before
// the marker and the output after it.
void emit_output(const std::shared_ptr<runtime::EventSink>& events, const std::string& tab_id, TabTasks& t,
                 runtime::Output which, std::string text) {
    if (which == runtime::Output::Stderr || t.start.started()) {
        note_last_line(t, text);
        if (!text.empty()) emit(events, tab_id, std::move(text));
        return;
    }
    auto seen = t.start.feed(text);
    note_last_line(t, seen.before);
    if (!seen.before.empty()) emit(events, tab_id, std::move(seen.before));
    if (seen.started) emit_session(events, tab_id, "started");
    if (!seen.after.empty()) emit(events, tab_id, std::move(seen.after));
}

void reader_done(TabTasks& t) {
    if (--t.readers_running == 0 && t.drained) t.drained->cancel();
}

asio::awaitable<void> read_output(std::shared_ptr<runtime::Child> child, runtime::Output which,
                                  std::shared_ptr<runtime::EventSink> events, std::string tab_id,
                                  std::shared_ptr<TabTasks> tasks) {
    // Room for a sequence of up to 3 bytes carried over from the previous read in front of a full event.
    std::vector<char> buf(PtySessionManager::kEventSize + 3);
    std::size_t carry = 0;
    for (;;) {
        auto n = co_await child->read_some(which, std::span<char>(buf.data() + carry, PtySessionManager::kReadSize));
        if (!n || *n == 0) {
            if (carry) emit_output(events, tab_id, *tasks, which, utf8::lossy(std::string_view(buf.data(), carry)));
            if (which == runtime::Output::Stdout) emit_output(events, tab_id, *tasks, which, tasks->start.flush());
            if (!n && which == runtime::Output::Stdout)
                emit(events, tab_id, terminal_read_error_line(n.error().message()));
            break;
        }
        std::size_t total = carry + *n;
        // A terminal hands out a few KiB per read: what it already holds more goes in the same event, so a
        // flood costs the page a call per event, not per read. A lone keystroke's echo still goes at once.
        while (total < PtySessionManager::kEventSize) {
            std::size_t more = child->read_ready(which, std::span<char>(buf.data() + total, PtySessionManager::kEventSize - total));
            if (more == 0) break;
            total += more;
        }
        std::size_t now = utf8_complete_prefix({buf.data(), total});
        if (now) emit_output(events, tab_id, *tasks, which, utf8::lossy(std::string_view(buf.data(), now)));
        carry = total - now;
        std::memmove(buf.data(), buf.data() + now, carry);
    }
    reader_done(*tasks);
}

asio::awaitable<void> watch_exit(std::shared_ptr<TabChild> tc, std::optional<std::filesystem::path> askpass,
                                 std::shared_ptr<runtime::EventSink> events, std::string tab_id,
                                 std::shared_ptr<TabTasks> tasks) {
    // Child::wait takes the child's own lock only to ask for or collect the status, so a close can kill
    // the child meanwhile; a status collected by the kill task is the one returned here.
    auto st = co_await tc->child->wait();
    remove_file(askpass);
    std::string reason;
    if (!st) reason = "error: " + st.error().message();
    else if (st->signaled) reason = "terminated by signal";
    else reason = fmt::format("exit code {}", st->code);
    // The closing line comes after the last output of the tab.
    if (tasks->readers_running > 0) {
        tasks->drained.emplace(tc->ex, kDrainGrace);
        (void)co_await tasks->drained->async_wait(use_tuple);
        tasks->drained.reset();
    }
    // A session whose shell never started is a failed connection: ssh's own last words say why, else what
    // the server printed last (a login shell that refuses the account), else how the child ended.
    if (!tasks->start.started())
        emit_session(events, tab_id, "failed",
                     tasks->last_line.empty() ? "the session ended before its shell started (" + reason + ")"
                                              : tasks->last_line);
    emit(events, tab_id, session_closed_line(reason));
}

asio::awaitable<void> kill_child(std::shared_ptr<TabChild> tc) {
    co_await tc->lock.lock();
    // kill() refuses a child whose status has been collected, so a reused pid is never signalled.
    if (tc->child->kill(SIGKILL)) (void)co_await tc->child->wait();
    tc->lock.unlock();
}

// The key file that the executor's rule chose, when the file exists.
std::optional<std::string> key_file_of(const BaseCommand& base) { return base.key_file; }

} // namespace

asio::awaitable<void> AsyncMutex::lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            std::unique_lock lk(mu_);
            if (!locked_) {
                locked_ = true;
                lk.unlock();
                asio::post(std::move(handler));
                return;
            }
            waiters_.emplace_back([h = std::move(handler)]() mutable { asio::post(std::move(h)); });
        },
        asio::use_awaitable);
}

void AsyncMutex::unlock() {
    std::move_only_function<void()> next;
    {
        std::lock_guard lk(mu_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        // The lock passes straight to the first waiter.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();
}

TabInput::~TabInput() {
    if (child) child->close_stdin();
}

std::string terminal_read_error_line(std::string_view description) {
    return fmt::format("\r\n\x1b[1;91m[Terminal read error: {}]\x1b[0m\r\n", description);
}

std::string session_closed_line(std::string_view reason) {
    return fmt::format("\r\n\x1b[90m[Session closed - {}]\x1b[0m\r\n", reason);
}

std::string terminal_started_marker(std::string_view nonce) { return fmt::format("___KC_TAB_{}___", nonce); }

std::vector<std::string> terminal_ssh_argv(const ServerConfig& server, const std::optional<std::string>& key_file,
                                           std::string_view nonce) {
    // LogLevel=ERROR: ssh's own reason for failing (connection refused, a changed host key, a refused login)
    // reaches the tab; the notes of a working session ("Connection to … closed.") stay unsaid.
    // No remote command: any command makes sshd run `$SHELL -c`, and a bash built to read ~/.bashrc for sshd's
    // commands reads it there too; with none, the login shell reads its start-up files once, as a plain
    // `ssh -tt` login does, whatever they run or hand over to.
    // The start marker comes from ssh itself (LocalCommand runs once the login has gone through and the session
    // is asked for), on the tab's own terminal before any output of the session, so no start-up file can skip
    // or fake it. A tab is its own connection: another client's shared one would not run the local command.
    // A wrong saved password is tried once, not three times. Every key belongs to the remote shell: ssh's own
    // escape character would take "~." typed or pasted at a line's start as the order to drop the session.
    std::vector<std::string> a = {"ssh", "-tt", "-p", std::to_string(server.port)};
    for (const char* o : {"ConnectTimeout=10", "ServerAliveInterval=15", "ServerAliveCountMax=3",
                          "StrictHostKeyChecking=accept-new", "IPQoS=lowdelay", "TCPKeepAlive=yes", "Compression=no",
                          "LogLevel=ERROR", "CanonicalizeHostname=no", "SendEnv=TERM COLORTERM",
                          "Ciphers=chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes128-ctr",
                          "NumberOfPasswordPrompts=1", "RemoteCommand=none", "ControlPath=none",
                          "PermitLocalCommand=yes", "EscapeChar=none"}) {
        a.emplace_back("-o");
        a.emplace_back(o);
    }
    a.emplace_back("-o");
    a.push_back("LocalCommand=echo " + terminal_started_marker(nonce));
    if (key_file)
        for (auto& k : identity_file_arguments(*key_file)) a.push_back(std::move(k));
    // Whatever the user name or host begins with, ssh reads the destination as the destination.
    a.emplace_back("--");
    a.push_back(server.username + "@" + server.host);
    return a;
}

StartWatch::StartWatch(std::string marker) : marker_(std::move(marker)) {}

StartWatch::Seen StartWatch::feed(std::string_view text) {
    Seen r;
    if (started_) {
        // The marker's line end may come in the next piece.
        if (eol_ && !text.empty() && text.front() == '\r' && eol_ == 2) text.remove_prefix(1), eol_ = 1;
        if (eol_ && !text.empty() && text.front() == '\n') text.remove_prefix(1);
        if (!text.empty()) eol_ = 0;
        r.after = std::string(text);
        return r;
    }
    held_ += text;
    if (auto at = held_.find(marker_); at != std::string::npos) {
        started_ = true;
        r.started = true;
        r.before = held_.substr(0, at);
        std::size_t after = at + marker_.size();
        // The marker's own line end, as the remote terminal sends it.
        eol_ = 2;
        if (after < held_.size() && held_[after] == '\r') ++after, eol_ = 1;
        if (after < held_.size() && held_[after] == '\n') ++after, eol_ = 0;
        if (after < held_.size()) eol_ = 0;
        r.after = held_.substr(after);
        held_.clear();
        held_.shrink_to_fit();
        return r;
    }
    // Hold back only an end that could be the marker's beginning.
    std::size_t keep = std::min(held_.size(), marker_.size() - 1);
    while (keep > 0 && std::string_view(held_).substr(held_.size() - keep) != std::string_view(marker_).substr(0, keep))
        --keep;
    r.before = held_.substr(0, held_.size() - keep);
    held_.erase(0, held_.size() - keep);
    return r;
}

std::string StartWatch::flush() { return std::exchange(held_, std::string()); }

std::size_t utf8_complete_prefix(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[n - k]);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: look further back for its lead
        // Carry a lead byte and what follows it only while more bytes could still complete the character.
        std::size_t bad = 0;
        if (b >= 0xC2 && b <= 0xF4 && utf8::char_at(s, n - k, bad) == 0 && bad == k) return n - k;
        return n;
    }
    return n;
}

asio::awaitable<std::expected<TerminalTabInfo, std::string>>
PtySessionManager::create_session(store::Database& db, std::shared_ptr<runtime::EventSink> events,
                                  asio::any_io_executor ex, std::string tab_id, std::string server_id,
                                  std::uint16_t cols, std::uint16_t rows, std::string title) {
    auto found = db.get_server(server_id);
    if (!found) co_return std::unexpected(found.error());
    if (!*found) co_return std::unexpected(std::string("Server not found"));
    const ServerConfig* server = &**found;
    if (auto bad = server_text_problem(*server)) co_return std::unexpected(std::move(*bad));

    close_session(tab_id);

    // The secret lookup, the password-prompt program and the key-file rule are the executor's; the tab
    // keeps its own options and adds no batch mode.
    BaseCommand base = SshExecutor::build_base_ssh_command(*server);
    const std::string nonce = SshExecutor::new_nonce();
    runtime::SpawnOptions opts;
    opts.argv = terminal_ssh_argv(*server, key_file_of(base), nonce);
    for (const auto& [name, value] : base.env) opts.env.emplace_back(name, value.expose());
    opts.env.emplace_back("TERM", "xterm-256color");
    opts.env.emplace_back("COLORTERM", "truecolor");
    // ssh reads the window size from its terminal and passes every later change on to the server.
    opts.pty = runtime::PtySize{cols, rows};

    // One strand per tab: its events leave in the order its tasks produce them.
    auto strand = asio::make_strand(ex);
    auto spawned = runtime::Child::spawn(strand, opts);
    opts.env.clear();
    base.env.clear(); // the secret is the child's alone now
    if (!spawned) {
        base.remove_askpass();
        co_return std::unexpected(fmt::format("Failed to spawn SSH process: {}. Ensure OpenSSH client is installed.",
                                              spawned.error().message()));
    }
    std::optional<std::filesystem::path> askpass = std::exchange(base.askpass_path, std::nullopt);
    auto child = std::move(*spawned);

    auto tc = std::make_shared<TabChild>();
    tc->child = child;
    tc->ex = strand;
    auto input = std::make_shared<TabInput>();
    input->child = child;

    auto tasks = std::make_shared<TabTasks>(TabTasks{.start = StartWatch(terminal_started_marker(nonce))});
    tasks->readers_running = 2;
    asio::co_spawn(strand, read_output(child, runtime::Output::Stdout, events, tab_id, tasks), asio::detached);
    asio::co_spawn(strand, read_output(child, runtime::Output::Stderr, events, tab_id, tasks), asio::detached);
    asio::co_spawn(strand, watch_exit(tc, askpass, events, tab_id, tasks), asio::detached);

    TerminalTabInfo info{tab_id, server->id, std::move(title), cols, rows, Instant::now()};
    std::optional<ActiveSession> displaced;
    {
        std::lock_guard lk(mu_);
        ActiveSession s{info, std::move(input), std::move(tc), askpass};
        auto [it, inserted] = sessions.try_emplace(tab_id, std::move(s));
        if (!inserted) {
            // Another creation under the same id got in first: this one replaces it.
            displaced = std::move(it->second);
            it->second = std::move(s);
        }
    }
    if (displaced) close_removed(std::move(*displaced));
    co_return info;
}

asio::awaitable<std::expected<void, std::string>> PtySessionManager::write_input(std::string tab_id,
                                                                                  std::string data) {
    std::shared_ptr<TabInput> input;
    {
        std::lock_guard lk(mu_);
        if (auto it = sessions.find(tab_id); it != sessions.end()) input = it->second.stdin;
    }
    if (!input) co_return std::unexpected(std::string("Session not found or already closed"));
    co_await input->lock.lock();
    struct Unlock {
        AsyncMutex& m;
        ~Unlock() { m.unlock(); }
    } unlock{input->lock};
    auto r = co_await input->child->write_all(std::span<const char>(data.data(), data.size()));
    if (!r) co_return std::unexpected("Failed to write to terminal stdin: " + r.error().message());
    co_return std::expected<void, std::string>{};
}

PtySessionManager::~PtySessionManager() {
    for (auto& [id, s] : sessions) {
        remove_file(s.askpass_path);
        s.child->child->kill(SIGKILL);
    }
}

std::expected<void, std::string> PtySessionManager::resize_session(std::string_view tab_id, std::uint16_t cols,
                                                                  std::uint16_t rows) {
    std::shared_ptr<runtime::Child> child;
    {
        std::lock_guard lk(mu_);
        auto it = sessions.find(tab_id);
        if (it == sessions.end()) return {};
        it->second.info.cols = cols;
        it->second.info.rows = rows;
        child = it->second.child->child;
    }
    // A child that has ended has nobody to tell; that is no error.
    auto set = child->set_window_size(cols, rows);
    if (set || child->status()) return {};
    return std::unexpected("The terminal size could not be set: " + set.error().message());
}

void PtySessionManager::close_session(std::string_view tab_id) {
    std::optional<ActiveSession> removed;
    {
        std::lock_guard lk(mu_);
        auto it = sessions.find(tab_id);
        if (it == sessions.end()) return;
        removed = std::move(it->second);
        sessions.erase(it);
    }
    close_removed(std::move(*removed));
}

void PtySessionManager::close_all() {
    std::map<std::string, ActiveSession, std::less<>> removed;
    {
        std::lock_guard lk(mu_);
        removed.swap(sessions);
    }
    for (auto& [id, s] : removed) close_removed(std::move(s));
}

void PtySessionManager::close_removed(ActiveSession s) {
    remove_file(s.askpass_path);
    auto ex = s.child->ex;
    asio::co_spawn(ex, kill_child(std::move(s.child)), asio::detached);
    // Dropping the entry drops its share of the input; the pipe closes once no write holds it.
}

std::optional<TerminalTabInfo> PtySessionManager::tab_info(std::string_view tab_id) const {
    std::lock_guard lk(mu_);
    if (auto it = sessions.find(tab_id); it != sessions.end()) return it->second.info;
    return std::nullopt;
}

std::size_t PtySessionManager::size() const {
    std::lock_guard lk(mu_);
    return sessions.size();
}

} // namespace kc::ssh
