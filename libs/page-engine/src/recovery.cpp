#include "engine/recovery.h"

#include <boost/asio/co_spawn.hpp>

#include "base/logging.h"
#include "base/runtime.h"
#include "engine/attach.h"
#include "engine/time_limit.h"

namespace orvane::engine {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::devmcp::engine"); }

// The limit of the stop itself: the engine answers it without the page's help.
constexpr std::chrono::milliseconds terminate_limit{5000};

}  // namespace

asio::awaitable<void> recover_if_unresponsive(WebviewHandle webview) {
    const auto engine = co_await devtools_target_lookup(webview);
    if (engine->recovering.exchange(true)) co_return;
    // g++ 12 mishandles temporaries inside a co_await expression: every argument is named first.
    std::string probe_method = "Runtime.evaluate";
    nlohmann::json probe_params = {{"expression", "0"}};
    auto probe_call = engine_call(webview, std::move(probe_method), std::move(probe_params));
    auto probe = co_await within(responsiveness_probe_limit, std::move(probe_call));
    if (!probe && probe.error().message == did_not_answer_text(responsiveness_probe_limit)) {
        log()->warn("engine: the page of {} stopped answering; stopping its script", webview.label);
        std::string stop_method = "Runtime.terminateExecution";
        auto stop_call = engine_call(webview, std::move(stop_method), nlohmann::json::object());
        auto stopped = co_await within(terminate_limit, std::move(stop_call));
        if (!stopped) log()->warn("engine: could not stop the script of {}: {}", webview.label, stopped.error().message);
    }
    engine->recovering = false;
}

void start_recovery(WebviewHandle webview) {
    asio::co_spawn(base::shared_runtime().executor(), recover_if_unresponsive(std::move(webview)),
                   base::log_failure("engine: tab recovery"));
}

}  // namespace orvane::engine
