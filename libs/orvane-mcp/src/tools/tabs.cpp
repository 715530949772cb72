/*
 * Lists the tabs a caller may see, opens new ones and controls the DevTools drawer. Listing
 * filters by the sharing scope and blanks the title and address of tabs whose restored secrets are
 * not known. Opening checks the address, opens the tab, hands its id back through the call and
 * then polls until the page itself reports a finished document. Showing DevTools looks up the
 * named request in the capture feed, sends one event to the drawer and answers with what was
 * selected.
 */
#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "devmcp/invoker.h"
#include "devmcp/page_call.h"
#include "devmcp/tools.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {
namespace {

// Streaming tabs are visible only under the widest scope: under `shared`, a streaming tab stays
// hidden even when its shared flag is set.
bool visible_under(const Settings& settings, const TabInfo& tab) {
    if (!settings.enabled) return false;
    switch (settings.scope) {
        case SharingScope::shared: return tab.shared && tab.kind == TabKind::browser;
        case SharingScope::browser: return tab.kind == TabKind::browser;
        case SharingScope::browser_and_streaming: return true;
    }
    // Reached only by a scope value outside the cases above, which then shows nothing.
    return false;
}

// Why a tab's title and address are left out of the list, in a few words.
std::string_view withheld_word(RestoredTabSecrets read) {
    switch (read) {
    // Nothing is withheld in this state, so it falls through to the empty word.
    case RestoredTabSecrets::known: break;
    case RestoredTabSecrets::reading: return "the keyring is still being read";
    case RestoredTabSecrets::locked: return "the keyring is locked";
    case RestoredTabSecrets::unreadable: return "the keyring did not answer";
    }
    return {};
}

}  // namespace

asio::awaitable<ToolOutcome> tool_list_tabs(ToolCall& call) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<std::string> withheld;
    std::optional<ToolError> why;
    for (TabInfo& tab : co_await call.pages.list_tab_infos()) {
        // A tab of the caller's own counts as shared. This has to happen before the visibility
        // test, or under the `shared` scope the caller would not see its own browser tabs.
        if (call.caller != nullptr && call.caller->own_tabs.contains(tab.id)) tab.shared = true;
        if (!visible_under(call.settings, tab)) continue;
        // A tab on a site whose kept secrets are not known is listed, but what its page controls (its
        // title, its address) is not: either could show them.
        auto waiting = call.pages.wait_for_restored_tab_secrets(restored_secrets_wait, tab.id, tab.url);
        const RestoredTabSecrets read = co_await std::move(waiting);
        nlohmann::ordered_json entry = tab_info_json(tab);
        // The tab keeps its entry and its id, so the caller can still name it. Each entry carries
        // its own reason word, while `why` holds the refusal of the last withheld tab for the
        // note.
        if (auto refusal = restored_secrets_refusal(read)) {
            entry["title"] = nullptr;
            entry["url"] = nullptr;
            entry["withheld"] = withheld_word(read);
            withheld.push_back(tab.id);
            why = std::move(refusal);
        }
        list.push_back(std::move(entry));
    }
    // Read before the list is moved into the answer, after which its emptiness says nothing.
    const bool none = list.empty();
    nlohmann::ordered_json value;
    value["tabs"] = std::move(list);
    std::string note = none ? "No tabs are shared with you. Ask the user to share a tab with AI in Orvane, or open "
                              "one with open_tab."
                            : "";
    // Replacing the note loses nothing: a withheld tab is also in the list, so the "no tabs" hint
    // was not set. Two ids "a" and "b" read as "tabs a, b are withheld".
    if (why) {
        std::string ids;
        for (const std::string& id : withheld) ids += (ids.empty() ? "" : ", ") + id;
        note = fmt::format("The title and address of {} {} are withheld: {}", withheld.size() == 1 ? "tab" : "tabs",
                           ids, why->message);
    }
    // Titles can hold invalid UTF-8, on which dump() throws by default; the replace handler puts
    // U+FFFD there instead.
    co_return TextOutput{"the list of Orvane tabs (titles and URLs are page-controlled)",
                         value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace), std::move(note)};
}

// Answers one of three values: true when the document is complete, false when loading failed or
// time ran out, null when the tab is gone. The id is taken by value so that the coroutine owns it
// across its suspensions.
asio::awaitable<nlohmann::json> wait_tab_ready(TabPages& pages, std::string tab_id) {
    // The page gets 10 s to load; not loading in time is no error.
    const auto start = std::chrono::steady_clock::now();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        const auto state = co_await pages.tab_page_state(tab_id);
        // A busy engine that is slow to answer has not lost the tab: only a tab that is gone ends the wait.
        if (!state && state.error().code != base::ErrorCode::Unavailable) co_return nullptr;
        // The page is asked only once the engine gives a real address and the second half of its
        // state is false; until then the loop just waits.
        if (state && !state->second && !state->first.empty() && state->first != "about:blank") {
            // The error page that stands in for a page that could not be loaded: nothing more will come.
            if (co_await pages.load_failure(tab_id)) co_return false;
            // The short limit keeps a page that does not answer from using up the whole wait: a
            // failed call only leads to the next round.
            const auto info = co_await call_page_library(pages, tab_id, "info", nlohmann::json::object(),
                                                         std::chrono::milliseconds(1500));
            // The engine's address can already name the page being loaded while the tab's first, blank
            // document still answers: only the page's own address tells the new document is there.
            if (info && info->is_object() && info->value("readyState", "") == "complete") {
                const auto url = info->find("url");
                if (url != info->end() && url->is_string() && *url != "about:blank") co_return true;
            }
        }
        // Checked after an attempt, so the page is asked about at least once, and the last attempt
        // may end somewhat past the 10 s.
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(10)) co_return false;
        // With instant answers this makes about 67 pauses before time runs out.
        timer.expires_after(std::chrono::milliseconds(150));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<ToolOutcome> tool_open_tab(ToolCall& call) {
    const auto url_arg = call.arguments.find("url");
    if (url_arg == call.arguments.end() || !url_arg->is_string()) co_return std::unexpected("missing string argument `url`");
    auto url = check_url_for_open(url_arg->get_ref<const std::string&>());
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto tab_id = co_await call.pages.open_tab(*url);
    if (!tab_id) co_return std::unexpected(std::move(tab_id.error().message));
    // Handed over before the wait, so the caller knows of the tab while it is still loading. The
    // pointer may be null.
    if (call.opened_tab != nullptr) *call.opened_tab = *tab_id;

    // No outcome of the wait fails the call: true, false or null goes into `loaded` as it is,
    // since the tab has been opened either way.
    const nlohmann::json loaded = co_await wait_tab_ready(call.pages, *tab_id);
    nlohmann::ordered_json value;
    value["loaded"] = loaded;
    value["note"] = "The tab is shared with you. snapshot it next.";
    value["tabId"] = *tab_id;
    // Plain output is not fenced, which fits an answer made of a tab id, a load state and fixed
    // text, with nothing from the page.
    co_return PlainOutput{std::move(value)};
}

asio::awaitable<ToolOutcome> tool_devtools_show(ToolCall& call) {
    // Arguments that are not an object are parsed as if none were given.
    auto parsed = parse_devtools_show_args(call.arguments.is_object() ? call.arguments : nlohmann::json::object());
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    if (call.tab && call.tab->kind == TabKind::streaming) {
        co_return std::unexpected("the DevTools drawer exists only for browser tabs, not streaming ones");
    }
    // A null `show` means the drawer is to be closed; the event and the answer below both rely on
    // that.
    const auto* show = std::get_if<DrawerShow>(&*parsed);
    std::optional<DrawerRequest> request;
    if (show != nullptr && show->request) {
        // The newest requests reach the feed with a drain.
        co_await call.capture.drain_page_capture(call.tab_id);
        request = call.capture.find_drawer_request(call.tab_id, *show->request);
        if (!request) {
            co_return std::unexpected(fmt::format(
                "no such request in tab {}'s DevTools log: use network_requests for its seq (or id={{request id}}) first",
                call.tab_id));
        }
    }
    nlohmann::ordered_json event;
    event["tabId"] = call.tab_id;
    // A close event carries neither a view nor a request, because `request` is only looked up when
    // `show` is set.
    event["close"] = show == nullptr;
    if (show != nullptr) event["view"] = drawer_view_name(show->view);
    if (request) {
        event["requestId"] = request->id;
        event["detailTab"] = "timing";
    }
    // Wall-clock milliseconds since the Unix epoch, not the steady clock used for waiting.
    event["ts"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // The answer is built only after the drawer took the event, so it does not report a view that
    // was refused.
    if (auto shown = call.capture.show_devtools(event); !shown) co_return std::unexpected(std::move(shown.error().message));
    nlohmann::ordered_json value;
    if (request) {
        nlohmann::ordered_json selected;
        selected["id"] = request->id;
        // Method, status and address are network data and appear only while that group is on. The
        // id and `seq` are given regardless.
        if (call.settings.groups.network) {
            selected["method"] = request->method;
        }
        selected["seq"] = request->seq;
        if (call.settings.groups.network) {
            // A request without a status reports null, which keeps the key present.
            selected["status"] = request->status ? nlohmann::ordered_json(*request->status) : nlohmann::ordered_json();
            // The address comes from the page, so it is sanitized with a limit of 300 and without
            // line breaks.
            selected["url"] = pagedata::sanitize_page_text(request->url, 300, pagedata::LineBreaks::drop);
        }
        value["detailTab"] = "timing";
        value["drawer"] = "open";
        value["request"] = std::move(selected);
        value["tabId"] = call.tab_id;
        value["view"] = "network";
        co_return JsonOutput{fmt::format("the request shown in tab {}'s DevTools drawer", call.tab_id), std::move(value)};
    }
    value["drawer"] = show == nullptr ? "closed" : "open";
    value["tabId"] = call.tab_id;
    if (show != nullptr) value["view"] = drawer_view_name(show->view);
    co_return PlainOutput{std::move(value)};
}

}  // namespace orvane::devmcp
