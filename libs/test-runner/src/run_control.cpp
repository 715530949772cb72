/*
 * Holds the pause, step, slow motion and stop state of one Play run and wakes the coroutines that
 * wait on it. Each control call sets its flags first and then calls changed(), which raises the
 * generation. A waiter reads generation(), checks the flags and passes that number to
 * wait_change().
 */
#include "test_runner/run_control.h"

#include <algorithm>

#include "base/race.h"

namespace orvane::test_runner {

// Slow motion is capped at max_slow_mo_ms. Without a given interrupt flag a private one is made,
// so stop() can dereference it without a check.
RunControl::RunControl(std::string run_id, std::string test_id, std::uint64_t slow_mo_ms, bool step_mode,
                       std::shared_ptr<std::atomic<bool>> interrupt)
    : m_run_id(std::move(run_id)),
      m_test_id(std::move(test_id)),
      m_slow_mo_ms(std::min(slow_mo_ms, max_slow_mo_ms)),
      m_interrupt(interrupt ? std::move(interrupt) : std::make_shared<std::atomic<bool>>(false)),
      m_step_mode(step_mode) {}

std::shared_ptr<RunControl> RunControl::create(std::string run_id, std::string test_id, std::uint64_t slow_mo_ms,
                                               bool step_mode, std::shared_ptr<std::atomic<bool>> interrupt) {
    return std::make_shared<RunControl>(std::move(run_id), std::move(test_id), slow_mo_ms, step_mode,
                                        std::move(interrupt));
}

void RunControl::pause() {
    m_paused.store(true);
    changed();
}

// Step mode is cleared too, or step_gate would hold the next step in spite of the resume.
void RunControl::resume() {
    m_paused.store(false);
    m_step_mode.store(false);
    changed();
}

void RunControl::step() {
    m_step_mode.store(true);
    m_paused.store(false);
    // With no step waiting, no grant is stored, so the call switches to step mode and the next
    // step is held.
    if (m_waiting.load()) m_step_granted.store(true);
    changed();
}

void RunControl::stop() {
    // Set before the interrupt, so whoever reacts to the interrupt finds the user's stop already
    // noted.
    m_user_stop.store(true);
    m_interrupt->store(true);
    changed();
}

std::string RunControl::stop_text() const {
    if (stopped_by_user()) return std::string(stopped_by_user_text);
    return "the script run is ending";
}

std::uint64_t RunControl::generation() const {
    const std::lock_guard lock(m_mutex);
    return m_generation;
}

void RunControl::changed() {
    std::vector<base::OneshotSender<bool>> waiters;
    {
        const std::lock_guard lock(m_mutex);
        ++m_generation;
        waiters.swap(m_waiters);
    }
    // Woken outside the lock: a waiter may resume on this thread.
    for (auto& waiter : waiters) waiter.send(true);
}

asio::awaitable<void> RunControl::wait_change(std::uint64_t seen, std::chrono::milliseconds ceiling) {
    auto [tx, rx] = base::oneshot<bool>();
    {
        const std::lock_guard lock(m_mutex);
        // Comparing and registering happen under one lock. If seen is 4 and the generation is
        // already 5, this returns at once; otherwise the waiter is listed before the next change
        // can happen. A return may also mean the ceiling passed, so callers check their flags
        // again.
        if (m_generation != seen) co_return;
        m_waiters.push_back(std::move(tx));
    }
    auto received = rx.receive();
    (void)co_await base::within(ceiling, std::move(received));
}

}  // namespace orvane::test_runner
