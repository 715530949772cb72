#include "base/runtime.h"

#include <algorithm>

#include "base/logging.h"

namespace orvane::base {
namespace {

constexpr std::string_view log_target = "orvane_base::runtime";

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

}  // namespace

std::size_t Runtime::default_worker_threads() {
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

std::size_t Runtime::default_blocking_threads() {
    return std::max<std::size_t>(4, 2 * std::size_t{std::thread::hardware_concurrency()});
}

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : m_io(static_cast<int>(std::max<std::size_t>(1, worker_threads))),
      m_work(m_io.get_executor()),
      m_blocking(std::max<std::size_t>(1, blocking_threads)) {
    // Creating a logger first finishes the logging statics before this object, so a process-wide
    // Runtime is destroyed (and its workers joined) while they still exist.
    log::logger(log_target);
    worker_threads = std::max<std::size_t>(1, worker_threads);
    m_workers.reserve(worker_threads);
    for (std::size_t i = 0; i < worker_threads; ++i) m_workers.emplace_back([this] { run_worker(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    const std::lock_guard lock(m_shutdown_mutex);
    if (m_shut_down) return;
    m_shut_down = true;
    m_stopping.store(true, std::memory_order_release);
    m_work.reset();
    m_io.stop();
    for (auto& worker : m_workers) {
        // A worker that ends the process runs the statics' destructors itself and cannot join itself.
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else worker.join();
    }
    m_blocking.stop();
    m_blocking.join();
}

void Runtime::run_worker() {
    for (;;) {
        try {
            m_io.run();
            return;
        } catch (...) {
            // The io_context may be run again after a handler threw; losing a worker per stray
            // exception would slowly starve every task.
            try {
                log::logger(log_target)->error("a handler on the shared runtime threw: {}",
                                               describe(std::current_exception()));
            } catch (...) {
            }
        }
    }
}

Runtime& shared_runtime() {
    static Runtime runtime;
    return runtime;
}

void LogFailure::operator()(const std::exception_ptr& error) const noexcept {
    if (!error) return;
    try {
        log::logger(log_target)->error("task \"{}\" failed: {}", m_task_name, describe(error));
    } catch (...) {
        // Logging must not turn a logged failure into a crash.
    }
}

void spawn(asio::awaitable<void> task, std::string name) {
    asio::co_spawn(shared_runtime().executor(), std::move(task), log_failure(std::move(name)));
}

}  // namespace orvane::base
