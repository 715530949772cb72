#include "devmcp/server_state.h"

#include <chrono>

#include "base/unicode.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {
namespace {

// Peers are collected under the lock and notified after it is released; each send is a task of its
// own, so a slow client never holds up the caller or the others.
template <typename Pick>
void notify_where(const McpServerState& state, const std::string& method, const nlohmann::json& params, Pick pick) {
    std::vector<std::shared_ptr<McpPeer>> peers;
    {
        const std::lock_guard lock(state.sessions_mutex);
        for (const auto& [id, entry] : state.sessions) {
            if (entry.peer && pick(entry)) peers.push_back(entry.peer);
        }
    }
    for (const auto& peer : peers) peer->notify(method, params);
}

}  // namespace

std::string McpServerState::token() const {
    const std::shared_lock lock(m_token_mutex);
    return m_token;
}

void McpServerState::set_token(std::string token) {
    const std::unique_lock lock(m_token_mutex);
    m_token = std::move(token);
}

std::int64_t now_unix_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::vector<std::filesystem::path> cached_client_roots(const McpServerState& state, std::uint64_t session_id) {
    std::vector<std::filesystem::path> roots;
    const std::lock_guard lock(state.sessions_mutex);
    for (const auto& [id, entry] : state.sessions) {  // the map keeps ascending ids
        if ((session_id == 0 || id == session_id) && entry.roots) {
            roots.insert(roots.end(), entry.roots->begin(), entry.roots->end());
        }
    }
    return roots;
}

void notify_sessions_tools_changed(const McpServerState& state) {
    notify_where(state, "notifications/tools/list_changed", nullptr, [](const McpSessionEntry&) { return true; });
}

void notify_sessions_resources_changed(const McpServerState& state) {
    notify_where(state, "notifications/resources/list_changed", nullptr, [](const McpSessionEntry&) { return true; });
}

void notify_resource_updated(const McpServerState& state, const std::string& uri) {
    notify_where(state, "notifications/resources/updated", {{"uri", uri}},
                 [&](const McpSessionEntry& entry) { return entry.subscriptions.contains(uri); });
}

std::string sanitize_client_text(std::string_view text, std::size_t max_chars) {
    return pagedata::sanitize_page_text(text, max_chars, pagedata::LineBreaks::drop);
}

}  // namespace orvane::devmcp
