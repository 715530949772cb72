#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/oneshot.h"

namespace orvane::test_runner {

namespace asio = boost::asio;

inline constexpr std::uint64_t max_slow_mo_ms = 5000;
inline constexpr std::string_view stopped_by_user_text = "stopped by the user";

// The pause, step and stop state of one watched replay, shared by whoever started it, the table of
// running tests, the script job and the runner. Flags are atomic; any thread may change them. Waiters
// wake on every change, or after their ceiling at the latest.
//
// Two stops are told apart: the script job's interrupt flag (shared with the script engine, set on
// every way a script run ends, an overrun included) and the user's stop, set only by stop(). Only the
// second makes a run "stopped by the user".
class RunControl {
public:
    // `interrupt` is the script job's flag when it already has one; a fresh one otherwise.
    static std::shared_ptr<RunControl> create(std::string run_id, std::string test_id, std::uint64_t slow_mo_ms,
                                              bool step_mode,
                                              std::shared_ptr<std::atomic<bool>> interrupt = nullptr);

    const std::string& run_id() const noexcept { return m_run_id; }
    const std::string& test_id() const noexcept { return m_test_id; }
    std::uint64_t slow_mo_ms() const noexcept { return m_slow_mo_ms; }

    void pause();
    void resume();
    void step();
    // The user's stop: sets the user bit and the interrupt flag.
    void stop();

    // Whether anything stopped the run (the user, or the script job on its way out).
    bool stop_requested() const noexcept { return m_interrupt->load(); }
    bool stopped_by_user() const noexcept { return m_user_stop.load(); }
    const std::shared_ptr<std::atomic<bool>>& interrupt_flag() const noexcept { return m_interrupt; }
    // What a call refused because of a stop answers.
    std::string stop_text() const;

    bool paused() const noexcept { return m_paused.load(); }
    bool step_mode() const noexcept { return m_step_mode.load(); }
    bool waiting_at_step() const noexcept { return m_waiting.load(); }
    void set_waiting_at_step(bool waiting) noexcept { m_waiting.store(waiting); }
    // Reads and clears the one-step grant in one exchange.
    bool take_step_grant() noexcept { return m_step_granted.exchange(false); }

    // A counter that every change moves on: read it before checking the flags, then hand it to
    // wait_change so that a change in between is not slept through.
    std::uint64_t generation() const;
    // Waits for the next change after `seen`, or `ceiling` at most.
    asio::awaitable<void> wait_change(std::uint64_t seen,
                                      std::chrono::milliseconds ceiling = std::chrono::milliseconds(200));

    RunControl(std::string run_id, std::string test_id, std::uint64_t slow_mo_ms, bool step_mode,
               std::shared_ptr<std::atomic<bool>> interrupt);

private:
    void changed();

    const std::string m_run_id;
    const std::string m_test_id;
    const std::uint64_t m_slow_mo_ms;
    const std::shared_ptr<std::atomic<bool>> m_interrupt;
    std::atomic<bool> m_user_stop{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_step_mode{false};
    std::atomic<bool> m_waiting{false};
    std::atomic<bool> m_step_granted{false};

    mutable std::mutex m_mutex;
    std::uint64_t m_generation = 0;
    std::vector<base::OneshotSender<bool>> m_waiters;
};

}  // namespace orvane::test_runner
