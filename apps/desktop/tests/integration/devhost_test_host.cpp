// The developer-mode host with its MCP socket and nothing else (no window): the server side that the
// integration tests drive through orvane-mcp. It takes its data folder from XDG_DATA_HOME and its
// socket folder from ORVANE_DEV_DIR, like the browser, and logs to standard error.
//
// Standard output: "ready <socket path>" once the socket listens, or "failed <error>".
// Standard input, one command a line: "rotate" (new token, every session dropped; answers
// "rotated" or "rotate failed <error>"). End of input shuts down as the browser does at exit.
#include <cstdio>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "devhost/host.h"

namespace {

namespace asio = boost::asio;
using namespace orvane;

void say(const std::string& line) {
    std::cout << line << std::endl;
}

}  // namespace

int main() {
    base::log::Pipeline pipeline;
    pipeline.filter = *base::log::Filter::parse("info");
    pipeline.sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    pipeline.sinks.back()->set_formatter(base::log::make_formatter());
    base::log::install(std::move(pipeline));

    const auto host = devhost::start_host();
    // start_host() starts the socket in the background; this waits for the same step to settle.
    asio::co_spawn(base::shared_runtime().executor(), host->apply_listener_state(), asio::use_future).get();
    if (host->listening()) {
        say("ready " + host->endpoint()->pipe_name);
    } else {
        say("failed " + host->listener_error().value_or("developer mode is off"));
    }

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "rotate") {
            const auto rotated = asio::co_spawn(base::shared_runtime().executor(), host->rotate_token(), asio::use_future).get();
            say(rotated ? "rotated" : "rotate failed " + rotated.error().text());
        }
    }
    devhost::app_exit_cleanup();
    base::shared_runtime().shutdown();
    return 0;
}
