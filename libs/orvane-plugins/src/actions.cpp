// Plugin actions and the cover step of their replies and of the event task's documents.
#include <algorithm>
#include <exception>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/runtime.h"
#include "plugins/audit.h"
#include "plugins/broker.h"
#include "plugins/client.h"
#include "plugins/params.h"

namespace orvane::plugins {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Both limits count calls in the same one-second list of a plugin. A cover is admitted only while
// fewer than 12 calls are in it, an action while fewer than 20 are, so covers alone leave 8 places
// for actions.
constexpr std::size_t action_rate_limit = 20;
constexpr std::size_t cover_rate_limit = 12;
constexpr std::chrono::milliseconds rate_margin{5};
constexpr std::chrono::milliseconds resend_margin{10};
constexpr std::uint64_t longest_resend_wait_ms = 1000;

// Suspends the coroutine and not its thread. The timer lives in the coroutine frame, so it
// outlasts the wait.
asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

bool contains(const std::vector<std::string>& list, std::string_view value) { return std::ranges::find(list, value) != list.end(); }

// A failure worth trying again with a later document: nothing is remembered for it.
bool is_passing_failure(const PluginError& e) {
    if (e.kind == PluginErrorKind::Unreachable) return true;
    // A 429 or 503 may clear by itself; a 404 would not, and resolve_covers then remembers the
    // empty result. The reply is optional, so it is tested before its status is read.
    return e.kind == PluginErrorKind::PluginReply && e.reply && (e.reply->status == 429 || e.reply->status == 503);
}

}  // namespace

// Turns a path into the action name that the audit line uses. If exactly one current action of the
// manifest resolves to that path, its name is returned; with none, with several, or without a
// manifest, the text comes back as given.
std::string Broker::prepare_plugin_action(const std::string& id, const std::string& action) {
    if (action.empty() || action.front() != '/') return action;
    const auto required = require_manifest(id);
    if (!required) return action;
    std::vector<std::string> names;
    for (const auto& name : required->second->actions) {
        const auto resolved = resolve_action(*required->second, name);
        if (!resolved || resolved->deprecated || resolved->path != action) continue;
        // A name listed twice in a row counts once, so the repeat does not make the path
        // ambiguous.
        if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names.size() == 1 ? names.front() : action;
}

// Works out one result per distinct thumbnail address and swaps them in at the end. An inline
// image stands for itself, a loopback cover comes from the cache or a fetch, and other addresses
// get an empty result.
asio::awaitable<json> Broker::resolve_covers(json document, std::string id, std::uint16_t port, std::string token) {
    std::vector<std::string> urls = collect_thumbnail_urls(document, cover_depth);
    if (urls.empty()) co_return document;
    // unique drops only neighbouring repeats, so the sort must come first. After this the list
    // must not change, because the results hold views into its strings.
    std::ranges::sort(urls);
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    // The results view `urls` and texts: an inline image is its own URL, a cover the cache's shared text,
    // held here so that an emptied cache cannot free it before the document has its copy.
    std::map<std::string_view, std::optional<std::string_view>> results;
    std::vector<CoverText> held;
    std::size_t fetches = 0;
    for (const auto& url : urls) {
        if (is_image_data_url(url)) {
            results.emplace(url, url);
            continue;
        }
        const auto path = loopback_cover_path(url, port);
        if (!path) {
            results.emplace(url, std::nullopt);
            continue;
        }
        // Port 4100 and path /art/7 give the key 4100/art/7, so equal paths on two ports stay
        // apart in the cache.
        std::string key = std::to_string(port) + *path;
        std::optional<CoverText> text = m_covers.find(key);
        if (!text) {
            // The document's own limit is tested first: once it is reached, no place in the rate
            // window is used up for a fetch that will not happen.
            if (fetches >= cover_fetches_per_document || !check_rate_limit(id, cover_rate_limit)) {
                results.emplace(url, std::nullopt);
                continue;
            }
            ++fetches;
            // Arguments are made before the co_await: g++ 12 destroys temporaries of an awaited call twice.
            auto fetch = fetch_plugin_image(PluginHandle{id, port}, *path, token);
            auto fetched = co_await std::move(fetch);
            // A lasting failure is stored as an empty text. The next lookup then finds an entry
            // and skips the fetch, whereas a passing failure leaves no entry and is tried again.
            if (fetched) text = m_covers.insert(std::move(key), std::move(*fetched));
            else if (!is_passing_failure(fetched.error())) m_covers.insert(std::move(key), std::nullopt);
        }
        if (text && *text) {
            // The view is taken before the owner moves into held. The move hands over ownership
            // and leaves the characters where they are, so the view stays valid.
            results.emplace(url, std::string_view(**text));
            held.push_back(std::move(*text));
        } else {
            results.emplace(url, std::nullopt);
        }
    }
    replace_thumbnail_urls(document, cover_depth, results);
    co_return document;
}

void Broker::adopt_action_state(const std::string& id, const PluginManifest& manifest, bool post, const json& reply) {
    // Only the reply to a POST whose type field names the state type of the declared category
    // replaces the stored state. A category without a state type stops here.
    const std::string_view state_type = contract_for(declared_category(manifest)).state_type;
    if (state_type.empty() || !post || !reply.is_object()) return;
    const auto kind = reply.find("kivo_type");
    if (kind == reply.end() || !kind->is_string() || kind->get_ref<const std::string&>() != state_type) return;
    // The reply does not come from the event task, so no task id is checked; an equal state is not
    // announced again.
    set_plugin_state(id, reply, TaskGuard::None, 0);
}

// Takes its arguments by value, so they live in the coroutine frame across the waits. The order of
// the checks decides which error a caller sees, and a call refused before the rate check uses no
// place in the window.
asio::awaitable<PluginResult<json>> Broker::dispatch_action(std::string id, std::string action, json params) {
    // Pairing.
    const std::optional<PairedRecord> record = paired_record(id);
    if (!record) {
        const bool tracked = status_of(id).has_value();
        co_return std::unexpected(tracked ? PluginError::not_paired(id) : PluginError::unknown_plugin(id));
    }
    // Manifest.
    auto required = require_manifest(id);
    if (!required) co_return std::unexpected(required.error());
    const std::uint16_t port = required->first;
    const std::shared_ptr<const PluginManifest> manifest = required->second;
    // Status and the last state.
    std::optional<json> last_state;
    {
        // The state is copied so that the lock ends with this block and is not held across a
        // co_await.
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it == m_table.end()) co_return std::unexpected(PluginError::not_running(id));
        last_state = it->second.state;
        if (it->second.status == PluginStatus::Unauthorized) co_return std::unexpected(PluginError::token_invalid(id));
    }
    // Endpoint and scopes.
    const auto endpoint = resolve_action(*manifest, action);
    if (!endpoint || endpoint->deprecated) co_return std::unexpected(PluginError::unknown_action(id, action));
    for (const auto& scope : endpoint->scopes)
        if (!contains(record->scopes, scope)) co_return std::unexpected(PluginError::scope_missing(scope));
    // Parameters.
    if (params.is_null()) params = json::object();
    if (!params.is_object()) co_return std::unexpected(PluginError::invalid_params("params must be an object"));
    const PluginCategory category = declared_category(*manifest);
    if (action == "playback.control" && (category == PluginCategory::Music || category == PluginCategory::Video))
        if (auto checked = validate_playback_params(*manifest, params, last_state); !checked) co_return std::unexpected(checked.error());
    auto path = validate_action_params(endpoint->path, params);
    if (!path) co_return std::unexpected(path.error());
    // Rate: one pause until the oldest call of the window is a second old, then the answer stands.
    if (!check_rate_limit(id, action_rate_limit)) {
        std::chrono::milliseconds pause = rate_margin;
        {
            const std::lock_guard lock(m_table_mutex);
            const auto it = m_table.find(id);
            if (it != m_table.end() && !it->second.recent_calls.empty()) {
                const auto age = std::max(Clock::duration::zero(), Clock::now() - it->second.recent_calls.front());
                // If the oldest call is 400 ms old, the pause is 600 + 5 = 605 ms. Rounding up
                // matters: a pause cut short by part of a millisecond could end while that call
                // still counts.
                if (age < std::chrono::seconds(1))
                    pause += std::chrono::ceil<std::chrono::milliseconds>(std::chrono::seconds(1) - age);
            }
        }
        auto paused = pause_for(pause);
        co_await std::move(paused);
        // Other calls may have taken the freed place during the pause, so the window is checked
        // anew and a second refusal is final.
        if (auto admitted = check_rate_limit(id, action_rate_limit); !admitted) co_return std::unexpected(admitted.error());
    }
    // Token.
    PluginResult<std::optional<std::string>> token = std::unexpected(PluginError::storage("the credential store did not answer"));
    try {
        // The job owns the store pointer and the id, so it uses nothing of the broker on the
        // pool's thread.
        auto get_job = [tokens = m_tokens, id] { return tokens->get(id); };
        token = co_await base::run_blocking(std::move(get_job));
    } catch (const std::exception& e) {
        token = std::unexpected(PluginError::storage(e.what()));
    }
    if (!token) co_return std::unexpected(token.error());
    // The record says paired but the store has no token; without one no request can be made, so
    // the caller is told to pair.
    if (!*token) co_return std::unexpected(PluginError::not_paired(id));
    const std::string bearer = std::move(**token);
    // Request.
    const bool post = endpoint->post;
    QueryPairs query;
    std::optional<json> body;
    if (post) {
        body = params;
    } else {
        auto pairs = validate_param_value(params, *manifest);
        if (!pairs) co_return std::unexpected(pairs.error());
        query = std::move(*pairs);
    }
    auto request = plugin_request_json(PluginHandle{id, port}, *path, post, query, body, bearer);
    auto outcome = co_await std::move(request);
    // A plugin that asks for a short breather gets the same request once more.
    if (!outcome && outcome.error().kind == PluginErrorKind::PluginReply && outcome.error().reply->status == 429 &&
        outcome.error().reply->retry_after_ms && *outcome.error().reply->retry_after_ms <= longest_resend_wait_ms) {
        // A requested wait of 300 ms becomes 310 ms.
        auto breather = pause_for(std::chrono::milliseconds(*outcome.error().reply->retry_after_ms) + resend_margin);
        co_await std::move(breather);
        // The repeat is counted in the rate window but not refused by it, so later calls make room
        // for it.
        note_plugin_call(id);
        auto again = plugin_request_json(PluginHandle{id, port}, *path, post, query, body, bearer);
        outcome = co_await std::move(again);
    }
    if (!outcome) {
        // This marks the plugin unauthorized, so the next action stops at the status check above
        // without a request.
        if (outcome.error().kind == PluginErrorKind::TokenInvalid) mark_token_rejected(id);
        co_return std::unexpected(outcome.error());
    }
    auto covered = resolve_covers(std::move(*outcome), id, port, bearer);
    json reply = co_await std::move(covered);
    // Runs after the cover step, so the stored and published state carries the same resolved
    // covers as the reply.
    adopt_action_state(id, *manifest, post, reply);
    co_return reply;
}

asio::awaitable<PluginResult<json>> Broker::plugin_action(std::string id, std::string action, json params) {
    // Must come before the action is moved into the dispatch. The name serves the audit line only;
    // the dispatch gets the action as the caller wrote it.
    const std::string tool = prepare_plugin_action(id, action);
    auto dispatched = dispatch_action(id, std::move(action), std::move(params));
    auto result = co_await std::move(dispatched);
    finish_plugin_call(m_audit_path, id, tool, "ui", result ? nullptr : &result.error());
    co_return result;
}

}  // namespace orvane::plugins
