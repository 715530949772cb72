// The developer-mode host's side of the capture feed: drains of a tab through the page engine, and
// what follows a drain (source maps, resource notices, the drawer's error badge).
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/time_text.h"
#include "devhost/host.h"
#include "devhost/source_map_fetch.h"
#include "engine/evaluate.h"
#include "engine/history.h"
#include "engine/time_limit.h"

namespace orvane::devhost {
namespace {

using namespace std::chrono_literals;
namespace cap = orvane::capture;

// The webview comes in as a Result, so a failed lookup surfaces as the drain's own error.
// Parameters are taken by value because the coroutine suspends and references could dangle. Key
// and confirm travel as named arguments and are not spliced into the script text.
asio::awaitable<base::Result<std::optional<std::string>>> page_drain_call(base::Result<engine::WebviewHandle> webview,
                                                                          std::string key, std::string confirm) {
    if (!webview) co_return std::unexpected(webview.error());
    std::vector<engine::NamedArg> args{{"key", std::move(key)}, {"confirm", std::move(confirm)}};
    co_return co_await engine::engine_eval(*webview, 3000ms, engine::World::Page, std::string(cap::drain_snippet()),
                                           std::move(args));
}

// Holding the host by shared_ptr keeps it alive while the page operation is suspended.
asio::awaitable<base::Result<std::string>> resource_drain_call(std::shared_ptr<DevModeHost> host, std::string tab_id,
                                                               std::string confirm) {
    nlohmann::json args{{"confirm", std::move(confirm)}};
    co_return co_await host->tab_pages().run_page_op(std::move(tab_id), "drainResources", args.dump(), 3000ms);
}

// Reduces both a failed lookup and a failed or late page query to plain message text, the error
// type the source fetcher's callback works with.
asio::awaitable<std::expected<std::string, std::string>> page_url_call(base::Result<engine::WebviewHandle> webview) {
    if (!webview) co_return std::unexpected(webview.error().message);
    auto info = co_await engine::within(2000ms, engine::page_info(*webview));
    if (!info) co_return std::unexpected(info.error().message);
    co_return info->url;
}

// The callback lives in the coroutine frame until the timer fires. A failed wait throws out of the
// await, so flush is then not called.
asio::awaitable<void> flush_devtools_errors(std::chrono::steady_clock::duration delay, std::function<void()> flush) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    flush();
}

// Runs for as long as the host exists. Only a weak pointer is held during the sleep, so the ticker
// does not keep the host alive; it ends at the first tick that finds the host gone. During a pass
// the locked pointer keeps the host valid across the awaited drains.
asio::awaitable<void> capture_drain_ticker(std::weak_ptr<DevModeHost> weak) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::uint32_t pass = 0;
    for (;;) {
        timer.expires_after(250ms);
        co_await timer.async_wait(asio::use_awaitable);
        const auto self = weak.lock();
        if (!self) co_return;
        const std::set<std::string> watched = self->watched_tabs();
        std::vector<std::string> tabs;
        if (self->settings_snapshot().enabled) {
            ++pass;
            // While developer mode is on, counted passes 1 to 7 drain the watched tabs and pass 8
            // drains the tabs with an install record. At 250 ms per sleep that is every 2 seconds,
            // plus the time the drains take.
            if (pass % 8 == 0) {
                for (const auto& [tab_id, install] : self->capture_installs()) tabs.push_back(tab_id);
            } else {
                tabs.assign(watched.begin(), watched.end());
            }
        } else if (!watched.empty()) {
            // Watched tabs are drained even with developer mode off. When it is off and nothing is
            // watched, the counter stands still and the tick does nothing.
            ++pass;
            tabs.assign(watched.begin(), watched.end());
        }
        // One after another: a pass ends before the next sleep starts.
        for (const std::string& tab_id : tabs) co_await self->drain_page_capture(tab_id);
    }
}

}  // namespace

// The host must already be owned by a shared_ptr: otherwise weak_from_this is empty and the ticker
// ends at its first tick.
void DevModeHost::start_capture_drains() {
    base::spawn(capture_drain_ticker(weak_from_this()), "devmcp: capture drains");
}

void DevModeHost::attach_capture_feed() {
    CaptureScripts scripts;
    scripts.script = [](std::string_view binding, const CaptureInstall& install) {
        return cap::build_capture_script(binding, install);
    };
    scripts.config_json = [](const CaptureInstall& install) {
        return cap::capture_config_json(install);
    };
    // The callbacks hold the host weakly, so storing them does not keep it alive; once it is gone
    // they do nothing.
    std::weak_ptr<DevModeHost> weak = weak_from_this();
    scripts.forget_tab = [weak](const std::string& tab_id) {
        if (const auto self = weak.lock()) self->m_capture_hub.forget_tab_capture(tab_id);
    };
    scripts.clear_feed = [weak](const std::string& tab_id) {
        if (const auto self = weak.lock()) self->m_capture_hub.clear_tab_capture(tab_id);
    };
    set_capture_scripts(std::move(scripts));
}

// One drain of one tab: fetch through the two callbacks, report the activity, then, if errors
// came, resolve their sources and pass them on. Used by the ticker, by watch_and_drain and by
// tab_network.
asio::awaitable<void> DevModeHost::drain_page_capture(std::string tab_id) {
    // A tab without a record reads as errors only; network and console reach the agents' rings only
    // from a full capture of a tab they see.
    const auto installs = capture_installs();
    const auto record = installs.find(tab_id);
    const bool full = record != installs.end() && record->second.full;
    // No record gives full=false and agent=visibility. A record that is not full gives agent=false
    // even for a visible tab. A full record gives full=true and agent=visibility.
    const bool agent = (record == installs.end() || full) && tab_visible_to_agent(tab_id);
    cap::DrainPage page;
    // The callback owns copies of the webview result and the key, so it stays valid however long
    // the drain is suspended.
    page.page_drain = [webview = tab_webview(tab_id), key = m_capture_binding](std::string confirm) {
        return page_drain_call(webview, key, std::move(confirm));
    };
    page.resource_drain = [self = shared_from_this(), tab_id](std::string confirm) {
        return resource_drain_call(self, tab_id, std::move(confirm));
    };
    auto drained = co_await cap::drain_page_capture(m_capture_hub, tab_id, cap::DrainFlags{agent, full}, std::move(page));
    // Sent before the check for errors, so a drain that brought no error groups still reports its
    // activity.
    emit_tab_activity(tab_id, drained.delta);
    std::vector<cap::ErrorGroup>& groups = drained.groups;
    if (groups.empty()) co_return;
    cap::SourceFetcher fetcher;
    // The webview is looked up again here, because the drain above suspended and the tab may have
    // changed meanwhile.
    fetcher.page_url = [webview = tab_webview(tab_id)]() { return page_url_call(webview); };
    fetcher.fetch = [](base::Url url, std::uint64_t limit) { return fetch_source_map(std::move(url), limit); };
    // Awaited before the groups are ingested, so the notices and drawer events follow source
    // resolution.
    co_await cap::resolve_group_sources(m_capture_hub.source_maps(), m_capture_hub.inbox(), std::move(fetcher), tab_id, groups);
    ingest_drained_events(tab_id, groups);
}

// Gives the tab's feed a starting navigation from its current URL, then drains at once without
// waiting for the ticker. A missing access object, label or URL only skips the seeding; the drain
// runs regardless.
asio::awaitable<void> DevModeHost::watch_and_drain(std::string tab_id) {
    const std::shared_ptr<TabAccess> access = m_link->access();
    const auto label = lookup_tab_by_id(tab_id);
    if (access && label) {
        if (const auto url = co_await access->url(*label)) {
            // The event is sent only when the feed hands back a mark.
            if (auto mark = m_capture_hub.feed().seed_first_navigation(tab_id, *url, base::now_unix_ms())) {
                cap::FeedDelta delta;
                delta.navigations.push_back(std::move(*mark));
                emit_to_main("devtools:activity", cap::tab_activity_json(tab_id, delta));
            }
        }
    }
    co_await drain_page_capture(std::move(tab_id));
}

asio::awaitable<devmcp::TabNetwork> DevModeHost::tab_network(std::string tab_id, bool drain_first) {
    if (drain_first) co_await drain_page_capture(tab_id);
    // The clock is read after the optional drain, so the idle time is measured from a moment no
    // earlier than the drain's end.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    const auto [inflight, idle] = m_capture_hub.tab_page_info(tab_id, now.count());
    co_return devmcp::TabNetwork{inflight, idle};
}

// Serves two audiences: agents get a resource notice for each call that passes the gate, while the
// main window's error event goes through a throttle and carries only the last group.
void DevModeHost::ingest_drained_events(const std::string& tab_id, const std::vector<cap::ErrorGroup>& groups) {
    if (groups.empty()) return;
    const cap::ErrorGroup& latest = groups.back();
    const devmcp::Settings settings = settings_snapshot();
    // One group of an enabled kind is enough. With network off and console on, a lone failed
    // request sends no notice, but a request plus a console error does. The drawer event below
    // does not depend on these settings.
    const bool gated_in = std::ranges::any_of(groups, [&](const cap::ErrorGroup& g) {
        return cap::is_request_kind(g.kind) ? settings.groups.network : settings.groups.console;
    });
    if (gated_in && tab_visible_to_agent(tab_id)) {
        if (const auto state = live_state()) devmcp::notify_resource_updated(*state, "orvane://tabs/" + tab_id + "/errors");
    }

    // The decision's two parts are checked separately: the event may go out now, and a later flush
    // may be scheduled.
    const auto decision = m_errors_throttle.offer(tab_id, latest, std::chrono::steady_clock::now());
    if (decision.emit_now) emit_devtools_errors(tab_id, latest);
    if (!decision.flush_in) return;
    std::weak_ptr<DevModeHost> weak = weak_from_this();
    auto flush = [weak, tab_id]() {
        const auto self = weak.lock();
        if (!self) return;
        // The throttle is asked again when the timer fires; if it holds nothing for the tab by
        // then, no event is sent.
        if (auto pending = self->m_errors_throttle.flush(tab_id, std::chrono::steady_clock::now()))
            self->emit_devtools_errors(tab_id, *pending);
    };
    base::spawn(flush_devtools_errors(*decision.flush_in, std::move(flush)), "devmcp: devtools errors");
}

// The counts are read at the moment of sending, so a delayed event pairs the held error with
// current totals.
void DevModeHost::emit_devtools_errors(const std::string& tab_id, const cap::ErrorGroup& latest) const {
    const auto [total, unseen] = m_capture_hub.inbox().error_counts(tab_id);
    nlohmann::ordered_json payload;
    payload["tabId"] = tab_id;
    payload["total"] = total;
    payload["unseen"] = unseen;
    payload["latest"] = cap::error_group_direct(latest);
    emit_to_main("devtools:errors", std::move(payload));
}

// Searches the tab's feed in order and returns the first match, or nothing.
std::optional<devmcp::DrawerRequest> DevModeHost::find_drawer_request(const std::string& tab_id,
                                                                     const devmcp::RequestRef& ref) {
    const auto [requests, last] = m_capture_hub.feed().list_network_since(tab_id, 0, std::nullopt);
    // get_if yields null for the alternative that `ref` does not hold, so only the comparison for
    // the given kind of reference can match. A missing status stays missing in the answer.
    const auto* seq = std::get_if<std::uint64_t>(&ref);
    const auto* rid = std::get_if<std::string>(&ref);
    for (const capture::FeedRequest& r : requests) {
        if ((seq != nullptr && r.seq == *seq) || (rid != nullptr && r.id == *rid)) {
            return devmcp::DrawerRequest{r.id, r.seq, r.method, r.url,
                                         r.status ? std::optional<int>(*r.status) : std::nullopt};
        }
    }
    return std::nullopt;
}

}  // namespace orvane::devhost
