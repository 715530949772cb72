// The tabs as tools reach them: the list, one tab's page operations, navigation, native input,
// pictures, and the tabs agents ask to open.
#include "devhost/tab_pages.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/runtime.h"
#include "base/url.h"
#include "browser/tab_registry.h"
#include "context/labels.h"
#include "devhost/kept_secrets.h"
#include "devmcp/page_call.h"
#include "devmcp/protocol/endpoint.h"
#include "engine/evaluate.h"
#include "engine/history.h"
#include "engine/input.h"
#include "engine/screenshot.h"
#include "engine/time_limit.h"
#include "pagedata/page_text.h"
#include "quarn/refract.h"
#include "test_runner/host.h"

namespace orvane::devhost {
namespace {

using namespace std::chrono_literals;

}  // namespace

HostTabPages::HostTabPages(std::shared_ptr<const TabLink> link, std::shared_ptr<TabSharing> sharing,
                           std::function<void()> shared_tabs_changed)
    : m_link(std::move(link)), m_sharing(std::move(sharing)), m_shared_tabs_changed(std::move(shared_tabs_changed)) {}

// Ends the wait of request_open_tab for this id. A tab that nobody waits for has no entry and is
// ignored.
void HostTabPages::on_tab_opened(const std::string& tab_id) {
    std::optional<base::OneshotSender<bool>> waiting;
    {
        const std::lock_guard lock(m_pending_mutex);
        // Extracting takes the sender out of the map under the lock, so it can be used after the
        // lock is released, and a second report of the same tab finds nothing to send to.
        if (auto node = m_pending_opens.extract(tab_id)) waiting.emplace(std::move(node.mapped()));
    }
    if (waiting) waiting->send(true);
}

// Forgetting the navigation count takes last_navigation back to 0, so if the same id is used again
// its next navigation is number 1.
void HostTabPages::on_tab_closed(const std::string& tab_id) {
    {
        // The inner scope releases this lock before the marks lock is taken: the two are never
        // held together, which leaves no lock order to respect.
        const std::lock_guard lock(m_pending_mutex);
        m_pending_opens.erase(tab_id);
    }
    const std::lock_guard lock(m_marks_mutex);
    m_tab_marks.erase(tab_id);
    m_navigations.erase(tab_id);
}

// Works in two passes: address, focus and sharing are awaited tab by tab, then the titles are read
// in parallel. The list is empty until the link has both a window and a transport.
asio::awaitable<std::vector<devmcp::TabInfo>> HostTabPages::list_tab_infos() {
    const std::shared_ptr<TabAccess> access = m_link->access();
    const std::shared_ptr<engine::Transport> transport = m_link->transport();
    std::vector<devmcp::TabInfo> tabs;
    if (!access || !transport) co_return tabs;
    std::vector<std::string> labels;
    for (std::string& label : co_await access->labels()) {
        const auto parsed = parse_tab_label(label);
        // A label that is not a tab's is left out of both vectors, so tabs[i] and labels[i] are
        // the same tab until the sort at the end.
        if (!parsed) continue;
        devmcp::TabInfo info;
        info.id = parsed->tab_id;
        info.kind = parsed->streaming ? devmcp::TabKind::streaming : devmcp::TabKind::browser;
        if (auto address = co_await access->url(label)) {
            if (auto url = base::Url::parse(*address)) info.url = url->href();
        }
        // An app window counts as active by its label alone; for other tabs the transport is
        // asked, at the cost of one more await each.
        info.active = label.starts_with(context::app_window_label_prefix) ||
                      (co_await transport->input_focus(label)).tab_shown;
        info.shared = m_sharing->contains(info.id);
        info.profile = nlohmann::ordered_json(nlohmann::json(browser::tab_profile_of(info.id)));
        tabs.push_back(std::move(info));
        labels.push_back(std::move(label));
    }

    // Titles come from the pages, and a page may hang: all are read at once, under one limit, and a
    // title still missing then stays empty.
    struct TitleReads {
        // Owned jointly by this coroutine and the reading tasks, so a read that ends after the
        // list was returned still writes to live memory. The mutex guards the titles, the count
        // and the sender once tasks run.
        std::mutex mutex;
        std::vector<std::optional<std::string>> titles;
        std::size_t left = 0;
        std::optional<base::OneshotSender<bool>> done;
    };
    auto reads = std::make_shared<TitleReads>();
    auto [done, all_read] = base::oneshot<bool>();
    // All of this must be in place before the first task is spawned, since a task may finish at
    // once. With three tabs the count goes from 3 to 0, and the task that brings it to 0 reports.
    reads->titles.resize(tabs.size());
    reads->left = tabs.size();
    reads->done.emplace(std::move(done));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The lambda captures nothing on purpose: a coroutine's parameters live in its frame,
        // while captures would live in the closure, a temporary that is gone once this statement
        // ends.
        base::spawn([](std::shared_ptr<TitleReads> reads, engine::WebviewHandle webview, std::size_t i) -> asio::awaitable<void> {
            auto title = co_await engine::within(2000ms, engine::current_history_entry(std::move(webview)));
            std::optional<base::OneshotSender<bool>> finished;
            {
                const std::lock_guard lock(reads->mutex);
                // A failed or timed-out read leaves its slot empty but is counted below all the
                // same, so one bad page does not use up the whole wait by itself.
                if (title) reads->titles[i] = std::move(*title);
                // Only the last task gets the sender, and it sends after the lock is released.
                if (--reads->left == 0) finished = std::move(reads->done);
            }
            if (finished) finished->send(true);
        }(reads, engine::WebviewHandle{transport, labels[i]}, i),
                    "devmcp: tab title");
    }
    // With no tabs there is no task to send, so waiting would just run out the limit. The result
    // is ignored because titles that came in time are used either way.
    if (!tabs.empty()) (void)co_await engine::within(2000ms, all_read.receive());
    {
        // Still needed after the wait: if that timed out, tasks may be writing their titles right
        // now.
        const std::lock_guard lock(reads->mutex);
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            if (reads->titles[i])
                tabs[i].title = pagedata::sanitize_page_text(*reads->titles[i], 200, pagedata::LineBreaks::drop);
        }
    }
    // Must stay last, because sorting ends the match between an index here and the one in labels
    // and titles.
    std::stable_sort(tabs.begin(), tabs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    co_return tabs;
}

// Fills in neither the title nor the active flag, unlike list_tab_infos; tab_title reads the title
// separately.
asio::awaitable<std::optional<devmcp::TabInfo>> HostTabPages::find_tab_info(std::string tab_id) {
    // The transport is not used here, but without it the tab counts as missing, in agreement with
    // list_tab_infos, which then lists nothing.
    const std::shared_ptr<TabAccess> access = m_link->transport() ? m_link->access() : nullptr;
    const auto label = lookup_tab_by_id(tab_id);
    if (!access || !label) co_return std::nullopt;
    // One hop for the tab's address, which also tells whether its webview is there.
    const auto address = co_await access->url(*label);
    if (!address) co_return std::nullopt;
    devmcp::TabInfo info;
    info.id = tab_id;
    // Relies on parse_tab_label accepting any label that lookup_tab_by_id returns.
    info.kind = parse_tab_label(*label)->streaming ? devmcp::TabKind::streaming : devmcp::TabKind::browser;
    if (auto url = base::Url::parse(*address)) info.url = url->href();
    info.shared = m_sharing->contains(info.id);
    info.profile = nlohmann::ordered_json(nlohmann::json(browser::tab_profile_of(info.id)));
    co_return info;
}

// An empty result stands for a missing tab as well as for a title that could not be read in time;
// callers cannot tell the two apart.
asio::awaitable<std::optional<std::string>> HostTabPages::tab_title(std::string tab_id) {
    const auto transport = m_link->transport();
    const auto label = lookup_tab_by_id(tab_id);
    if (!transport || !label) co_return std::nullopt;
    // Under the list's limit: a hung page has no title rather than holding its caller.
    // Named first: g++ 12 destroys a temporary with members inside a co_await expression twice.
    auto reading = engine::within(2000ms, engine::current_history_entry(engine::WebviewHandle{transport, *label}));
    auto title = co_await std::move(reading);
    if (!title) co_return std::nullopt;
    co_return pagedata::sanitize_page_text(*title, 200, pagedata::LineBreaks::drop);
}

asio::awaitable<base::Result<std::string>> HostTabPages::run_page_op(std::string tab_id, std::string op,
                                                                    std::string args_json,
                                                                    std::chrono::milliseconds limit) {
    auto webview = m_link->webview(tab_id);
    if (!webview) co_return std::unexpected(webview.error());
    // A new document, or a world the library never reached, answers nothing to the short call: the
    // library goes along the second time, within the same limit.
    std::vector<engine::NamedArg> named{{"op", std::move(op)}, {"args", std::move(args_json)}};
    auto reply = co_await engine::engine_eval_with_fallback(*webview, limit, engine::World::Isolated,
                                                            std::string(devmcp::page_op_installed_call_source()),
                                                            devmcp::page_op_call_source(), std::move(named));
    if (!reply) co_return std::unexpected(reply.error());
    // Two layers: the result says whether the evaluation worked, the optional inside it whether
    // the page gave a value. A call may succeed and still bring nothing.
    if (!*reply) co_return base::fail(base::ErrorCode::InvalidData, "the page returned nothing");
    co_return std::move(**reply);
}

// Returns the navigation's number, to be compared with last_navigation. If this call got 3 and
// another one follows, last_navigation gives 4, and whoever waits on 3 knows it was replaced.
asio::awaitable<base::Result<std::uint64_t>> HostTabPages::navigate_tab(std::string tab_id, devmcp::NavigationKind kind,
                                                                        std::string url) {
    auto webview = m_link->webview(tab_id);
    if (!webview) co_return std::unexpected(webview.error());
    // Told from the id's prefix. Such tabs refuse only a new address; back, forward and both
    // reloads still work on them.
    const bool streaming = tab_id.starts_with(context::streaming_tab_id_prefix) ||
                           tab_id.starts_with(context::app_window_label_prefix);
    if (kind == devmcp::NavigationKind::navigate && streaming) {
        co_return base::fail(base::ErrorCode::InvalidData, "navigate is not available on streaming tabs");
    }
    const std::shared_ptr<TabAccess> access = m_link->access();
    // Only a new address goes through the window's access, so the other kinds do without it.
    // Checking before the number is taken keeps a refused call from replacing an earlier
    // navigation.
    if (kind == devmcp::NavigationKind::navigate && !access) co_return test_runner::tab_unavailable(tab_id);
    // Numbered as it is issued, so that a navigation still waiting for its page can tell that a later
    // one of the same tab took its place.
    std::uint64_t number = 0;
    {
        const std::lock_guard lock(m_marks_mutex);
        // A new entry starts at 0, so the first navigation is 1 and 0 stays free to mean none. The
        // number is used up even if the command below fails.
        number = ++m_navigations[tab_id];
    }
    // Starts out as success; the navigate case relies on that and overwrites it only on failure.
    base::Result<void> issued;
    switch (kind) {
        case devmcp::NavigationKind::back:
            issued = co_await engine::within(2000ms, engine::go_history(*webview, engine::HistoryMove::Back));
            break;
        case devmcp::NavigationKind::forward:
            issued = co_await engine::within(2000ms, engine::go_history(*webview, engine::HistoryMove::Forward));
            break;
        case devmcp::NavigationKind::reload:
            issued = co_await engine::within(2000ms, engine::go_history(*webview, engine::HistoryMove::Reload));
            break;
        case devmcp::NavigationKind::hard_reload:
            issued = co_await engine::within(3000ms, engine::reload_page(*webview));
            break;
        case devmcp::NavigationKind::navigate:
            // Keeps the error's code and puts the operation's name before its message. Unlike the
            // history moves, this await has no time limit here.
            if (auto sent = co_await access->navigate(webview->label, std::move(url)); !sent) {
                issued = base::fail(sent.error().code, "navigate: " + sent.error().message);
            }
            break;
    }
    if (!issued) co_return std::unexpected(std::move(issued).error());
    co_return number;
}

// Gives 0 for a tab with no navigation issued since it was opened. Using find instead of the index
// operator keeps a mere question from adding an entry.
std::uint64_t HostTabPages::last_navigation(const std::string& tab_id) {
    const std::lock_guard lock(m_marks_mutex);
    const auto it = m_navigations.find(tab_id);
    return it == m_navigations.end() ? 0 : it->second;
}

asio::awaitable<base::Result<std::string>> HostTabPages::open_tab(std::string url) {
    // No owning chat: the new tab is shared with coding agents.
    return request_open_tab(std::move(url), std::nullopt);
}

asio::awaitable<base::Result<std::string>> HostTabPages::open_tab_for_chat(std::string url, std::string chat_id) {
    return request_open_tab(std::move(url), std::move(chat_id));
}

// Picks the tab's id, registers a wait under it, asks the main window to open the tab and sleeps
// until on_tab_opened reports that same id or 15 s have passed.
asio::awaitable<base::Result<std::string>> HostTabPages::request_open_tab(std::string url,
                                                                         std::optional<std::string> owner_chat) {
    const auto token = devmcp::new_dev_token();
    if (!token) co_return base::fail(base::ErrorCode::Internal, "the system random number generator failed");
    // The id is chosen before the tab exists, which is how the later report finds its waiter. A
    // token starting with a1b2c3d4e5f6 gives panel-mcp-a1b2c3d4e5, or panel-chat-a1b2c3d4e5 for a
    // chat.
    const std::string tab_id = (owner_chat ? "panel-chat-" : "panel-mcp-") + token->substr(0, 10);
    auto [tx, rx] = base::oneshot<bool>();
    {
        // Must come before the request is emitted: a tab reported open before its sender is in the
        // map would wake nobody, and this call would time out although the tab is there.
        const std::lock_guard lock(m_pending_mutex);
        m_pending_opens.insert_or_assign(tab_id, std::move(tx));
    }
    // Shared ahead of the request, so the tab is already in the sharing set when it opens. The
    // timeout path below takes this back.
    if (!owner_chat) (void)m_sharing->set(tab_id, true);
    nlohmann::ordered_json request = {{"requestId", tab_id}, {"tabId", tab_id}, {"url", url}};
    if (owner_chat) request["owner"] = {{"kind", "chat"}, {"chatId", *owner_chat}};
    m_link->emit_to_main("devmcp:open-tab-request", std::move(request));
    auto opened = co_await engine::within(15000ms, rx.receive());
    if (!opened) {
        {
            const std::lock_guard lock(m_pending_mutex);
            // After this a late report finds no waiter, and with the sharing withdrawn below, a
            // tab that opens too late does not stay shared.
            m_pending_opens.erase(tab_id);
        }
        if (!owner_chat) (void)m_sharing->set(tab_id, false);
        co_return base::fail(base::ErrorCode::Unavailable,
                             "Orvane did not open the tab within 15 s (the window may be busy, or this build's UI does "
                             "not handle agent tab requests yet)");
    }
    // Announced only once the tab is really open, and with no lock held, as the callback's
    // contract asks. A chat's tab changes no sharing, so there is nothing to announce.
    if (!owner_chat) {
        m_link->emit_to_main("devmcp:tab-shared", {{"shared", true}, {"tabId", tab_id}});
        m_shared_tabs_changed();
    }
    co_return tab_id;
}

asio::awaitable<base::Result<std::pair<std::string, bool>>> HostTabPages::tab_page_state(std::string tab_id) {
    auto webview = m_link->webview(tab_id);
    if (!webview) co_return std::unexpected(webview.error());
    auto info = co_await engine::within(2000ms, engine::page_info(*webview));
    if (!info) co_return std::unexpected(info.error());
    // The address, and whether the page is still loading.
    co_return std::pair{info->url, info->loading};
}

// Also empty when the tab or the window is missing, so an empty answer alone does not prove that
// the page loaded.
asio::awaitable<std::optional<std::string>> HostTabPages::load_failure(std::string tab_id) {
    const std::shared_ptr<TabAccess> access = m_link->access();
    const auto label = lookup_tab_by_id(tab_id);
    if (!access || !label) co_return std::nullopt;
    co_return co_await access->load_failure(*label);
}

// Keeps one mark per tab: a newer action replaces the older one, and closing the tab drops it.
void HostTabPages::remember_tab_action(const std::string& tab_id, const std::string& url, const std::string& doc) {
    const std::lock_guard lock(m_marks_mutex);
    m_tab_marks.insert_or_assign(tab_id, devmcp::PageMark{url, doc});
}

std::optional<devmcp::PageMark> HostTabPages::remembered_tab_action(const std::string& tab_id) {
    const std::lock_guard lock(m_marks_mutex);
    const auto it = m_tab_marks.find(tab_id);
    if (it == m_tab_marks.end()) return std::nullopt;
    // Returns a copy and leaves the mark in place, so it can be asked for again.
    return it->second;
}

// Translates the tool's input into an engine request. On success the value tells whether the tab
// was shown, not whether the page reacted.
asio::awaitable<base::Result<bool>> HostTabPages::send_native_input(std::string tab_id, devmcp::NativeInput input) {
    engine::InputRequest request;
    if (const auto* click = std::get_if<devmcp::NativeClick>(&input)) {
        // Clamped before it is narrowed to eight bits: 0 becomes 1 and 5 becomes 3, while a bare
        // cast would turn 256 into 0.
        request = engine::Click{static_cast<std::uint8_t>(std::clamp(click->clicks, 1, 3)), click->x, click->y};
    } else {
        engine::Keys keys;
        // Whatever is not a click is key strokes; the flag keeps the queued kind apart, since both
        // kinds become the same list of steps.
        keys.queued = std::holds_alternative<devmcp::QueuedKeyStrokes>(input);
        for (const devmcp::KeyStroke& stroke : devmcp::key_strokes_of(input)) {
            keys.steps.push_back(engine::KeyStep{stroke.text, stroke.text_without_modifiers, stroke.shift, stroke.control,
                                                 stroke.alt, stroke.meta, stroke.key_code});
        }
        request = std::move(keys);
    }
    // The engine gets a way to look the tab up instead of a fixed handle. The closure shares
    // ownership of the link and does not refer to this object.
    engine::TabWebview find = [link = m_link](std::string_view id) { return link->webview(std::string(id)); };
    auto focus = co_await engine::engine_input(std::move(find), std::move(tab_id), std::move(request));
    if (!focus) co_return std::unexpected(focus.error());
    co_return focus->tab_shown;
}

// Narrows the wait to what is known: a tab with its address, an address alone with an empty tab
// id, or, with neither given, no restriction at all.
asio::awaitable<devmcp::RestoredTabSecrets> HostTabPages::wait_for_restored_tab_secrets(
    std::chrono::milliseconds limit, std::optional<std::string> tab_id, std::optional<std::string> url) {
    std::optional<TabAbout> about;
    if (tab_id) {
        // Its address tells whether it is on a site the kept secrets could show on.
        if (!url) {
            const auto info = co_await find_tab_info(*tab_id);
            // A tab that cannot be found gets an empty address, so the dereference below always
            // has a value.
            url = info ? info->url : std::string();
        }
        about = TabAbout{*tab_id, std::move(*url)};
    } else if (url) {
        about = TabAbout{{}, std::move(*url)};
    }
    // Made before it is awaited: g++ 12 destroys a temporary of a co_await expression twice.
    auto waiting = devhost::wait_for_restored_tab_secrets(limit, std::move(about));
    const auto read = co_await std::move(waiting);
    co_return read;
}

asio::awaitable<base::Result<std::vector<std::uint8_t>>> HostTabPages::screenshot(std::string tab_id, bool full_page) {
    engine::TabWebview find = [link = m_link](std::string_view id) { return link->webview(std::string(id)); };
    co_return co_await engine::engine_screenshot(std::move(find), std::move(tab_id), full_page);
}

asio::awaitable<base::Result<std::pair<nlohmann::json, bool>>> HostTabPages::derive_page_record(std::string url,
                                                                                                std::string html) {
    // A page of several megabytes parses for a while: never on the runtime's own threads.
    auto derive = [url = std::move(url), html = std::move(html)]() mutable -> base::Result<std::pair<nlohmann::json, bool>> {
        // Turns an exception from the parser into an ordinary error, so the caller has one way of
        // failing to handle. The page text is moved out of the closure, which is therefore good
        // for a single run.
        try {
            auto derived = quarn::refract_page_for_reader(url, std::move(html));
            if (!derived) return std::unexpected(derived.error());
            return std::pair{std::move(derived->record), derived->typed};
        } catch (const std::exception& e) {
            return base::fail(base::ErrorCode::Internal, fmt::format("read_page failed: {}", e.what()));
        }
    };
    co_return co_await base::run_blocking(std::move(derive));
}

}  // namespace orvane::devhost
