/*
 * Keeps track of running tests and of the folders their reports go to. The running table maps a
 * run id to its RunControl; a separate, bounded list maps live ids to folder ids. Each has its own
 * mutex, and no method here takes both.
 */
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/time_text.h"
#include "pagedata/page_text.h"
#include "test_records/run_dirs.h"
#include "test_runner/runner.h"

namespace orvane::test_runner {

namespace fs = std::filesystem;

// Keeps the setting within 1 to 1000: 0 becomes 1 and 5000 becomes 1000.
std::uint64_t runs_keep(const RunSettings& settings) { return std::clamp<std::uint64_t>(settings.runs_keep, 1, 1000); }

std::string tab_unavailable_text(std::string_view tab) {
    return fmt::format("tab {} does not exist or is not shared with AI",
                       pagedata::sanitize_page_text(tab, 80, pagedata::LineBreaks::drop));
}

std::unexpected<base::Error> tab_unavailable(std::string_view tab) {
    return base::fail(base::ErrorCode::NotFound, tab_unavailable_text(tab));
}

// A system clock set before 1970 gives 0, so timestamps are not negative.
std::int64_t RunHost::now_unix_ms() { return std::max<std::int64_t>(base::now_unix_ms(), 0); }

void TestRunner::mark_test_running(std::shared_ptr<RunControl> control) {
    if (!control) return;
    std::shared_ptr<RunControl> replaced;  // released outside the lock
    const std::lock_guard lock(m_running_mutex);
    auto& slot = m_running[control->run_id()];
    replaced = std::exchange(slot, std::move(control));
}

bool TestRunner::reserve_test(std::shared_ptr<RunControl> control, bool exclusive) {
    if (!control) return false;
    std::shared_ptr<RunControl> replaced;  // released outside the lock
    const std::lock_guard lock(m_running_mutex);
    // The search and the insert share one lock, so two exclusive requests for the same test cannot
    // both succeed. Without exclusive, the same test may run several times under different run
    // ids.
    if (exclusive && std::ranges::any_of(m_running, [&](const auto& entry) {
            return entry.second->test_id() == control->test_id();
        })) {
        return false;
    }
    auto& slot = m_running[control->run_id()];
    replaced = std::exchange(slot, std::move(control));
    return true;
}

void TestRunner::unmark_test_running(std::string_view run_id) {
    // Declared before the lock and so destroyed after it: the last reference is released with the
    // mutex free. An unknown run id changes nothing.
    std::shared_ptr<RunControl> removed;
    const std::lock_guard lock(m_running_mutex);
    if (auto it = m_running.find(run_id); it != m_running.end()) {
        removed = std::move(it->second);
        m_running.erase(it);
    }
}

bool TestRunner::is_test_running(std::string_view test_id) const {
    const std::lock_guard lock(m_running_mutex);
    return std::ranges::any_of(m_running, [&](const auto& entry) { return entry.second->test_id() == test_id; });
}

// The returned pointer shares ownership, so the control stays usable even if the run is unmarked
// meanwhile.
std::shared_ptr<RunControl> TestRunner::running(std::string_view run_id) const {
    const std::lock_guard lock(m_running_mutex);
    const auto it = m_running.find(run_id);
    return it == m_running.end() ? nullptr : it->second;
}

void TestRunner::remember_live_run(std::string live_id, std::string folder_id) {
    const std::lock_guard lock(m_live_mutex);
    while (m_live.size() >= max_live_runs) m_live.pop_front();
    // Entries are in order of arrival, and the oldest are dropped first once max_live_runs is
    // reached. The same live id may appear more than once.
    m_live.emplace_back(std::move(live_id), std::move(folder_id));
}

std::optional<std::string> TestRunner::resolve_run_dir(std::string_view id) const {
    if (test_records::is_run_id(id)) return std::string(id);
    const std::lock_guard lock(m_live_mutex);
    // The search goes from the newest entry back. If one script run started folder A and then B,
    // its id leads to B. A text that already has the form of a run id was returned above without a
    // lookup.
    for (auto it = m_live.rbegin(); it != m_live.rend(); ++it) {
        if (it->first == id) return it->second;
    }
    return std::nullopt;
}

}  // namespace orvane::test_runner
