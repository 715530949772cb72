#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/runtime_detail.h"

namespace orvane::base {
namespace asio = boost::asio;

// The shared asynchronous runtime (one io_context run by a pool of worker threads; tasks are
// awaitables started with co_spawn) and the blocking pool (a thread_pool for work that blocks a
// thread: SQLite, files, curl). Both start in the constructor. An exception that escapes a handler
// on a worker thread is logged and the worker keeps running.
class Runtime {
public:
    // Hardware concurrency, at least 2.
    static std::size_t default_worker_threads();
    // Twice the hardware concurrency, at least 4: blocking jobs mostly wait on disks and networks.
    static std::size_t default_blocking_threads();

    explicit Runtime(std::size_t worker_threads = default_worker_threads(),
                     std::size_t blocking_threads = default_blocking_threads());
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    asio::io_context::executor_type executor() noexcept { return m_io.get_executor(); }
    asio::thread_pool::executor_type blocking_executor() noexcept { return m_blocking.get_executor(); }
    std::size_t worker_count() const noexcept { return m_workers.size(); }

    // Stops both pools and joins their threads; running blocking jobs finish first, queued ones and
    // suspended tasks are dropped (their frames are freed when the Runtime is destroyed). Idempotent.
    // Call it from a thread that is not one of the runtime's own.
    void shutdown();
    // True once shutdown has begun. A blocking job that waits on a task of this runtime checks it: the
    // task will never finish, and shutdown waits for the job.
    bool stopping() const noexcept { return m_stopping.load(std::memory_order_acquire); }

private:
    void run_worker();

    // Declared before the pools so that it is destroyed after them: dropped blocking jobs hand their
    // awaiting coroutines back to this io_context to be freed.
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::thread_pool m_blocking;
    std::vector<std::thread> m_workers;
    std::mutex m_shutdown_mutex;
    bool m_shut_down = false;
    std::atomic<bool> m_stopping{false};
};

// GTK callbacks and command bodies all over the program start tasks and blocking jobs without being
// handed a context, so the runtime has to be reachable process-wide. Created on first use, shut down
// at exit; don't use it from the destructor of another static object.
Runtime& shared_runtime();

// A completion handler for asio::co_spawn: logs the exception a task ended with (with its what()) as
// an error under "orvane_base::runtime", and never rethrows, so one task's failure can't take the
// process down. A task that ends normally is not logged.
class LogFailure {
public:
    explicit LogFailure(std::string task_name) : m_task_name(std::move(task_name)) {}
    void operator()(const std::exception_ptr& error) const noexcept;
    template <typename T>
    void operator()(const std::exception_ptr& error, T&&) const noexcept {
        (*this)(error);
    }

private:
    std::string m_task_name;
};

inline LogFailure log_failure(std::string task_name) { return LogFailure(std::move(task_name)); }

// Starts a task on the shared runtime; its exception, if any, is logged under its name.
void spawn(asio::awaitable<void> task, std::string name);

namespace detail {

template <typename F>
using blocking_result_t = std::remove_cvref_t<std::invoke_result_t<F&>>;

// Runs f on the pool and completes the awaiting coroutine through its own executor with f's result,
// or with the exception f threw.
template <typename F>
auto async_run_blocking(asio::thread_pool::executor_type pool, F f) {
    using R = blocking_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
            [](auto handler, asio::thread_pool::executor_type pool, F f) {
                asio::post(pool, [waiter = ParkedHandler<std::exception_ptr>(std::move(handler)),
                                  f = std::move(f)]() mutable {
                    std::exception_ptr error;
                    try {
                        f();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    waiter.complete(error);
                });
            },
            asio::use_awaitable, pool, std::move(f));
    } else {
        return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::optional<R>)>(
            [](auto handler, asio::thread_pool::executor_type pool, F f) {
                asio::post(pool, [waiter = ParkedHandler<std::exception_ptr, std::optional<R>>(std::move(handler)),
                                  f = std::move(f)]() mutable {
                    std::exception_ptr error;
                    std::optional<R> value;
                    try {
                        value.emplace(f());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    waiter.complete(error, std::move(value));
                });
            },
            asio::use_awaitable, pool, std::move(f));
    }
}

}  // namespace detail

// Runs a blocking callable on the shared runtime's blocking pool and resumes the awaiting coroutine on
// its own executor with the result; an exception thrown by f is rethrown in the awaiting coroutine.
template <typename F>
    requires std::is_void_v<std::invoke_result_t<F&>>
asio::awaitable<void> run_blocking(F f) {
    return detail::async_run_blocking(shared_runtime().blocking_executor(), std::move(f));
}

template <typename F>
    requires(!std::is_void_v<std::invoke_result_t<F&>>)
asio::awaitable<detail::blocking_result_t<F>> run_blocking(F f) {
    auto value = co_await detail::async_run_blocking(shared_runtime().blocking_executor(), std::move(f));
    co_return std::move(value).value();
}

}  // namespace orvane::base
