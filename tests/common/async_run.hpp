#pragma once
// Runs one awaitable on a worker pool and blocks the test until it ends (tests only).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kc/runtime/pool.hpp"

namespace kc::test {

template <class T> T run_on(runtime::WorkerPool& pool, boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(pool.context(), std::move(task), boost::asio::use_future).get();
}

} // namespace kc::test
