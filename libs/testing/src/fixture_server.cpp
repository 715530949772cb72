/*
 * An HTTP server on a loopback address that answers from routes a test sets and records what it
 * received. One thread runs the I/O context, with a coroutine that accepts connections and another
 * for each connection, so a paused reply does not hold up the others. Each request is recorded,
 * matched to a handler by its path, and answered with the framing, pauses, cut or reset that the
 * handler's response describes. Handlers run on that one thread, so a handler that blocks stops
 * every connection.
 */
#include "testing/fixture_server.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "base/unicode.h"

namespace orvane::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct FixtureServer::State {
    // Port 0 lets the kernel choose a free port. The acceptor is bound and listening once
    // constructed, so port() works and clients can connect before the server's thread has started.
    explicit State(const Options& options)
        : ipv6(options.ipv6),
          acceptor(io, {asio::ip::make_address(options.ipv6 ? "::1" : "127.0.0.1"), 0}) {}

    asio::awaitable<void> accept();
    asio::awaitable<void> serve(tcp::socket socket);
    Response answer(const Request& request);

    bool ipv6;
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    // Guards routes, fallback and requests, which the test's threads and the server's thread
    // share.
    mutable std::mutex mutex;
    std::map<std::string, Route, std::less<>> routes;
    Route fallback;
    std::vector<Request> requests;
};

namespace {

FixtureServer::Request read_request(const http::request<http::string_body>& message) {
    FixtureServer::Request seen;
    seen.method = std::string(message.method_string());
    seen.target = std::string(message.target());
    // "/a?b=1" gives "/a". Without a "?" find returns npos and the whole target is kept.
    seen.path = seen.target.substr(0, seen.target.find('?'));
    for (const auto& field : message) {
        // Names are stored in lower case; when a header is repeated, its last value stays.
        seen.headers[base::to_ascii_lower(std::string(field.name_string()))] = std::string(field.value());
    }
    // This is the parsed message written out again, not the bytes as they arrived.
    std::ostringstream text;
    text << message;
    seen.text = text.str();
    seen.body = message.body();
    return seen;
}

std::string head_of(const FixtureServer::Response& r, bool close) {
    const std::string reason =
        r.reason.empty() ? std::string(http::obsolete_reason(static_cast<http::status>(r.status))) : r.reason;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason);
    if (!r.content_type.empty()) head += fmt::format("Content-Type: {}\r\n", r.content_type);
    for (const auto& [name, value] : r.headers) head += fmt::format("{}: {}\r\n", name, value);
    // The length is that of the full body even when stop_after will cut it, so the client can tell
    // that bytes are missing. Close framing gets neither header here: its body ends where the
    // connection does.
    if (r.framing == FixtureServer::Framing::ContentLength) head += fmt::format("Content-Length: {}\r\n", r.body.size());
    if (r.framing == FixtureServer::Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
    if (close) head += "Connection: close\r\n";
    return head + "\r\n";
}

}  // namespace

// The request is recorded before its handler runs, so a client that has its reply can count on
// finding the request in the list. The handler is copied under the lock but called after its
// release, which lets it call route() or requests() without deadlocking on the same mutex.
FixtureServer::Response FixtureServer::State::answer(const Request& request) {
    Route handler;
    {
        const std::lock_guard lock(mutex);
        requests.push_back(request);
        const auto it = routes.find(request.path);
        handler = it != routes.end() ? it->second : fallback;
    }
    if (!handler) return Response{.status = 404, .body = "not found"};
    return handler(request);
}

asio::awaitable<void> FixtureServer::State::accept() {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        // The head and body go out as separate writes: without this the body waits for the
        // client's delayed acknowledgement of the head (about 40 ms on Linux).
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
}

// Serves requests on one connection until an error, a closing response or a deliberate cut. The
// buffer lives outside the loop because a read may take in bytes of the next request, which must
// be kept for the next round.
asio::awaitable<void> FixtureServer::State::serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> message;
        auto [read_error, read] = co_await http::async_read(socket, buffer, message, asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;
        const Response response = answer(read_request(message));
        // Raw pieces go out exactly as given, with no head or framing added and a pause between
        // them, and the connection always ends afterwards. A reset with no pieces drops the client
        // without a reply.
        if (!response.raw.empty() || response.reset) {
            for (std::size_t i = 0; i < response.raw.size(); ++i) {
                if (i > 0) {
                    asio::steady_timer pause(io, response.gap);
                    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                }
                auto [error, written] =
                    co_await asio::async_write(socket, asio::buffer(response.raw[i]), asio::as_tuple(asio::use_awaitable));
                if (error) co_return;
            }
            boost::system::error_code ignored;
            if (response.reset) {
                // With linger on and a time of zero, close sends a TCP reset instead of an orderly
                // end, so the client sees an error.
                socket.set_option(asio::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
            } else {
                socket.shutdown(tcp::socket::shutdown_both, ignored);
            }
            co_return;
        }
        // The client's wish counts as well: keep_alive() is false for "Connection: close", and for
        // HTTP/1.0 unless it asked to stay open.
        const bool close = !message.keep_alive() || response.framing == Framing::Close;
        const std::string head = head_of(response, close);
        auto [head_error, head_written] = co_await asio::async_write(socket, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
        if (head_error) co_return;

        const std::string& body = response.body;
        const std::size_t pieces = std::max<std::size_t>(response.pieces, 1);
        // Rounded up so that no more than `pieces` parts result: 10 bytes in 3 pieces gives a step
        // of 4 and parts of 4, 4 and 2. An empty body has step 0, but the loop below is then never
        // entered.
        const std::size_t step = body.empty() ? 0 : (body.size() + pieces - 1) / pieces;
        std::size_t sent = 0;
        for (std::size_t at = 0; at < body.size(); at += step) {
            if (at > 0) {
                asio::steady_timer pause(io, response.gap);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            std::string piece = body.substr(at, step);
            // stop_after counts body bytes. With parts of 4 and a limit of 6, the first goes out
            // whole, the second is cut to 2, and returning destroys the socket.
            if (sent + piece.size() > response.stop_after) {
                piece.resize(response.stop_after - sent);
                co_await asio::async_write(socket, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
                co_return;  // dropped mid-body
            }
            sent += piece.size();
            // The size is in hexadecimal, so 10 bytes are announced as "a". A piece is never empty
            // here, which matters because a zero size would end the body.
            if (response.framing == Framing::Chunked) piece = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
            auto [error, written] = co_await asio::async_write(socket, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
            if (error) co_return;
        }
        if (response.framing == Framing::Chunked) {
            auto [error, written] =
                co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), asio::as_tuple(asio::use_awaitable));
            if (error) co_return;
        }
        if (close) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
    }
}

std::string FixtureServer::Request::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

FixtureServer::FixtureServer() : FixtureServer(Options{}) {}

FixtureServer::FixtureServer(Options options) : m_state(std::make_shared<State>(options)) {
    // Accepting is queued before the thread starts; with no work waiting, run() would return at
    // once.
    asio::co_spawn(m_state->io, m_state->accept(), asio::detached);
    m_state->thread = std::thread([state = m_state.get()] { state->io.run(); });
}

FixtureServer::~FixtureServer() {
    // stop() makes run() return without waiting for pending reads or pauses, even an hour-long
    // one. The join then ensures that the thread no longer uses the state when it is released.
    m_state->io.stop();
    m_state->thread.join();
}

void FixtureServer::page(std::string path, std::string html) { set(std::move(path), Response{.body = std::move(html)}); }

void FixtureServer::set(std::string path, Response response) {
    route(std::move(path), [response = std::move(response)](const Request&) { return response; });
}

// Replaces an earlier handler for the same path and may be called while the server runs; requests
// already being answered keep their copy of the old one.
void FixtureServer::route(std::string path, Route handler) {
    const std::lock_guard lock(m_state->mutex);
    m_state->routes[std::move(path)] = std::move(handler);
}

void FixtureServer::fallback(Route handler) {
    const std::lock_guard lock(m_state->mutex);
    m_state->fallback = std::move(handler);
}

std::uint16_t FixtureServer::port() const { return m_state->acceptor.local_endpoint().port(); }

std::string FixtureServer::origin() const {
    return m_state->ipv6 ? fmt::format("http://[::1]:{}", port()) : fmt::format("http://127.0.0.1:{}", port());
}

std::string FixtureServer::url(std::string_view path) const { return origin() + std::string(path); }

// Returns a copy, so the caller can go through it while the server's thread adds more.
std::vector<FixtureServer::Request> FixtureServer::requests() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

std::vector<FixtureServer::Request> FixtureServer::requests(std::string_view path) const {
    const std::lock_guard lock(m_state->mutex);
    std::vector<Request> out;
    for (const auto& r : m_state->requests) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

// Query strings are ignored: a request for "/a?x=1" counts as a hit on "/a".
std::size_t FixtureServer::hits(std::string_view path) const { return requests(path).size(); }

FixtureServer::Response json_reply(int status, std::string body, std::string content_type) {
    FixtureServer::Response r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

// Two bytes in two pieces make a step of 1, so the client gets "{" at once and the "}" only after
// an hour. The pause is a timer, so other connections are still served meanwhile.
FixtureServer::Response stalled_reply() {
    FixtureServer::Response r = json_reply(200, "{}");
    r.pieces = 2;
    r.gap = std::chrono::hours(1);
    return r;
}

}  // namespace orvane::testing
