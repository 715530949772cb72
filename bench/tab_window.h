// What the benchmarks that stand a tab in a GTK window share: awaiting a task on the GLib loop, and
// one window with one shared tab and the developer-mode host over it.
#pragma once
#include <glib.h>

#include <atomic>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "context/labels.h"
#include "devhost/host.h"
#include "devhost/tab_access.h"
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

}  // namespace orvane::bench
