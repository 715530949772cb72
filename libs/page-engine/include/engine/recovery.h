#pragma once
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "engine/time_limit.h"
#include "engine/transport.h"

namespace orvane::engine {

// How long a tab whose operation ran out of time gets to answer a trivial evaluation before its
// running script is stopped.
inline constexpr std::chrono::milliseconds responsiveness_probe_limit{2000};

// Called after a page operation ran out of time. A script that never yields (a busy loop) holds the
// page's thread for good, and every later operation on the tab would time out as well: when the tab
// does not answer a trivial evaluation within responsiveness_probe_limit, its running script is
// stopped ("Runtime.terminateExecution"; the WebKitGTK layer ends the page's web process and loads
// the page again). A page that is merely slow or awaiting a promise answers the probe and is left
// alone. One check per tab at a time; others return at once.
asio::awaitable<void> recover_if_unresponsive(WebviewHandle webview);

// Starts recover_if_unresponsive on the shared runtime and returns at once.
void start_recovery(WebviewHandle webview);

// within() for an operation on one tab: its time-out also starts the tab's recovery, so the error
// comes back after the same limit as before.
template <typename T>
asio::awaitable<base::Result<T>> within_tab(WebviewHandle webview, std::chrono::milliseconds limit,
                                            asio::awaitable<base::Result<T>> operation) {
    auto result = co_await within(limit, std::move(operation));
    if (!result && result.error().message == did_not_answer_text(limit)) start_recovery(std::move(webview));
    co_return result;
}

}  // namespace orvane::engine
