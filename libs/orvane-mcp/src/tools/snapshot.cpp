/*
 * Takes accessibility snapshots of a tab, compares them with the previous one and finds elements
 * by locator, each time through one call into the page library. A whole-tab snapshot leaves its
 * tree, `doc` and options in the session's baseline map, keyed by tab id. A diff copies that
 * baseline out, repeats the snapshot with the same options and stores the new tree in its place.
 * The map is touched only under the session mutex, and the lock is released before the page is
 * called.
 */
#include <algorithm>

#include <fmt/format.h>

#include "devmcp/actions.h"
#include "devmcp/page_call.h"
#include "devmcp/snapdiff.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {
namespace {

constexpr auto page_limit = std::chrono::seconds(10);

// Absent, of another type and empty all look the same to the caller: an empty string, never an
// exception.
std::string str_of(const nlohmann::ordered_json& reply, const char* key) {
    if (!reply.is_object()) return {};
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Zero stands for absent, so a count that the page left out reads as none.
std::int64_t num_of(const nlohmann::ordered_json& reply, const char* key) {
    if (!reply.is_object()) return 0;
    const auto it = reply.find(key);
    return it != reply.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

// The object test has to come first, since value() throws on JSON that is not an object.
bool truncated_of(const nlohmann::ordered_json& reply) {
    return reply.is_object() && reply.value("truncated", false) == true;
}

// With 12 refs of which 3 are new, and nothing cut, the line is "12 refs shown, 3 new; mode:
// compact". When both flags are set, interactive names the mode.
std::string summary_line(const nlohmann::ordered_json& reply, bool compact, bool interactive) {
    std::string line = fmt::format("{} refs shown, {} new", num_of(reply, "refs"), num_of(reply, "newRefs"));
    if (truncated_of(reply)) {
        line += fmt::format("; truncated: {} more nodes not shown", num_of(reply, "notShown"));
        if (const std::string inside = str_of(reply, "cutInside"); !inside.empty()) line += ", cut inside " + inside;
    }
    if (const auto opaque = num_of(reply, "opaqueIframes"); opaque > 0) {
        line += fmt::format("; {} cross-origin frames not shown", opaque);
    }
    line += fmt::format("; mode: {}", interactive ? "interactive" : compact ? "compact" : "full");
    return line;
}

std::string title_of(const std::string& tab_id) { return fmt::format("an accessibility snapshot of tab {}", tab_id); }

// The change lines an agent reads after acting; a full snapshot tells it more past this many.
constexpr std::size_t diff_line_cap = 200;

// The body behind the snapshot tool and behind a first diff. Only a `ref` string that check_ref
// turns down is an argument error here; the other options fall back to a default or are left out
// when their type is wrong.
asio::awaitable<ToolOutcome> snapshot_with(ToolCall& call, const nlohmann::json& args) {
    std::optional<std::string> ref;
    if (const auto it = args.find("ref"); it != args.end() && it->is_string()) {
        if (auto bad = check_ref(it->get_ref<const std::string&>())) co_return std::unexpected(std::move(*bad));
        ref = it->get<std::string>();
    }
    nlohmann::json options = nlohmann::json::object();
    // On unless the argument is an explicit false: absent or of another type counts as true.
    // `interactive` below works the other way round and needs an explicit true.
    const bool compact = !(args.contains("compact") && args["compact"].is_boolean()) || args["compact"].get<bool>();
    const bool interactive = args.contains("interactive") && args["interactive"].is_boolean() && args["interactive"].get<bool>();
    options["compact"] = compact;
    options["interactive"] = interactive;
    // A depth of 0 becomes 1 and 500 becomes 100. Absent or negative values give no count, and
    // then the key is not sent at all.
    if (const auto depth = count_arg(args, "depth")) options["depth"] = std::clamp<std::int64_t>(*depth, 1, 100);
    if (const auto max = count_arg(args, "maxChars")) options["maxChars"] = std::clamp<std::int64_t>(*max, 1000, 200000);
    // The ref goes into a copy, so the options kept in the baseline always describe a whole-tab
    // snapshot that a later diff can repeat.
    nlohmann::json sent = options;
    if (ref) sent["ref"] = *ref;
    auto reply = co_await call_page_library(call.pages, call.tab_id, "snapshot", sent, page_limit);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    std::string tree = str_of(*reply, "tree");
    // A snapshot taken with a ref leaves the baseline alone. The tree is copied here because the
    // answer below moves it out.
    if (!ref) {
        const std::lock_guard lock(call.session.mutex);
        call.session.snapshot_baselines[call.tab_id] = SnapshotBaseline{str_of(*reply, "doc"), tree, options};
    }
    co_return TextOutput{title_of(call.tab_id), std::move(tree), summary_line(*reply, compact, interactive)};
}

}  // namespace

asio::awaitable<ToolOutcome> tool_snapshot(ToolCall& call) { co_return co_await snapshot_with(call, call.arguments); }

asio::awaitable<ToolOutcome> tool_snapshot_diff(ToolCall& call) {
    std::optional<SnapshotBaseline> baseline;
    {
        // The baseline is copied so that the lock can end before the page call, during which
        // another call may replace or erase the entry.
        const std::lock_guard lock(call.session.mutex);
        if (const auto it = call.session.snapshot_baselines.find(call.tab_id); it != call.session.snapshot_baselines.end()) {
            baseline = it->second;
        }
    }
    if (!baseline) {
        // Empty arguments give a compact, non-interactive snapshot of the whole tab, which also
        // stores the baseline for the next diff.
        auto first = co_await snapshot_with(call, nlohmann::json::object());
        if (first) {
            // The get cannot throw: snapshot_with succeeds with a TextOutput and nothing else.
            std::get<TextOutput>(*first).note +=
                "\nNo earlier snapshot of this tab in this session, so this is a full one; the next snapshot_diff will be a diff.";
        }
        co_return first;
    }
    // The same options as last time, or the diff would show differences of mode or depth as
    // changes of the page.
    auto reply = co_await call_page_library(call.pages, call.tab_id, "snapshot", baseline->options, page_limit);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    std::string tree = str_of(*reply, "tree");
    const std::string doc = str_of(*reply, "doc");
    {
        const std::lock_guard lock(call.session.mutex);
        // Stored before comparing, so each diff starts where the last one ended; the old tree
        // lives on in the local copy.
        call.session.snapshot_baselines[call.tab_id] = SnapshotBaseline{doc, tree, baseline->options};
    }
    const bool compact = baseline->options.value("compact", nlohmann::json(true)) != nlohmann::json(false);
    const bool interactive = baseline->options.value("interactive", nlohmann::json(false)) == nlohmann::json(true);
    // An empty `doc` on either side cannot prove a navigation, so it is treated as the same
    // document and diffed.
    if (doc.empty() || baseline->doc.empty() || doc == baseline->doc) {
        co_return TextOutput{fmt::format("the changes in tab {} since your last snapshot of it", call.tab_id),
                             format_snapshot_diff(snapshot_diff_text(baseline->tree, tree), diff_line_cap),
                             truncated_of(*reply) ? "The snapshot behind this diff was truncated: changes past the cut "
                                                    "are not seen."
                                                  : ""};
    }
    co_return TextOutput{title_of(call.tab_id), std::move(tree),
                         summary_line(*reply, compact, interactive) +
                             "\nThe tab shows a new document since your last snapshot (it navigated or reloaded): this "
                             "is a full snapshot and earlier refs are stale."};
}

// Stricter than the snapshot options: a locator field of the wrong type is an error, while null
// counts as absent.
asio::awaitable<ToolOutcome> tool_find(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    nlohmann::json locator = nlohmann::json::object();
    for (const char* key : {"role", "name", "text"}) {
        if (const auto it = args.find(key); it != args.end() && !it->is_null()) {
            if (!it->is_string()) co_return std::unexpected(fmt::format("locator.{} must be a string", key));
            locator[key] = *it;
        }
    }
    if (const auto it = args.find("exact"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean()) co_return std::unexpected("locator.exact must be a boolean");
        locator["exact"] = *it;
    }
    if (const auto nth = count_arg(args, "nth")) locator["nth"] = *nth;
    // `exact` and `nth` only refine a match, so they do not count as a locator by themselves.
    if (!locator.contains("role") && !locator.contains("name") && !locator.contains("text")) {
        co_return std::unexpected("a locator needs at least one of role, name, text");
    }
    // Absent means 20; 0 becomes 1 and 200 becomes 50.
    locator["limit"] = std::clamp<std::int64_t>(count_arg(args, "limit").value_or(20), 1, 50);
    auto reply = co_await call_page_library(call.pages, call.tab_id, "find", locator, page_limit);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return JsonOutput{fmt::format("the elements of tab {} matching a locator", call.tab_id),
                         std::move(*reply)};
}

}  // namespace orvane::devmcp
