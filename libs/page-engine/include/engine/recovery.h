#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/race.h"
#include "base/result.h"
#include "engine/time_limit.h"
#include "engine/transport.h"

namespace orvane::engine {

namespace detail {
struct RecoveryTable;
}

// How long a tab whose operation ran out of time gets to answer a trivial evaluation before its
// running script is stopped.
inline constexpr std::chrono::milliseconds responsiveness_probe_limit{2000};

// The recoveries running on one transport's tabs, owned by the transport: at most one per tab.
// A recovery holds the transport, so the transport's owner stops them (stop_all) before letting it
// go; a stopped recovery ends at the wait it is in. Any thread.
class TabRecoveries {
public:
    TabRecoveries();
    ~TabRecoveries();  // stops what still runs, without waiting
    TabRecoveries(const TabRecoveries&) = delete;
    TabRecoveries& operator=(const TabRecoveries&) = delete;

    // Starts `task` on the shared runtime unless a recovery of `label` runs; false when one does
    // (`task` is then dropped unstarted).
    bool start(const std::string& label, asio::awaitable<void> task);
    // Stops every running recovery and completes once each has ended.
    asio::awaitable<void> stop_all();
    std::size_t running() const;

private:
    std::shared_ptr<detail::RecoveryTable> m_table;
};

// Called after a page operation ran out of time. A script that never yields (a busy loop) holds the
// page's thread for good, and every later operation on the tab would time out as well: when the tab
// does not answer a trivial evaluation within responsiveness_probe_limit, its running script is
// stopped ("Runtime.terminateExecution"; the WebKitGTK layer ends the page's web process and loads
// the page again). A page that is merely slow or awaiting a promise answers the probe and is left
// alone.
asio::awaitable<void> recover_if_unresponsive(WebviewHandle webview);

// Starts recover_if_unresponsive as the tab's recovery on its transport and returns at once; does
// nothing while one runs for the tab.
void start_recovery(WebviewHandle webview);

// within() for an operation on one tab: its time-out also starts the tab's recovery, so the error
// comes back after the same limit as before.
template <typename T>
asio::awaitable<base::Result<T>> within_tab(WebviewHandle webview, std::chrono::milliseconds limit,
                                            asio::awaitable<base::Result<T>> operation) {
    auto result = co_await base::within(limit, std::move(operation));
    if (result) co_return std::move(*result);
    start_recovery(std::move(webview));
    co_return did_not_answer(limit);
}

}  // namespace orvane::engine
