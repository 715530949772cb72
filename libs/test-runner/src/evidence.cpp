/*
 * Gathers what a tab shows for a test step: address, title, optional screenshot, requests, console
 * lines and error groups, plus extra debugging data for a failure. capture_step_evidence drives
 * this; it calls take_step_screenshot, then asks the host for a capture slice bounded by the
 * caller's two sequence marks and turns it into records with the small converters above it. Both
 * coroutines share the LiveRun: its tabId picks the tab, its shots count numbers the files, and
 * its notes list keeps a note from being repeated. A screenshot that fails becomes a note, and the
 * rest of the evidence is still collected.
 */
#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "base/files.h"
#include "base/race.h"
#include "base/runtime.h"
#include "internal.h"
#include "pagedata/mask.h"
#include "pagedata/redact.h"
#include "test_records/run_dirs.h"

namespace orvane::test_runner {

using namespace detail;

namespace {

// Bounds the capture alone; the file write that follows is not under this limit.
constexpr auto screenshot_limit = std::chrono::seconds(8);
// Shared by failing and other requests; failing ones take their places first.
constexpr std::size_t max_request_lines = 40;
constexpr std::size_t max_failing_objects = 10;
constexpr std::size_t max_error_lines = 20;
constexpr std::size_t max_error_details = 3;

// A note is given once per run, in the first evidence that produced it.
void push_unique(LiveRun& run, Evidence& evidence, std::string note) {
    // Compares the whole text, so two screenshot failures with different messages give two notes.
    if (std::ranges::find(run.notes, note) != run.notes.end()) return;
    run.notes.push_back(note);
    evidence.notes.push_back(std::move(note));
}

// Gives null for no headers, else an array of two-element [name, value] arrays. Unlike an object,
// this keeps the order and any repeated header name.
nlohmann::json headers_json(const capture::HeaderList& headers) {
    if (headers.empty()) return nullptr;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, value] : headers) list.push_back({name, value});
    return list;
}

// A missing body gives null, while a present but empty one still goes through clean, so the two
// cases take separate paths.
nlohmann::json body_json(const std::optional<std::string>& body) {
    if (!body) return nullptr;
    return clean(*body, 2000, pagedata::LineBreaks::keep);
}

nlohmann::json failing_request_json(const capture::NetEntry& entry) {
    nlohmann::json out;
    out["seq"] = entry.seq;
    out["method"] = entry.method.value_or("GET");
    out["url"] = entry.url;
    out["status"] = entry.status;
    // Keeps one decimal: 12.345 becomes 123.45, rounds to 123 and is stored as 12.3.
    out["durationMs"] = std::round(entry.duration_ms * 10.0) / 10.0;
    out["error"] = entry.error ? nlohmann::json(*entry.error) : nlohmann::json(nullptr);
    out["requestHeaders"] = headers_json(entry.request_headers);
    out["responseHeaders"] = headers_json(entry.response_headers);
    out["requestBody"] = body_json(entry.request_body);
    out["responseBody"] = body_json(entry.response_body);
    return out;
}

test_records::ConsoleLine to_console_line(const capture::ConsoleEntry& entry) {
    test_records::ConsoleLine line;
    line.level = std::string(capture::name_of(entry.level));
    line.kind = entry.kind;
    line.text = clean(entry.text, 500, pagedata::LineBreaks::keep);
    if (entry.source) {
        // Redaction runs before the 200 limit, so it sees the whole address. A missing line or
        // column is written as 0, as in "app.js:12:0".
        line.source = fmt::format("{}:{}:{}",
                                  clean(pagedata::redact_url(*entry.source), 200, pagedata::LineBreaks::drop),
                                  entry.line.value_or(0), entry.column.value_or(0));
    }
    return line;
}

std::string text_of(const nlohmann::json& object, std::string_view key) {
    const std::string* text = string_member(object, key);
    return text == nullptr ? std::string() : *text;
}

test_records::ErrorLine to_error_line(const nlohmann::json& group) {
    test_records::ErrorLine line;
    line.id = text_of(group, "id");
    line.kind = text_of(group, "kind");
    line.message = text_of(group, "message");
    // The type check comes before get, so a negative, fractional or text count leaves line.count
    // as the record was constructed.
    if (const nlohmann::json* count = member(group, "count"); count != nullptr && count->is_number_unsigned()) {
        line.count = count->get<std::uint64_t>();
    }
    if (const std::string* at = string_member(group, "at")) line.at = *at;
    if (const nlohmann::json* action = member(group, "action"); action != nullptr && action->is_object()) {
        // A kind of click with the label Save reads as: click "Save". A missing part becomes an
        // empty string through text_of.
        line.action = fmt::format("{} \"{}\"", text_of(*action, "kind"), text_of(*action, "label"));
    }
    return line;
}

// Lower numbers come first when capture_step_evidence picks which errors get their full detail
// fetched.
int error_detail_priority(std::string_view kind) {
    if (kind == "exception" || kind == "rejection") return 0;
    if (kind == "http" || kind == "network") return 1;
    return 2;
}

}  // namespace

bool is_failing_request(const capture::NetEntry& entry) {
    // An error text or a status such as 404 counts as failing, and 302 does not. Status 0 without
    // an error counts too, except for resource entries.
    return entry.error.has_value() || entry.status >= 400 || (entry.status == 0 && entry.kind != capture::NetKind::resource);
}

// Checks run in order before the capture: a tab, room under max_screenshots, then the host's
// permission. Failures come back as the error of the Result, and the caller decides whether they
// matter.
asio::awaitable<base::Result<Shot>> take_step_screenshot(RunContext ctx, LiveRun& run, std::string name,
                                                         std::uint64_t step, bool automatic, bool full_page) {
    if (!run.tabId) co_return no_tab();
    if (run.shots >= max_screenshots) {
        co_return base::fail(errors::limit_reached,
                             fmt::format("a test run saves at most {} screenshots", max_screenshots));
    }
    // Copied so that the permission check, the capture and the activity record name the same tab,
    // whatever happens to run.tabId while this coroutine is suspended.
    const std::string tab = *run.tabId;
    if (auto allowed = co_await ctx.host->check_tool_on_tab("screenshot", tab); !allowed) {
        co_return std::unexpected(std::move(allowed).error());
    }
    auto capture = ctx.host->capture_png(tab, full_page);
    // Two layers to unwrap: the outer result is empty when the time limit won, the inner one
    // carries the capture's own error.
    auto raced = co_await base::within(screenshot_limit, std::move(capture));
    if (!raced) co_return base::fail(errors::timed_out, "the screenshot timed out");
    auto png = std::move(*raced);
    if (!png) co_return std::unexpected(std::move(png).error());

    // Raised after a successful capture, so a refused, timed out or failed capture uses up no
    // number.
    const std::uint64_t number = ++run.shots;  // used up even when the write fails
    const std::string masked = pagedata::mask_dom_text(name, run.secrets);
    // Step 0 stands for "no step" and is passed on as an empty optional.
    const std::string file = test_records::screenshot_file_name(
        number, step == 0 ? std::nullopt : std::optional<std::uint64_t>(step), masked);
    // Read before the next line moves the image out of png.
    const std::uint64_t bytes = png->size();
    // The lambda owns its path and image, so the blocking write depends on no reference to run or
    // to this frame.
    auto write = [path = run.dir / file, png = std::move(*png)] { return base::write_file_atomic(path, png); };
    try {
        auto written = co_await base::run_blocking(std::move(write));
        if (!written) co_return base::fail(errors::io, "could not save the screenshot: " + written.error().message);
    } catch (const std::exception& e) {
        co_return base::fail(errors::io, e.what());
    }
    ctx.host->record_activity("run_script:screenshot", tab, std::nullopt, session_text(ctx));
    co_return Shot{.file = file, .name = std::move(name), .automatic = automatic, .bytes = bytes,
                   .ts = ctx.host->now_unix_ms()};
}

// Returns plain Evidence, not a Result: without a usable tab the caller gets one holding at most a
// note. The label names the screenshot, and the value "failure" also switches on the detail and
// debug part at the end.
asio::awaitable<Evidence> capture_step_evidence(RunContext ctx, LiveRun& run, std::uint64_t since_seq,
                                                std::uint64_t errors_since_seq, std::string label,
                                                std::uint64_t step, bool take_screenshot) {
    Evidence evidence;
    if (!run.tabId) {
        push_unique(run, evidence, "no tab: pass tabId to run_script or orvane.test to capture evidence");
        co_return evidence;
    }
    const std::string tab = *run.tabId;
    const auto entry = co_await ctx.host->check_tool_on_tab("list_tabs", tab);
    // Read once, so the network and console switches stay the same for the slice request and for
    // the branches that use it.
    const RunSettings settings = ctx.host->settings();
    if (!entry || !settings.enabled) {
        push_unique(run, evidence, fmt::format("tab {} is no longer shared or does not exist", tab));
        co_return evidence;
    }
    const auto url = co_await ctx.host->page_url(tab);
    // Falls back to the address in the tab entry when the host gives no page address. Redaction
    // again precedes the length limit.
    evidence.url = clean(pagedata::redact_url(url ? *url : entry->url), 500, pagedata::LineBreaks::drop);
    const auto title = co_await ctx.host->tab_title(tab);
    evidence.title = clean(title.value_or(std::string()), 200, pagedata::LineBreaks::drop);
    if (take_screenshot) {
        auto shot = co_await take_step_screenshot(ctx, run, label, step, true, false);
        if (shot) {
            evidence.screenshots.push_back(std::move(*shot));
        } else {
            push_unique(run, evidence, "screenshot unavailable: " + shot.error().message);
        }
    }
    CaptureSlice slice = co_await ctx.host->capture_slice(tab, since_seq, errors_since_seq, settings.network,
                                                          settings.console);
    if (settings.network) {
        test_records::NetEvidence net;
        // Holds indexes rather than entries, because the same index also finds the matching text
        // in slice.request_lines. Arrival order is kept within both groups.
        std::vector<std::size_t> failing, others;
        for (std::size_t i = 0; i < slice.requests.size(); ++i) {
            (is_failing_request(slice.requests[i]) ? failing : others).push_back(i);
        }
        net.total = slice.requests.size();
        net.failed = failing.size();
        // With 45 requests of which 3 fail, the lines are the 3 failing ones and then the first 37
        // others; total stays 45, so truncated becomes true.
        for (const auto* group : {&failing, &others}) {
            for (const std::size_t i : *group) {
                if (net.lines.size() >= max_request_lines) break;
                // The plain address stands in when there is no prepared line at this index.
                net.lines.push_back(i < slice.request_lines.size() ? slice.request_lines[i] : slice.requests[i].url);
            }
        }
        for (std::size_t n = 0; n < std::min(failing.size(), max_failing_objects); ++n) {
            net.failing.push_back(failing_request_json(slice.requests[failing[n]]));
        }
        net.truncated = net.total > net.lines.size();
        evidence.network = std::move(net);
    } else {
        push_unique(run, evidence, "network: the network tool group is off");
    }
    if (settings.console) {
        for (const auto& line : slice.console) evidence.console.push_back(to_console_line(line));
    } else {
        push_unique(run, evidence, "console: the console tool group is off");
    }
    // Either group being on is enough here, since error groups are not tied to one of the two
    // switches.
    if (settings.network || settings.console) {
        if (const nlohmann::json* groups = member(slice.error_groups, "groups"); groups != nullptr && groups->is_array()) {
            for (const auto& group : *groups) {
                if (evidence.errors.size() >= max_error_lines) break;
                evidence.errors.push_back(to_error_line(group));
            }
        }
    }
    if (label == "failure") {
        // Pairs sort by priority, then by id as text, so "10" comes before "9". Kinds console,
        // http, exception end up as exception, http, console, and the first three are looked up.
        std::vector<std::pair<int, std::string>> order;
        order.reserve(evidence.errors.size());
        for (const auto& line : evidence.errors) order.emplace_back(error_detail_priority(line.kind), line.id);
        std::ranges::sort(order);
        for (std::size_t n = 0; n < std::min(order.size(), max_error_details); ++n) {
            // A detail the host can't give is skipped without a note; its id still appears in
            // debug.errorIds.
            if (auto detail = co_await ctx.host->error_detail(tab, order[n].second)) {
                evidence.errorDetails.push_back(std::move(*detail));
            }
        }
        nlohmann::json debug;
        debug["tabId"] = tab;
        debug["errorIds"] = nlohmann::json::array();
        // Lists the ids of all recorded errors, not just those whose detail was fetched.
        for (const auto& line : evidence.errors) debug["errorIds"].push_back(line.id);
        debug["failingRequests"] = nlohmann::json::array();
        if (evidence.network) {
            for (const auto& request : evidence.network->failing) {
                nlohmann::json brief;
                // Copies four short fields and leaves headers and bodies in network.failing. A key
                // that is absent becomes null.
                for (const char* key : {"seq", "method", "url", "status"}) brief[key] = request.value(key, nlohmann::json());
                debug["failingRequests"].push_back(std::move(brief));
            }
        }
        debug["sinceSeq"] = since_seq;
        debug["errorsSinceSeq"] = errors_since_seq;
        // Doubled braces print as single ones in fmt. The tab and marks are filled in, while
        // <errorId> and <seq> stay as placeholders for the reader to replace.
        debug["next"] = {fmt::format("error_detail({{tabId: \"{}\", id: <errorId>}})", tab),
                         fmt::format("network_requests({{tabId: \"{}\", seq: <seq>, verbose: true}})", tab),
                         fmt::format("console_messages({{tabId: \"{}\", since: {}}})", tab, since_seq),
                         fmt::format("errors({{tabId: \"{}\", sinceSeq: {}}})", tab, errors_since_seq)};
        evidence.debug = std::move(debug);
    }
    ctx.host->record_activity("run_script:evidence", tab, std::nullopt, session_text(ctx));
    co_return evidence;
}

}  // namespace orvane::test_runner
