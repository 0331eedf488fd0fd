#include "kc/runtime/pool.hpp"

#include <csignal>

#include "kc/runtime/child.hpp"

namespace kc::runtime {

WorkerPool::WorkerPool(unsigned threads) : guard_(asio::make_work_guard(ctx_)), blocking_(4) {
    // A write to a pipe whose reader has gone must fail that write, never end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    threads_.reserve(threads);
    running_ = threads;
    for (unsigned k = 0; k < threads; ++k)
        threads_.emplace_back([this] {
            ctx_.run();
            std::lock_guard lk(idle_mu_);
            --running_;
            idle_cv_.notify_all();
        });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::finish(std::chrono::milliseconds grace) {
    if (stopped_) return;
    end_children();
    // Without the guard, run() returns in every thread once no task is left.
    guard_.reset();
    {
        std::unique_lock lk(idle_mu_);
        idle_cv_.wait_for(lk, grace, [this] { return running_ == 0; });
    }
    stop();
}

void WorkerPool::stop() {
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    ctx_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    blocking_.stop();
    blocking_.join();
}

} // namespace kc::runtime
