// What the benchmarks that stand a tab in a GTK window share: awaiting a task on the GLib loop, and
// one window with one shared tab and the developer-mode host over it.
#pragma once
#include <glib.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "context/labels.h"
#include "devhost/host.h"
#include "devhost/tab_access.h"
#include "devmcp/handler.h"
#include "devtools/capture_drains.h"
#include "engine/webkit_layer.h"
#include "testing/glib_pump.h"
#include "testing/tab_test_app.h"
#include "testing/temp_dir.h"

namespace orvane::bench {

// Awaits a task on the runtime while the calling (main) thread runs the GLib loop as the program does:
// blocking until an event arrives, woken when the task ends.
template <typename T>
T run_on_loop(boost::asio::awaitable<T> task) {
    std::atomic<bool> done{false};
    std::optional<T> out;
    boost::asio::co_spawn(base::shared_runtime().executor(), std::move(task), [&](const std::exception_ptr&, T value) {
        out.emplace(std::move(value));
        done.store(true);
        g_main_context_wakeup(nullptr);
    });
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    return std::move(*out);
}

inline void run_on_loop(boost::asio::awaitable<void> task) {
    run_on_loop([](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task)));
}

// One window with tab "t1" on `url`, shared with agents, built on the calling (main) thread; `error`
// says what failed. The temp folder's name is short: the socket path inside it must fit.
struct SharedTabWindow {
    testing::TempDir temp{"ovbt"};
    std::unique_ptr<shell::App> app;
    std::shared_ptr<engine::Transport> transport;
    std::shared_ptr<devhost::DevModeHost> host;
    std::shared_ptr<devtools::CaptureDrains> drains;
    std::string error;

    SharedTabWindow(const std::string& settings_json, std::string product, const std::string& url) {
        std::ofstream(temp.path() / "settings.json") << settings_json;
        auto built = testing::build_tab_test_app(std::move(product));
        if (!built) {
            error = built.error().message;
            return;
        }
        app = std::move(*built);
        if (!app->ready()) {
            error = "the window did not open";
            return;
        }
        host = devhost::DevModeHost::create({temp.path() / "settings.json", std::nullopt});
        drains = devtools::attach_capture_drains(*host);
        transport = engine::WebkitTransport::create(engine::shell_webkit_views(*app), context::parked_below);
        host->attach_tabs(devhost::shell_tab_access(*app), transport);
        shell::WebviewConfig tab;
        tab.label = "orvane-tab-t1";
        tab.url = url;
        tab.bounds = {0, 0, 800, 600};
        if (!app->add_child_webview("main", tab)) {
            error = "the tab did not open";
            return;
        }
        host->on_tab_opened("t1");
        (void)host->set_tab_shared("t1", true);
    }

    // Whether the tab shows `url`, loaded, within 20 s.
    bool wait_loaded(const std::string& url) const {
        using namespace std::chrono_literals;
        return testing::pump_until(
            [&] {
                auto page = testing::wait_pumping(boost::asio::co_spawn(base::shared_runtime().executor(),
                                                                        host->tab_pages().tab_page_state("t1"), boost::asio::use_future));
                return page && !page->second && page->first == url;
            },
            20s);
    }
};

// One window with tabs t1..tN on `urls` (in tab order), each shared, and session 1 of an MCP server
// state over the host, built on the calling (main) thread; `error` says what failed. Ready once the
// first page loaded and list_tabs shows `last_title`, the last tab's page title.
struct SharedTabsWindow {
    std::unique_ptr<SharedTabWindow> window;
    std::shared_ptr<devmcp::McpServerState> state;
    std::string error;

    SharedTabsWindow(const std::string& settings_json, std::string product, const std::vector<std::string>& urls,
                     const std::string& last_title) {
        using namespace std::chrono_literals;
        window = std::make_unique<SharedTabWindow>(settings_json, std::move(product), urls.at(0));
        error = window->error;
        if (!error.empty()) return;
        for (std::size_t i = 1; i < urls.size(); ++i) {
            const std::string id = "t" + std::to_string(i + 1);
            shell::WebviewConfig tab;
            tab.label = "orvane-tab-" + id;
            tab.url = urls[i];
            tab.bounds = {0, 0, 800, 600};
            if (!window->app->add_child_webview("main", tab)) {
                error = "a tab did not open";
                return;
            }
            window->host->on_tab_opened(id);
            (void)window->host->set_tab_shared(id, true);
        }
        state = std::make_shared<devmcp::McpServerState>(devmcp::DevEndpoint{}, window->host, std::nullopt, "t");
        state->sessions[1].id = 1;
        if (!window->wait_loaded(urls[0])) error = "the first page did not load";
        // The other tabs' titles are read by list_tabs: wait until every page answers one.
        const bool titled = testing::pump_until(
            [&] {
                auto reply = run_on_loop(
                    devmcp::handle_mcp_request(state, 1, "tools/call",
                                               {{"name", "list_tabs"}, {"arguments", nlohmann::json::object()}}, {}));
                return reply && (*reply)["content"][0]["text"].get<std::string>().find(last_title) != std::string::npos;
            },
            20s);
        if (error.empty() && !titled) error = "the tabs did not all load";
    }
};

// The process's one `Window` (a type with an `error` text), built on first use; nullptr, the
// benchmark skipped with the reason, without a display or when it failed.
template <typename Window>
Window* process_window(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs a display: run under scripts/with-xvfb");
        return nullptr;
    }
    static std::unique_ptr<Window> window;
    if (!window) window = std::make_unique<Window>();
    if (!window->error.empty()) {
        state.SkipWithError(window->error.c_str());
        return nullptr;
    }
    return window.get();
}

}  // namespace orvane::bench
