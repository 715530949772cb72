/*
 * Tests the thread pools and the task helpers around them: how failures are logged, how workers
 * survive exceptions, what shutdown does to suspended tasks, and on which threads blocking jobs
 * run and resume. Log output is redirected into memory for the length of a scope, and tests poll
 * it because a record may be written by another thread. Promises, latches and atomics carry the
 * other observations back to the test thread. Waits have a deadline, so a lost task fails the test
 * instead of hanging it.
 */
#include "base/runtime.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

constexpr auto limit = 30s;  // far beyond any healthy run; only a hang reaches it

struct Record {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
};

// Keeps log lines in memory. The base class calls sink_it_ with mutex_ held, and records() takes
// the same lock and returns a copy, so a test can read while workers are still logging.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Record> records() {
        const std::lock_guard lock(mutex_);
        return m_records;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The name and the payload are views that are valid only during this call, so both are
        // copied into strings.
        m_records.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                             std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<Record> m_records;
};

// Sends every log line to a CaptureSink for the scope, then restores the standard-error default.
class CapturedLog {
public:
    // m_sink is already set here, because member initialisers run before the constructor's body.
    CapturedLog() { log::install(log::Pipeline{log::Filter::defaults(), {m_sink}}); }
    ~CapturedLog() {
        auto err = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
        err->set_formatter(log::make_formatter());
        log::install(log::Pipeline{log::Filter::defaults(), {std::move(err)}});
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Records that mention `text`, waiting up to the limit for at least `count` of them.
    std::vector<Record> wait_for(const std::string& text, std::size_t count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<Record> found;
            for (auto& r : m_sink->records()) {
                // Moving is fine, since records() returned a copy; the sink keeps its own records
                // for the next round.
                if (r.message.find(text) != std::string::npos) found.push_back(std::move(r));
            }
            // At the deadline it returns whatever was found, so the caller's size check fails with
            // a real number. A count of 0 means a single look without waiting.
            if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    std::shared_ptr<CaptureSink> m_sink = std::make_shared<CaptureSink>();
};

// The co_return after the throw is never reached, but it makes this a coroutine: the exception
// appears when the task runs, not when fail_with is called.
asio::awaitable<void> fail_with(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

asio::awaitable<void> succeed() { co_return; }
asio::awaitable<int> answer() { co_return 42; }

TEST(LogFailure, LogsTheTaskExceptionAsAnErrorAndSwallowsIt) {
    struct Case {
        const char* task;
        std::exception_ptr error;
        const char* logged;
    };
    // The second case throws an int, which has no what() to log and so needs a fixed text.
    const Case cases[] = {
        {"save_session", std::make_exception_ptr(std::runtime_error("disk is full")), "task \"save_session\" failed: disk is full"},
        {"odd_throw", std::make_exception_ptr(42), "task \"odd_throw\" failed: an exception that is not a std::exception"},
    };
    CapturedLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        asio::io_context io;
        asio::co_spawn(io, fail_with(c.error), log_failure(c.task));
        // An exception let through by the completion handler would come out of run_for on this
        // thread.
        EXPECT_NO_THROW(io.run_for(limit));
        const auto records = log.wait_for(c.task);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, spdlog::level::err);
        EXPECT_EQ(records[0].target, "orvane_base::runtime");
        EXPECT_EQ(records[0].message, c.logged);
    }
    asio::io_context io;
    asio::co_spawn(io, succeed(), log_failure("quiet_void"));
    asio::co_spawn(io, answer(), log_failure("quiet_value"));
    io.run_for(limit);
    // Both tasks have ended inside run_for by now, so one look is enough.
    EXPECT_TRUE(log.wait_for("quiet", 0).empty()) << "a task that ends normally is not logged";
}

asio::awaitable<void> fulfil(std::shared_ptr<std::promise<void>> done) {
    done->set_value();
    co_return;
}

TEST(SharedRuntime, AFailingTaskIsLoggedAndTheProcessCarriesOn) {
    CapturedLog log;
    spawn(fail_with(std::make_exception_ptr(std::runtime_error("boom"))), "doomed");
    EXPECT_EQ(log.wait_for("task \"doomed\" failed: boom").size(), 1u);

    // A second task on the same shared runtime proves that its threads are still serving work
    // after the failure.
    auto done = std::make_shared<std::promise<void>>();
    auto later = done->get_future();
    spawn(fulfil(done), "after_the_failure");
    EXPECT_EQ(later.wait_for(limit), std::future_status::ready);
    EXPECT_GE(shared_runtime().worker_count(), 2u);
}

TEST(Runtime, WorkersSurviveAHandlerThatThrows) {
    // Declared before the runtime and so destroyed after it: the capture is still in place while
    // the runtime goes down.
    CapturedLog log;
    constexpr std::size_t workers = 2;
    Runtime runtime(workers, 1);
    // Twice as many throwing handlers as workers. If an exception ended its worker, two would run
    // and the other two would never be logged.
    for (int i = 0; i < 4; ++i) asio::post(runtime.executor(), [] { throw std::runtime_error("stray"); });
    EXPECT_EQ(log.wait_for("threw: stray", 4).size(), 4u);

    // Both workers must still be running: each of these handlers waits until the other has started.
    std::latch both_running(workers);
    // met counts handlers that saw both workers running, finished counts those that are done
    // whatever they saw. With one worker left, the first handler would time out and the second
    // would find the latch at zero, giving met 1 and finished 2.
    std::atomic<int> met{0};
    std::atomic<int> finished{0};
    for (std::size_t i = 0; i < workers; ++i) {
        asio::post(runtime.executor(), [&] {
            both_running.count_down();
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!both_running.try_wait() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (both_running.try_wait()) met.fetch_add(1);
            finished.fetch_add(1);
        });
    }
    // Twice the limit, because handlers forced to run one after the other may use up a whole limit
    // before the last is done.
    const auto deadline = std::chrono::steady_clock::now() + 2 * limit;
    while (finished < static_cast<int>(workers) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // The handlers refer to the latch and the counters, which are declared after the runtime and
    // would be destroyed before it, so it is stopped while they still exist.
    runtime.shutdown();
    EXPECT_EQ(met, static_cast<int>(workers));
}

// Sets the shared flag when destroyed. A copy would set it too when it went away, so it is built
// in place and not passed around.
struct Flag {
    std::shared_ptr<std::atomic<bool>> set;
    ~Flag() { *set = true; }
};

asio::awaitable<void> sleep_for_an_hour(std::shared_ptr<std::promise<void>> started, std::shared_ptr<std::atomic<bool>> freed) {
    // A local of the coroutine, so it is destroyed with the frame, whether the task ends or is
    // dropped while suspended.
    const Flag on_free{std::move(freed)};
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    // Tells the test that the frame exists and the task has reached its wait; a shutdown before
    // that could prove nothing about a suspended task.
    started->set_value();
    co_await timer.async_wait(asio::use_awaitable);
}

TEST(Runtime, ShutdownStopsWithoutWaitingForSuspendedTasksAndFreesThem) {
    // The test holds its own share of the flag, so it can be read after the runtime and the task
    // are gone.
    auto freed = std::make_shared<std::atomic<bool>>(false);
    {
        Runtime runtime(2, 1);
        auto started = std::make_shared<std::promise<void>>();
        auto running = started->get_future();
        asio::co_spawn(runtime.executor(), sleep_for_an_hour(started, freed), log_failure("sleeper"));
        ASSERT_EQ(running.wait_for(limit), std::future_status::ready);
        runtime.shutdown();
        runtime.shutdown();  // a second call (and the destructor's) does nothing
    }
    EXPECT_TRUE(*freed) << "the suspended task's frame was not freed";
}

// Each default differs from the value the test expects, so a step that did not run cannot pass
// unnoticed.
struct BlockingObservations {
    bool job_on_io_thread = true;
    bool job_on_blocking_pool = false;
    bool resumed_on_io_thread = false;
    int value = 0;
    std::string error;
    bool void_job_ran = false;
    int move_only = 0;
};

asio::awaitable<void> use_run_blocking(std::shared_ptr<std::promise<BlockingObservations>> out) {
    Runtime& runtime = shared_runtime();
    BlockingObservations seen;
    // The job notes which pool it is on; the same question is asked again after the co_await, when
    // the task has resumed.
    const auto where = co_await run_blocking([&runtime] {
        return std::pair(runtime.executor().running_in_this_thread(),
                         runtime.blocking_executor().running_in_this_thread());
    });
    seen.job_on_io_thread = where.first;
    seen.job_on_blocking_pool = where.second;
    seen.resumed_on_io_thread = runtime.executor().running_in_this_thread();
    seen.value = co_await run_blocking([] { return 6 * 7; });
    try {
        // The return type is spelled out because a body that only throws would be deduced as void.
        // The exception crosses from the blocking thread to the co_await, where it is caught as
        // usual.
        co_await run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
        seen.error = e.what();
    }
    bool ran = false;
    // Capturing the local by reference works because the coroutine stays suspended, with its frame
    // alive, until the job is done.
    co_await run_blocking([&ran] { ran = true; });
    seen.void_job_ran = ran;
    // A unique_ptr cannot be copied, so this holds only if the result is moved all the way back.
    const auto boxed = co_await run_blocking([] { return std::make_unique<int>(7); });
    seen.move_only = *boxed;
    out->set_value(std::move(seen));
}

TEST(RunBlocking, RunsOnTheBlockingPoolAndResumesOnTheTasksExecutor) {
    auto promise = std::make_shared<std::promise<BlockingObservations>>();
    auto observed = promise->get_future();
    asio::co_spawn(shared_runtime().executor(), use_run_blocking(promise), log_failure("use_run_blocking"));
    ASSERT_EQ(observed.wait_for(limit), std::future_status::ready);
    const auto seen = observed.get();
    EXPECT_FALSE(seen.job_on_io_thread);
    EXPECT_TRUE(seen.job_on_blocking_pool);
    EXPECT_TRUE(seen.resumed_on_io_thread);
    EXPECT_EQ(seen.value, 42);
    EXPECT_EQ(seen.error, "disk gone");
    EXPECT_TRUE(seen.void_job_ran);
    EXPECT_EQ(seen.move_only, 7);
}

// Writes through the pointers after suspending, so both targets must outlive the task; the test
// below keeps them on its stack while it runs the context.
asio::awaitable<void> job_thread_from(std::thread::id* job, std::thread::id* resumed) {
    *job = co_await run_blocking([] { return std::this_thread::get_id(); });
    *resumed = std::this_thread::get_id();
}

TEST(RunBlocking, ResumesOnAnIoContextOfItsOwn) {
    asio::io_context io;
    std::thread::id job, resumed;
    asio::co_spawn(io, job_thread_from(&job, &resumed), log_failure("job_thread_from"));
    // The context is run by the test thread alone, so resuming on it means resuming on this
    // thread, while the job must have had another.
    io.run_for(limit);
    // A default id belongs to no thread and would mean that the job never reported.
    EXPECT_NE(job, std::thread::id());
    EXPECT_NE(job, std::this_thread::get_id());
    EXPECT_EQ(resumed, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane::base
