#pragma once
// Runs one task on the program's shared runtime and waits for it, so a test that hangs fails instead of
// stopping the suite.
#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"

namespace orvane::testing {

template <typename T>
T run_on_runtime(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto future = boost::asio::co_spawn(base::shared_runtime().executor(), std::move(task), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the task did not finish in time");
    return future.get();
}

}  // namespace orvane::testing
