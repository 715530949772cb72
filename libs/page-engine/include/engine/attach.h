#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/async_mutex.h"
#include "base/result.h"
#include "engine/transport.h"

namespace orvane::engine {

// The DevTools protocol state the client keeps per tab. Every step is one short critical section;
// none is held across a wait.
class CdpState {
public:
    // The isolated world's execution context, while the document that has it is believed alive.
    std::optional<std::int64_t> cached_context() const;
    void store_context(std::int64_t id);
    void forget_context();

    // Sets page_enabled; true when it was clear (the caller then sends "Page.enable").
    bool claim_page_enable();
    void clear_page_enable();

    // Identifiers of the scripts registered for new documents, in the order they were added.
    std::vector<std::string> take_script_ids();
    void append_script_ids(const std::vector<std::string>& ids);
    // Puts identifiers whose removal did not happen back in front of the others.
    void restore_script_ids(const std::vector<std::string>& ids);
    std::vector<std::string> script_ids() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::int64_t> m_context_id;
    std::vector<std::string> m_script_ids;
    bool m_page_enabled = false;
};

// The client's event hook: a main-frame "Page.frameNavigated" drops the cached context (the new
// document has no isolated world yet). Returns whether the context was cleared.
bool cdp_context_events(CdpState& state, std::string_view method, const nlohmann::json& params);

// One tab's engine state, shared by the registry and every operation that attached the tab.
struct TabEngineState {
    std::shared_ptr<CdpState> cdp_state = std::make_shared<CdpState>();
    // Held by script registration and removal for their whole run.
    base::AsyncMutex script_lock;
    // The frame-navigation subscription has been requested.
    std::atomic<bool> subscribed{false};
};

// The engine states of a transport's tabs by webview label. An entry lives from the first lookup
// of its label until a lookup finds the label's webview gone.
class TabEngineRegistry {
public:
    // Drops the entries whose labels are not in `live` (nothing is dropped without a snapshot),
    // then finds or creates the entry of `label`.
    std::shared_ptr<TabEngineState> lookup(const std::string& label,
                                           const std::optional<std::vector<std::string>>& live);
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<TabEngineState>> m_entries;
};

// What an operation works with once it has attached the tab.
struct CdpPage {
    WebviewHandle webview;
    std::shared_ptr<CdpState> state;
};

struct Attached {
    CdpPage page;
    std::shared_ptr<TabEngineState> engine;  // kept while the operation needs the script lock
};

// The tab's engine state, created on first use.
asio::awaitable<std::shared_ptr<TabEngineState>> devtools_target_lookup(WebviewHandle webview);

// Attaches a tab: asks once for its frame-navigation events and sends "Page.enable" once per tab.
// Fails only when "Page.enable" fails (the next attach sends it again).
asio::awaitable<base::Result<Attached>> engine_attach(WebviewHandle webview);

}  // namespace orvane::engine
