#pragma once
// Child processes on pipes or a pseudo-terminal, started by our own clone-and-exec (the child shares our
// memory and we wait until it has exec'd, as posix_spawn would): posix_spawn cannot give the child a
// parent-death signal, and ours gets SIGKILL, so no child outlives the application however it ends. The
// kernel sends that signal when the *thread* that started the child ends, not the process: children must be
// started on threads that live as long as the application (the main thread, the worker pool's threads),
// never on a short-lived thread. One pipe per standard stream, and a pidfd to learn of the exit without
// blocking a worker thread. Signals go through the pidfd, so a reaped pid (possibly reused by then) is never
// signalled. Like every Asio I/O object, a Child must be dropped before its io_context is destroyed.
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kc::runtime {

namespace asio = boost::asio;

// How a child ended.
struct ExitStatus {
    bool signaled = false;
    int code = 0; // the exit status, or the signal number when signaled

    // The exit status, or -1 for an end by a signal.
    int exit_code() const { return signaled ? -1 : code; }
};

enum class Stdio { Pipe, Null };

// A pseudo-terminal for the child's standard input and output, opened at this size (columns, rows).
struct PtySize {
    std::uint16_t cols = 80, rows = 24;
};

struct SpawnOptions {
    std::vector<std::string> argv; // argv[0] is looked up in the application's PATH
    // Added to the application's environment, replacing entries of the same name. The values may be secret:
    // they are copied only into a buffer that is wiped once the child has started.
    std::vector<std::pair<std::string, std::string_view>> env;
    std::optional<std::filesystem::path> cwd;
    Stdio in = Stdio::Pipe, out = Stdio::Pipe, err = Stdio::Pipe;
    // When set, standard input and output are one new pseudo-terminal (in raw mode, the child's controlling
    // terminal) instead of `in` and `out`; standard error stays as `err` says.
    std::optional<PtySize> pty;
};

enum class Output { Stdout, Stderr };

class Child : public std::enable_shared_from_this<Child> {
public:
    // Fails with the OS error of pipe creation, of the clone or of the exec (ENOENT for a missing program).
    // Call it only on a thread that lives as long as the application (see above).
    static std::expected<std::shared_ptr<Child>, std::error_code> spawn(asio::any_io_executor ex,
                                                                        const SpawnOptions& opts);
    // Dropping the last handle never kills the child: a task on the executor reaps it once it ends.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // One task at a time per stream. 0 bytes means the end of the stream.
    asio::awaitable<std::expected<std::size_t, std::error_code>> read_some(Output which, std::span<char> buf);
    // What the output holds right now, without waiting; 0 when it holds nothing, or has ended (read_some says which).
    std::size_t read_ready(Output which, std::span<char> buf);
    // Writes to the child's input; a write that accepts nothing is an error (EPIPE when the reader is gone).
    asio::awaitable<std::expected<std::size_t, std::error_code>> write_some(std::span<const char> data);
    asio::awaitable<std::expected<void, std::error_code>> write_all(std::span<const char> data);
    void close_stdin();
    // Sets the window size of the child's pseudo-terminal; the child's foreground group gets SIGWINCH.
    // Fails with ENOTTY for a child on pipes.
    std::expected<void, std::error_code> set_window_size(std::uint16_t cols, std::uint16_t rows);

    // Waits for the exit and reaps the child. Holds no lock while waiting, so kill() can run meanwhile;
    // any number of tasks may wait, and all see the same status.
    asio::awaitable<std::expected<ExitStatus, std::error_code>> wait();
    // The status when the child has been reaped, else none.
    std::optional<ExitStatus> status() const;
    // Sends a signal unless the child has been reaped already; false when nothing was sent.
    bool kill(int sig = SIGKILL);
    // Closes our ends of the pipes and leaves the child to end by itself; a task reaps it (no zombie).
    void reap_in_background();

private:
    Child(asio::any_io_executor ex, pid_t pid, int pidfd);
    bool try_reap_locked();
    asio::awaitable<std::expected<std::size_t, std::error_code>> write_pty(std::span<const char> data);

    asio::any_io_executor ex_;
    pid_t pid_;
    int pidfd_;
    std::optional<asio::posix::stream_descriptor> in_, out_, err_;
    int pty_fd_ = -1; // our own handle on the pseudo-terminal's controlling side, for its window size
    // Reads in a row answered without waiting, per output stream.
    unsigned out_streak_ = 0, err_streak_ = 0;
    mutable std::mutex mu_; // guards status_ and the reap itself; never held across a wait
    std::optional<ExitStatus> status_;
};

// For the application's end: kills every child not yet reaped, and every later spawn fails (ECANCELED), so
// each task waiting on a child finishes by itself. A child dropped from then on is not reaped by a task.
void end_children();

// The whole of both output streams and the exit status of a child whose input is closed or null.
struct Collected {
    std::string out;
    std::string err;
    ExitStatus status;
    bool over_limit = false; // a stream passed the limit: the child was killed and the text cut at the limit
};

// Reads stdout and stderr at the same time to their ends, then waits for the exit. When either stream
// passes `limit` bytes the child is killed. `on_stdout`, when given, sees the standard output gathered so far
// each time more of it arrives (on the reading task, so it must not block).
asio::awaitable<std::expected<Collected, std::error_code>>
collect(std::shared_ptr<Child> child, std::size_t limit = SIZE_MAX,
        std::function<void(std::string_view stdout_so_far)> on_stdout = {});

} // namespace kc::runtime
