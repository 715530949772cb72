// The capture feed's speed goals: one drain of a tab that made 200 requests and logged 500 console
// entries since the last drain (the app's side: parse, checks, redaction, numbering, filing, grouping),
// and the network_requests tool over a tab that captured 3,000 requests (its ring keeps the last 1,000).
#include <benchmark/benchmark.h>

#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "capture/hub.h"
#include "devmcp/catalogue.h"
#include "devmcp/tools.h"

namespace {

namespace asio = boost::asio;
using namespace orvane::devmcp;
namespace capture = orvane::capture;

// Wall-clock milliseconds since the Unix epoch, the same scale as a page's Date.now().
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What the capture script's drain() hands over after a busy page: requests with headers and bodies,
// console lines, a few errors.
std::string busy_drain(int requests, int console, std::int64_t ts) {
    nlohmann::json drain = {{"net", nlohmann::json::array()}, {"con", nlohmann::json::array()},
                            {"errs", nlohmann::json::array()}, {"pend", nlohmann::json::array()},
                            {"navs", nlohmann::json::array()}, {"inflight", 1}, {"lastActivityMsAgo", 5},
                            {"batch", "doc-b7"}};
    // The remainders mix the cases in a repeatable way. For 200 requests, every fifth is a POST
    // with a body, 40 in all, and every seventeenth fails with status 500, which makes 12, each
    // with a matching entry in errs.
    for (int i = 0; i < requests; ++i) {
        // The token here and the password in the body give the redaction step something to find.
        const std::string url = "http://127.0.0.1:3000/api/orders/" + std::to_string(1000 + i) + "?page=" + std::to_string(i % 7) +
                                "&token=abc" + std::to_string(i);
        // The request body is a JSON string that holds JSON text, since nlohmann::json does not
        // parse a string literal passed to its constructor; the other requests carry null.
        // Timestamps rise by one millisecond each from ts - 1000, so 200 requests end at ts - 801,
        // before the first console line at ts - 800.
        nlohmann::json entry = {{"id", i},
                                {"rid", "doc1-" + std::to_string(i)},
                                {"kind", i % 3 == 0 ? "xhr" : "fetch"},
                                {"method", i % 5 == 0 ? "POST" : "GET"},
                                {"url", url},
                                {"ts", ts - 1000 + i},
                                {"status", i % 17 == 0 ? 500 : 200},
                                {"statusText", "OK"},
                                {"duration", 12.5 + i},
                                {"requestHeaders", {{"accept", "application/json"}, {"authorization", "[redacted]"}}},
                                {"responseHeaders", {{"content-type", "application/json"}, {"server-timing", "db;dur=12.5"}}},
                                {"requestBody", i % 5 == 0 ? nlohmann::json(R"({"item":42,"password":"x"})") : nlohmann::json()},
                                {"action", {{"kind", "click"}, {"label", "Save"}, {"role", "button"}, {"ts", ts - 1000}}},
                                {"at", "at load (http://127.0.0.1:3000/app.js:10:5)"}};
        drain["net"].push_back(entry);
        if (i % 17 == 0) {
            drain["errs"].push_back({{"kind", "http"},
                                     {"request", {{"method", "GET"}, {"url", url}, {"status", 500}, {"durationMs", 20}}},
                                     {"pageUrl", "http://127.0.0.1:3000/"},
                                     {"ts", ts - 500}});
        }
    }
    for (int i = 0; i < console; ++i) {
        drain["con"].push_back({{"level", i % 10 == 0 ? "warn" : "log"},
                                {"text", "render item " + std::to_string(i) + " of the order list with price 12.50"},
                                {"ts", ts - 800 + i},
                                {"at", "at render (http://127.0.0.1:3000/app.js:20:7)"}});
    }
    // Returned as text, because parsing it is part of the cost to be measured.
    return drain.dump();
}

void BM_DrainOfABusyTab(benchmark::State& state) {
    const std::string text = busy_drain(200, 500, now_ms());
    // Declared outside the loop, so later iterations file into a hub that has already been used,
    // as with a tab that is drained again and again.
    capture::CaptureHub hub;
    capture::DrainPage page;
    // Takes the place of the web view: it ignores the script it is given and answers at once,
    // which leaves only the app's side in the timing. It holds text by reference, so text has to
    // outlive every run of the loop.
    page.page_drain = [&text](std::string) -> asio::awaitable<orvane::base::Result<std::optional<std::string>>> {
        co_return std::optional<std::string>(text);
    };
    for (auto _ : state) {
        // A fresh context for each iteration, because one whose run() has returned for lack of
        // work stays stopped until it is restarted. The coroutine does nothing until run() drives
        // it.
        asio::io_context io;
        asio::co_spawn(io, capture::drain_page_capture(hub, "t1", capture::DrainFlags{true, true}, page), asio::detached);
        io.run();
    }
    // The size of a single drain, not a rate or a total over the iterations.
    state.counters["drained_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DrainOfABusyTab)->Unit(benchmark::kMillisecond);

// A host with a capture hub that the benchmark can fill directly, so the tool finds its entries
// without a browser tab.
class HubHost : public HostWithOwnRoles<ToolHost> {
public:
    capture::CaptureHub hub;
    capture::CaptureHub* capture_hub() override { return &hub; }
};

void BM_NetworkRequestsOver3000Entries(benchmark::State& state) {
    HubHost host;
    // 15 rounds of 200 requests make the 3,000, with no console lines. Filling happens before the
    // timed loop and uses the same parser as a real drain.
    for (int round = 0; round < 15; ++round) {
        auto parsed = capture::parse_page_drain(busy_drain(200, 0, now_ms()), now_ms());
        // std::get throws if the parser returned something other than a PageDrain, so a refused
        // drain cannot pass unnoticed and leave the tool with an empty hub.
        host.hub.apply_drain_to_inbox("t1", std::get<capture::PageDrain>(std::move(parsed)), now_ms());
    }
    // Argument 0 measures the tool's defaults. Argument 1 asks for up to 500 entries with a URL
    // filter; every generated URL contains "orders", so the filter is paid for but excludes
    // nothing.
    const nlohmann::json args = state.range(0) == 0 ? nlohmann::json{{"tabId", "t1"}}
                                                    : nlohmann::json{{"tabId", "t1"}, {"limit", 500}, {"urlContains", "orders"}};
    for (auto _ : state) {
        // A new session for each call, so no session state carries over from one iteration to the
        // next.
        SessionContext session;
        // The call is moved into the coroutine, while host and session stay in this function and
        // must live until run() returns.
        ToolCall call{host, session, *find_tool("network_requests"), "t1", std::nullopt, Settings{}, args};
        asio::io_context io;
        asio::co_spawn(io, dispatch_tool_call(std::move(call)), asio::detached);
        io.run();
    }
}
// The arguments choose between the two argument sets above; they are not sizes.
BENCHMARK(BM_NetworkRequestsOver3000Entries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
