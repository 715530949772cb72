// orvane-mcp: the program a coding agent starts as its MCP server. It joins the agent's standard
// streams to the running browser's developer-mode socket.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "devmcp/bridge.h"
#include "devmcp/protocol/endpoint.h"
#include "setup/setup.h"

namespace {

namespace asio = boost::asio;
using namespace orvane::devmcp;

constexpr std::string_view usage_text =
    "orvane-mcp — connect an MCP client (Claude Code, …) to the running Orvane browser.\n"
    "\n"
    "Usage: orvane-mcp [--dir <socket dir>]\n"
    "       orvane-mcp setup --client <name> [--project [DIR] | --global] [--print] [--dry-run] [--instructions]\n"
    "\n"
    "Orvane must be running with Settings → Developer → MCP enabled. Example:\n"
    "  claude mcp add orvane -- orvane-mcp\n";

// Flushed at once, because a stream that leads to a pipe is normally buffered and the reader would
// not see the text yet.
void write_out(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void diagnostic(std::string_view message) { write_out(stderr, "orvane-mcp: " + std::string(message) + "\n"); }

// Connects and relays, or answers every request with the failure; gives the exit status.
asio::awaitable<int> bridge(std::expected<DevEndpoint, BridgeError> endpoint, StdStreams& streams) {
    std::optional<BridgeError> failure;
    if (endpoint) {
        auto connected = co_await connect_bridge(*endpoint);
        if (connected) {
            const RelayEnd end = co_await relay_stdio_pipe(*connected, streams);
            // The agent closing its input is the normal end and gives status 0. The relay ending
            // in another way is reported as a closed session with status 1.
            if (end == RelayEnd::AgentInput) co_return 0;
            diagnostic(BridgeError::of(BridgeError::Kind::SessionClosed).text());
            co_return 1;
        }
        failure = std::move(connected.error());
    } else {
        failure = std::move(endpoint.error());
    }
    const std::string text = failure->text();
    // The agent gets the failure as replies to its requests first; the same text goes to stderr
    // after that.
    co_await serve_error_replies(text, streams);
    diagnostic(text);
    co_return 1;
}

// One bridge run on a single-threaded runtime; returns the exit status.
int run_bridge(asio::io_context& io, const std::optional<std::string>& dir) {
    // An explicit directory wins. Otherwise the lookup has three outcomes: an error, no directory
    // at all, which becomes NotRunning, or the directory itself.
    std::expected<DevEndpoint, BridgeError> endpoint = [&]() -> std::expected<DevEndpoint, BridgeError> {
        if (dir) return endpoint_for_dir(*dir);
        auto found = dev_socket_dir();
        if (!found) return std::unexpected(BridgeError::from(found.error()));
        if (!*found) return std::unexpected(BridgeError::of(BridgeError::Kind::NotRunning));
        return **found;
    }();
    // Ends here without serving replies. Other endpoint errors go on to bridge(), which answers
    // the agent with their text.
    if (!endpoint && endpoint.error().kind == BridgeError::Kind::NotRunning) {
        diagnostic("cannot find the user's data directory");
        return 1;
    }

    // Declared before the coroutine starts and alive until run() returns, since bridge() holds it
    // by reference.
    StdStreams streams;
    auto outcome = asio::co_spawn(io, bridge(std::move(endpoint), streams), asio::use_future);
    // Has to come before get(): this thread is the one that drives the coroutine, so waiting on
    // the future first would never end.
    io.run();
    return outcome.get();
}

}  // namespace

int main(int argc, char** argv) {
    // An optional, so that construction can fail inside the try block while the context stays
    // usable after it.
    std::optional<asio::io_context> io;
    try {
        io.emplace(1);
    } catch (const std::exception& e) {
        write_out(stderr, std::string("orvane-mcp: Failed building the Runtime: ") + e.what() + "\n");
        return 1;
    }

    // With an argc of 0 there is no program name to skip, and the range is empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // "setup" counts only as the first argument; anywhere else it is an unknown argument.
    if (!args.empty() && args.front() == "setup") return setup::setup_main({args.begin() + 1, args.end()});

    std::optional<std::string> dir;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--dir") {
            // A later --dir replaces an earlier one, and a trailing --dir without a value returns
            // to the default lookup.
            if (i + 1 < args.size()) {
                dir = args[++i];
            } else {
                dir.reset();
            }
        } else if (arg == "-h" || arg == "--help") {
            write_out(stdout, usage_text);
            return 0;
        } else if (arg == "-V" || arg == "--version") {
            write_out(stdout, "orvane-mcp " ORVANE_VERSION "\n");
            return 0;
        } else {
            // Arguments are handled from left to right, so an unknown one before --help still ends
            // with status 2.
            write_out(stderr, "orvane-mcp: unknown argument " + arg + "\n\n" + std::string(usage_text) + "\n");
            return 2;
        }
    }
    return run_bridge(*io, dir);
}
