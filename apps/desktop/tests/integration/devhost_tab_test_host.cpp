// The developer-mode host with a real window and one shared tab on a loopback page: the server side
// of the end-to-end tests that drive page tools and scripts through orvane-mcp. Run under Xvfb. It
// takes its data folder from XDG_DATA_HOME and its socket folder from ORVANE_DEV_DIR, like the
// browser, and logs to standard error.
//
// Standard output: "ready <socket path> <tab id> <page base URL>" once the socket listens and the tab
// has loaded, or "failed <error>". End of standard input shuts down as the browser does at exit.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "browser/app_handle.h"
#include "devhost/host.h"
#include "devtools/capture_drains.h"
#include "devhost/tab_access.h"
#include "shell/builder.h"
#include "testing/fixture_server.h"
#include "testing/tab_test_app.h"

namespace {

namespace asio = boost::asio;
using namespace orvane;
using namespace std::chrono_literals;

void say(const std::string& line) { std::cout << line << std::endl; }

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// A shop page: a name field, a button that writes what was typed, and a link to a second page.
void serve_pages(testing::FixtureServer& server) {
    server.page("/shop", page("Shop", R"(<h1>Shop</h1>
<label>Name <input id="name"></label>
<button id="pay" onclick="document.getElementById('status').textContent = 'paid by ' + document.getElementById('name').value">Pay</button>
<p id="status">idle</p>
<a href="/thanks">Thanks page</a>)"));
    server.page("/thanks", page("Thanks", "<h1>Thank you</h1><p>Order received.</p>"));
    // The capture feed's page: an esbuild bundle with its source map that fetches, logs and throws.
    const auto fixture = [](const char* name) {
        std::ifstream in(std::filesystem::path(ORVANE_CAPTURE_FIXTURES) / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    server.page("/capture", page("Capture", R"(<h1>Capture</h1><script src="/app.min.js"></script>)"));
    server.set("/app.min.js", {.body = fixture("app.min.js"), .content_type = "text/javascript"});
    server.set("/app.min.js.map", {.body = fixture("app.min.js.map"), .content_type = "application/json"});
    server.set("/api/ok", {.body = R"({"ok":true})", .content_type = "application/json"});
    server.set("/api/missing", {.status = 404, .body = R"({"error":"no such thing","password":"hunter2"})",
                                .content_type = "application/json"});
}

// Waits (off the main thread) for the socket and the tab's first page, then reports and serves stdin.
void serve(shell::App& app, const std::shared_ptr<devhost::DevModeHost>& host, const testing::FixtureServer& server) {
    const std::string tab_id = "t1";
    const std::string url = server.url("/shop");
    asio::co_spawn(base::shared_runtime().executor(), host->apply_listener_state(), asio::use_future).get();
    if (!host->session_status().listening()) {
        say("failed " + host->session_status().listener_error().value_or("developer mode is off"));
    } else {
        bool loaded = false;
        for (int pass = 0; pass < 500 && !loaded; ++pass) {
            const auto state =
                asio::co_spawn(base::shared_runtime().executor(), host->tab_pages().tab_page_state(tab_id), asio::use_future).get();
            loaded = state && !state->second && state->first == url;
            if (!loaded) std::this_thread::sleep_for(20ms);
        }
        const std::string base = url.substr(0, url.size() - std::string("/shop").size());
        say(loaded ? "ready " + host->endpoint()->pipe_name + " " + tab_id + " " + base : "failed the tab did not load");
    }
    for (std::string line; std::getline(std::cin, line);) {
    }
    app.exit(0);
}

}  // namespace

int main() {
    base::log::Pipeline pipeline;
    pipeline.filter = *base::log::Filter::parse("info");
    pipeline.sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    pipeline.sinks.back()->set_formatter(base::log::make_formatter());
    base::log::install(std::move(pipeline));

    testing::FixtureServer server;
    serve_pages(server);

    auto built = orvane::testing::build_tab_test_app("Devhost tab test");
    if (!built) {
        say("failed " + built.error().message);
        return 1;
    }
    std::unique_ptr<shell::App> app = std::move(*built);
    std::shared_ptr<devhost::DevModeHost> host;
    std::thread server_thread;
    const auto ran = app->run([&](shell::App& running, shell::RunEvent event) {
        if (event == shell::RunEvent::Exit) {
            devhost::app_exit_cleanup();
            return;
        }
        host = devhost::start_host([](devhost::DevModeHost&) { (void)devtools::start_capture_drains(); });
        host->attach_tabs(devhost::shell_tab_access(running), browser::page_transport(running));
        shell::WebviewConfig tab;
        tab.label = "orvane-tab-t1";
        tab.url = server.url("/shop");
        tab.bounds = {0, 0, 800, 600};
        if (auto added = running.add_child_webview("main", tab); !added) {
            say("failed " + added.error().message);
            running.exit(1);
            return;
        }
        host->on_tab_opened("t1");
        (void)host->set_tab_shared("t1", true);
        server_thread = std::thread([&running, host, &server] { serve(running, host, server); });
    });
    if (server_thread.joinable()) server_thread.join();
    base::shared_runtime().shutdown();
    return ran ? *ran : 1;
}
