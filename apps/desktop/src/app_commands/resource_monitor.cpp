/*
 * Lists the program's webviews as a resource snapshot, on request or repeatedly, and sends it as
 * JSON. Both ways run measure_resources on the main thread, where the app may be touched, and pass
 * the result through to_json. The snapshot marks measurement as unsupported and leaves the figures
 * of each webview empty. Repeated snapshots come from a coroutine on its own strand that emits
 * "resources:update" to the main webview; the commands and that coroutine share one mutex-guarded
 * slot, which holds the current watcher.
 */
#include "app_commands/resource_monitor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/runtime.h"
#include "shell/app.h"
#include "shell/main_thread.h"

namespace orvane::app {
namespace {

constexpr std::uint64_t min_interval_ms = 1000;
constexpr std::uint64_t max_interval_ms = 60000;
constexpr std::string_view not_supported_note = "Resource measurement is not supported on this platform yet.";

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so these become null just like a missing value; 12.5 stays 12.5.
Json optional_number(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}
// A missing value is written as null, so its key is still present in the object.
template <typename T>
Json optional_value(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Wall-clock time, which can be set back while the program runs, so a later snapshot may carry a
// smaller value.
std::uint64_t now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before 1970 gives a negative count, and casting -1 would yield
    // 18446744073709551615; 0 is returned instead.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// One running watcher: the flag and the timer through which it is stopped. The timer belongs to the
// watcher's strand; the flag is read and set on the main thread, where every emit happens, so no
// event leaves a watcher after the call that stopped it.
struct Watcher : std::enable_shared_from_this<Watcher> {
    explicit Watcher(const asio::strand<asio::io_context::executor_type>& s) : strand(s), timer(s) {}
    // The flag is set before the cancel is posted, so a coroutine woken by the cancel already sees
    // it. The timer may only be touched on its strand, hence the post, and the captured pointer
    // keeps the watcher alive until that runs. It also means a Watcher has to be owned by a
    // shared_ptr.
    void abort() {
        aborted = true;
        asio::post(strand, [self = shared_from_this()] { self->timer.cancel(); });
    }

    asio::strand<asio::io_context::executor_type> strand;
    asio::steady_timer timer;
    std::atomic<bool> aborted = false;
};

// The one watcher the program may have. Process-wide because the three commands reach it from
// separate calls without shared state of their own.
struct WatcherSlot {
    std::mutex mutex;
    std::shared_ptr<Watcher> handle;
    // Written together with handle under the mutex; a watcher compares it with its own number
    // before it clears the slot.
    std::uint64_t generation = 0;
};

WatcherSlot& watcher_slot() {
    static WatcherSlot slot;
    return slot;
}

asio::awaitable<void> watch_resources(shell::App* app, std::chrono::milliseconds interval, std::uint64_t generation,
                                      std::shared_ptr<Watcher> watcher) {
    // Checked and sent on the main thread, where the commands that stop a watcher run and where the
    // app is destroyed: a watcher still running then ends instead of reading a freed app.
    const auto send = [app, alive = app->liveness(), watcher] {
        // The order matters: app is dereferenced only after alive has shown that it still exists.
        // A closed main webview also ends the watcher.
        if (watcher->aborted || alive.expired() || app->webview(context::main_label) == nullptr) return false;
        app->emit_to(context::main_label, "resources:update", to_json(measure_resources(*app)));
        return true;
    };
    for (;;) {
        bool go = false;
        try {
            // Sending comes before the first wait, so the page gets a snapshot at once and not
            // only after one interval.
            go = co_await shell::await_on_main(send);
        } catch (const std::exception&) {
            go = false;  // the main loop has ended
        }
        if (!go) break;
        boost::system::error_code ec;
        // Set after the send has finished, so the time between events is the interval plus the
        // time spent measuring. A cancelled wait arrives in ec instead of as an exception; the
        // flag below, not ec, tells a stop from a normal expiry.
        watcher->timer.expires_after(interval);
        co_await watcher->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (watcher->aborted) co_return;
    }
    if (watcher->aborted) co_return;  // whoever stopped it has already changed the slot
    auto& slot = watcher_slot();
    const std::lock_guard lock(slot.mutex);
    // Another call may replace the watcher between the check of the flag and this lock. With
    // generation 1 here and 2 in the slot, the successor's handle stays.
    if (slot.handle && slot.generation == generation) slot.handle.reset();
}

}  // namespace

std::string_view to_string(WebviewKind kind) {
    switch (kind) {
    case WebviewKind::Main: return "main";
    case WebviewKind::Browser: return "browser";
    case WebviewKind::Streaming: return "streaming";
    case WebviewKind::AppWindow: return "app-window";
    case WebviewKind::Pip: return "pip";
    case WebviewKind::Other: return "other";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind is not handled.
    return "other";
}

std::string_view to_string(ProcessKind kind) {
    switch (kind) {
    case ProcessKind::Ui: return "ui";
    case ProcessKind::Webcontent: return "webcontent";
    case ProcessKind::Networking: return "networking";
    case ProcessKind::Gpu: return "gpu";
    case ProcessKind::Other: return "other";
    }
    return "other";
}

Json to_json(const ResourceSnapshot& s) {
    Json processes = Json::array();
    for (const auto& p : s.processes) {
        Json j;
        j["pid"] = p.pid;
        j["kind"] = to_string(p.kind);
        j["name"] = p.name;
        j["footprintBytes"] = p.footprint_bytes;
        j["residentBytes"] = p.resident_bytes;
        j["cpuPercent"] = optional_number(p.cpu_percent);
        j["webviews"] = p.webviews;
        processes.push_back(std::move(j));
    }
    Json tabs = Json::array();
    for (const auto& t : s.tabs) {
        Json j;
        j["label"] = t.label;
        j["tabId"] = optional_value(t.tab_id);
        j["kind"] = to_string(t.kind);
        j["pid"] = optional_value(t.pid);
        j["sharedWith"] = t.shared_with;
        j["footprintBytes"] = optional_value(t.footprint_bytes);
        j["cpuPercent"] = optional_number(t.cpu_percent);
        tabs.push_back(std::move(j));
    }
    Json out;
    out["ts"] = s.ts;
    out["totals"] = Json{{"footprintBytes", s.totals.footprint_bytes}, {"cpuPercent", optional_number(s.totals.cpu_percent)}};
    out["processes"] = std::move(processes);
    out["tabs"] = std::move(tabs);
    out["platformSupported"] = s.platform_supported;
    out["notes"] = s.notes;
    return out;
}

ResourceSnapshot measure_resources(const std::vector<std::string>& webview_labels) {
    ResourceSnapshot s;
    for (const auto& label : webview_labels) {
        const auto cls = classify_window_label(label);
        s.tabs.push_back(WebviewUsage{label, cls.tab_id, cls.kind, std::nullopt, {}, std::nullopt, std::nullopt});
    }
    // Sorts by the enumerators' order, then by label, so the result does not depend on the order
    // of the input. Bytewise, "a10" comes before "a2".
    std::ranges::sort(s.tabs, [](const WebviewUsage& a, const WebviewUsage& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.label < b.label;  // std::string compares bytes
    });
    s.ts = now_ms();
    s.platform_supported = false;
    s.notes = {std::string(not_supported_note)};
    return s;
}

ResourceSnapshot measure_resources(shell::App& app) { return measure_resources(app.webview_labels()); }

// The context is taken by value because the coroutine outlives the call that started it; a
// reference could dangle after the first suspension.
asio::awaitable<CommandResult> resources_snapshot(CallContext context) {
    if (context.app == nullptr) co_return command_error("the application is not running");
    // The app may be gone by the time the main loop takes this up (a page's last call at the end of a run).
    bool gone = false;
    const auto measure = [&context, &gone] {
        shell::App* app = context.live_app();
        gone = app == nullptr;
        return gone ? ResourceSnapshot{} : measure_resources(*app);
    };
    // The lambda's references stay valid, since this frame is suspended until it has run. The
    // empty snapshot of a vanished app is dropped by the next check.
    const auto snapshot = co_await shell::await_on_main(measure);
    if (gone) co_return command_error("the application is not running");
    co_return to_json(snapshot);
}

CommandResult resources_watch(const CallContext& context, std::uint64_t interval_ms) {
    if (context.app == nullptr) return command_error("the application is not running");
    // 200 becomes 1000 and 90000 becomes 60000; the caller gets the value in use as the answer.
    const std::uint64_t clamped = std::clamp(interval_ms, min_interval_ms, max_interval_ms);
    auto& slot = watcher_slot();
    const std::lock_guard lock(slot.mutex);
    std::uint64_t generation = 1;
    if (slot.handle) {
        slot.handle->abort();
        slot.handle.reset();
        generation = slot.generation + 1;
    }
    auto watcher = std::make_shared<Watcher>(asio::make_strand(base::shared_runtime().executor()));
    // The lock is still held here: a watcher that ends right away waits for it until its handle
    // and generation are stored, and then clears them.
    asio::co_spawn(watcher->strand,
                   watch_resources(context.app, std::chrono::milliseconds(clamped), generation, watcher),
                   base::log_failure("resources watcher"));
    slot.handle = std::move(watcher);
    slot.generation = generation;
    return clamped;
}

// Takes the handle out under the lock and aborts after releasing it. The answer tells whether the
// slot held a watcher, so a second call in a row returns false.
CommandResult resources_unwatch(const CallContext&) {
    std::shared_ptr<Watcher> taken;
    {
        auto& slot = watcher_slot();
        const std::lock_guard lock(slot.mutex);
        taken = std::move(slot.handle);
        slot.handle.reset();
    }
    if (!taken) return false;
    taken->abort();
    return true;
}

base::Result<void> register_resource_commands(Dispatcher& d) {
    TRY(d.add("resources_snapshot", &resources_snapshot));
    TRY(d.add("resources_watch", &resources_watch));
    TRY(d.add("resources_unwatch", &resources_unwatch));
    return {};
}

}  // namespace orvane::app
