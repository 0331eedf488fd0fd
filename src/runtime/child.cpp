#include "kc/runtime/child.hpp"
#include "kc/protocol/utf8.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <string.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

extern char** environ;

namespace kc::runtime {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::error_code errno_code(int e) { return {e, std::system_category()}; }

// Direct system calls: this C library's header declares these without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int signal_pidfd(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u)); }

// Every child not yet reaped, by pid, each with a pidfd of the registry's own: a signal through it never
// reaches a process that took the pid over after a reap. Once the application ends its children, none starts.
struct Registry {
    std::mutex mu;
    std::map<pid_t, int> live;
    bool ended = false;
};
Registry& registry() {
    static Registry* r = new Registry; // outlives every static destructor that may drop a Child
    return *r;
}

// Enters a child that has just started; false (nothing entered) once the children have been ended.
bool enter_child(pid_t pid, int pidfd) {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    if (r.ended) return false;
    int own = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return true; // not signalled at the end; its thread's end still takes it along
    auto [it, fresh] = r.live.try_emplace(pid, own);
    if (!fresh) { // an entry left by a child reaped elsewhere, whose pid this one took over
        ::close(it->second);
        it->second = own;
    }
    return true;
}

void leave_child(pid_t pid) {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    if (auto it = r.live.find(pid); it != r.live.end()) {
        ::close(it->second);
        r.live.erase(it);
    }
}

bool children_ended() {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    return r.ended;
}

// Closes whatever it still holds; release() hands an end over.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() { return std::exchange(fd, -1); }
};

struct PipePair {
    Fd read, write;
};

std::expected<void, std::error_code> make_pipe(PipePair& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    p.read.fd = fds[0];
    p.write.fd = fds[1];
    return {};
}

// The controlling side of a new pseudo-terminal at the given size; `name` is the path of the other side.
// The terminal keeps the system's usual modes (plus UTF-8 input): a child such as ssh passes them on as the
// modes of the remote terminal, and switches its own side to raw mode itself.
std::expected<void, std::error_code> open_pty(PtySize size, Fd& master, std::string& name) {
    master.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master.fd < 0) return std::unexpected(errno_code(errno));
    char buf[128];
    if (::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0 || ::ptsname_r(master.fd, buf, sizeof buf) != 0)
        return std::unexpected(errno_code(errno));
    name = buf;
    struct winsize ws{};
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    if (::ioctl(master.fd, TIOCSWINSZ, &ws) != 0) return std::unexpected(errno_code(errno));
    struct termios tio{};
    if (::tcgetattr(master.fd, &tio) != 0) return std::unexpected(errno_code(errno));
    tio.c_iflag |= IUTF8;
    if (::tcsetattr(master.fd, TCSANOW, &tio) != 0) return std::unexpected(errno_code(errno));
    if (::fcntl(master.fd, F_SETFL, ::fcntl(master.fd, F_GETFL) | O_NONBLOCK) != 0)
        return std::unexpected(errno_code(errno));
    return {};
}

// The environment block for the child; the strings that carry caller-supplied values are wiped on drop.
struct EnvBlock {
    std::vector<std::string> owned;
    std::vector<char*> ptrs;
    ~EnvBlock() {
        for (auto& s : owned) {
            explicit_bzero(s.data(), s.size());
        }
    }
};

void build_env(const SpawnOptions& opts, EnvBlock& block) {
    auto overridden = [&](std::string_view entry) {
        for (const auto& variable : opts.env) {
            const std::string& name = variable.first;
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
                return true;
        }
        return false;
    };
    block.owned.reserve(opts.env.size());
    for (const auto& [name, value] : opts.env) {
        std::string s;
        s.reserve(name.size() + 1 + value.size());
        s.append(name).append(1, '=').append(value);
        block.owned.push_back(std::move(s));
    }
    for (char** e = environ; e && *e; ++e)
        if (!overridden(*e)) block.ptrs.push_back(*e);
    for (auto& s : block.owned) block.ptrs.push_back(s.data());
    block.ptrs.push_back(nullptr);
}


// Everything the child needs between clone and exec.
struct ChildSetup {
    pid_t parent = 0;
    const char* pty_name = nullptr;
    int in = -1, out = -1, err = -1; // -1: /dev/null (unless a terminal serves in and out)
    const char* cwd = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* const* paths = nullptr; // the programs to try, in PATH order
    int error = 0;                      // set by the child when it cannot exec
};

// The paths an exec of `name` tries, as execvp would search them.
std::vector<std::string> exec_candidates(const std::string& name) {
    if (name.find('/') != std::string::npos) return {name};
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> out;
    for (std::size_t k = 0; k <= dirs.size();) {
        std::size_t colon = dirs.find(':', k);
        if (colon == std::string_view::npos) colon = dirs.size();
        std::string_view dir = dirs.substr(k, colon - k);
        out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name);
        k = colon + 1;
    }
    return out;
}

[[noreturn]] void child_fail(ChildSetup* s, int err) {
    s->error = err ? err : ECHILD;
    ::_exit(127);
}

// Puts `fd` (or /dev/null opened with `flags`) in place as descriptor `target`, without close-on-exec.
void child_stdio(ChildSetup* s, int fd, int target, int flags) {
    if (fd < 0) {
        fd = ::open("/dev/null", flags);
        if (fd < 0) child_fail(s, errno);
    }
    if (fd == target) {
        if (::fcntl(fd, F_SETFD, 0) != 0) child_fail(s, errno);
    } else if (::dup2(fd, target) < 0) {
        child_fail(s, errno);
    }
}

int child_main(void* arg) {
    auto* s = static_cast<ChildSetup*>(arg);
    // Default dispositions (the application ignores SIGPIPE and handles others), then the parent-death
    // signal, so that no ssh outlives the application however it ends.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(s, errno);
    if (::getppid() != s->parent) ::_exit(127); // the application is gone already
    // A session of its own: it never reads from the terminal the application was started from, and a
    // terminal it opens becomes its controlling terminal, so a new window size reaches it as SIGWINCH.
    if (::setsid() < 0) child_fail(s, errno);
    if (s->pty_name) {
        int t = ::open(s->pty_name, O_RDWR);
        if (t < 0) child_fail(s, errno);
        child_stdio(s, t, 0, O_RDONLY);
        child_stdio(s, t, 1, O_WRONLY);
        if (t > 2) ::close(t);
    } else {
        child_stdio(s, s->in, 0, O_RDONLY);
        child_stdio(s, s->out, 1, O_WRONLY);
    }
    child_stdio(s, s->err, 2, O_WRONLY);
    if (s->cwd && ::chdir(s->cwd) != 0) child_fail(s, errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int first = 0;
    for (const char* const* p = s->paths; *p; ++p) {
        ::execve(*p, s->argv, s->envp);
        if (errno != ENOENT && errno != ENOTDIR && !first) first = errno;
    }
    child_fail(s, first ? first : ENOENT);
}

// Starts the child as posix_spawn does (sharing memory, the parent waiting until exec), which
// posix_spawn itself cannot because it has no parent-death signal. Returns 0 or an errno value.
int start_child(ChildSetup& setup, pid_t& pid) {
    constexpr std::size_t kStack = 256 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return errno;
    // No handler of ours may run in the child before its dispositions are reset.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    int rc = pid < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kStack);
    if (rc == 0 && setup.error != 0) {
        ::waitpid(pid, nullptr, 0);
        rc = setup.error;
    }
    return rc;
}

} // namespace

Child::Child(asio::any_io_executor ex, pid_t pid, int pidfd) : ex_(std::move(ex)), pid_(pid), pidfd_(pidfd) {}

std::expected<std::shared_ptr<Child>, std::error_code> Child::spawn(asio::any_io_executor ex,
                                                                    const SpawnOptions& opts) {
    if (opts.argv.empty()) return std::unexpected(errno_code(EINVAL));
    PipePair in, out, err;
    Fd master;
    std::string pty_name;
    if (opts.pty) {
        if (auto r = open_pty(*opts.pty, master, pty_name); !r) return std::unexpected(r.error());
    } else {
        if (opts.in == Stdio::Pipe)
            if (auto r = make_pipe(in); !r) return std::unexpected(r.error());
        if (opts.out == Stdio::Pipe)
            if (auto r = make_pipe(out); !r) return std::unexpected(r.error());
    }
    if (opts.err == Stdio::Pipe)
        if (auto r = make_pipe(err); !r) return std::unexpected(r.error());

    // What the child does between its start and exec, all prepared here: it shares our memory until then
    // and may call nothing that allocates or locks.
    ChildSetup setup;
    setup.parent = ::getpid();
    if (opts.pty) {
        setup.pty_name = pty_name.c_str();
    } else {
        setup.in = opts.in == Stdio::Pipe ? in.read.fd : -1;
        setup.out = opts.out == Stdio::Pipe ? out.write.fd : -1;
    }
    setup.err = opts.err == Stdio::Pipe ? err.write.fd : -1;
    std::string cwd;
    if (opts.cwd) {
        cwd = opts.cwd->string();
        setup.cwd = cwd.c_str();
    }
    std::vector<std::string> args = opts.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setup.argv = argv.data();
    std::vector<std::string> candidates = exec_candidates(args[0]);
    std::vector<const char*> paths;
    for (auto& c : candidates) paths.push_back(c.c_str());
    paths.push_back(nullptr);
    setup.paths = paths.data();

    pid_t pid = -1;
    int rc;
    {
        EnvBlock env;
        build_env(opts, env);
        setup.envp = env.ptrs.data();
        rc = start_child(setup, pid);
    }
    // The child's ends belong to the child now.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (rc != 0) return std::unexpected(errno_code(rc));

    int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
        int e = errno;
        ::kill(pid, SIGKILL);
        siginfo_t si{};
        ::waitid(P_PID, pid, &si, WEXITED);
        return std::unexpected(errno_code(e));
    }
    if (!enter_child(pid, pidfd)) {
        // The application is ending: nothing new runs.
        signal_pidfd(pidfd, SIGKILL);
        siginfo_t si{};
        ::waitid(P_PID, pid, &si, WEXITED);
        ::close(pidfd);
        return std::unexpected(errno_code(ECANCELED));
    }
    std::shared_ptr<Child> c(new Child(ex, pid, pidfd));
    if (opts.pty) {
        // One descriptor each for reading, writing and the window size, so closing the input leaves the others.
        int rd = ::fcntl(master.fd, F_DUPFD_CLOEXEC, 0);
        int io = rd >= 0 ? ::fcntl(master.fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (io < 0) {
            int e = errno;
            if (rd >= 0) ::close(rd);
            c->kill(SIGKILL);
            c->reap_in_background();
            return std::unexpected(errno_code(e));
        }
        c->in_.emplace(ex, master.release());
        c->out_.emplace(ex, rd);
        c->pty_fd_ = io;
    } else {
        if (opts.in == Stdio::Pipe) c->in_.emplace(ex, in.write.release());
        if (opts.out == Stdio::Pipe) c->out_.emplace(ex, out.read.release());
    }
    if (opts.err == Stdio::Pipe) c->err_.emplace(ex, err.read.release());
    return c;
}

Child::~Child() {
    if (pty_fd_ >= 0) ::close(pty_fd_);
    bool reaped;
    {
        std::lock_guard lk(mu_);
        reaped = status_.has_value();
    }
    if (reaped) {
        ::close(pidfd_);
        return;
    }
    if (children_ended()) {
        // Ended with the application, whose tasks may no longer run: reaped here if it is gone already,
        // else by whoever takes over our children when we exit.
        signal_pidfd(pidfd_, SIGKILL);
        siginfo_t si{};
        if (::waitid(P_PID, pid_, &si, WEXITED | WNOHANG) == 0 && si.si_pid != 0) leave_child(pid_);
        ::close(pidfd_);
        return;
    }
    // Dropping the last handle never kills the child: a task waits for its exit and reaps it.
    try {
        asio::co_spawn(
            ex_,
            [](asio::any_io_executor ex, pid_t pid, int pidfd) -> asio::awaitable<void> {
                asio::posix::stream_descriptor d(ex, pidfd); // owns the pidfd from here
                for (;;) {
                    siginfo_t si{};
                    if (::waitid(P_PID, pid, &si, WEXITED | WNOHANG) != 0 || si.si_pid != 0) {
                        leave_child(pid);
                        co_return;
                    }
                    auto [ec] = co_await d.async_wait(asio::posix::stream_descriptor::wait_read, use_tuple);
                    if (ec) co_return;
                }
            }(ex_, pid_, pidfd_),
            asio::detached);
    } catch (...) {
        ::close(pidfd_);
    }
}

namespace {
// One read of what the descriptor holds now; `ec` says would-block, the end or a failure.
std::size_t read_now(asio::posix::stream_descriptor& d, std::span<char> buf, boost::system::error_code& ec) {
    d.non_blocking(true, ec);
    return ec ? 0 : d.read_some(asio::buffer(buf.data(), buf.size()), ec);
}
} // namespace

asio::awaitable<std::expected<std::size_t, std::error_code>> Child::read_some(Output which, std::span<char> buf) {
    auto& d = which == Output::Stdout ? out_ : err_;
    if (!d || !d->is_open()) co_return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    // While output keeps coming, what the pipe already holds is taken at once: going through the reactor
    // would hand every read to another thread. Every so often the read waits its turn, so the stream's
    // other tasks get to run.
    auto& streak = which == Output::Stdout ? out_streak_ : err_streak_;
    if (streak > 0 && streak < 32) {
        boost::system::error_code sec;
        std::size_t got = read_now(*d, buf, sec);
        if (!sec && got > 0) {
            ++streak;
            co_return got;
        }
        if (sec == asio::error::eof) co_return std::size_t{0};
    }
    auto [ec, n] = co_await d->async_read_some(asio::buffer(buf.data(), buf.size()), use_tuple);
    streak = !ec && n > 0 ? 1 : 0;
    if (ec == asio::error::eof) co_return std::size_t{0};
    // A pseudo-terminal whose other side every process has closed reads as EIO: that is its end.
    if (pty_fd_ >= 0 && which == Output::Stdout && ec.value() == EIO) co_return std::size_t{0};
    if (ec) co_return std::unexpected(std::error_code(ec));
    co_return n;
}

std::size_t Child::read_ready(Output which, std::span<char> buf) {
    auto& d = which == Output::Stdout ? out_ : err_;
    if (!d || !d->is_open() || buf.empty()) return 0;
    boost::system::error_code sec;
    std::size_t got = read_now(*d, buf, sec);
    return sec ? 0 : got;
}

asio::awaitable<std::expected<std::size_t, std::error_code>> Child::write_some(std::span<const char> data) {
    if (!in_ || !in_->is_open()) co_return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    if (pty_fd_ >= 0) co_return co_await write_pty(data);
    auto [ec, n] = co_await in_->async_write_some(asio::buffer(data.data(), data.size()), use_tuple);
    // Writing to a pseudo-terminal nobody holds open any more is what a broken pipe is for a pipe.
    if (ec && pty_fd_ >= 0 && ec.value() == EIO) co_return std::unexpected(errno_code(EPIPE));
    if (ec) co_return std::unexpected(std::error_code(ec));
    co_return n;
}

// A pseudo-terminal takes input even when no process holds its other side any more, and a write waiting for
// room is not woken by that hang-up; so the hang-up is checked before each attempt and after each wait, and
// reported as what it is for a pipe: a broken pipe.
asio::awaitable<std::expected<std::size_t, std::error_code>> Child::write_pty(std::span<const char> data) {
    for (;;) {
        struct pollfd p{pty_fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) co_return std::unexpected(errno_code(EPIPE));
        ssize_t n = ::write(in_->native_handle(), data.data(), data.size());
        if (n >= 0) co_return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EIO) co_return std::unexpected(errno_code(EPIPE));
        if (errno != EAGAIN) co_return std::unexpected(errno_code(errno));
        auto [ec] = co_await in_->async_wait(asio::posix::stream_descriptor::wait_write, use_tuple);
        if (ec) co_return std::unexpected(std::error_code(ec));
    }
}

asio::awaitable<std::expected<void, std::error_code>> Child::write_all(std::span<const char> data) {
    while (!data.empty()) {
        auto n = co_await write_some(data);
        if (!n) co_return std::unexpected(n.error());
        if (*n == 0) co_return std::unexpected(errno_code(EPIPE));
        data = data.subspan(*n);
    }
    co_return std::expected<void, std::error_code>{};
}

void Child::close_stdin() {
    if (in_) {
        boost::system::error_code ec;
        in_->close(ec);
    }
}

std::expected<void, std::error_code> Child::set_window_size(std::uint16_t cols, std::uint16_t rows) {
    if (pty_fd_ < 0) return std::unexpected(errno_code(ENOTTY));
    struct winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    if (::ioctl(pty_fd_, TIOCSWINSZ, &ws) != 0) return std::unexpected(errno_code(errno));
    return {};
}

bool Child::try_reap_locked() {
    if (status_) return true;
    siginfo_t si{};
    si.si_pid = 0;
    if (::waitid(P_PID, pid_, &si, WEXITED | WNOHANG) != 0 || si.si_pid == 0) return false;
    if (si.si_code == CLD_EXITED) status_ = ExitStatus{false, si.si_status};
    else status_ = ExitStatus{true, si.si_status};
    leave_child(pid_);
    return true;
}

asio::awaitable<std::expected<ExitStatus, std::error_code>> Child::wait() {
    for (;;) {
        {
            std::lock_guard lk(mu_);
            if (try_reap_locked()) co_return *status_;
        }
        // A descriptor of its own for each waiter, so that several tasks may wait at once.
        int fd = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) co_return std::unexpected(errno_code(errno));
        asio::posix::stream_descriptor d(ex_, fd);
        auto [ec] = co_await d.async_wait(asio::posix::stream_descriptor::wait_read, use_tuple);
        if (ec) co_return std::unexpected(std::error_code(ec));
    }
}

std::optional<ExitStatus> Child::status() const {
    std::lock_guard lk(mu_);
    return status_;
}

bool Child::kill(int sig) {
    std::lock_guard lk(mu_);
    if (status_) return false;
    return signal_pidfd(pidfd_, sig) == 0;
}

void Child::reap_in_background() {
    boost::system::error_code ec;
    if (in_) in_->close(ec);
    if (out_) out_->close(ec);
    if (err_) err_->close(ec);
    asio::co_spawn(
        ex_, [self = shared_from_this()]() -> asio::awaitable<void> { (void)co_await self->wait(); },
        asio::detached);
}

void end_children() {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    r.ended = true;
    for (const auto& [pid, fd] : r.live) signal_pidfd(fd, SIGKILL);
}

asio::awaitable<std::expected<Collected, std::error_code>>
collect(std::shared_ptr<Child> child, std::size_t limit, std::function<void(std::string_view)> on_stdout) {
    using namespace asio::experimental::awaitable_operators;
    Collected c;
    std::atomic<bool> over{false};
    auto drain = [&child, &over, &on_stdout, limit](
                     Output which, std::string& sink) -> asio::awaitable<std::expected<void, std::error_code>> {
        std::vector<char> buf(64 * 1024);
        for (;;) {
            auto n = co_await child->read_some(which, buf);
            if (!n) co_return std::unexpected(n.error());
            if (*n == 0) co_return std::expected<void, std::error_code>{};
            std::size_t room = limit - sink.size();
            if (*n > room) {
                sink.append(buf.data(), room);
                over = true;
                child->kill(SIGKILL);
                co_return std::expected<void, std::error_code>{};
            }
            sink.append(buf.data(), *n);
            if (which == Output::Stdout && on_stdout) on_stdout(sink);
        }
    };
    auto [r_out, r_err] = co_await (drain(Output::Stdout, c.out) && drain(Output::Stderr, c.err));
    // Reap even when reading failed, so no zombie is left behind.
    auto st = co_await child->wait();
    if (!r_out) co_return std::unexpected(r_out.error());
    if (!r_err) co_return std::unexpected(r_err.error());
    if (!st) co_return std::unexpected(st.error());
    c.status = *st;
    c.over_limit = over;
    co_return c;
}

} // namespace kc::runtime
