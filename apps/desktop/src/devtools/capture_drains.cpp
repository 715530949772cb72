// The capture feed of the developer-mode host: drains of a tab through the page engine, what follows
// a drain (source maps, resource notices, the drawer's error badge) and the performance records.
#include "devtools/capture_drains.h"

#include <deque>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/time_text.h"
#include "devhost/kept_secrets.h"
#include "devhost/tab_link.h"
#include "devmcp/server_state.h"
#include "devtools/source_map_fetch.h"
#include "engine/evaluate.h"
#include "engine/history.h"
#include "engine/time_limit.h"
#include "pagedata/mask.h"
#include "pagedata/secret_scope.h"

namespace orvane::devtools {
namespace {

// The tab's address as its webview has it ("" when it has none).
asio::awaitable<std::string> tab_address_of(std::shared_ptr<const devhost::TabLink> link, std::string tab_id) {
    // A missing window, an id with no webview and a failed address call all end as the same empty
    // string, so callers cannot tell them apart.
    const std::shared_ptr<devhost::TabAccess> access = link->access();
    const auto label = devhost::lookup_tab_by_id(tab_id);
    if (!access || !label) co_return std::string();
    auto address = co_await access->url(*label);
    co_return address.value_or(std::string());
}

// Tells the drawer, when the rows it was to be sent are dropped, that the tab is held back for the
// kept secrets: it then says why it is empty rather than keep showing the last page's lines.
class HeldNotice {
public:
    HeldNotice(std::shared_ptr<const devhost::TabLink> link, std::string tab_id)
        : m_link(std::move(link)), m_tab_id(std::move(tab_id)) {}
    // Not copyable because the destructor sends an event: a copy would announce the same held tab
    // a second time.
    HeldNotice(const HeldNotice&) = delete;
    HeldNotice& operator=(const HeldNotice&) = delete;
    // Runs when the last owner lets go. Unless sent() was called before that, the drawer gets
    // {"tabId": ..., "held": true} in place of its rows. An exception leaving a destructor ends
    // the process, which is why everything thrown here is caught.
    ~HeldNotice() {
        if (m_sent) return;
        try {
            nlohmann::ordered_json payload;
            payload["tabId"] = m_tab_id;
            payload["held"] = true;
            m_link->emit_to_main("devtools:activity", std::move(payload));
        } catch (...) {  // NOLINT(bugprone-empty-catch): a notice lost at the process's end
        }
    }
    void sent() { m_sent = true; }

private:
    std::shared_ptr<const devhost::TabLink> m_link;
    std::string m_tab_id;
    bool m_sent = false;
};

// What the drawer is sent about a tab is masked like the tools' answers, and like them waits for the
// secrets kept for restored tabs where those could show (the tab's site where it is now): an error
// count is sent once they are known (the latest), the rows of its lists are not (the drawer lists
// them again then, and is told meanwhile that the tab is held back).
asio::awaitable<void> emit_masked_when_known(std::shared_ptr<const devhost::TabLink> link, std::string tab_id,
                                             std::string event, nlohmann::ordered_json payload) {
    // Looked up when the event's turn comes, not when it was queued, so the secrets' gate judges
    // the tab by the address it has at that point.
    std::string url = co_await tab_address_of(link, tab_id);
    const auto policy = event == "devtools:errors" ? devhost::WhileUnknown::keep_latest : devhost::WhileUnknown::drop;
    // Shared between this coroutine and the callback, so the notice can fire only after both have
    // released it. It stays null for error events, whose callback therefore tests it first.
    std::shared_ptr<HeldNotice> notice;
    if (policy == devhost::WhileUnknown::drop) notice = std::make_shared<HeldNotice>(link, tab_id);
    // A copy of its own, because event is moved into the callback within the same call. The order
    // in which arguments are evaluated is unspecified, so moving event twice there could leave one
    // of the two empty.
    std::string kind = event;
    devhost::once_tab_secrets_known(std::move(tab_id), std::move(url), std::move(kind), policy,
                                    [link, notice, event = std::move(event), payload = std::move(payload)]() mutable {
                                        // Marked before the emit: once the callback has run, the
                                        // rows count as delivered and the held notice must stay
                                        // silent.
                                        if (notice) notice->sent();
                                        // Masking happens at the moment of sending, so it works
                                        // with the secrets known by then and not with those known
                                        // when the payload was built.
                                        link->emit_to_main(std::move(event),
                                                           pagedata::value_without_held_secrets(std::move(payload)));
                                    });
}

// The drawer's events go out in the order they were made, each once its tab's address is known: one
// worker at a time takes them in turn (the keeper then runs them in the order it got them).
class DrawerEvents {
public:
    struct Event {
        std::shared_ptr<const devhost::TabLink> link;
        std::string tab_id, name;
        nlohmann::ordered_json payload;
    };
    // Queues the event and starts a worker only if none is running. Callers never wait for the
    // send, so plain functions can use it as well as coroutines.
    void push(Event event) {
        {
            const std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
            // The running worker is bound to see this event: it clears m_running only under this
            // same mutex and only when it finds the queue empty.
            if (m_running) return;
            m_running = true;
        }
        // Outside the lock, since the worker's first step is to take the same non-recursive mutex.
        base::spawn(send_in_turn(), "devmcp: drawer events");
    }

private:
    // Drains the queue until it is empty, then ends; the next push starts a new worker. It uses
    // the object's members across awaits, so the object must outlive it.
    asio::awaitable<void> send_in_turn() {
        for (;;) {
            Event next;
            {
                // The lock covers only the queue and is released before the await below: a
                // std::mutex must be unlocked by the thread that locked it, and a coroutine may
                // resume on another one.
                const std::lock_guard lock(m_mutex);
                if (m_events.empty()) {
                    // Cleared in the same locked step that found the queue empty. With a gap
                    // between the two, an event pushed in it would see a running worker and stay
                    // in the queue until a later push.
                    m_running = false;
                    co_return;
                }
                next = std::move(m_events.front());
                m_events.pop_front();
            }
            auto sending = emit_masked_when_known(std::move(next.link), std::move(next.tab_id), std::move(next.name),
                                                  std::move(next.payload));
            // Finished before the next event is taken. Otherwise a quick address lookup for a
            // later event could overtake a slow one for an earlier event.
            co_await std::move(sending);
        }
    }
    std::mutex m_mutex;
    std::deque<Event> m_events;
    bool m_running = false;
};

// One for the process, never destroyed: a worker may still be sending at its end.
DrawerEvents& drawer_events() {
    static auto* const events = new DrawerEvents;  // NOLINT(cppcoreguidelines-owning-memory)
    return *events;
}

// The way to the drawer for activity and error events alike. All tabs share the one queue, so a
// slow lookup for one tab also delays the events of the others behind it.
void emit_masked(const std::shared_ptr<const devhost::TabLink>& link, std::string tab_id, std::string event,
                 nlohmann::ordered_json payload) {
    drawer_events().push({link, std::move(tab_id), std::move(event), std::move(payload)});
}

using namespace std::chrono_literals;
namespace cap = orvane::capture;

// Takes its arguments by value because a coroutine keeps its parameters in its own frame:
// references to the calling lambda's data could dangle after the first suspension. A webview that
// was not found comes back as that lookup's own error.
asio::awaitable<base::Result<std::optional<std::string>>> page_drain_call(base::Result<engine::WebviewHandle> webview,
                                                                          std::string key, std::string confirm) {
    if (!webview) co_return std::unexpected(webview.error());
    // Both strings travel as named arguments instead of being pasted into the script text, so no
    // quoting is needed here.
    std::vector<engine::NamedArg> args{{"key", std::move(key)}, {"confirm", std::move(confirm)}};
    co_return co_await engine::engine_eval(*webview, 3000ms, engine::World::Page, std::string(cap::drain_snippet()),
                                           std::move(args));
}

asio::awaitable<base::Result<std::string>> resource_drain_call(std::shared_ptr<devhost::HostTabPages> pages,
                                                               std::string tab_id, std::string confirm) {
    // An object with the one key: for confirm "a" the operation receives {"confirm":"a"}.
    nlohmann::json args{{"confirm", std::move(confirm)}};
    co_return co_await pages->run_page_op(std::move(tab_id), "drainResources", args.dump(), 3000ms);
}

// Answers nullopt when there is no window, no webview for the id or no status for the document, so
// the drain sees one kind of "not known".
asio::awaitable<std::optional<cap::DrainPage::DocumentStatus>> document_status_call(
    std::shared_ptr<devhost::TabAccess> access, std::string tab_id) {
    const auto label = devhost::lookup_tab_by_id(tab_id);
    if (!access || !label) co_return std::nullopt;
    const auto document = co_await access->document_status(*label);
    if (!document) co_return std::nullopt;
    co_return cap::DrainPage::DocumentStatus{document->url, document->status};
}

// Reduces both failures, no webview and no page info within two seconds, to their message text,
// the error form this callback has to return.
asio::awaitable<std::expected<std::string, std::string>> page_url_call(base::Result<engine::WebviewHandle> webview) {
    if (!webview) co_return std::unexpected(webview.error().message);
    auto info = co_await engine::within(2000ms, engine::page_info(*webview));
    if (!info) co_return std::unexpected(info.error().message);
    co_return info->url;
}

asio::awaitable<void> flush_devtools_errors(std::chrono::steady_clock::duration delay, std::function<void()> flush) {
    // The wait counts from here, when the spawned coroutine runs, and not from the moment the
    // throttle decided on it.
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    // A cancelled wait throws, so flush() then does not run.
    co_await timer.async_wait(asio::use_awaitable);
    flush();
}

// Holds the drains only weakly, or the endless loop would keep them alive for ever. The settings
// and page scripts are held strongly and stay until the loop ends.
asio::awaitable<void> capture_drain_ticker(std::weak_ptr<CaptureDrains> weak, std::shared_ptr<const devhost::HostSettings> settings,
                                           std::shared_ptr<const devhost::PageScripts> scripts) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::uint32_t pass = 0;
    for (;;) {
        // Set again after every pass, so the 250 ms are the pause between passes: a pass that
        // takes 400 ms puts the next one 650 ms after its own start.
        timer.expires_after(250ms);
        co_await timer.async_wait(asio::use_awaitable);
        // The strong reference lasts for this one pass and is gone during the sleep. Once the
        // drains are destroyed, the ticker ends at its next wake-up.
        const auto self = weak.lock();
        if (!self) co_return;
        const std::set<std::string> watched = scripts->watched_tabs();
        std::vector<std::string> tabs;
        if (settings->snapshot().enabled) {
            ++pass;
            // With developer mode on, passes 1 to 7 take the watched tabs and pass 8 takes the
            // installed ones, which comes round about every two seconds when drains are quick. The
            // counter may wrap: 2^32 is a multiple of 8, so the rhythm holds.
            if (pass % 8 == 0) {
                for (const auto& [tab_id, install] : scripts->capture_installs()) tabs.push_back(tab_id);
            } else {
                tabs.assign(watched.begin(), watched.end());
            }
        } else if (!watched.empty()) {
            // With developer mode off, only tabs the drawer watches are drained. With none watched
            // either, the list stays empty and the loop just sleeps again.
            ++pass;
            tabs.assign(watched.begin(), watched.end());
        }
        // One after another: a pass ends before the next sleep starts.
        for (const std::string& tab_id : tabs) co_await self->drain_page_capture(tab_id);
    }
}

}  // namespace

CaptureDrains::CaptureDrains(devhost::HostRoles roles) : m_roles(std::move(roles)) {}

// The object must already be owned by a shared_ptr. Otherwise weak_from_this() is empty and the
// ticker ends at its first wake-up.
void CaptureDrains::start() {
    base::spawn(capture_drain_ticker(weak_from_this(), m_roles.settings, m_roles.scripts), "devmcp: capture drains");
}

void CaptureDrains::lend_capture_scripts() {
    devhost::CaptureScripts scripts;
    scripts.script = [](std::string_view binding, const devhost::CaptureInstall& install) {
        return cap::build_capture_script(binding, install);
    };
    scripts.config_json = [](const devhost::CaptureInstall& install) { return cap::capture_config_json(install); };
    // Weak, because this object holds the page scripts through its roles and they will hold these
    // callbacks: a strong pointer would close a cycle and neither would be freed. After the drains
    // are gone, the two clean-ups do nothing.
    std::weak_ptr<CaptureDrains> weak = weak_from_this();
    scripts.forget_tab = [weak](const std::string& tab_id) {
        if (const auto self = weak.lock()) self->m_hub.forget_tab_capture(tab_id);
    };
    scripts.clear_feed = [weak](const std::string& tab_id) {
        if (const auto self = weak.lock()) self->m_hub.clear_tab_capture(tab_id);
    };
    m_roles.scripts->set_capture_scripts(std::move(scripts));
}

// Takes a new settings snapshot on each call, so a changed setting counts from the next question
// on.
bool CaptureDrains::visible_to_agent(const std::string& tab_id) const {
    return m_roles.sharing->visible_to_agent(tab_id, m_roles.settings->snapshot());
}

// Works in a fixed order: read the page into the hub, send the drawer its rows, resolve the
// sources of the error groups, then announce those groups. A drain without error groups stops
// after the second step.
asio::awaitable<void> CaptureDrains::drain_page_capture(std::string tab_id) {
    // A tab without a record reads as errors only; network and console reach the agents' rings only
    // from a full capture of a tab they see.
    const auto installs = m_roles.scripts->capture_installs();
    const auto record = installs.find(tab_id);
    const bool full = record != installs.end() && record->second.full;
    // No record gives full = false and agent = visible; a partial record gives false for both; a
    // full record gives full = true and agent = visible.
    const bool agent = (record == installs.end() || full) && visible_to_agent(tab_id);
    cap::DrainPage page;
    page.page_drain = [webview = m_roles.link->webview(tab_id), key = m_roles.scripts->capture_binding()](std::string confirm) {
        return page_drain_call(webview, key, std::move(confirm));
    };
    page.resource_drain = [pages = m_roles.pages, tab_id](std::string confirm) {
        return resource_drain_call(pages, tab_id, std::move(confirm));
    };
    page.document_status = [access = m_roles.link->access(), tab_id] { return document_status_call(access, tab_id); };
    // The drain's awaits keep the drains (and so the roles they hold) alive.
    const auto keep = shared_from_this();
    auto drained = co_await cap::drain_page_capture(m_hub, tab_id, cap::DrainFlags{agent, full}, std::move(page));
    // Sent before any source map is fetched, so new rows in the drawer do not wait for the
    // network.
    emit_tab_activity(tab_id, drained.delta);
    std::vector<cap::ErrorGroup>& groups = drained.groups;
    if (groups.empty()) co_return;
    cap::SourceFetcher fetcher;
    // The webview is looked up again, as the drain above was awaited and the tab may have changed
    // meanwhile.
    fetcher.page_url = [webview = m_roles.link->webview(tab_id)]() { return page_url_call(webview); };
    fetcher.fetch = [](base::Url url, std::uint64_t limit) { return fetch_source_map(std::move(url), limit); };
    // Awaited before the groups are announced, because it works on the same vector that the next
    // line passes on.
    co_await cap::resolve_group_sources(m_hub.source_maps(), m_hub.inbox(), std::move(fetcher), tab_id, groups);
    ingest_drained_events(tab_id, groups);
}

asio::awaitable<std::string> CaptureDrains::tab_address(std::string tab_id) const {
    co_return co_await tab_address_of(m_roles.link, std::move(tab_id));
}

void CaptureDrains::set_tab_watched(const std::string& tab_id, bool watched) { m_roles.scripts->set_tab_watched(tab_id, watched); }

// Started when the drawer begins to watch a tab. A mark seeded here is sent directly, without the
// watched test that emit_tab_activity() makes, and goes ahead of whatever the drain finds.
asio::awaitable<void> CaptureDrains::watch_and_drain(std::string tab_id) {
    const auto keep = shared_from_this();
    const std::shared_ptr<devhost::TabAccess> access = m_roles.link->access();
    const auto label = devhost::lookup_tab_by_id(tab_id);
    if (access && label) {
        // Without an address there is no mark to seed, but the drain below still takes place.
        if (const auto url = co_await access->url(*label)) {
            if (auto mark = m_hub.feed().seed_first_navigation(tab_id, *url, base::now_unix_ms())) {
                cap::FeedDelta delta;
                delta.navigations.push_back(std::move(*mark));
                emit_masked(m_roles.link, tab_id, "devtools:activity", cap::tab_activity_json(tab_id, delta));
            }
        }
    }
    co_await drain_page_capture(std::move(tab_id));
}

asio::awaitable<devmcp::TabNetwork> CaptureDrains::tab_network(std::string tab_id, bool drain_first) {
    const auto keep = shared_from_this();
    // Brings the hub up to date first when asked; otherwise the answer rests on what earlier
    // drains stored.
    if (drain_first) co_await drain_page_capture(tab_id);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    const auto [inflight, idle] = m_hub.tab_page_info(tab_id, now.count());
    co_return devmcp::TabNetwork{inflight, idle};
}

// Serves two listeners by separate rules: subscribed sessions get one notice for the whole batch,
// subject to settings and sharing, while the drawer's event depends on the throttle alone.
void CaptureDrains::ingest_drained_events(const std::string& tab_id, const std::vector<cap::ErrorGroup>& groups) {
    if (groups.empty()) return;
    const cap::ErrorGroup& latest = groups.back();
    const devmcp::Settings settings = m_roles.settings->snapshot();
    // One group with its switch on is enough. With network off and console on, a batch of one
    // request error and one console error still passes through the console error.
    const bool gated_in = std::ranges::any_of(groups, [&](const cap::ErrorGroup& g) {
        return cap::is_request_kind(g.kind) ? settings.groups.network : settings.groups.console;
    });
    if (gated_in && visible_to_agent(tab_id)) {
        if (const auto state = m_roles.status->live_state()) {
            devmcp::notify_resource_updated(*state, "orvane://tabs/" + tab_id + "/errors");
        }
    }

    // The two parts of the decision are handled independently: emit now, and come back after a
    // delay.
    const auto decision = m_errors_throttle.offer(tab_id, latest, std::chrono::steady_clock::now());
    if (decision.emit_now) emit_devtools_errors(tab_id, latest);
    if (!decision.flush_in) return;
    // Weak, so that a waiting flush does not prolong the life of the drains.
    std::weak_ptr<CaptureDrains> weak = weak_from_this();
    auto flush = [weak, tab_id]() {
        const auto self = weak.lock();
        if (!self) return;
        // Asks the throttle again when the delay is over, so what goes out is the group pending
        // then, not the one that started the timer. With nothing pending, nothing is sent.
        if (auto pending = self->m_errors_throttle.flush(tab_id, std::chrono::steady_clock::now()))
            self->emit_devtools_errors(tab_id, *pending);
    };
    base::spawn(flush_devtools_errors(*decision.flush_in, std::move(flush)), "devmcp: devtools errors");
}

void CaptureDrains::emit_devtools_errors(const std::string& tab_id, const cap::ErrorGroup& latest) const {
    // The counts are read at sending time, so after a throttled pause they cover everything the
    // inbox has by then, although latest names a single group.
    const auto [total, unseen] = m_hub.inbox().error_counts(tab_id);
    nlohmann::ordered_json payload;
    payload["tabId"] = tab_id;
    payload["total"] = total;
    payload["unseen"] = unseen;
    payload["latest"] = cap::error_group_json(latest);
    emit_masked(m_roles.link, tab_id, "devtools:errors", std::move(payload));
}

// Searches all the feed still lists for the tab, from sequence 0 and without a limit, and returns
// the first match.
std::optional<devmcp::DrawerRequest> CaptureDrains::find_drawer_request(const std::string& tab_id,
                                                                       const devmcp::RequestRef& ref) {
    const auto [requests, last] = m_hub.feed().list_network_since(tab_id, 0, std::nullopt);
    const auto* seq = std::get_if<std::uint64_t>(&ref);
    const auto* rid = std::get_if<std::string>(&ref);
    for (const capture::FeedRequest& r : requests) {
        // The reference holds either a number or a text, so one of the two pointers is null and
        // its half of the test is skipped.
        if ((seq != nullptr && r.seq == *seq) || (rid != nullptr && r.id == *rid)) {
            return devmcp::DrawerRequest{r.id, r.seq, r.method, r.url,
                                         r.status ? std::optional<int>(*r.status) : std::nullopt};
        }
    }
    return std::nullopt;
}

base::Result<void> CaptureDrains::show_devtools(const nlohmann::ordered_json& payload) {
    const std::shared_ptr<devhost::TabAccess> access = m_roles.link->access();
    if (!access) return base::fail(base::ErrorCode::Unavailable, "could not reach Orvane's window: it is not open");
    // Goes straight to the window instead of through the event queue, so that a failure can be
    // reported to the caller.
    auto sent = access->emit_to_main("devmcp:devtools-show", payload);
    if (!sent) return base::fail(sent.error().code, "could not reach Orvane's window: " + sent.error().message);
    return {};
}

void CaptureDrains::ingest_perf_snapshot(const std::string& tab_id, const nlohmann::json& snapshot, std::int64_t now) {
    // Wraps the snapshot as a resource drain with nothing but its perf part filled in, which lets
    // the feed take it through its ingest call for drains.
    capture::ResourceDrain drained;
    drained.perf = snapshot;
    const capture::FeedDelta delta = m_hub.feed().ingest_resource_entries(tab_id, drained, now, /*agents_may_read=*/true);
    // A snapshot that changed no record sends no event.
    if (delta.perf.empty()) return;
    emit_masked(m_roles.link, tab_id, "devtools:activity", capture::tab_activity_json(tab_id, delta));
}

void CaptureDrains::ingest_nav_marks(const std::string& tab_id, const std::vector<capture::NavMark>& marks) {
    capture::PageDrain drained;
    drained.navs = marks;
    capture::FeedDelta delta = m_hub.feed().ingest_network_console(tab_id, drained, false, {}, /*agents_may_read=*/true);
    // Marks that moved no page-load record are stored in the feed without telling the drawer.
    if (delta.perf.empty()) return;
    // Dropped from the event only: the feed took the marks in above, and the drawer is sent just
    // the performance records.
    delta.navigations.clear();
    emit_masked(m_roles.link, tab_id, "devtools:activity", capture::tab_activity_json(tab_id, delta));
}

void CaptureDrains::emit_tab_activity(const std::string& tab_id, const capture::FeedDelta& delta) const {
    // Only the event is skipped for an unwatched tab; the drain has already put its rows into the
    // hub.
    if (delta.empty() || !m_roles.scripts->watched_tabs().contains(tab_id)) return;
    emit_masked(m_roles.link, tab_id, "devtools:activity", capture::tab_activity_json(tab_id, delta));
}

std::shared_ptr<CaptureDrains> attach_capture_drains(devhost::DevModeHost& host) {
    auto drains = std::make_shared<CaptureDrains>(host.roles());
    // The first source attached wins. The new drains are then dropped and the existing ones
    // returned, or nullptr if the host's source is of another type.
    if (!host.attach_capture(drains)) return std::dynamic_pointer_cast<CaptureDrains>(host.attached_capture());
    // Only after a successful attach: drains that lost would otherwise replace the callbacks of
    // those in use.
    drains->lend_capture_scripts();
    return drains;
}

std::shared_ptr<CaptureDrains> start_capture_drains() {
    const auto host = devhost::dev_mode_host();
    if (!host) return nullptr;
    auto drains = std::make_shared<CaptureDrains>(host->roles());
    // A repeated call leaves here, before start(), so there is no second ticker draining the same
    // tabs.
    if (!host->attach_capture(drains)) return capture_drains();
    drains->lend_capture_scripts();
    drains->start();
    return drains;
}

// Asks the host anew each time. The answer is nullptr with no host published, with no source
// attached and with a source of another type.
std::shared_ptr<CaptureDrains> capture_drains() {
    const auto host = devhost::dev_mode_host();
    return host ? std::dynamic_pointer_cast<CaptureDrains>(host->attached_capture()) : nullptr;
}

}  // namespace orvane::devtools
