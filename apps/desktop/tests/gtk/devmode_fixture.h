// The developer-mode host on a real WebKitGTK window, with a loopback fixture server: what the
// tool tests of this folder share.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "context/labels.h"
#include "devhost/host.h"
#include "devtools/capture_drains.h"
#include "devmcp/handler.h"
#include "engine/evaluate.h"
#include "engine/recovery.h"
#include "engine/webkit_layer.h"
#include "shell/builder.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/temp_dir.h"
#include "testing/tab_test_app.h"

namespace orvane::devhost::test {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using nlohmann::json;

// Starts the coroutine on the shared runtime's executor and waits for its future through
// wait_pumping, so a test body can call asynchronous code as if it were an ordinary function.
template <typename T>
inline T run(asio::awaitable<T> task) {
    return orvane::testing::wait_pumping(asio::co_spawn(base::shared_runtime().executor(), std::move(task), asio::use_future));
}

// Both arguments go into the markup unescaped: body is meant to hold tags, and a title with "<" or
// "&" has to be escaped by the caller.
inline std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

class DevmodeHostFixture : public ::testing::Test {
protected:
    // The settings file the host starts with, and the pages the server answers.
    virtual std::string settings_json() const { return R"({"enabled": true, "scope": "shared"})"; }
    virtual void add_pages() = 0;

    void SetUp() override {
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the host is created with their path.
        std::ofstream(m_dir / "settings.json") << settings_json();
        add_pages();

        auto built = orvane::testing::build_tab_test_app("Devmode test");
        // A failed assertion here ends SetUp and skips the test body, but TearDown still runs,
        // with the later members null.
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
        ASSERT_TRUE(m_app->ready());
        m_host = DevModeHost::create({m_dir / "settings.json", m_dir / "audit.log"});
        m_drains = devtools::attach_capture_drains(*m_host);
        m_transport = engine::WebkitTransport::create(engine::shell_webkit_views(*m_app), context::parked_below);
        // Tests may attach again with a transport that wraps this one; m_transport stays the plain
        // one, so open_tab still evaluates past the wrapper.
        m_host->attach_tabs(shell_tab_access(*m_app), m_transport);
        m_state = std::make_shared<devmcp::McpServerState>(devmcp::DevEndpoint{}, m_host, m_dir / "audit.log", "t");
        // The key and the id have to match the session number 1 that call() passes.
        m_state->sessions[1].id = 1;
    }
    void TearDown() override {
        // Recoveries are stopped while the app and its views still exist; the resets then run from
        // user to used: state, drains, host, app.
        if (m_transport) run(m_transport->recoveries().stop_all());
        m_state.reset();
        m_drains.reset();
        m_host.reset();
        m_app.reset();
    }

    // The id "t1" gives the label "orvane-tab-t1", which tests use to address the view directly. A
    // failed assertion returns from this helper only, not from the calling test.
    void open_tab(const std::string& id, const std::string& path) {
        shell::WebviewConfig config;
        config.label = "orvane-tab-" + id;
        config.url = m_server.url(path);
        config.bounds = {0, 0, 800, 600};
        const auto added = m_app->add_child_webview("main", config);
        ASSERT_TRUE(added) << added.error().message;
        m_host->on_tab_opened(id);
        // The view names the new address while the empty first document is still in place: wait for
        // the page's own document.
        const engine::WebviewHandle webview{m_transport, config.label};
        const bool loaded = orvane::testing::pump_until([&] {
            const auto href = run(engine::engine_eval(webview, 3s, engine::World::Page,
                                                      "return document.readyState === 'complete' ? location.href : '';", {}));
            // A failed evaluation, an empty answer or another address just means another try until
            // the 20 s are up. The match is exact, so a path that redirects never counts as
            // loaded.
            return href && *href && **href == config.url;
        }, 20s);
        ASSERT_TRUE(loaded) << "the tab did not load " << path;
    }

    // tools/call as an MCP session sends it: answers (text, isError).
    std::pair<std::string, bool> call(const std::string& tool, json arguments) {
        auto reply = run(devmcp::handle_mcp_request(m_state, 1, "tools/call", {{"name", tool}, {"arguments", arguments}},
                                                    {}));
        // ASSERT_TRUE needs a void function, so a missing reply is recorded here and returned as
        // an error with empty text.
        EXPECT_TRUE(reply);
        if (!reply) return {"", true};
        return {(*reply)["content"][0]["text"].get<std::string>(), (*reply)["isError"].get<bool>()};
    }

    orvane::testing::TempDir m_temp{"ovdm"};
    // Initialised from m_temp, which therefore has to be declared first.
    const std::filesystem::path m_dir = m_temp.path();
    orvane::testing::FixtureServer m_server;
    std::unique_ptr<shell::App> m_app;
    std::shared_ptr<DevModeHost> m_host;
    std::shared_ptr<devtools::CaptureDrains> m_drains;
    std::shared_ptr<engine::Transport> m_transport;
    std::shared_ptr<devmcp::McpServerState> m_state;
};

}  // namespace orvane::devhost::test
