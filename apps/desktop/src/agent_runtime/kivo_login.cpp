/*
 * Obtains and renews the KIVO session token by posting to a service's register and login
 * endpoints. ensure_kivo_login writes the passkey, token and expiry into the agent state's
 * credentials, and kivo_session_token reads the token back. Both take login_mutex, so a reader
 * waits for a running login to end. Failures surface as a null JSON reply or a missing member, and
 * the functions then return early instead of throwing.
 */
#include "agent_runtime/kivo_login.h"

#include "agent_runtime/agent_state.h"
#include "agent_runtime/json_numbers.h"
#include "agent_runtime/mind_log.h"
#include "base/json.h"
#include "kivo/discovery.h"
#include "kivo/identity.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;

// The reply's JSON body whatever its status (the service's error replies carry the same fields), or
// null when nothing readable came back.
boost::asio::awaitable<json> post_auth(const AgentState& state, std::string url, const json& body) {
    llm::HttpRequest request;
    request.url = std::move(url);
    request.headers.emplace_back("Content-Type", "application/json");
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw on it.
    request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    auto reply = co_await state.http_client->request(std::move(request));
    if (!reply) co_return json(nullptr);
    auto parsed = base::parse_json(reply->body);
    co_return parsed ? std::move(*parsed) : json(nullptr);
}

// Accepts any JSON value, including the null that post_auth gives on failure, so callers need no
// check of their own.
std::optional<std::string> string_member(const json& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    const auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool declares_auth_endpoint(const KivoServiceEntry& e) {
    return std::any_of(e.endpoints.begin(), e.endpoints.end(),
                       [](const kivo::KivoEndpoint& ep) { return ep.path.str().find("auth") != std::string::npos; });
}

}  // namespace

std::string kivo_auth_base(const AgentState& state) {
    auto chosen = state.read_catalog([](const Catalog& catalog) -> std::optional<std::string> {
        // The order of demo_services decides which service wins, not the order of the catalog. The
        // URL is returned as a copy, so nothing refers into the catalog afterwards.
        for (const std::string_view id : kivo::demo_services) {
            const auto it = catalog.find(std::string(id));
            if (it == catalog.end()) continue;
            if (it->second.source == ServiceSource::Pelorin && declares_auth_endpoint(it->second))
                return it->second.base_url;
        }
        return std::nullopt;
    });
    return chosen ? std::move(*chosen) : kivo::kivo_base_url(kivo::demo_services.front());
}

boost::asio::awaitable<std::string> kivo_session_token(AgentState& state) {
    const auto login = co_await state.login_mutex.lock();
    co_return state.credentials().token;
}

boost::asio::awaitable<void> ensure_kivo_login(AgentState& state) {
    // Taken once before any waiting, so the expiry computed below counts from before the requests
    // and errs towards renewing early.
    const std::uint64_t now = kivo::unix_now_secs();
    {
        const auto waiting = co_await state.login_mutex.lock();
        const KivoCredentials current = state.credentials();
        // With now = 1000 and the margin of 60, an expiry of 1061 is kept and one of 1060 is
        // renewed.
        if (!current.token.empty() && now + token_renewal_margin_secs < current.token_expiry) co_return;
    }
    mind_log()->debug("[auth] authenticating...");
    // Held across both requests: a second turn that finds the token stale waits, then logs in again.
    const auto login = co_await state.login_mutex.lock();
    // Read again under this lock, so a passkey that an earlier login stored is found and
    // registration is skipped.
    KivoCredentials credentials = state.credentials();
    const std::string base = kivo_auth_base(state);

    if (credentials.passkey.empty()) {
        json body = json::object();
        body["email"] = credentials.email;
        const json reply = co_await post_auth(state, base + "/kivo/v1/auth/register", body);
        if (auto passkey = string_member(reply, "passkey")) {
            credentials.passkey = std::move(*passkey);
            // Stored before the login is tried, so a failed login does not lose the passkey and
            // the next attempt need not register again.
            state.set_credentials(credentials);
            mind_log()->debug("[auth] registered \u2014 got session secret");
        }
    }
    if (credentials.passkey.empty()) {
        mind_log()->debug("[auth] failed to get session secret");
        co_return;
    }

    json body = json::object();
    body["email"] = credentials.email;
    body["passkey"] = credentials.passkey;
    const json reply = co_await post_auth(state, base + "/kivo/v1/auth/login", body);
    auto token = string_member(reply, "token");
    // The stored credentials stay as they were. Past this point the reply is known to be an
    // object, which the find below relies on.
    if (!token) co_return;
    // With now = 1000, an expires_in of 900 stores an expiry of 1900, and renewal starts at 1840.
    // A fraction, a negative number or a string keeps the default.
    std::uint64_t lifetime = default_token_lifetime_secs;
    if (const auto it = reply.find("expires_in"); it != reply.end())
        lifetime = non_negative_integer(*it).value_or(lifetime);
    credentials.token = std::move(*token);
    credentials.token_expiry = now + lifetime;
    state.set_credentials(std::move(credentials));
    mind_log()->debug("[auth] logged in \u2014 token valid for {}s", lifetime);
}

}  // namespace orvane::agent_runtime
