// The tools that read what the page capture collected: requests, console output and the Error Inbox.
#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "capture/hub.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {
namespace {

using capture::CaptureHub;

// An empty hub answers as a tab that captured nothing.
CaptureHub& hub_of(ToolCall& call) {
    static CaptureHub empty;
    CaptureHub* hub = call.capture.capture_hub();
    return hub != nullptr ? *hub : empty;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

asio::awaitable<ToolOutcome> tool_network_requests(ToolCall& call) {
    co_await call.capture.drain_page_capture(call.tab_id);
    auto query = capture::parse_network_args(call.arguments);
    if (!query) co_return std::unexpected(std::move(query.error()));
    auto [entries, next] = hub_of(call).list_network_requests(call.tab_id, *query);
    if (!query->include_bodies) {
        for (auto& entry : entries) {
            entry.request_body.reset();
            entry.response_body.reset();
        }
    }
    const std::optional<std::string> origin = call.tab ? capture::page_origin(call.tab->url) : std::nullopt;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) list.push_back(capture::network_entry_json(entry, query->fields));
    const bool compact = query->fields.kind == capture::FieldSelection::Kind::compact;
    std::vector<std::string> lines;
    if (compact) {
        for (const auto& entry : entries) lines.push_back(capture::format_network_line(entry, origin));
    } else {
        for (const auto& item : list) lines.push_back(base::write_json(item));
    }
    std::string text = entries.empty() ? "(no matching requests)" : joined(lines);
    std::string note = fmt::format("{} shown · nextSince={} (pass since={} for only newer entries).", entries.size(), next, next);
    if (!entries.empty()) {
        note += compact ? " Lines: seq METHOD path status duration size initiator (- = unknown; ERR = no response). "
                          "verbose=true or fields=[requestHeaders,responseHeaders,timing,…] for detail."
                        : " Times in ms. timing.detailed=false: a cross-origin resource without Timing-Allow-Origin. "
                          "Credentials in headers, URLs and bodies are redacted.";
    }
    nlohmann::json data = nlohmann::json::object();
    data["entries"] = std::move(list);
    data["nextSince"] = next;
    co_return TextWithDataOutput{fmt::format("network activity of tab {}", call.tab_id), std::move(text), std::move(note),
                             std::move(data)};
}

asio::awaitable<ToolOutcome> tool_network_stats(ToolCall& call) {
    co_await call.capture.drain_page_capture(call.tab_id);
    const auto stats = hub_of(call).network_stats_for_tab(call.tab_id);
    co_return TextOutput{fmt::format("per-endpoint network latency of tab {}", call.tab_id),
                         capture::serialize_network_stats(stats), ""};
}

asio::awaitable<ToolOutcome> tool_console_messages(ToolCall& call) {
    co_await call.capture.drain_page_capture(call.tab_id);
    auto query = capture::parse_console_args(call.arguments);
    if (!query) co_return std::unexpected(std::move(query.error()));
    auto [entries, next] = hub_of(call).list_console_messages(call.tab_id, *query);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) list.push_back(capture::console_entry_json(entry, query->verbose));
    std::vector<std::string> lines;
    if (query->verbose) {
        for (const auto& item : list) lines.push_back(base::write_json(item));
    } else {
        for (const auto& entry : entries) lines.push_back(capture::format_console_line(entry));
    }
    std::string text = entries.empty() ? "(no matching console messages)" : joined(lines);
    std::string note = fmt::format("{} shown · nextSince={}.", entries.size(), next);
    if (!entries.empty() && !query->verbose)
        note += " Lines: seq level[/kind] first line of the text @source:line:col. verbose=true for full text and stacks.";
    nlohmann::json data = nlohmann::json::object();
    data["messages"] = std::move(list);
    data["nextSince"] = next;
    co_return TextWithDataOutput{fmt::format("console output of tab {}", call.tab_id), std::move(text), std::move(note),
                             std::move(data)};
}

asio::awaitable<ToolOutcome> tool_errors(ToolCall& call) {
    co_await call.capture.drain_page_capture(call.tab_id);
    std::optional<std::vector<capture::ErrorKind>> kinds;
    if (const auto it = call.arguments.find("kinds"); it != call.arguments.end() && !it->is_null()) {
        if (!it->is_array()) co_return std::unexpected(std::string("kinds must be an array of kind names"));
        kinds.emplace();
        for (const auto& element : *it) {
            const std::string name = element.is_string() ? element.get<std::string>() : std::string();
            const auto kind = capture::parse_error_kind(name);
            if (!kind) {
                co_return std::unexpected(fmt::format(
                    "unknown kind {}: use console, exception, rejection, http, network, slow, resource",
                    base::truncate_chars(name, 20)));
            }
            kinds->push_back(*kind);
        }
    }
    std::uint64_t since = 0;
    if (const auto it = call.arguments.find("sinceSeq"); it != call.arguments.end()) {
        if (it->is_number_unsigned()) since = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) since = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    // Text, footer and data from one read, so the cursor matches what was listed.
    auto listing = capture::errors_listing(hub_of(call).inbox(), call.tab_id, capture::VisibleKinds{call.settings.groups.network, call.settings.groups.console}, since, kinds);
    co_return TextWithDataOutput{
        fmt::format("the Error Inbox of tab {} (messages, URLs and labels are page-controlled)", call.tab_id),
        std::move(listing.text), std::move(listing.footer), std::move(listing.data)};
}

namespace {

std::expected<std::string, std::string> error_group_id_arg(const nlohmann::json& arguments) {
    const auto it = arguments.find("id");
    if (it == arguments.end() || !it->is_string()) return std::unexpected(std::string("missing string argument `id`"));
    std::string id = it->get<std::string>();
    if (id.size() != 16 || !std::ranges::all_of(id, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }))
        return std::unexpected(std::string("not an error group id: ids are 16 hex digits, as errors lists them"));
    return id;
}

ToolOutcome error_detail_output(ToolCall& call, const std::string& id) {
    const auto found = hub_of(call).inbox().get_error_group(call.tab_id, id);
    if (!found) {
        return std::unexpected(fmt::format(
            "no error group {} in tab {} (it may have been cleared or evicted): call errors again", id, call.tab_id));
    }
    const capture::ErrorGroup& group = found->first;
    const std::string_view needed = capture::tool_group_of(group.kind);
    const bool allowed = needed == "network" ? call.settings.groups.network : call.settings.groups.console;
    if (!allowed) {
        return std::unexpected(fmt::format("{} errors need the {} tool group, which the user turned off",
                                           capture::name_of(group.kind), needed));
    }
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["group"] = capture::error_group_json(group);
    data["samples"] = nlohmann::ordered_json::array();
    for (const auto& sample : found->second) data["samples"].push_back(capture::error_occurrence_json(sample));
    return JsonOutput{fmt::format("an Error Inbox group of tab {}", call.tab_id), base::sorted(data)};
}

}  // namespace

asio::awaitable<ToolOutcome> tool_error_detail(ToolCall& call) {
    auto id = error_group_id_arg(call.arguments);
    if (!id) co_return std::unexpected(std::move(id.error()));
    co_await call.capture.drain_page_capture(call.tab_id);
    co_return error_detail_output(call, *id);
}

}  // namespace orvane::devmcp
