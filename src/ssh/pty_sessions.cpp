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
#include "kc/ssh/executor.hpp"
#include "kc/store/database.hpp"

// g++ 12 reports a false allocation mismatch on the frames of some coroutines here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kc::ssh {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kEvent = "terminal-output";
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

// The tab's three tasks share this; it lives on the tab's strand, so it needs no lock.
struct TabTasks {
    int readers_running = 0;
    std::optional<asio::steady_timer> drained; // set while the exit watcher waits for the readers
};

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
            if (carry) emit(events, tab_id, utf8::lossy(std::string_view(buf.data(), carry)));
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
        if (now) emit(events, tab_id, utf8::lossy(std::string_view(buf.data(), now)));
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
    emit(events, tab_id, session_closed_line(reason));
}

asio::awaitable<void> kill_child(std::shared_ptr<TabChild> tc) {
    co_await tc->lock.lock();
    // kill() refuses a child whose status has been collected, so a reused pid is never signalled.
    if (tc->child->kill(SIGKILL)) (void)co_await tc->child->wait();
    tc->lock.unlock();
}

// The executor's key-file rule gave "-i" and the path just before "--" when the key file exists.
std::optional<std::string> key_file_of(const BaseCommand& base) {
    const auto& a = base.argv;
    for (std::size_t k = 2; k < a.size(); ++k)
        if (a[k] == "--") return a[k - 2] == "-i" ? std::optional<std::string>(a[k - 1]) : std::nullopt;
    return std::nullopt;
}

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

std::string_view terminal_login_script() {
    static const std::string script = [] {
        const std::string esc = "\x1b";
        const std::string typed = R"( \[)" + esc + R"([1;32m\])";
        const std::string root_ps1 =
            R"(\[\033[1;31m\]\u\[\033[1;37m\]@\[\033[1;32m\]\h\[\033[0;37m\]:\[\033[1;37m\]\w\[\033[1;31m\]#\[\033[0m\])" +
            typed;
        const std::string user_ps1 =
            R"(\[\033[1;32m\]\u\[\033[1;37m\]@\[\033[1;36m\]\h\[\033[0;37m\]:\[\033[1;37m\]\w\[\033[1;32m\]\$\[\033[0m\])" +
            typed;
        return std::string(
                   "if [ -x /bin/bash ]; then "
                   "if [ -f /run/motd.dynamic ]; then cat /run/motd.dynamic 2>/dev/null; "
                   "elif [ -f /etc/motd ]; then cat /etc/motd 2>/dev/null; fi; "
                   "export TERM=xterm-256color COLORTERM=truecolor; "
                   "[ -f /etc/profile ] && . /etc/profile >/dev/null 2>&1; "
                   "if [ -f ~/.bash_profile ]; then . ~/.bash_profile >/dev/null 2>&1; "
                   "elif [ -f ~/.profile ]; then . ~/.profile >/dev/null 2>&1; fi; "
                   "[ -f ~/.bashrc ] && . ~/.bashrc >/dev/null 2>&1; "
                   "alias ls='ls --color=auto' ll='ls -la --color=auto' grep='grep --color=auto' 2>/dev/null; "
                   "trap 'printf \"\\033[0m\"' DEBUG; "
                   "if [ \"$(id -u 2>/dev/null)\" = \"0\" ]; then export PS1='") +
               root_ps1 + "'; else export PS1='" + user_ps1 +
               "'; fi; exec /bin/bash -i; else exec ${SHELL:-sh}; fi";
    }();
    return script;
}

std::string terminal_remote_command() {
    // The account's login shell only hands the script over, so tcsh, fish and mksh never parse it: /bin/sh
    // picks the interpreter, and bash (whose start-up files the script reads) runs it where there is one.
    static const std::string command = SshExecutor::login_shell_command(
        "if [ -x /bin/bash ]; then exec /bin/bash -c " + shell_quote(terminal_login_script()) +
        "; else exec \"${SHELL:-sh}\"; fi");
    return command;
}

std::vector<std::string> terminal_ssh_argv(const ServerConfig& server, const std::optional<std::string>& key_file) {
    // LogLevel=ERROR: ssh's own reason for failing (connection refused, a changed host key, a refused login)
    // reaches the tab; the notes of a working session ("Connection to … closed.") stay unsaid.
    std::vector<std::string> a = {"ssh", "-tt", "-p", std::to_string(server.port)};
    for (const char* o : {"ConnectTimeout=10", "ServerAliveInterval=15", "ServerAliveCountMax=3",
                          "StrictHostKeyChecking=accept-new", "IPQoS=lowdelay", "TCPKeepAlive=yes", "Compression=no",
                          "LogLevel=ERROR", "CanonicalizeHostname=no", "SendEnv=TERM COLORTERM",
                          "Ciphers=chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes128-ctr"}) {
        a.emplace_back("-o");
        a.emplace_back(o);
    }
    if (key_file) {
        a.emplace_back("-i");
        a.push_back(*key_file);
    }
    // Whatever the user name or host begins with, ssh reads the destination as the destination.
    a.emplace_back("--");
    a.push_back(server.username + "@" + server.host);
    a.push_back(terminal_remote_command());
    return a;
}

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
    runtime::SpawnOptions opts;
    opts.argv = terminal_ssh_argv(*server, key_file_of(base));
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

    auto tasks = std::make_shared<TabTasks>();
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

void PtySessionManager::resize_session(std::string_view tab_id, std::uint16_t cols, std::uint16_t rows) {
    std::shared_ptr<runtime::Child> child;
    {
        std::lock_guard lk(mu_);
        auto it = sessions.find(tab_id);
        if (it == sessions.end()) return;
        it->second.info.cols = cols;
        it->second.info.rows = rows;
        child = it->second.child->child;
    }
    // A child that has ended has nobody to tell; that is no error.
    (void)child->set_window_size(cols, rows);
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
