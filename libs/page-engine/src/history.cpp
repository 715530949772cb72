/*
 * Reads a tab's navigation history and readiness over the DevTools protocol, and moves or reloads
 * the page. The functions taking a WebviewHandle attach first and then talk to the attached page,
 * so a failed attach ends them before any command is sent. The engine_ functions wrap those
 * operations in a time limit, and engine_page_info also looks the webview up by tab id. Replies
 * are parsed defensively: a move needs a well-formed history, while a page description falls back
 * to an empty url and "loading".
 */
#include "engine/history.h"

#include <chrono>
#include <limits>

#include "base/json.h"
#include "engine/evaluate.h"
#include "engine/recovery.h"
#include "engine/time_limit.h"

namespace orvane::engine {

namespace {

// Bounds a whole operation, the attach and each protocol call in it together, not each call on its
// own.
constexpr std::chrono::seconds history_limit{2};

base::Error no_page() { return base::Error{base::ErrorCode::NotFound, "there is no page to go to"}; }

// Gives nullopt alike for a non-object, an absent key and a value that json_i64 can't turn into an
// integer, so callers need a single check.
std::optional<std::int64_t> integer_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    const auto value = base::json_i64(*it);
    if (!value) return std::nullopt;
    return *value;
}

// Takes the page by value so that the coroutine's frame owns it across the wait. The reply's
// content is ignored; only an error matters.
asio::awaitable<base::Result<void>> send_reload(CdpPage page, bool ignore_cache) {
    // GCC 12 mishandles braced lists and conditionals inside a co_await expression: arguments are
    // built first, here and in the other engine files.
    nlohmann::json params = {{"ignoreCache", ignore_cache}};
    auto reply = co_await engine_call(page.webview, "Page.reload", std::move(params));
    if (!reply) co_return std::unexpected(std::move(reply).error());
    co_return base::Result<void>{};
}

}  // namespace

asio::awaitable<base::Result<nlohmann::json>> navigation_history(const CdpPage& page) {
    return engine_call(page.webview, "Page.getNavigationHistory", nlohmann::json::object());
}

// Picks the url and title of the entry at currentIndex. With currentIndex 1 and two entries it
// reads entries[1]; with currentIndex 2 it gives nullopt. The url is required, while a missing or
// non-string title becomes an empty string.
std::optional<std::pair<std::string, std::string>> history_entries(const nlohmann::json& history) {
    const auto index = integer_member(history, "currentIndex");
    // The sign is tested before the casts below, which would turn a negative index into a huge
    // unsigned one.
    if (!index || *index < 0) return std::nullopt;
    const auto entries = history.find("entries");
    if (entries == history.end() || !entries->is_array()) return std::nullopt;
    if (static_cast<std::uint64_t>(*index) >= entries->size()) return std::nullopt;
    const auto& entry = (*entries)[static_cast<std::size_t>(*index)];
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return std::nullopt;
    std::string title;
    if (entry.contains("title") && entry["title"].is_string()) title = entry["title"].get<std::string>();
    return std::pair(entry["url"].get<std::string>(), std::move(title));
}

// Answers with the title alone, not the url. A history that arrives but can't be parsed gives an
// empty string; only a failed attach or call is an error.
asio::awaitable<base::Result<std::string>> current_history_entry(WebviewHandle webview) {
    auto attached = co_await engine_attach(std::move(webview));
    if (!attached) co_return std::unexpected(std::move(attached).error());
    auto history = co_await navigation_history(attached->page);
    if (!history) co_return std::unexpected(std::move(history).error());
    auto entry = history_entries(*history);
    co_return entry ? std::move(entry->second) : std::string();
}

asio::awaitable<base::Result<void>> go_history(WebviewHandle webview, HistoryMove move) {
    auto attached = co_await engine_attach(std::move(webview));
    if (!attached) co_return std::unexpected(std::move(attached).error());
    // Refers into `attached`, which stays in this coroutine's frame until the end.
    const CdpPage& page = attached->page;
    // A reload never reads the history, so it works where the history can't be read.
    if (move == HistoryMove::Reload) co_return co_await send_reload(page, false);

    auto history = co_await navigation_history(page);
    if (!history) co_return std::unexpected(std::move(history).error());
    const auto index = integer_member(*history, "currentIndex");
    // end() doubles as "no entries" for a reply that isn't an object, so one test below covers
    // both cases.
    const auto entries = history->is_object() ? history->find("entries") : history->end();
    if (!index || entries == history->end() || !entries->is_array()) {
        co_return base::fail(base::ErrorCode::InvalidData, "malformed navigation history");
    }
    const bool back = move == HistoryMove::Back;
    // At these two extremes the step by one below would overflow a signed integer, which is
    // undefined behaviour.
    if ((back && *index == std::numeric_limits<std::int64_t>::min()) ||
        (!back && *index == std::numeric_limits<std::int64_t>::max())) {
        co_return std::unexpected(no_page());
    }
    const std::int64_t target = back ? *index - 1 : *index + 1;
    // Back from index 0 gives -1, and forward from index 2 of three entries gives 3; both are
    // answered with NotFound.
    if (target < 0 || static_cast<std::uint64_t>(target) >= entries->size()) co_return std::unexpected(no_page());
    // The engine is addressed by the entry's own id, not by its position: going back from index 1
    // to an entry whose id is 7 sends entryId 7.
    const auto id = integer_member((*entries)[static_cast<std::size_t>(target)], "id");
    if (!id) co_return std::unexpected(no_page());

    nlohmann::json params = {{"entryId", *id}};
    auto moved = co_await engine_call(page.webview, "Page.navigateToHistoryEntry", std::move(params));
    if (!moved) co_return std::unexpected(std::move(moved).error());
    co_return base::Result<void>{};
}

// Unlike HistoryMove::Reload, which keeps the cache, this reload bypasses it.
asio::awaitable<base::Result<void>> reload_page(WebviewHandle webview) {
    auto attached = co_await engine_attach(std::move(webview));
    if (!attached) co_return std::unexpected(std::move(attached).error());
    co_return co_await send_reload(attached->page, true);
}

asio::awaitable<base::Result<PageInfo>> page_info(WebviewHandle webview) {
    auto attached = co_await engine_attach(std::move(webview));
    if (!attached) co_return std::unexpected(std::move(attached).error());
    auto history = co_await navigation_history(attached->page);
    if (!history) co_return std::unexpected(std::move(history).error());
    PageInfo info;
    // A malformed history leaves the url at its default and the answer still succeeds; a failed
    // history call has already returned above.
    if (auto entry = history_entries(*history)) info.url = std::move(entry->first);
    // A state that can't be read counts as still loading; it never fails the answer.
    std::vector<NamedArg> no_args;
    const auto state = co_await call_in_world(attached->page, "return document.readyState;", std::move(no_args),
                                              World::Isolated);
    // Only the exact text "complete" clears the flag; "interactive", an empty result and an error
    // all leave it set.
    info.loading = !(state && state->value_or("") == "complete");
    co_return info;
}

asio::awaitable<base::Result<void>> engine_go_history(WebviewHandle webview, HistoryMove move) {
    // Asio awaitables start lazily, so nothing runs until within_tab awaits the operation under
    // its limit.
    auto operation = go_history(webview, move);
    co_return co_await within_tab(std::move(webview), history_limit, std::move(operation));
}

asio::awaitable<base::Result<PageInfo>> engine_page_info(TabWebview tab_webview, std::string tab_id) {
    auto webview = tab_webview(tab_id);
    if (!webview) co_return std::unexpected(std::move(webview).error());
    auto operation = page_info(*webview);
    co_return co_await within_tab(std::move(webview).value(), history_limit, std::move(operation));
}

// Gives an empty string when there is no error, so the result can be appended unconditionally; the
// error "timeout" gives a new line reading "navigate: timeout".
std::string navigate_note(const std::optional<std::string>& error) {
    return error ? "\nnavigate: " + *error : std::string();
}

}  // namespace orvane::engine
