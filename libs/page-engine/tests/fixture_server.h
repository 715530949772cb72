/*
 * Runs an accept loop and one coroutine per connection on a single background thread, which starts
 * in the constructor and is joined in the destructor. Each request is parsed, recorded and matched
 * to a route by its path without the query, then answered by that route's handler or with a 404.
 * Tests add routes and read the recorded requests from their own thread, so both containers are
 * guarded by one mutex. Handlers run on the server's thread, where a slow one holds up every other
 * connection.
 */
#pragma once
// A loopback HTTP server for page-engine tests: fixed pages by path, each request recorded.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/unicode.h"

namespace orvane::engine::testing_support {

class FixtureServer {
    using tcp = boost::asio::ip::tcp;

public:
    struct Request {
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        // Give the name in lower case, as the keys are stored. A missing header and one sent empty
        // both yield an empty string.
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    struct Response {
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        int status = 200;
    };
    using Route = std::function<Response(const Request&)>;

    // Port 0 lets the system pick a free port, so several servers can run at once. The acceptor
    // already listens when the constructor returns, so origin() is valid straight away.
    FixtureServer() : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        boost::asio::co_spawn(m_io, accept(), boost::asio::detached);
        // Started in the body, after all members exist, because the thread uses the mutex and
        // containers declared below it.
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~FixtureServer() {
        // Stopping makes run() return even with connections still open; the join then ensures that
        // no handler is running when the members are destroyed.
        m_io.stop();
        m_thread.join();
    }
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    void page(std::string path, std::string html) {
        // The page text is copied into each response, so the route can serve it repeatedly.
        route(std::move(path), [html = std::move(html)](const Request&) { return Response{html, {}}; });
    }
    void route(std::string path, Route handler) {
        const std::lock_guard lock(m_mutex);
        // A second route for the same path replaces the first, also for connections already open.
        m_routes[std::move(path)] = std::move(handler);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()); }
    std::string url(std::string_view path) const { return origin() + std::string(path); }
    // Returns copies in order of arrival. Pass the path without a query: a request for "/a?x=1" is
    // found under "/a".
    std::vector<Request> requests(std::string_view path) const {
        const std::lock_guard lock(m_mutex);
        std::vector<Request> out;
        for (const auto& r : m_requests) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }

private:

    boost::asio::awaitable<void> accept() {
        for (;;) {
            auto [error, socket] = co_await m_acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (error) co_return;
            boost::asio::co_spawn(m_io, serve(std::move(socket)), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(tcp::socket socket) {
        namespace http = boost::beast::http;
        // Lives across the loop because a read may take in bytes of the next request on the same
        // connection.
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            auto [read_error, read] = co_await http::async_read(socket, buffer, request,
                                                                boost::asio::as_tuple(boost::asio::use_awaitable));
            // A client closing its connection also ends up here; returning destroys the socket
            // with the coroutine.
            if (read_error) co_return;
            Request seen;
            const std::string_view target(request.target().data(), request.target().size());
            // For "/a?x=1" find gives 2 and the path is "/a"; without a query it gives npos and
            // substr keeps the whole target.
            seen.path = std::string(target.substr(0, target.find('?')));
            for (const auto& field : request) {
                // When a header is repeated, the last value wins.
                seen.headers[base::to_ascii_lower(std::string(field.name_string()))] = std::string(field.value());
            }
            Route handler;
            {
                const std::lock_guard lock(m_mutex);
                // Recorded before the answer is sent, so a test that has received the response can
                // already find its request, even for a path with no route.
                m_requests.push_back(seen);
                const auto it = m_routes.find(seen.path);
                // Copied so the handler runs after the lock is released and may call route() or
                // requests() itself.
                if (it != m_routes.end()) handler = it->second;
            }
            Response answer = handler ? handler(seen) : Response{"not found", {}, 404};
            http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
            response.set(http::field::content_type, "text/html; charset=utf-8");
            // insert adds a field where set would replace it, so two Set-Cookie pairs both reach
            // the client.
            for (const auto& [name, value] : answer.headers) response.insert(name, value);
            response.body() = std::move(answer.body);
            response.keep_alive(request.keep_alive());
            // Derives the content length from the body, so it must follow the body's assignment; a
            // client on a kept-open connection needs it to know where the response ends.
            response.prepare_payload();
            auto [write_error, written] =
                co_await http::async_write(socket, response, boost::asio::as_tuple(boost::asio::use_awaitable));
            if (write_error || !response.keep_alive()) co_return;
        }
    }

    // Declared first because the acceptor is built on it, and so destroyed last.
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::vector<Request> m_requests;
};

}  // namespace orvane::engine::testing_support
