// The developer-mode host with its MCP socket and nothing else (no window): the server side that the
// integration tests drive through orvane-mcp. It takes its data folder from XDG_DATA_HOME and its
// socket folder from ORVANE_DEV_DIR, like the browser, and logs to standard error.
//
// Standard output: "ready <socket path>" once the socket listens, or "failed <error>".
// Standard input, one command a line: "rotate" (new token, every session dropped; answers
// "rotated" or "rotate failed <error>"). End of input shuts down as the browser does at exit.
//
// With "--tabs" (needs a display) it also has a hidden main window in WebKitGTK, and
// "open <tab id> <url>" opens a browser tab there, shares it with agents and waits for the page to
// load (answers "opened <tab id>" or "open failed <error>"); "share <tab id> on|off" changes its sharing
// as the user's switch does (answers "shared <tab id> on|off"), "close <tab id>" tells the host the tab
// closed (answers "closed <tab id>").
// "settings <json>" saves and applies settings as the Settings page does (answers "settings saved" or
// "settings failed <error>").
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "context/labels.h"
#include "devhost/host.h"
#include "devhost/settings_file.h"
#include "devhost/tab_access.h"
#include "devtools/capture_drains.h"
#include "engine/webkit_layer.h"
#include "shell/builder.h"
#include "shell/main_thread.h"
#include "testing/tab_test_app.h"

namespace {

namespace asio = boost::asio;
using namespace orvane;

void say(const std::string& line) {
    std::cout << line << std::endl;
}

template <typename T>
T run(asio::awaitable<T> task) {
    return asio::co_spawn(base::shared_runtime().executor(), std::move(task), asio::use_future).get();
}

asio::awaitable<std::string> open_tab(std::shared_ptr<devhost::DevModeHost> host, shell::App& app, std::string id,
                                      std::string url) {
    auto added = co_await shell::await_on_main([&]() -> base::Result<void> {
        shell::WebviewConfig config;
        config.label = "orvane-tab-" + id;
        config.url = url;
        config.bounds = {0, 0, 1000, 700};
        auto webview = app.add_child_webview("main", config);
        if (!webview) return std::unexpected(webview.error());
        return {};
    });
    if (!added) co_return "open failed " + added.error().message;
    host->on_tab_opened(id);
    if (auto shared = host->set_tab_shared(id, true); !shared) co_return "open failed " + shared.error().message;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int pass = 0; pass < 500; ++pass) {
        const auto state = co_await host->tab_pages().tab_page_state(id);
        if (state && !state->second && state->first == url) co_return "opened " + id;
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return "open failed the page did not load";
}

void serve_commands(const std::shared_ptr<devhost::DevModeHost>& host, shell::App* app) {
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "rotate") {
            const auto rotated = run(host->rotate_token());
            say(rotated ? "rotated" : "rotate failed " + rotated.error().text());
        } else if (command.starts_with("settings ")) {
            const auto value = nlohmann::json::parse(command.substr(9), nullptr, false);
            auto settings = devhost::settings_from_json(value);
            if (!settings) {
                say("settings failed " + settings.error().message);
                continue;
            }
            const auto saved = run(host->change_settings(*settings));
            say(saved ? "settings saved" : "settings failed " + saved.error().message);
        } else if (command.starts_with("share ") && app != nullptr) {
            std::istringstream words(command.substr(6));
            std::string id, on;
            words >> id >> on;
            const auto shared = host->set_tab_shared(id, on == "on");
            say(shared ? fmt::format("shared {} {}", id, on) : "share failed " + shared.error().message);
        } else if (command.starts_with("close ") && app != nullptr) {
            const std::string id = command.substr(6);
            host->on_tab_closed(id);
            say("closed " + id);
        } else if (command.starts_with("open ") && app != nullptr) {
            std::istringstream words(command.substr(5));
            std::string id, url;
            words >> id >> url;
            say(run(open_tab(host, *app, id, url)));
        }
    }
}

// The host beside a hidden main window whose loop runs on this (the main) thread; commands are read
// on a thread of their own, and the end of input ends the loop.
int run_with_tabs(const std::shared_ptr<devhost::DevModeHost>& host) {
    auto built = orvane::testing::build_tab_test_app("Developer-mode test host");
    if (!built) {
        say("failed " + built.error().message);
        return 1;
    }
    std::unique_ptr<shell::App> app = std::move(*built);
    host->attach_tabs(devhost::shell_tab_access(*app),
                      engine::WebkitTransport::create(engine::shell_webkit_views(*app), context::parked_below));
    std::thread commands;
    const auto ran = app->run([&](shell::App& running, shell::RunEvent event) {
        if (event != shell::RunEvent::Ready) return;
        commands = std::thread([&] {
            serve_commands(host, &running);
            running.exit(0);
        });
    });
    if (commands.joinable()) commands.join();
    return ran ? *ran : 1;
}

}  // namespace

int main(int argc, char** argv) {
    base::log::Pipeline pipeline;
    pipeline.filter = *base::log::Filter::parse("info");
    pipeline.sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    pipeline.sinks.back()->set_formatter(base::log::make_formatter());
    base::log::install(std::move(pipeline));

    const auto host = devhost::start_host([](devhost::DevModeHost&) { (void)devtools::start_capture_drains(); });
    // start_host() starts the socket in the background; this waits for the same step to settle.
    asio::co_spawn(base::shared_runtime().executor(), host->apply_listener_state(), asio::use_future).get();
    if (host->session_status().listening()) {
        say("ready " + host->endpoint()->pipe_name);
    } else {
        say("failed " + host->session_status().listener_error().value_or("developer mode is off"));
    }

    int status = 0;
    if (argc > 1 && std::string_view(argv[1]) == "--tabs") {
        status = run_with_tabs(host);
    } else {
        serve_commands(host, nullptr);
    }
    devhost::app_exit_cleanup();
    base::shared_runtime().shutdown();
    return status;
}
