#pragma once
// The asynchronous runtime: one io_context run by a pool of worker threads, plus a pool for blocking calls.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kc::runtime {

namespace asio = boost::asio;

class WorkerPool {
public:
    // threads == 0: one per core, at least two.
    explicit WorkerPool(unsigned threads = 0);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    asio::io_context& context() { return ctx_; }
    asio::any_io_executor executor() { return ctx_.get_executor(); }
    // For calls that block (name resolution, file work): never run them on the workers' loop.
    asio::thread_pool& blocking() { return blocking_; }

    void spawn(asio::awaitable<void> task) { asio::co_spawn(ctx_, std::move(task), asio::detached); }

    // Stops accepting work, lets running handlers finish, joins the threads. Idempotent.
    void stop();

    // The application's end: ends every child process (none starts after) so that the tasks waiting on
    // them finish, waits up to `grace` for every task to finish, then stops. A task still suspended then is
    // torn down with the io_context, unfinished.
    void finish(std::chrono::milliseconds grace);

private:
    asio::io_context ctx_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
    std::mutex idle_mu_;
    std::condition_variable idle_cv_;
    unsigned running_ = 0; // threads still in run()
};

// Where events for the page go (the shell delivers them on its main thread, in order).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

} // namespace kc::runtime
