/*
 * Keeps the engine state of each tab and readies a tab for DevTools methods. An attach looks up
 * the state by the tab's label, hooks its navigation events and enables the Page domain, each
 * guarded by a flag so that later attaches skip it. The event hook and the operations on the tab
 * share one CdpState, and its methods hold the mutex for a single read or change, never across a
 * wait.
 */
#include "engine/attach.h"

#include <unordered_set>

namespace orvane::engine {

std::optional<std::int64_t> CdpState::cached_context() const {
    const std::lock_guard lock(m_mutex);
    return m_context_id;
}

void CdpState::store_context(std::int64_t id) {
    const std::lock_guard lock(m_mutex);
    m_context_id = id;
}

void CdpState::forget_context() {
    const std::lock_guard lock(m_mutex);
    m_context_id.reset();
}

// The exchange sets the flag and reads its old value under one lock, so of several overlapping
// attaches one gets true; the rest get false until clear_page_enable.
bool CdpState::claim_page_enable() {
    const std::lock_guard lock(m_mutex);
    return !std::exchange(m_page_enabled, true);
}

void CdpState::clear_page_enable() {
    const std::lock_guard lock(m_mutex);
    m_page_enabled = false;
}

std::vector<std::string> CdpState::take_script_ids() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_script_ids, {});
}

void CdpState::append_script_ids(const std::vector<std::string>& ids) {
    const std::lock_guard lock(m_mutex);
    m_script_ids.insert(m_script_ids.end(), ids.begin(), ids.end());
}

// Puts the ids ahead of those appended since the take: take [a, b], append c, restore [b] leaves
// [b, c].
void CdpState::restore_script_ids(const std::vector<std::string>& ids) {
    const std::lock_guard lock(m_mutex);
    m_script_ids.insert(m_script_ids.begin(), ids.begin(), ids.end());
}

std::vector<std::string> CdpState::script_ids() const {
    const std::lock_guard lock(m_mutex);
    return m_script_ids;
}

bool cdp_context_events(CdpState& state, std::string_view method, const nlohmann::json& params) {
    if (method != "Page.frameNavigated") return false;
    static const auto parent = nlohmann::json::json_pointer("/frame/parentId");
    if (params.contains(parent) && !params[parent].is_null()) return false;  // a subframe
    // A new top document has new execution contexts, so the cached id must not outlive the old
    // one.
    state.forget_context();
    return true;
}

// With no live list nothing is dropped, so a failed listing costs no tab its state. A label
// missing from a given list loses its old entry and gets a fresh one here.
std::shared_ptr<TabEngineState> TabEngineRegistry::lookup(const std::string& label,
                                                          const std::optional<std::vector<std::string>>& live) {
    const std::lock_guard lock(m_mutex);
    if (live) {
        // An operation still holding a dropped state finishes with it.
        const std::unordered_set<std::string_view> alive(live->begin(), live->end());
        std::erase_if(m_entries, [&](const auto& entry) { return !alive.contains(entry.first); });
    }
    auto& entry = m_entries[label];
    if (!entry) entry = std::make_shared<TabEngineState>();
    return entry;
}

std::size_t TabEngineRegistry::size() const {
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

asio::awaitable<std::shared_ptr<TabEngineState>> devtools_target_lookup(WebviewHandle webview) {
    // The snapshot is taken before the registry's lock, which is never held across a wait.
    const auto live = co_await webview.transport->live_labels();
    co_return webview.transport->engines().lookup(webview.label, live);
}

asio::awaitable<base::Result<Attached>> engine_attach(WebviewHandle webview) {
    auto engine = co_await devtools_target_lookup(webview);
    CdpPage page{webview, engine->cdp_state};

    if (!engine->subscribed.exchange(true)) {
        // The hook lasts as long as the tab; a weak pointer keeps it from holding a state the
        // registry has dropped.
        const std::weak_ptr<CdpState> weak = engine->cdp_state;
        const bool handed_over = webview.transport->subscribe_frame_navigated(
            webview.label, [weak](std::string_view method, const nlohmann::json& params) {
                if (const auto state = weak.lock()) cdp_context_events(*state, method, params);
            });
        // A later attach tries again; the attach itself goes on.
        if (!handed_over) engine->subscribed = false;
    }

    if (page.state->claim_page_enable()) {
        auto enabled = co_await engine_call(webview, "Page.enable", nlohmann::json::object());
        if (!enabled) {
            // Releases the claim so that the next attach sends the method again; this one fails.
            page.state->clear_page_enable();
            co_return std::unexpected(std::move(enabled).error());
        }
    }
    co_return Attached{std::move(page), std::move(engine)};
}

}  // namespace orvane::engine
