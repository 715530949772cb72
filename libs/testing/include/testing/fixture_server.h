#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

// A loopback HTTP/1.1 server for tests: answers by path (a fixed response or a route), records every
// request, and can frame, slow down or cut a body the way a test asks. It listens on 127.0.0.1 (or
// ::1) on a free port and serves from its own thread until destroyed. Routes run on that thread.
class FixtureServer {
public:
    enum class Framing { ContentLength, Chunked, Close };

    struct Request {
        std::string method;
        std::string target;  // as sent, query included
        std::string path;    // the target without its query
        std::map<std::string, std::string> headers;  // names in lower case
        std::string text;    // the whole request as it arrived
        std::string body;    // the request's body alone
        std::string header(const std::string& name) const;
    };

    struct Response {
        int status = 200;
        std::string reason{};  // empty: the status's usual phrase
        std::string body{};
        Framing framing = Framing::ContentLength;
        std::size_t pieces = 1;  // the body is written in this many parts, with a pause between them
        std::chrono::milliseconds gap{40};
        std::size_t stop_after = SIZE_MAX;  // body bytes written before the connection is dropped
        std::vector<std::pair<std::string, std::string>> headers{};
        std::string content_type = "text/html; charset=utf-8";  // empty: no Content-Type
        // When not empty: written exactly as given, part after part with `gap` between them, then the
        // connection closes; none of the fields above is used.
        std::vector<std::string> raw{};
        // After `raw` (which may then be empty), the connection is reset instead of closed.
        bool reset = false;
    };
    using Route = std::function<Response(const Request&)>;

    struct Options {
        bool ipv6 = false;  // listen on ::1 instead of 127.0.0.1
    };

    FixtureServer();
    explicit FixtureServer(Options options);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    // An HTML page at `path`.
    void page(std::string path, std::string html);
    // The same response to every request for `path`.
    void set(std::string path, Response response);
    void route(std::string path, Route handler);
    // Answers the paths without a route of their own (default: 404).
    void fallback(Route handler);

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" ("http://[::1]:<port>" on IPv6).
    std::string origin() const;
    std::string url(std::string_view path) const;

    std::vector<Request> requests() const;
    std::vector<Request> requests(std::string_view path) const;
    std::size_t hits(std::string_view path) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A reply with this status and body, typed as JSON unless told otherwise.
FixtureServer::Response json_reply(int status, std::string body, std::string content_type = "application/json");
// Headers and the first byte go out, then nothing for an hour: a server that accepted the request
// and never answers.
FixtureServer::Response stalled_reply();

}  // namespace orvane::testing
