#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "context/labels.h"
#include "ipc/dispatcher.h"

namespace orvane::shell {
class App;
}

namespace orvane::app {

// What a webview is comes from its label (context/labels.h).
using context::classify_window_label;
using context::WebviewKind;
using context::WindowLabelClass;

enum class ProcessKind { Ui, Webcontent, Networking, Gpu, Other };
std::string_view to_string(WebviewKind);
std::string_view to_string(ProcessKind);

struct ResourceTotals {
    std::uint64_t footprint_bytes = 0;
    std::optional<double> cpu_percent;
};

// One process of the program. None are reported here; the form is part of what the UI reads.
struct ProcessUsage {
    std::int32_t pid = 0;
    ProcessKind kind = ProcessKind::Other;
    std::string name;
    std::uint64_t footprint_bytes = 0;
    std::uint64_t resident_bytes = 0;
    std::optional<double> cpu_percent;
    std::vector<std::string> webviews;
};

struct WebviewUsage {
    std::string label;
    std::optional<std::string> tab_id;
    WebviewKind kind = WebviewKind::Other;
    std::optional<std::int32_t> pid;
    std::vector<std::string> shared_with;
    std::optional<std::uint64_t> footprint_bytes;
    std::optional<double> cpu_percent;
};

// WebKitGTK gives no per-view process figures, so a snapshot lists the webviews by role and says that
// measurement is not supported.
struct ResourceSnapshot {
    std::uint64_t ts = 0;  // Unix milliseconds
    ResourceTotals totals;
    std::vector<ProcessUsage> processes;
    std::vector<WebviewUsage> tabs;
    bool platform_supported = false;
    std::vector<std::string> notes;
};

nlohmann::ordered_json to_json(const ResourceSnapshot&);

// A snapshot of these webviews, taken now. Never fails.
ResourceSnapshot measure_resources(const std::vector<std::string>& webview_labels);
// A snapshot of the application's webviews. Main thread only.
ResourceSnapshot measure_resources(shell::App& app);

// The resource commands; the dispatcher admits only the webview "main" to them.
asio::awaitable<CommandResult> resources_snapshot(CallContext context);
// Main thread. Starts the one watcher (replacing a running one) that sends "resources:update" to
// "main" every interval, clamped to 1 s … 60 s; answers the interval it uses.
CommandResult resources_watch(const CallContext& context, std::uint64_t interval_ms);
// Main thread. Stops the watcher; answers whether one was running.
CommandResult resources_unwatch(const CallContext& context);

base::Result<void> register_resource_commands(Dispatcher&);

}  // namespace orvane::app
