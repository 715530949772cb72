/*
 * Serves canned answers over real HTTP on a loopback port, so that client code can be tested with
 * its own network stack. A background thread runs one io_context with a coroutine for the acceptor
 * and one for each connection; tests add routes and read the recorded requests from their own
 * thread, with one mutex guarding both. install_demo_network fills in a fixed set of services,
 * each under its own path prefix. run_task drives a client coroutine from a plain test body, and
 * ScopedEnv changes the environment for a while.
 */
#pragma once
// A fake KIVO network on 127.0.0.1: demo services, a landing site, registrable domains and the gateway's
// mark resolver, each a handler keyed by path. Every request is recorded with its method, query, headers
// and body.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace kivo::testing_support {

namespace asio = boost::asio;

// Runs one task to its end on a private io_context (blocking jobs go to the shared runtime's pool).
template <typename T>
T run_task(asio::awaitable<T> task) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    // Has to come before get(): this thread is the only one that runs `io`, so waiting on the
    // future first would block for good. run() returns once no work is left, and get() then gives
    // the result or rethrows the task's exception.
    io.run();
    return future.get();
}

class FakeKivoNetwork {
    using tcp = asio::ip::tcp;

public:
    struct Request {
        std::string method, path, query, body;
        std::map<std::string, std::string> headers;  // names in lower case
        bool has(const std::string& name) const { return headers.contains(name); }
        // Gives an empty string for a missing header as well as for an empty one; has() tells them
        // apart.
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Waited out before the answer is sent, for tests of slow services and timeouts.
        std::chrono::milliseconds delay{0};
    };
    using Handler = std::function<Response(const Request&)>;

    // Port 0 lets the system pick a free port, so several networks can run at once. The acceptor
    // listens as soon as it is constructed, so a client may connect before the thread has started.
    FakeKivoNetwork() : m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(m_io, accept(), asio::detached);
        // Started in the body, when all members exist, because the coroutines use the mutex, the
        // routes and the request list.
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~FakeKivoNetwork() {
        // Stops without waiting for open connections or delayed answers. The join has to follow
        // before the members the thread works with are destroyed.
        m_io.stop();
        m_thread.join();
    }
    FakeKivoNetwork(const FakeKivoNetwork&) = delete;
    FakeKivoNetwork& operator=(const FakeKivoNetwork&) = delete;

    // Has no trailing slash, so a path or a service prefix such as "/news" can be appended
    // directly.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()); }

    // Paths are compared as whole strings, without the query and without patterns. A second call
    // for the same path replaces the handler, also while the server is running.
    void route(std::string path, Handler handler) {
        const std::lock_guard lock(m_mutex);
        m_routes[std::move(path)] = std::move(handler);
    }
    void json(std::string path, nlohmann::json body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        // The body is turned into text once, when the route is added, and each request gets the
        // same text.
        route(std::move(path), [body = body.dump(), headers](const Request&) { return Response{200, body, headers}; });
    }
    // Returns copies in the order of arrival, so the result stays valid while more requests come
    // in. An empty path selects them all.
    std::vector<Request> requests(std::string_view path = {}) const {
        const std::lock_guard lock(m_mutex);
        std::vector<Request> out;
        for (const auto& r : m_requests)
            if (path.empty() || r.path == path) out.push_back(r);
        return out;
    }
    void clear_requests() {
        const std::lock_guard lock(m_mutex);
        m_requests.clear();
    }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto [error, socket] = co_await m_acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (error) co_return;
            // Each connection gets its own coroutine, so an open or delayed one does not keep
            // others from being accepted.
            asio::co_spawn(m_io, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        namespace http = boost::beast::http;
        // Lives outside the loop because a read may take in bytes of the next request, which the
        // next round then needs.
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            auto [read_error, read] = co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
            if (read_error) co_return;
            Request seen;
            seen.method = std::string(request.method_string());
            const std::string target(request.target());
            const std::size_t q = target.find('?');
            // "/news/search?q=rain" gives the path "/news/search" and the query "q=rain". Without
            // a '?' `q` is npos, and substr takes the whole target.
            seen.path = target.substr(0, q);
            if (q != std::string::npos) seen.query = target.substr(q + 1);
            seen.body = request.body();
            // Lower-cased so that tests can look up one spelling. When a header is repeated, the
            // last value stays.
            for (const auto& field : request) seen.headers[orvane::base::to_ascii_lower(std::string(field.name_string()))] = std::string(field.value());
            // Copied under the lock and called after it is released, so a handler may itself call
            // route() or requests() without a deadlock.
            Handler handler;
            {
                const std::lock_guard lock(m_mutex);
                // Recorded before the route lookup, so requests answered with 404 are listed too.
                m_requests.push_back(seen);
                const auto it = m_routes.find(seen.path);
                if (it != m_routes.end()) handler = it->second;
            }
            Response answer = handler ? handler(seen) : Response{404, "not found", {}};
            if (answer.delay.count() > 0) {
                // A timer and not a sleep: the one server thread stays free for other connections
                // meanwhile.
                asio::steady_timer timer(m_io, answer.delay);
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
            response.set(http::field::content_type, "application/json");
            // insert() adds and does not replace, so a repeated name is sent repeatedly, and a
            // Content-Type given here comes in addition to the one set above.
            for (const auto& [name, value] : answer.headers) response.insert(name, value);
            response.body() = std::move(answer.body);
            response.keep_alive(request.keep_alive());
            // Sets the length header from the body, so it has to come after the body is in place.
            response.prepare_payload();
            auto [write_error, written] = co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
            if (write_error || !response.keep_alive()) co_return;
        }
    }

    // Declared first because the acceptor is constructed from it, and so it is also destroyed
    // after the acceptor.
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_routes;
    std::vector<Request> m_requests;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // Copied into a string, since setenv may invalidate the pointer from getenv. An unset
        // variable leaves `m_old` empty, which the destructor uses to choose between restoring and
        // unsetting.
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive the object, as a literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

// The demo services of the fake network, in the wire formats the client reads: news (search and a feed,
// languages, a mark), music (tracks feed), shop (products search), mail (emails, needs auth).
inline void install_demo_network(FakeKivoNetwork& net) {
    using nlohmann::json;
    // Endpoint paths in a document are relative to the service prefix: "/latest" is served at
    // "/news/latest". "/items/:id" is declared but has no route, so a request for it gets a 404.
    net.json("/news/.well-known/kivo.json",
             json::parse(R"({"name":"Daily News","category":"news","service_id":"news",
                "endpoints":[{"path":"/latest","method":"GET","description":"latest headlines"},{"path":"/search","method":"GET"},{"path":"/items/:id","method":"GET"}],
                "search":{"endpoint":"/search","param":"q","domain_tags":["headlines","world"]},
                "languages":{"default":"en","content":["en","es"],"negotiation":"accept_language"},
                "ai_hints":{"description":"Daily headlines","hints_version":"7","rendering":{"theme":{"brand":{"mark":{"path":"/brand/mark.svg"}}}}},
                "quality":{"data_fidelity":"synthetic"}})"));
    net.route("/news/search", [](const FakeKivoNetwork::Request& r) {
        // Looks for the text anywhere in the query, so "q=nothing-else" gets the empty list too.
        if (r.query.find("q=nothing") != std::string::npos) return FakeKivoNetwork::Response{200, R"({"articles":[]})", {}};
        return FakeKivoNetwork::Response{200, R"({"articles":[{"title":"Rain in Madrid","url":"https://news.example/1","published_at":1765900000}],"lang":"es"})",
                                         {{"Content-Language", "es"}}};
    });
    net.json("/news/latest", json::parse(R"({"articles":[{"title":"Latest","url":"https://news.example/2"}],"_fallback_latest":false})"));
    // "/stream/live" is declared without a route here, and there is no search block.
    net.json("/music/.well-known/kivo.json",
             json::parse(R"({"name":"Tunes","category":"music","endpoints":[{"path":"/charts","method":"GET"},{"path":"/stream/live","method":"GET"}]})"));
    net.json("/music/charts", json::parse(R"({"tracks":[{"title":"Song","artist":"Band","duration_s":201}]})"));
    // Its search uses other names than news, "/find" and "term", so a client that assumes
    // "/search" and "q" fails here.
    net.json("/shop/.well-known/kivo.json",
             json::parse(R"({"name":"Shop","category":"shopping","search":{"endpoint":"/find","param":"term"},"endpoints":[]})"));
    net.json("/shop/find", json::parse(R"({"products":[{"name":"Kettle","price":{"amount":2999,"currency":"EUR"}}]})"));
    net.json("/mail/.well-known/kivo.json",
             json::parse(R"({"name":"Mail","category":"mail","auth":{"type":"oauth2"},"endpoints":[{"path":"/inbox","method":"GET","auth_required":true}]})"));
    net.route("/mail/inbox", [](const FakeKivoNetwork::Request& r) {
        // The header name is in lower case because serve() stores it so. The value has to match in
        // full, including "Bearer" with its capital.
        if (r.header("authorization") != "Bearer tok-1") return FakeKivoNetwork::Response{401, R"({"error":"login required"})", {}};
        return FakeKivoNetwork::Response{200, R"({"emails":[{"from":"a@example.com","subject":"Hi","received_at":1765900000000}]})", {}};
    });
    net.json("/landing/.well-known/kivo.json", json::parse(R"({"name":"Orvane","category":"directory","service_id":"orvane","endpoints":[]})"));
}

}  // namespace kivo::testing_support
