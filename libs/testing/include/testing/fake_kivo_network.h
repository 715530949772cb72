#pragma once
// A fake KIVO network on 127.0.0.1 for the KIVO client's and the desktop's tests: demo services, a
// landing site, registrable domains and the gateway's mark resolver, each a handler keyed by path.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "testing/fixture_server.h"

namespace orvane::testing {

namespace asio = boost::asio;

// Runs one task to its end on a private io_context (blocking jobs go to the shared runtime's pool).
template <typename T>
T run_task(asio::awaitable<T> task) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return future.get();
}

// The fake network over libs/testing's fixture server: handlers by path, requests recorded with their
// query split off.
class FakeKivoNetwork {
public:
    struct Request {
        std::string method, path, query, body;
        std::map<std::string, std::string> headers;  // names in lower case
        bool has(const std::string& name) const { return headers.contains(name); }
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::chrono::milliseconds delay{0};  // before the second half of the body
    };
    using Handler = std::function<Response(const Request&)>;

    std::string origin() const { return m_server.origin(); }

    void route(std::string path, Handler handler) {
        m_server.route(std::move(path), [handler = std::move(handler)](const FixtureServer::Request& r) {
            const Response answer = handler(convert(r));
            FixtureServer::Response out;
            out.status = answer.status;
            out.body = answer.body;
            out.headers = answer.headers;
            out.content_type = "application/json";
            if (answer.delay.count() > 0) {
                out.pieces = 2;
                out.gap = answer.delay;
            }
            return out;
        });
    }
    void json(std::string path, const nlohmann::json& body, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        route(std::move(path), [body = body.dump(), headers](const Request&) { return Response{200, body, headers}; });
    }
    // Requests since the last clear_requests(), for one path or all.
    std::vector<Request> requests(std::string_view path = {}) const {
        std::vector<Request> out;
        const auto all = m_server.requests();
        for (std::size_t i = m_seen; i < all.size(); ++i)
            if (path.empty() || all[i].path == path) out.push_back(convert(all[i]));
        return out;
    }
    void clear_requests() { m_seen = m_server.requests().size(); }

private:
    static Request convert(const FixtureServer::Request& r) {
        Request out{r.method, r.path, {}, r.body, r.headers};
        if (const std::size_t q = r.target.find('?'); q != std::string::npos) out.query = r.target.substr(q + 1);
        return out;
    }

    FixtureServer m_server;
    std::size_t m_seen = 0;
};

// The model provider's chat completions on the fake network (the OpenRouter base under /openrouter),
// the system prompt of the agent's routing call, and a completion answer in the provider's form.
constexpr const char* provider_completions_path = "/openrouter/api/v1/chat/completions";
constexpr const char* router_system_prompt = "You route user requests to KIVO services. Reply with ONLY valid JSON.";
inline std::string provider_completion(std::string_view content) {
    return nlohmann::json{{"model", "openai/gpt-4o-mini"},
                          {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}},
                          {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}
        .dump();
}

// The demo services of the fake network, in the wire formats the client reads: news (search and a feed,
// languages, a mark), music (tracks feed), shop (products search), mail (emails, needs auth) and the
// KIVO login that gives mail its token.
inline void install_demo_network(FakeKivoNetwork& net) {
    using nlohmann::json;
    net.json("/news/.well-known/kivo.json",
             json::parse(R"({"name":"Daily News","category":"news","service_id":"news",
                "endpoints":[{"path":"/latest","method":"GET","description":"latest headlines"},{"path":"/search","method":"GET"},{"path":"/items/:id","method":"GET"}],
                "search":{"endpoint":"/search","param":"q","domain_tags":["headlines","world"]},
                "languages":{"default":"en","content":["en","es"],"negotiation":"accept_language"},
                "ai_hints":{"description":"Daily headlines","hints_version":"7","rendering":{"theme":{"brand":{"mark":{"path":"/brand/mark.svg"}}}}},
                "quality":{"data_fidelity":"synthetic"}})"));
    net.route("/news/search", [](const FakeKivoNetwork::Request& r) {
        if (r.query.find("q=nothing") != std::string::npos) return FakeKivoNetwork::Response{200, R"({"articles":[]})", {}};
        return FakeKivoNetwork::Response{200, R"({"articles":[{"title":"Rain in Madrid","url":"https://news.example/1","published_at":1765900000}],"lang":"es"})",
                                         {{"Content-Language", "es"}}};
    });
    net.json("/news/latest", json::parse(R"({"articles":[{"title":"Latest","url":"https://news.example/2"}],"_fallback_latest":false})"));
    net.json("/music/.well-known/kivo.json",
             json::parse(R"({"name":"Tunes","category":"music","endpoints":[{"path":"/charts","method":"GET"},{"path":"/stream/live","method":"GET"}]})"));
    net.json("/music/charts", json::parse(R"({"tracks":[{"title":"Song","artist":"Band","duration_s":201}]})"));
    net.json("/shop/.well-known/kivo.json",
             json::parse(R"({"name":"Shop","category":"shopping","search":{"endpoint":"/find","param":"term"},"endpoints":[]})"));
    net.json("/shop/find", json::parse(R"({"products":[{"name":"Kettle","price":{"amount":2999,"currency":"EUR"}}]})"));
    net.json("/mail/.well-known/kivo.json",
             json::parse(R"({"name":"Mail","category":"mail","auth":{"type":"oauth2"},"endpoints":[{"path":"/inbox","method":"GET","auth_required":true}]})"));
    net.route("/mail/inbox", [](const FakeKivoNetwork::Request& r) {
        if (r.header("authorization") != "Bearer tok-1") return FakeKivoNetwork::Response{401, R"({"error":"login required"})", {}};
        return FakeKivoNetwork::Response{200, R"({"emails":[{"from":"a@example.com","subject":"Hi","received_at":1765900000000}]})", {}};
    });
    // The KIVO login under the first demo id: a passkey for any e-mail, the token "tok-1" for that passkey.
    net.route("/news/kivo/v1/auth/register", [](const FakeKivoNetwork::Request& r) {
        const auto body = json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("email")) return FakeKivoNetwork::Response{400, R"({"error":"email required"})", {}};
        return FakeKivoNetwork::Response{200, R"({"passkey":"pk-1"})", {}};
    });
    net.route("/news/kivo/v1/auth/login", [](const FakeKivoNetwork::Request& r) {
        const auto body = json::parse(r.body, nullptr, false);
        if (!body.is_object() || body.value("passkey", "") != "pk-1") return FakeKivoNetwork::Response{401, R"({"error":"bad passkey"})", {}};
        return FakeKivoNetwork::Response{200, R"({"token":"tok-1","expires_in":3600})", {}};
    });
    net.json("/landing/.well-known/kivo.json", json::parse(R"({"name":"Orvane","category":"directory","service_id":"orvane","endpoints":[]})"));
}

}  // namespace orvane::testing
