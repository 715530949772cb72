/*
 * Runs an Asio accept loop on a background thread and gives each connection its own coroutine.
 * That coroutine reads a request, records it, looks up a handler by path and writes the reply it
 * returns, or a 404 when there is none. Tests register routes and read back requests and the
 * connection count from their own thread, so a mutex guards those members. A request is recorded
 * before its reply is written, so a client that has its answer will find the request in
 * requests().
 */
#pragma once
// A loopback HTTP server that tests use in place of remote parties (LLM providers, the maker's
// gateway): answers by path, whole, as timed chunks (server-sent events), or never (a stall).
#include <chrono>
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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace llm::testing_support {

class FakeHttpServer {
    using tcp = boost::asio::ip::tcp;

public:
    struct Request {
        std::string method, path, body;
        std::map<std::string, std::string> headers;  // names in lower case
        // The name must be given in lower case, as the lookup does not convert it. An absent
        // header and an empty one both give "", and has_header() tells them apart.
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
        bool has_header(const std::string& name) const { return headers.contains(name); }
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        // When set, the body is sent as these pieces, `chunk_delay` apart, and the connection closes.
        std::vector<std::string> chunks;
        // Waited before each piece, the first included; zero sends them back to back.
        std::chrono::milliseconds chunk_delay{0};
        bool stall = false;  // accept the request and never answer

        static Reply of(int status, std::string body, std::string content_type = "application/json") {
            Reply r;
            r.status = status;
            r.body = std::move(body);
            r.content_type = std::move(content_type);
            return r;
        }
        static Reply stalled() {
            Reply r;
            r.stall = true;
            return r;
        }
    };
    using Handler = std::function<Reply(const Request&)>;

    // Port 0 lets the system pick a free port, which origin() reads back from the acceptor. The
    // accept coroutine is spawned before run() starts, as run() returns at once when it has no
    // work. The thread starts in the body, when members declared after it, such as the mutex,
    // already exist.
    FakeHttpServer() : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        boost::asio::co_spawn(m_io, accept(), boost::asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    // stop() makes run() return without waiting for open connections or stalled replies. join()
    // must follow before the members are destroyed, as coroutines on the thread use them.
    ~FakeHttpServer() {
        m_io.stop();
        m_thread.join();
    }
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Replaces an earlier handler for the same path. Paths are compared whole, so "/v1" does not
    // match "/v1/models".
    void route(std::string path, Handler handler) {
        const std::lock_guard lock(m_mutex);
        m_routes[std::move(path)] = std::move(handler);
    }
    void json(std::string path, int status, std::string body) {
        route(std::move(path), [status, body = std::move(body)](const Request&) { return Reply::of(status, body); });
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()); }
    std::string url(std::string_view path) const { return origin() + std::string(path); }
    std::vector<Request> requests(std::string_view path) const {
        const std::lock_guard lock(m_mutex);
        std::vector<Request> out;
        for (const auto& r : m_requests) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }
    // Counts accepted sockets, not requests: two requests over one kept-alive connection count
    // once.
    std::size_t connections() const {
        const std::lock_guard lock(m_mutex);
        return m_connections;
    }

    // "data: <json>\n\n" per piece of an OpenAI-style stream, then "data: [DONE]".
    static std::vector<std::string> sse_chunks(const std::vector<std::string>& pieces, const std::string& model) {
        // Two pieces give four entries: one event each, a closing event with finish_reason and
        // usage, and the [DONE] marker. dump() escapes line breaks inside a piece, so they cannot
        // end an event early; it throws on text that is not UTF-8.
        std::vector<std::string> out;
        for (const auto& piece : pieces) {
            nlohmann::json chunk = {{"model", model},
                                    {"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}};
            out.push_back("data: " + chunk.dump() + "\n\n");
        }
        nlohmann::json last = {{"model", model},
                               {"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}},
                               {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}};
        out.push_back("data: " + last.dump() + "\n\n");
        out.emplace_back("data: [DONE]\n\n");
        return out;
    }

private:
    boost::asio::awaitable<void> accept() {
        for (;;) {
            auto [error, socket] = co_await m_acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (error) co_return;
            {
                const std::lock_guard lock(m_mutex);
                ++m_connections;
            }
            boost::asio::co_spawn(m_io, serve(std::move(socket)), boost::asio::detached);
        }
    }

    static std::string lower(std::string_view s) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return out;
    }

    static std::string reason(int status) {
        return std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
    }

    boost::asio::awaitable<void> serve(tcp::socket socket) {
        namespace http = boost::beast::http;
        using boost::asio::as_tuple;
        using boost::asio::use_awaitable;
        // Lives outside the loop because a read may take in bytes of the next request, which the
        // following pass needs.
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            auto [read_error, read] = co_await http::async_read(socket, buffer, request, as_tuple(use_awaitable));
            if (read_error) co_return;
            Request seen;
            seen.method = std::string(request.method_string());
            const std::string_view target(request.target().data(), request.target().size());
            // "/v1/models?x=1" is recorded and routed as "/v1/models"; with no '?', find() gives
            // npos and substr() keeps everything.
            seen.path = std::string(target.substr(0, target.find('?')));
            seen.body = request.body();
            // A repeated header keeps its last value, as each assignment overwrites the one
            // before.
            for (const auto& field : request) seen.headers[lower(field.name_string())] = std::string(field.value());
            // Copied under the lock and called after its release, so a handler may itself call
            // route() or requests() without deadlocking on the non-recursive mutex.
            Handler handler;
            {
                const std::lock_guard lock(m_mutex);
                m_requests.push_back(seen);
                const auto it = m_routes.find(seen.path);
                if (it != m_routes.end()) handler = it->second;
            }
            Reply answer = handler ? handler(seen) : Reply::of(404, "{\"error\":\"not found\"}");
            if (answer.stall) {
                // Keeps the socket open with nothing written, so the client meets silence rather
                // than a close. The destructor does not wait out the hour, since it stops the
                // context.
                boost::asio::steady_timer forever(m_io, std::chrono::hours(1));
                co_await forever.async_wait(as_tuple(use_awaitable));
                co_return;
            }
            std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
            head += "Content-Type: " + answer.content_type + "\r\n";
            if (!answer.chunks.empty()) {
                // No Content-Length is sent, so the close that follows co_return, when the socket
                // is destroyed, marks the end of the body.
                head += "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
                auto [e1, n1] = co_await boost::asio::async_write(socket, boost::asio::buffer(head), as_tuple(use_awaitable));
                if (e1) co_return;
                for (const auto& chunk : answer.chunks) {
                    if (answer.chunk_delay.count() > 0) {
                        boost::asio::steady_timer pause(m_io, answer.chunk_delay);
                        co_await pause.async_wait(as_tuple(use_awaitable));
                    }
                    auto [e2, n2] = co_await boost::asio::async_write(socket, boost::asio::buffer(chunk), as_tuple(use_awaitable));
                    if (e2) co_return;
                }
                co_return;
            }
            head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
            head += answer.body;
            auto [e3, n3] = co_await boost::asio::async_write(socket, boost::asio::buffer(head), as_tuple(use_awaitable));
            if (e3 || !request.keep_alive()) co_return;
        }
    }

    // Declared before the acceptor, which is built from it and must be destroyed first.
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_routes;
    std::vector<Request> m_requests;
    std::size_t m_connections = 0;
};

}  // namespace llm::testing_support
