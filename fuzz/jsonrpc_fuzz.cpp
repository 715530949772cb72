// JSON-RPC dispatch of one MCP connection, through McpPeer's own serve() over a socket pair: the
// input is what the client sent (after the hello) before it shut its sending side. Every line the
// server writes back must be one JSON-RPC 2.0 message: a response with exactly one of result and
// error, or a request or notification of its own.
#include <sys/socket.h>

#include <array>
#include <csignal>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json.h"
#include "devmcp/protocol/mcp_peer.h"
#include "fuzz_check.h"

namespace {

namespace asio = boost::asio;
using orvane::devmcp::McpPeer;
using orvane::devmcp::RpcError;
using orvane::devmcp::RpcResult;
using orvane::fuzz::check;

// Answers by method name, so that results, errors and the peer's own requests all take part.
asio::awaitable<RpcResult> handle(std::string method, nlohmann::json params, orvane::devmcp::RequestContext context) {
    if (method == "echo") co_return params;
    if (method == "fail") co_return std::unexpected(RpcError{-32000, "failed on purpose"});
    if (method == "throw") throw std::runtime_error("thrown on purpose");
    if (method == "roots" && context.peer) {
        context.peer->notify("notifications/message", {{"level", "info"}});
        // The client never answers; a short wait keeps the run quick.
        const auto answer = co_await context.peer->request("roots/list", nullptr, std::chrono::milliseconds(1));
        co_return nlohmann::json{{"answered", answer.has_value()}};
    }
    co_return nlohmann::json::object();
}

void check_reply_line(std::string_view line) {
    const auto message = orvane::base::parse_json(line);
    check(message.has_value() && message->is_object(), "every reply line is a JSON object");
    const auto version = message->find("jsonrpc");
    check(version != message->end() && *version == "2.0", "every reply says jsonrpc 2.0");
    if (message->contains("method")) return;  // the server's own request or notification
    check(message->contains("id"), "a response carries an id");
    check(message->contains("result") != message->contains("error"), "a response has exactly one of result and error");
}

asio::awaitable<void> serve_session(std::shared_ptr<McpPeer> peer, bool& served) {
    co_await peer->serve(handle, [](const orvane::devmcp::ClientDescription&) {});
    served = true;
}

asio::awaitable<void> read_replies(McpPeer::Socket& client, std::string& replies) {
    std::array<char, 4096> chunk{};
    for (;;) {
        const auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        replies.append(chunk.data(), n);
        if (ec) co_return;
    }
}

void run_session(std::string input) {
    asio::io_context io;
    McpPeer::Socket server(io), client(io);
    asio::local::connect_pair(server, client);
    // The bytes arrive as if read together with the hello; then the client stops sending.
    client.shutdown(McpPeer::Socket::shutdown_send);
    auto peer = std::make_shared<McpPeer>(std::move(server), std::move(input),
                                          orvane::devmcp::ServerInfo{"fuzz", "1.0.0", "instructions"});
    bool served = false;
    std::string replies;
    asio::co_spawn(io, serve_session(std::move(peer), served), asio::detached);
    asio::co_spawn(io, read_replies(client, replies), asio::detached);
    io.run();
    check(served, "the session ends once the client stopped sending and got its answers");

    for (const auto line : orvane::fuzz::lines_of(replies)) {
        if (!line.empty()) check_reply_line(line);
    }
    check(replies.empty() || replies.back() == '\n', "every reply ends its line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Replies to a client that is gone must fail as errors, not end the process.
    static const bool pipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipe_ignored;
    run_session(std::string(orvane::fuzz::as_text(data, size)));
    return 0;
}
