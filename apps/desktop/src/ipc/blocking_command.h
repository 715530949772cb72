#pragma once
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/runtime.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// Runs a command body's disk or network work on the blocking pool. A job that throws is answered
// with `what`, a colon and the exception's text instead of ending the call without a reply.
template <typename F>
asio::awaitable<CommandResult> on_blocking_pool(F job, std::string what) {
    std::string failure;
    try {
        co_return co_await base::run_blocking(std::move(job));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    co_return command_error(what + ": " + failure);
}

}  // namespace orvane::app
