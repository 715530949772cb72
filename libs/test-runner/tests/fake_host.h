/*
 * Implements RunHost in memory, so runner code can run without a browser. A test fills in the
 * settings, tabs and canned answers, the runner calls the overrides from its coroutines, and what
 * it sends is appended to vectors that the test reads afterwards. One mutex guards the recorded
 * calls and much of the state, while the clock and the tab counter are atomics. The capture and
 * page library delays turn an immediate answer into a slow one, which is how timeouts and
 * abandoned calls are provoked.
 */
#pragma once
// A host for runner tests: tabs, settings and a capture feed in memory, a clock the test moves, and
// every event, progress line and activity kept for inspection.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "test_runner/host.h"

namespace orvane::test_runner::fakes {

// A tab of the fake: its entry and its page's title.
struct FakeTab {
    std::string id;
    std::string url;
    std::string title;
};

class FakeHost : public RunHost {
public:
    // Public because tests lock it themselves when they change state under a running recording. It
    // is not recursive, so code that holds it must not call an override or helper that locks it
    // too.
    std::mutex mutex;
    RunSettings current{.enabled = true, .script = true, .tests = true, .network = true, .console = true};
    // Read without the mutex, so set it between operations. Left empty, a begin fails because
    // there is no folder to save runs in.
    std::optional<std::filesystem::path> runs_dir;
    // Lookups go by the map key, but the id handed back comes from the entry, so the two need to
    // match.
    std::map<std::string, FakeTab> tabs;
    std::map<std::string, std::string> refused_tools;  // tool -> refusal text
    // The eight signature bytes of a PNG and then filler: enough for code that stores the bytes,
    // not for code that decodes them. The recorder tests put a real image here.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "fake";
    // While set, a capture fails with this text and the Io code. It is looked at after the delay
    // has passed, so both can be combined.
    std::optional<std::string> capture_error;
    std::chrono::milliseconds capture_delay{0};
    std::chrono::milliseconds page_library_delay{0};
    CaptureSlice slice;
    // Unix time in milliseconds. It stands still until a test changes it, so expected timestamps
    // can be compared exactly.
    std::atomic<std::int64_t> clock{1'700'000'000'000};
    // Counts refused checks too. Being atomic, it lets a test thread poll it without the mutex,
    // for example to wait until the recorder comes back for its second frame.
    std::atomic<int> tab_checks{0};

    // Tool answers by name; other tools answer {"ok": true}.
    std::map<std::string, base::Result<nlohmann::json>> tool_answers;
    // What every call answers as the secret a credential fill typed.
    std::optional<std::string> typed_secret;
    nlohmann::json marker_reply = {{"found", true}, {"sensitive", false}, {"x", 10}, {"y", 20}, {"vw", 800}, {"vh", 600}};
    std::vector<std::string> tool_calls;

    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::vector<std::string> resources;
    std::vector<std::string> activities;
    std::vector<std::string> page_calls;
    std::vector<nlohmann::json> marker_requests;

    RunSettings settings() override {
        const std::lock_guard lock(mutex);
        return current;
    }
    std::optional<std::filesystem::path> test_runs_dir() override { return runs_dir; }
    std::optional<std::string> client_name(std::uint64_t session) override {
        if (session == 0) return "Orvane";
        return "agent";
    }
    asio::awaitable<base::Result<TabEntry>> check_tool_on_tab(std::string tool, std::string tab) override {
        const std::lock_guard lock(mutex);
        ++tab_checks;
        // The tool is looked at before the tab, so a refused tool on an unknown tab answers the
        // refusal text and not the missing tab.
        if (auto it = refused_tools.find(tool); it != refused_tools.end())
            co_return base::fail(base::ErrorCode::InvalidData, it->second);
        const auto it = tabs.find(tab);
        if (it == tabs.end()) co_return tab_unavailable(tab);
        co_return TabEntry{.id = it->second.id, .url = it->second.url};
    }
    asio::awaitable<std::optional<std::string>> tab_title(std::string tab) override {
        const std::lock_guard lock(mutex);
        const auto it = tabs.find(tab);
        if (it == tabs.end()) co_return std::nullopt;
        co_return it->second.title;
    }
    // The address every tab's page is at; none: the page does not answer.
    std::optional<std::string> page_address;
    asio::awaitable<base::Result<std::string>> page_url(std::string tab) override {
        if (page_address) co_return *page_address;
        co_return base::fail(base::ErrorCode::NotFound, "no page info for " + tab);
    }
    asio::awaitable<base::Result<std::string>> capture_png(std::string, bool) override {
        // The delay is read once, when the capture starts. Setting it back to zero speeds up later
        // captures but does not shorten one that is already waiting.
        if (capture_delay.count() > 0) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, capture_delay);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        if (capture_error) co_return base::fail(base::ErrorCode::Io, *capture_error);
        co_return png;
    }
    asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> capture_marks(std::string) override {
        // The two marks differ, so a mix-up shows: the runner test expects the 7 in its
        // console_messages hint.
        co_return std::pair<std::uint64_t, std::uint64_t>{7, 3};
    }
    asio::awaitable<CaptureSlice> capture_slice(std::string, std::uint64_t, std::uint64_t, bool, bool) override {
        // Marks and flags are ignored, so a second call gets the whole slice again; any cap seen
        // in a report was applied by the caller.
        co_return slice;
    }
    asio::awaitable<std::optional<nlohmann::json>> error_detail(std::string, std::string id) override {
        co_return nlohmann::json{{"group", {{"id", id}}}, {"samples", nlohmann::json::array()}};
    }
    // Requests the tab made, oldest first, as (line, url, method, status); the filter is matched on
    // urlContains, method and an exact status only.
    struct Request {
        std::string line, url, method;
        int status = 200;
    };
    std::vector<Request> requests;
    std::vector<nlohmann::json> error_groups;
    std::vector<nlohmann::json> request_filters;
    asio::awaitable<base::Result<std::vector<std::string>>> matching_requests(std::string,
                                                                              nlohmann::json filter) override {
        const std::lock_guard lock(mutex);
        // Kept before the filter is judged, so a refused filter can be inspected as well.
        request_filters.push_back(filter);
        if (filter.contains("status") && filter["status"] == "bogus")
            co_return base::fail(base::ErrorCode::InvalidData, "status must be a code");
        std::vector<std::string> lines;
        for (const auto& request : requests) {
            if (filter.contains("urlContains") && request.url.find(filter["urlContains"].get<std::string>()) == std::string::npos) continue;
            if (filter.contains("method") && filter["method"] != request.method) continue;
            // A status that is not a number filters nothing: 404 drops a request that answered
            // 200, while a string such as "4xx" lets it through.
            if (filter.contains("status") && filter["status"].is_number() && filter["status"] != request.status) continue;
            lines.push_back(request.line);
        }
        co_return lines;
    }
    asio::awaitable<std::vector<nlohmann::json>> error_groups_since(std::string, std::uint64_t,
                                                                    std::optional<std::vector<std::string>> kinds) override {
        const std::lock_guard lock(mutex);
        std::vector<nlohmann::json> out;
        for (const auto& group : error_groups) {
            // Without kinds every group passes, and with an empty list none does. A group that has
            // no kind is compared as an empty text.
            if (kinds && std::ranges::find(*kinds, group.value("kind", "")) == kinds->end()) continue;
            out.push_back(group);
        }
        co_return out;
    }
    asio::awaitable<std::vector<capture::PerfRecord>> perf_records(std::string) override {
        co_return std::vector<capture::PerfRecord>{};
    }
    asio::awaitable<base::Result<nlohmann::json>> call_page_library(std::string, std::string operation,
                                                                    nlohmann::json arguments,
                                                                    std::chrono::milliseconds) override {
        {
            // The lock ends with this block, before the wait below. A std::mutex held across a
            // co_await could block other calls, or be released on a different thread from the one
            // that took it.
            const std::lock_guard lock(mutex);
            page_calls.push_back(operation);
            if (operation == "markAction") marker_requests.push_back(std::move(arguments));
        }
        // The call is already recorded here, so it counts even if the caller gives up during the
        // wait.
        if (page_library_delay.count() > 0) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, page_library_delay);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        if (operation == "markAction") co_return marker_reply;
        co_return nlohmann::json{{"cleared", true}};
    }
    asio::awaitable<ToolAnswer> call_tool(std::string tool, nlohmann::json, std::optional<std::string>) override {
        const std::lock_guard lock(mutex);
        tool_calls.push_back(tool);
        ToolAnswer answer{.value = nlohmann::json{{"ok", true}}, .typed_secret = typed_secret};
        // The canned answer is copied, so repeated calls get the same one. It may be an error, and
        // typed_secret is still sent along with it.
        if (auto it = tool_answers.find(tool); it != tool_answers.end()) answer.value = it->second;
        co_return answer;
    }
    void record_activity(std::string tool, std::optional<std::string>, std::optional<std::string>,
                         std::string) override {
        const std::lock_guard lock(mutex);
        activities.push_back(std::move(tool));
    }
    void emit_event(std::string name, nlohmann::ordered_json payload) override {
        const std::lock_guard lock(mutex);
        events.emplace_back(std::move(name), std::move(payload));
    }
    void resource_updated(std::string uri) override {
        const std::lock_guard lock(mutex);
        resources.push_back(std::move(uri));
    }
    std::int64_t now_unix_ms() override { return clock.load(); }

    // Copies the matching payloads in the order they were emitted, so the result stays valid while
    // a background end adds more events.
    std::vector<nlohmann::ordered_json> events_named(std::string_view name) {
        const std::lock_guard lock(mutex);
        std::vector<nlohmann::ordered_json> out;
        for (const auto& [event, payload] : events) {
            if (event == name) out.push_back(payload);
        }
        return out;
    }
};

}  // namespace orvane::test_runner::fakes
