// wait_for and the verify tools: a failed check is data ("met"/"pass" false), never an error.
#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/unicode.h"
#include "devmcp/actions.h"
#include "devmcp/page_call.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;

// A count argument as an unsigned number (the shared reader clamps to the signed range).
std::optional<std::uint64_t> unsigned_count(const nlohmann::json& args, const char* key) {
    // count_arg gives nothing for a missing key, a fraction, a string or a negative number, so the
    // cast never sees a value below zero. Each caller supplies its own default for those cases.
    const auto value = count_arg(args, key);
    if (!value) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

// Only the JSON value true turns a flag on. A missing key, null, the number 1 and the string
// "true" all read as false.
bool flag_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && *it == true;
}

// The string argument in place (no copy); null when absent or not a string.
const std::string* string_ref(const nlohmann::json& args, const char* key) {
    // The pointer refers into args, so it holds only while the call's arguments stay alive and
    // unchanged. The tools below keep it across co_await, which works because the ToolCall
    // outlives their coroutine.
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The page gets timeout_ms for its own wait and the call around it gets 3 seconds more, so a "not
// met" reply has time to arrive before the call itself gives up. A timeout of 0 gives 3000 ms, and
// 30000 gives 33000 ms.
std::chrono::milliseconds check_limit(std::uint64_t timeout_ms) { return std::chrono::milliseconds(timeout_ms + 3000); }

// nlohmann::json keeps object keys in a std::map, so copying from it into ordered_json, which
// keeps insertion order, leaves the keys in alphabetical order.
nlohmann::ordered_json sorted(const nlohmann::json& value) { return nlohmann::ordered_json(value); }

// Passing through the map-backed type drops the order in which the page wrote its keys. page_check
// needs this step before sorted() to get a stable output.
nlohmann::json plain(const nlohmann::ordered_json& value) { return nlohmann::json(value); }

// Suspends only this coroutine, not the thread, so other work on the executor goes on between two
// polls.
asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(delay);
    co_await timer.async_wait(asio::use_awaitable);
}

// A page-side check: its reply, keys sorted, as "a check of tab {tabId}".
asio::awaitable<ToolOutcome> page_check(ToolCall& call, std::string op, nlohmann::json request, std::uint64_t timeout_ms) {
    // timeout_ms sets only the outer limit here. The page learns its own wait from the request, so
    // callers must put the same number there as timeoutMs.
    auto reply = co_await call_page_library(call.pages, call.tab_id, std::move(op), std::move(request), check_limit(timeout_ms));
    // Only a call that got no usable reply ends as an error. A check that did not hold comes back
    // as an ordinary reply and takes the line below.
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return JsonOutput{fmt::format("a check of tab {}", call.tab_id), sorted(plain(*reply))};
}

asio::awaitable<ToolOutcome> wait_for_navigation(ToolCall& call, std::uint64_t timeout_ms) {
    // A mark remembered from the tab's last action is preferred. Only when there is none is the
    // page asked for a fresh one, at the cost of a page call limited to 1500 ms.
    std::optional<PageMark> mark = call.pages.remembered_tab_action(call.tab_id);
    if (!mark) {
        auto info = co_await call_page_library(call.pages, call.tab_id, "info", nlohmann::json::object(), 1500ms);
        // A page that cannot answer leaves an empty mark instead of ending the tool, so the wait
        // still runs. After this block mark always holds a value, which the dereference below
        // relies on.
        mark = info ? page_mark_of(*info) : PageMark{};
    }
    const SettleOutcome outcome =
        co_await settle_after_action(call.pages, call.capture, call.tab_id, std::move(*mark), timeout_ms, timeout_ms, 500);
    // "met" follows navigated alone, so a wait that ends without a navigation is still a normal
    // result with met false.
    nlohmann::json value = {{"met", outcome.navigated}, {"waitedMs", outcome.elapsed_ms}};
    stale_refs_notice(value, outcome);
    co_return JsonOutput{fmt::format("where tab {} landed", call.tab_id), sorted(value)};
}

asio::awaitable<ToolOutcome> wait_for_network_idle(ToolCall& call, std::uint64_t timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        // The start taken before the loop goes into each sample, so the elapsed time covers the
        // whole wait and not just the latest round.
        const SettleSample state = co_await page_state_after_action(call.pages, call.capture, call.tab_id, start, true);
        // Unknown is not taken as busy: a missing busy flag counts as not loading, and a missing
        // ready state does not hold back idle below. Otherwise a tab that cannot report them would
        // always time out.
        const bool loading = state.busy.value_or(false);
        // Quiet has to last: with nothing in flight and a complete page, idle_ms of 480 is not
        // enough, but after one more 150 ms sleep without traffic it is about 630 and the wait is
        // met.
        const bool idle = !loading && (!state.ready_state || *state.ready_state == "complete") && state.inflight == 0 &&
                          state.idle_ms >= 500;
        if (idle) {
            const nlohmann::json value = {{"met", true}, {"waitedMs", state.elapsed_ms}};
            co_return PlainOutput{sorted(value)};
        }
        // Idle is tested first, so a sample that is both idle and past the limit counts as met.
        // The limit is looked at only after a sample, so the wait can overrun it by a sleep and a
        // sample.
        if (state.elapsed_ms >= timeout_ms) {
            // A miss also reports what was still pending, so the caller can tell open requests
            // from a page that had not finished loading.
            const nlohmann::json value = {
                {"inflight", state.inflight},
                {"loading", loading},
                {"met", false},
                {"readyState", state.ready_state ? nlohmann::json(*state.ready_state) : nlohmann::json()},
                {"waitedMs", state.elapsed_ms}};
            co_return PlainOutput{sorted(value)};
        }
        co_await sleep_for(150ms);
    }
}

}  // namespace

// With no timeoutMs the result is 0, which means one check without waiting. Larger values stop at
// 30000, so 45000 becomes 30000.
std::uint64_t verify_timeout_ms(const nlohmann::json& args) { return std::min<std::uint64_t>(unsigned_count(args, "timeoutMs").value_or(0), 30000); }

// Has two modes. Without a star the pattern may sit anywhere in the text; with a star the whole
// text must fit, so "cart" matches "my cart 2" but "cart*" does not.
bool matches_wildcard(std::string_view text, std::string_view pattern) {
    if (pattern.find('*') == std::string_view::npos) return text.find(pattern) != std::string_view::npos;
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto star = pattern.find('*', start);
        // Splits at each star and keeps empty pieces: "a*" gives "a" and "", and the empty last
        // piece is what lets anything follow. Passing npos as the length takes the rest of the
        // pattern.
        pieces.push_back(pattern.substr(start, star == std::string_view::npos ? star : star - start));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
    const std::string_view first = pieces.front();
    const std::string_view last = pieces.back();
    // The length test keeps the first and last pieces from sharing characters. "aba" starts with
    // "ab" and ends with "ba", yet "ab*ba" must not match it, since 3 is less than 2 + 2.
    if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last)) return false;
    std::size_t at = first.size();
    const std::size_t end = text.size() - last.size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        // Taking the earliest hit for each middle piece leaves the most room for the next, so no
        // backtracking is needed. The search stops at end, so a middle piece cannot use up the
        // suffix. For "a*c*d" on "abccd", end is 4, "c" is found at 2 and at moves to 3.
        const auto found = text.substr(0, end).find(pieces[i], at);
        if (found == std::string_view::npos) return false;
        at = found + pieces[i].size();
    }
    return true;
}

asio::awaitable<ToolOutcome> tool_wait_for(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    // Without timeoutMs the wait is 5000 ms. Given values are kept within 50 to 30000, so 0
    // becomes 50.
    const std::uint64_t timeout_ms = std::clamp<std::uint64_t>(unsigned_count(args, "timeoutMs").value_or(5000), 50, 30000);
    // navigation wins over networkIdle, and both win over text and ref, which are then not even
    // read.
    if (flag_arg(args, "navigation")) co_return co_await wait_for_navigation(call, timeout_ms);
    if (flag_arg(args, "networkIdle")) co_return co_await wait_for_network_idle(call, timeout_ms);
    const std::string* text = string_ref(args, "text");
    const std::string* ref = string_ref(args, "ref");
    if (text == nullptr && ref == nullptr) co_return std::unexpected("wait_for needs text, ref, networkIdle or navigation");
    if (ref != nullptr) {
        if (auto bad = check_ref(*ref)) co_return std::unexpected(std::move(*bad));
    }
    const nlohmann::json request = {{"text", text ? nlohmann::json(*text) : nlohmann::json()},
                                    {"ref", ref ? nlohmann::json(*ref) : nlohmann::json()},
                                    {"gone", flag_arg(args, "gone")},
                                    {"timeoutMs", timeout_ms}};
    auto reply = co_await call_page_library(call.pages, call.tab_id, "waitFor", request, check_limit(timeout_ms));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // A reply that is not an object, or lacks the member, gives null here instead of an exception
    // from the lookup.
    const auto member = [&](const char* key) {
        return reply->is_object() && reply->contains(key) ? plain((*reply)[key]) : nlohmann::json();
    };
    const nlohmann::json value = {{"met", member("met")}, {"waitedMs", member("waitedMs")}};
    co_return PlainOutput{sorted(value)};
}

asio::awaitable<ToolOutcome> tool_verify_text_visible(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    const std::string* text = string_ref(args, "text");
    if (text == nullptr) co_return std::unexpected("missing string argument `text`");
    if (base::count_chars(*text) > 2000) co_return std::unexpected("text longer than 2000 characters");
    const std::uint64_t timeout_ms = verify_timeout_ms(args);
    const nlohmann::json request = {{"text", *text}, {"exact", flag_arg(args, "exact")}, {"timeoutMs", timeout_ms}};
    co_return co_await page_check(call, "verifyText", request, timeout_ms);
}

asio::awaitable<ToolOutcome> tool_verify_element(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    nlohmann::json request;
    // A ref wins over locator arguments, which are read only without one. It is checked first, so
    // a malformed ref is refused before the page is called.
    if (const std::string* ref = string_ref(args, "ref")) {
        if (auto bad = check_ref(*ref)) co_return std::unexpected(std::move(*bad));
        request = {{"ref", *ref}};
    } else {
        auto locator = locator_from_args(args);
        if (!locator) co_return std::unexpected(std::move(locator.error()));
        request = std::move(*locator);
    }
    if (const std::string* state = string_ref(args, "state")) request["state"] = *state;
    const std::uint64_t timeout_ms = verify_timeout_ms(args);
    request["timeoutMs"] = timeout_ms;
    co_return co_await page_check(call, "verifyElement", request, timeout_ms);
}

asio::awaitable<ToolOutcome> tool_verify_value(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    auto target = parse_locator_target(args, true);
    if (!target) co_return std::unexpected(std::move(target.error()));
    const std::string* value = string_ref(args, "value");
    // Only a missing or non-string value is refused. An empty string goes through, so a caller can
    // ask for an empty value.
    if (value == nullptr) co_return std::unexpected("missing string argument `value`");
    const std::uint64_t timeout_ms = verify_timeout_ms(args);
    nlohmann::json request = std::move(*target);
    request["value"] = *value;
    // Exact matching is the default here and only the JSON value false turns it off. In
    // tool_verify_text_visible it is the other way round: only true turns it on.
    request["exact"] = !(args.contains("exact") && args["exact"] == false);
    request["timeoutMs"] = timeout_ms;
    co_return co_await page_check(call, "verifyValue", request, timeout_ms);
}

asio::awaitable<ToolOutcome> tool_verify_url(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    const std::string* pattern = string_ref(args, "pattern");
    if (pattern == nullptr) co_return std::unexpected("missing string argument `pattern`");
    const std::size_t length = base::count_chars(*pattern);
    // An empty pattern has no star and would be found in any text, so the check would pass for
    // every URL.
    if (length == 0 || length > 2000) co_return std::unexpected("pattern must be 1 to 2000 characters");
    const std::uint64_t timeout_ms = verify_timeout_ms(args);
    const auto start = std::chrono::steady_clock::now();
    std::string url;
    bool pass = false;
    while (true) {
        // Each round starts empty, so a round in which the tab gives no URL cannot pass on the one
        // read before.
        url.clear();
        if (auto state = co_await call.pages.tab_page_state(call.tab_id); state && !state->first.empty()) {
            url = state->first;
        } else {
            // The one tab, not the whole list: listing reads every tab's title from its page.
            if (const auto tab = co_await call.pages.find_tab_info(call.tab_id)) url = tab->url;
            if (url.empty() && call.tab) url = call.tab->url;
        }
        pass = matches_wildcard(url, *pattern);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The limit is tested after the comparison, so a timeout of 0 still reads the URL once and
        // compares it.
        if (pass || elapsed >= std::chrono::milliseconds(timeout_ms)) break;
        co_await sleep_for(100ms);
    }
    std::string evidence = "the tab is at " + url;
    // The wording follows the two modes of matches_wildcard: contained text without a star, a
    // match of the whole URL with one.
    if (pass) evidence += pattern->find('*') == std::string::npos ? ", which contains the text" : ", which matches the pattern";
    const nlohmann::json value = {{"evidence",
                                   pagedata::sanitize_page_text(evidence, 250000, pagedata::LineBreaks::keep)},
                                  {"pass", pass}};
    co_return JsonOutput{fmt::format("a check of tab {}", call.tab_id), sorted(value)};
}

}  // namespace orvane::devmcp
