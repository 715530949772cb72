// The expectations that watch what the capture feed saw in the tab: a matching request, and no new
// Error Inbox group.
#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal.h"
#include "test_records/evidence_helpers.h"

namespace orvane::test_runner::detail {

namespace {

// Used when timeoutMs is absent or unusable; a larger request is cut to the maximum below, so
// 60000 waits 30000.
constexpr std::uint64_t default_request_wait_ms = 5000;
constexpr std::uint64_t max_request_wait_ms = 30000;
constexpr std::uint64_t default_settle_ms = 300;
constexpr std::uint64_t max_settle_ms = 5000;
// Pause between lookups; the default wait of 5000 ms allows roughly 25 of them.
constexpr auto request_poll = std::chrono::milliseconds(200);
// Serves both as the lookup limit for nearby requests and as the number of lines joined into an
// answer.
constexpr std::size_t max_described = 5;
constexpr std::size_t max_ignore_texts = 20;
// The names accepted in kinds. The error text in expect_no_errors_op spells out the same list by
// hand, so a change here needs one there.
constexpr std::string_view kind_names[] = {"console", "exception", "rejection", "http", "network", "slow", "resource"};

// The running test's own tab wins over the default tab of the call; the result is empty when
// neither is set.
std::optional<std::string> expectation_tab(const RunContext& ctx, const ScriptTestState& state) {
    if (state.live && state.live->tabId) return state.live->tabId;
    return ctx.default_tab;
}

// A whole number of zero or more, capped; anything else gives the default.
std::uint64_t wait_arg(const nlohmann::json& args, std::string_view key, std::uint64_t fallback, std::uint64_t cap) {
    const nlohmann::json* value = member(args, key);
    if (value == nullptr || !value->is_number_integer()) return fallback;
    // Unsigned values are read as such first, because one above the signed 64-bit range would not
    // survive the signed read below. With a cap of 5000, 9000 gives 5000, and -5 gives the
    // fallback.
    if (value->is_number_unsigned()) return std::min(value->get<std::uint64_t>(), cap);
    const auto signed_value = value->get<std::int64_t>();
    return signed_value < 0 ? fallback : std::min(static_cast<std::uint64_t>(signed_value), cap);
}

// Where an expectation starts looking: everything without a test, the step's start inside a step,
// else the marks the run moved on at the end of its last step.
std::pair<std::uint64_t, std::uint64_t> since_marks(const ScriptTestState& state) {
    // The first number is the network mark, used by expect_request_op; the second is the error
    // mark, used by expect_no_errors_op. Swapping them would compile without complaint.
    if (!state.live) return {0, 0};
    if (state.live->step) return {state.live->step->sinceSeq, state.live->step->errorsSinceSeq};
    return {state.live->networkSeq, state.live->errorSeq};
}

std::string joined(const std::vector<std::string>& lines, std::size_t limit) {
    std::string out;
    // Lines beyond the limit are left out with no sign in the text.
    for (std::size_t i = 0; i < std::min(lines.size(), limit); ++i) out += (i == 0 ? "" : "; ") + lines[i];
    return out;
}

// Records the assertion into the running test and shapes the answer.
nlohmann::json answer(ScriptTestState& state, Assertion assertion) {
    // Stays empty for a passing assertion, so the text speaks of failures alone.
    std::string text;
    if (!assertion.pass) {
        text = fmt::format("expect.{} failed: {}", assertion.kind, assertion.description);
        if (assertion.actual) text += " — got " + *assertion.actual;
    }
    // Built before the assertion is moved into the list below; afterwards its fields could no
    // longer be relied on.
    nlohmann::json out{{"assertion", test_records::assertion_json(assertion)},
                       {"pass", assertion.pass},
                       {"text", std::move(text)}};
    if (state.live) {
        // Inside a step the assertion belongs to that step, otherwise to the report itself. When
        // the list is full the record is dropped, but the caller still gets the complete answer.
        auto& list = state.live->step ? state.live->step->assertions : state.live->report.assertions;
        if (list.size() < max_assertions_per_list) list.push_back(std::move(assertion));
    }
    return out;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    // Waits on the coroutine's own executor, so the thread is free for other work meanwhile.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// A request that never shows up is not an error of the call: the answer has pass set to false.
// Errors are kept for a missing tab, a refused permission or a failed lookup.
asio::awaitable<OpResult> expect_request_op(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                            nlohmann::json args) {
    const auto tab = expectation_tab(ctx, *state);
    if (!tab) co_return no_tab();
    if (auto allowed = co_await ctx.host->check_tool_on_tab("network_requests", *tab); !allowed) {
        co_return std::unexpected(std::move(allowed).error());
    }
    // Taken once before polling, so later lookups search from the same point even if the run's
    // marks move on.
    const std::uint64_t since = since_marks(*state).first;
    nlohmann::json filter = nlohmann::json::object();
    for (const char* key : {"urlContains", "method", "status"}) {
        // An explicit null counts as not given. Other values go to the host as they are, without a
        // type check here.
        if (const nlohmann::json* value = member(args, key); value != nullptr && !value->is_null()) filter[key] = *value;
    }
    filter["since"] = since;
    filter["limit"] = 500;

    // These pointers lead into args, which the coroutine holds by value, so they outlast its
    // suspensions.
    const std::string* method = string_member(args, "method");
    const std::string* url_part = string_member(args, "urlContains");
    std::string status_part = "any status";
    if (const nlohmann::json* status = member(args, "status"); status != nullptr && !status->is_null()) {
        status_part = "status " + (status->is_string() ? status->get<std::string>() : status->dump());
    }
    Assertion assertion;
    assertion.kind = "request";
    // Reads like "request POST «/api/save» status 201", or "request * * any status" when no
    // condition was given.
    assertion.description = fmt::format("request {} {} {}", method != nullptr ? *method : "*",
                                        url_part != nullptr
                                            ? "«" + clean(*url_part, 100, pagedata::LineBreaks::drop) + "»"
                                            : "*",
                                        status_part);
    const std::uint64_t wait_ms = wait_arg(args, "timeoutMs", default_request_wait_ms, max_request_wait_ms);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        // The lookup comes before the deadline check, so a timeoutMs of 0 still looks once and the
        // last sleep is followed by a final look.
        auto listed = co_await ctx.host->matching_requests(*tab, filter);
        if (!listed) co_return std::unexpected(std::move(listed).error());
        if (!listed->empty()) {
            assertion.pass = true;
            assertion.actual = listed->back();
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        co_await sleep_for(request_poll);
    }
    if (!assertion.pass) {
        // Leaves out method and status on purpose of comparison: if a POST was expected and a GET
        // to the same address was made, the failure shows that GET.
        nlohmann::json nearby = {{"since", since}, {"limit", max_described}};
        if (const nlohmann::json* value = member(args, "urlContains"); value != nullptr && !value->is_null()) {
            nearby["urlContains"] = *value;
        }
        const auto lines = co_await ctx.host->matching_requests(*tab, nearby);
        // A failed lookup and an empty one give the same text, so trouble here doesn't replace the
        // failed expectation with an error.
        assertion.actual = lines && !lines->empty() ? joined(*lines, max_described) : "no matching request was made";
        assertion.message = fmt::format("waited {} ms", wait_ms);
    }
    assertion.ts = ctx.host->now_unix_ms();
    co_return answer(*state, std::move(assertion));
}

asio::awaitable<OpResult> expect_no_errors_op(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                              nlohmann::json args) {
    const auto tab = expectation_tab(ctx, *state);
    if (!tab) co_return no_tab();
    if (auto allowed = co_await ctx.host->check_tool_on_tab("errors", *tab); !allowed) {
        co_return std::unexpected(std::move(allowed).error());
    }
    // The arguments are read before the wait, so a bad one fails at once.
    std::optional<std::vector<std::string>> kinds;
    if (const nlohmann::json* given = member(args, "kinds"); given != nullptr && !given->is_null()) {
        if (!given->is_array()) co_return base::fail(errors::invalid_op, "kinds must be an array of kind names");
        kinds.emplace();
        for (const auto& kind : *given) {
            if (!kind.is_string() || std::ranges::find(kind_names, kind.get<std::string>()) == std::end(kind_names)) {
                co_return base::fail(errors::invalid_op,
                                     "unknown kind: use console, exception, rejection, http, network, slow, resource");
            }
            kinds->push_back(kind.get<std::string>());
        }
    }
    // More lenient than kinds: a value that isn't an array, or an entry that isn't a whole number,
    // is skipped without an error.
    std::vector<std::uint16_t> codes;
    if (const nlohmann::json* given = member(args, "ignoreStatus"); given != nullptr && given->is_array()) {
        for (const auto& code : *given) {
            if (!code.is_number_integer()) continue;
            // Huge unsigned values are cut to 65536 before the signed cast, one past the accepted
            // range, so 70000 is dropped by the check below instead of wrapping. 404 is kept and
            // -1 is dropped.
            const std::int64_t value = code.is_number_unsigned()
                                           ? static_cast<std::int64_t>(std::min<std::uint64_t>(code.get<std::uint64_t>(), 65536))
                                           : code.get<std::int64_t>();
            if (value >= 0 && value <= 65535) codes.push_back(static_cast<std::uint16_t>(value));
        }
    }
    std::vector<std::string> texts;
    if (const nlohmann::json* given = member(args, "ignore")) texts = test_records::collect_text_lines(*given, max_ignore_texts);

    // Gives errors caused by the latest action time to arrive before the groups are read.
    co_await sleep_for(std::chrono::milliseconds(wait_arg(args, "waitMs", default_settle_ms, max_settle_ms)));
    // Read after the wait, so it is the mark in force at that moment, unlike in expect_request_op.
    const std::uint64_t since = since_marks(*state).second;
    std::vector<nlohmann::json> groups = co_await ctx.host->error_groups_since(*tab, since, kinds);
    // Ignored groups must go before pass is decided, since one remaining group is enough to fail.
    std::erase_if(groups, [&](const nlohmann::json& group) { return test_records::is_ignored_error(group, codes, texts); });

    Assertion assertion;
    assertion.kind = "noErrors";
    assertion.description = "no new errors";
    if (!codes.empty()) {
        std::string list;
        // Codes 404 and 429 add " (ignoring status 404, 429)". Ignored texts are not mentioned in
        // the description.
        for (const auto code : codes) list += (list.empty() ? "" : ", ") + std::to_string(code);
        assertion.description += " (ignoring status " + list + ")";
    }
    assertion.pass = groups.empty();
    if (!assertion.pass) {
        std::vector<std::string> lines;
        for (const auto& group : groups) {
            // A group without a count is shown as one occurrence. A typical line is "http ×3 Not
            // Found"; dump prints the count whatever its JSON type.
            const nlohmann::json count = group.contains("count") ? group["count"] : nlohmann::json(1);
            lines.push_back(fmt::format("{} ×{} {}", group.value("kind", ""), count.dump(), group.value("message", "")));
        }
        assertion.actual = joined(lines, max_described);
    }
    assertion.ts = ctx.host->now_unix_ms();
    co_return answer(*state, std::move(assertion));
}

}  // namespace orvane::test_runner::detail
