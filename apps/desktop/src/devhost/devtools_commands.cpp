// The DevTools drawer's commands over the capture hub: watching a tab, its requests and console
// entries in the drawer's forms, clearing, and the Error Inbox.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "base/json_write.h"
#include "base/runtime.h"
#include "devhost/devtools_commands.h"
#include "devhost/host.h"
#include "devhost/tab_access.h"
#include "devmcp/capture/errors.h"

namespace orvane::devhost {
namespace {

namespace cap = devmcp::capture;
using nlohmann::json;

// The drawer's kind of a request: fetch and XHR as they are, resource timings by initiator type.
std::string_view drawer_kind(const cap::NetEntry& e) {
    // Fetch and XHR answer before the timing is looked at, so an initiator type cannot rename
    // them.
    if (e.kind == cap::NetKind::fetch) return "fetch";
    if (e.kind == cap::NetKind::xhr) return "xhr";
    // An entry without timing gets an empty type here and matches none of the names below, so it
    // ends as "other".
    const std::string type = e.timing ? e.timing->initiator_type : std::string();
    if (type == "navigation") return "document";
    if (type == "script") return "script";
    if (type == "link" || type == "css") return "stylesheet";
    if (type == "img" || type == "image") return "image";
    if (type == "font") return "font";
    return "other";
}

// Each header becomes a two-element array and not an object member, so order and repeated names
// survive: two "set-cookie" headers stay two pairs, where an object would hold one key.
json headers_json(const cap::HeaderList& headers) {
    json out = json::array();
    for (const auto& [name, value] : headers) out.push_back(json::array({name, value}));
    return out;
}

// Turns one captured request into the drawer's form. Members that may be absent are left out
// instead of being sent as null, so a reader must test for the key.
json request_json(const cap::NetEntry& e) {
    // An entry without an id of its own is named after its sequence number, for example "seq-42".
    // find_drawer_request builds the same name, so both places must change together or an id shown
    // in the drawer no longer finds its request.
    json out = {{"seq", e.seq},
                {"id", e.rid.value_or(fmt::format("seq-{}", e.seq))},
                {"navId", 0},
                {"method", e.method.value_or("GET")},
                {"url", e.url},
                {"kind", drawer_kind(e)},
                {"startTs", e.ts},
                {"durationMs", e.duration_ms},
                {"pending", false},
                {"requestHeaders", headers_json(e.request_headers)},
                {"responseHeaders", headers_json(e.response_headers)}};
    // A status of zero or below counts as no status and the key is omitted; find_drawer_request
    // follows the same rule with nullopt.
    if (e.status > 0) out["status"] = e.status;
    if (e.status_text) out["statusText"] = *e.status_text;
    // "failed" carries the error text itself, not a flag; its presence marks the failure.
    if (e.error) out["failed"] = *e.error;
    if (e.request_body) out["requestBodyPreview"] = *e.request_body;
    if (e.response_body) out["responseBodyPreview"] = *e.response_body;
    // Without timing both "sizeBytes" and "timing" are missing, which differs from a size of 0.
    if (e.timing) {
        out["sizeBytes"] = e.timing->transfer_size;
        json timing = json::object();
        if (e.timing->detailed) {
            timing = {{"queueMs", e.timing->queue}, {"dnsMs", e.timing->dns}, {"connectMs", e.timing->connect},
                      {"tlsMs", e.timing->tls}, {"ttfbMs", e.timing->ttfb}, {"downloadMs", e.timing->download}};
        } else {
            // The phases are withheld as a whole when there is no detail, so zeros are not taken
            // for measured times. The size above is still sent.
            timing["restricted"] = true;
        }
        out["timing"] = std::move(timing);
    }
    return out;
}

json console_json(const cap::ConsoleEntry& e) {
    // Each entry goes out as its own row with a count of 1; nothing is merged here.
    json out = {{"seq", e.seq}, {"navId", 0}, {"level", cap::name_of(e.level)}, {"text", e.text},
                {"ts", e.ts}, {"pageUrl", ""}, {"count", 1}};
    // Line and column travel only with a source. A source without them reports 0 for each.
    if (e.source) out["source"] = {{"url", *e.source}, {"line", e.line.value_or(0)}, {"col", e.column.value_or(0)}};
    if (e.stack) out["stack"] = *e.stack;
    return out;
}

// The value of `what` as a quoted string literal, for the error that refuses it.
std::string quoted(const std::string& text) {
    std::string out;
    base::append_json_string(out, text);
    return out;
}

}  // namespace

// Resolves a reference, either a sequence number or a drawer id, by walking the listed requests
// and taking the first match. Only the entries this query returns, at most 1000, can be found;
// anything else gives nullopt.
std::optional<devmcp::DrawerRequest> DevModeHost::find_drawer_request(const std::string& tab_id,
                                                                     const devmcp::RequestRef& ref) {
    cap::NetworkQuery query;
    query.limit = 1000;
    const auto [entries, last] = m_capture_hub.list_network_requests(tab_id, query);
    for (const cap::NetEntry& e : entries) {
        const std::string id = e.rid.value_or(fmt::format("seq-{}", e.seq));
        // get_if yields null for the alternative the variant does not hold, so a number is
        // compared only with seq and a text only with the id. The number 7 finds the entry with
        // seq 7, and so does the text "seq-7" if that entry has no rid; the text "7" matches only
        // a rid of "7".
        const auto* seq = std::get_if<std::uint64_t>(&ref);
        const auto* rid = std::get_if<std::string>(&ref);
        if ((seq != nullptr && e.seq == *seq) || (rid != nullptr && id == *rid)) {
            return devmcp::DrawerRequest{id, e.seq, e.method.value_or("GET"), e.url,
                                         e.status > 0 ? std::optional<int>(e.status) : std::nullopt};
        }
    }
    return std::nullopt;
}

// Adds the drawer's commands to the dispatcher. Each handler keeps the provider, not a host, and
// asks it at every call, so commands may be registered before the host is published; until then
// they answer with the not-ready error.
base::Result<void> register_devtools_commands(app::Dispatcher& d, std::function<std::shared_ptr<DevModeHost>()> host) {
    // This must come before the handlers are built, because each one copies `host` by value.
    if (!host) host = &dev_mode_host;
    const auto not_ready = [] { return app::command_error(std::string(app::host_not_ready)); };

    TRY(d.add("devtools_watch", [host, not_ready](const app::CallContext&, const std::string& tab_id, bool on) -> app::CommandResult {
        // Only switching on needs a live tab. Switching off skips the test, so a tab that has
        // already closed can still be unwatched.
        if (on && !lookup_tab_by_id(tab_id)) return app::command_error(tab_id + " is not a tab");
        const auto dev = host();
        if (!dev) return not_ready();
        dev->set_tab_watched(tab_id, on);
        // The tab is marked as watched before its drain starts. The drain runs on the shared
        // runtime, so the command answers without waiting, and detached means its outcome does not
        // reach the caller.
        if (on) asio::co_spawn(base::shared_runtime().executor(), dev->drain_page_capture(tab_id), asio::detached);
        // Null is the success answer of the commands that have no data to return.
        return nullptr;
    }));
    TRY(d.add("devtools_network_list", [host, not_ready](const app::CallContext&, const std::string& tab_id,
                                                         std::optional<std::uint64_t> since, std::optional<std::uint64_t> limit) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return not_ready();
        cap::NetworkQuery query;
        query.since = since.value_or(0);
        // A missing limit means 1000, while an explicit 0 is raised to 1.
        query.limit = limit ? std::max<std::uint64_t>(*limit, 1) : 1000;
        query.include_bodies = true;
        // request_json reads headers, bodies and timing, so the query asks for full fields as well
        // as bodies.
        query.fields.kind = cap::FieldSelection::Kind::full;
        auto [entries, last] = dev->capture_hub()->list_network_requests(tab_id, query);
        // lastSeq is the hub's own value and is not taken from the last row, so an empty list
        // still carries one.
        json out = {{"requests", json::array()}, {"lastSeq", last}};
        for (const cap::NetEntry& e : entries) out["requests"].push_back(request_json(e));
        return out;
    }));
    TRY(d.add("devtools_console_list", [host, not_ready](const app::CallContext&, const std::string& tab_id,
                                                         std::optional<std::uint64_t> since, std::optional<std::uint64_t> limit) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return not_ready();
        cap::ConsoleQuery query;
        query.since = since.value_or(0);
        // Same rule as for requests with a larger default: no limit gives 2000, and 0 becomes 1.
        query.limit = limit ? std::max<std::uint64_t>(*limit, 1) : 2000;
        query.verbose = true;
        auto [entries, last] = dev->capture_hub()->list_console_messages(tab_id, query);
        json out = {{"entries", json::array()}, {"lastSeq", last}};
        for (const cap::ConsoleEntry& e : entries) out["entries"].push_back(console_json(e));
        return out;
    }));
    TRY(d.add("devtools_navigations_list", [host, not_ready](const app::CallContext&, const std::string& tab_id,
                                                             std::optional<std::uint64_t> since) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return not_ready();
        return dev->list_navigations(tab_id, since.value_or(0));
    }));
    TRY(d.add("devtools_activity_clear", [host, not_ready](const app::CallContext&, const std::string& tab_id,
                                                           const std::string& what) -> app::CommandResult {
        // The word is checked before the host is asked for, so a wrong one gets this error even
        // when no host is ready. The match is exact: "Network" is refused. Quoting keeps an empty
        // or odd value visible in the message.
        if (what != "network" && what != "console" && what != "perf" && what != "all") {
            return app::command_error("what must be 'network', 'console', 'perf' or 'all', not " + quoted(what));
        }
        const auto dev = host();
        if (!dev) return not_ready();
        if (what == "perf" || what == "all") dev->clear_tab_perf(tab_id);
        return nullptr;
    }));
    TRY(d.add("devtools_errors_list", [host, not_ready](const app::CallContext&, const std::string& tab_id,
                                                        std::optional<std::uint64_t> since) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return not_ready();
        const cap::ErrorGroupList list = dev->capture_hub()->inbox().list_error_groups(tab_id, since.value_or(0));
        // nextSeq is the inbox's latest sequence number, sent even when no group is listed.
        json out = {{"tabId", tab_id}, {"groups", json::array()}, {"nextSeq", list.latest_seq}};
        for (const cap::ErrorGroup& g : list.groups) out["groups"].push_back(cap::error_group_value(g));
        return out;
    }));
    // The one command here without a tab id: it answers one row for each tab the inbox reports.
    TRY(d.add("devtools_errors_summary", [host, not_ready](const app::CallContext&) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return not_ready();
        json tabs = json::array();
        for (const cap::TabErrorCounts& c : dev->capture_hub()->inbox().errors_summary()) {
            tabs.push_back({{"tabId", c.tab}, {"total", c.total}, {"unseen", c.unseen}});
        }
        // The inner braces form a key and value pair, so this is an object with the single key
        // "tabs", holding an empty array when no tab has counts.
        return json{{"tabs", std::move(tabs)}};
    }));
    TRY(d.add("devtools_errors_mark_seen", [host, not_ready](const app::CallContext&, const std::string& tab_id) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return not_ready();
        dev->capture_hub()->inbox().mark_errors_seen(tab_id);
        return nullptr;
    }));
    TRY(d.add("devtools_errors_clear", [host, not_ready](const app::CallContext&, const std::string& tab_id) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return not_ready();
        dev->capture_hub()->inbox().clear_error_groups(tab_id);
        return nullptr;
    }));
    return {};
}

}  // namespace orvane::devhost
