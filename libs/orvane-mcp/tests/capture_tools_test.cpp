// The capture tools read the hub through the host after draining it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "capture/hub.h"
#include "devmcp/catalogue.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {
namespace {

namespace asio = boost::asio;
using namespace capture;
constexpr std::int64_t now = 1'760'000'000'000;

NetEntry fetch(std::string url) {
    NetEntry e;
    e.kind = NetKind::fetch;
    e.method = "GET";
    e.url = std::move(url);
    return e;
}

// Draining only counts here and adds nothing to the hub, so tests fill the hub directly. The
// counter runs on across calls to the same host, which lets a test tell whether a tool drained
// before it failed.
class HubHost : public HostWithOwnRoles<ToolHost> {
public:
    CaptureHub hub;
    int drains = 0;
    CaptureHub* capture_hub() override { return &hub; }
    asio::awaitable<void> drain_page_capture(std::string) override {
        ++drains;
        co_return;
    }
};

// Dispatches one tool for tab "t" and blocks until it has finished. Each call gets a new session,
// so only the host carries state from one call to the next.
ToolOutcome run_tool(HubHost& host, const char* name, nlohmann::json args, Settings settings = {}) {
    SessionContext session;
    const ToolSpec* spec = find_tool(name);
    EXPECT_NE(spec, nullptr) << name;
    ToolCall call{host, session, *spec, "t", std::nullopt, settings, std::move(args)};
    asio::io_context io;
    std::optional<ToolOutcome> out;
    asio::co_spawn(io, dispatch_tool_call(std::move(call)), [&](const std::exception_ptr&, ToolOutcome r) { out = std::move(r); });
    // Returns once the coroutine is done, so out is filled by then. The host, session and settings
    // handed to the call all outlive this run.
    io.run();
    return std::move(*out);
}

TEST(CaptureTools, TextsNotesAndData) {
    HubHost host;
    auto empty = run_tool(host, "network_requests", nlohmann::json::object());
    ASSERT_TRUE(empty);
    const auto& none = std::get<TextWithDataOutput>(*empty);
    EXPECT_EQ(none.text, "(no matching requests)");
    EXPECT_EQ(none.note, "0 shown · nextSince=0 (pass since=0 for only newer entries).");
    EXPECT_EQ(host.drains, 1);

    PageDrain drain;
    drain.net = {fetch("http://a/x")};
    drain.net[0].status = 500;
    drain.net[0].response_body = "secret body";
    ErrorEvent ex;
    ex.kind = ErrorKind::exception;
    ex.message = "boom";
    // The same event twice: it is listed below as one group with ×2, and its detail holds two
    // samples.
    drain.errs = {ex, ex};
    // The entries go in under "t", the tab that run_tool names, or the tools would not find them.
    host.hub.apply_drain_to_inbox("t", drain, now);

    // Naming responseBody in fields is not enough to get a body; includeBodies has to be set, as
    // in the next call.
    auto lines = run_tool(host, "network_requests", {{"fields", nlohmann::json::array({"responseBody"})}});
    const auto& named = std::get<TextWithDataOutput>(*lines);
    EXPECT_EQ(named.text.find("secret"), std::string::npos) << "bodies only when asked";
    EXPECT_TRUE(named.note.ends_with("Credentials in headers, URLs and bodies are redacted."));
    auto bodies = run_tool(host, "network_requests", {{"includeBodies", true}});
    EXPECT_NE(std::get<TextWithDataOutput>(*bodies).text.find("secret body"), std::string::npos);
    auto bad = run_tool(host, "network_requests", {{"kind", "x"}});
    EXPECT_EQ(bad.error().message, "kind must be fetch, xhr, resource or api");
    // Four calls so far, the refused kind among them, and one drain for each.
    EXPECT_EQ(host.drains, 4) << "the drain runs before the arguments are read";

    auto errors = run_tool(host, "errors", nlohmann::json::object());
    const auto& listing = std::get<TextWithDataOutput>(*errors);
    EXPECT_NE(listing.text.find(" exception ×2 boom"), std::string::npos);
    EXPECT_EQ(run_tool(host, "errors", {{"kinds", "http"}}).error().message, "kinds must be an array of kind names");
    // The number 7 is not a name, so the message shows nothing between "kind" and the colon;
    // "http" before it is accepted.
    EXPECT_EQ(run_tool(host, "errors", {{"kinds", {"http", 7}}}).error().message,
              "unknown kind : use console, exception, rejection, http, network, slow, resource");

    // The id format is checked ahead of the drain, unlike the arguments of network_requests above.
    const int before = host.drains;
    EXPECT_EQ(run_tool(host, "error_detail", {{"id", "xyz"}}).error().message,
              "not an error group id: ids are 16 hex digits, as errors lists them");
    EXPECT_EQ(host.drains, before) << "a malformed id costs no drain";
    // Group ids are generated, so the test takes one from the listing's data instead of spelling
    // it out.
    const std::string id = listing.data["groups"][0]["id"];
    auto detail = run_tool(host, "error_detail", {{"id", id}});
    EXPECT_EQ(std::get<JsonOutput>(*detail).value["samples"].size(), 2u);
    Settings no_console;
    // The group needed depends on the kind of error: the same id worked a moment ago under the
    // default settings.
    no_console.groups.console = false;
    EXPECT_EQ(run_tool(host, "error_detail", {{"id", id}}, no_console).error().message,
              "exception errors need the console tool group, which the user turned off");
    // Well formed but unknown, so it passes the format check and fails at the lookup, with the id
    // and the tab in the message.
    EXPECT_EQ(run_tool(host, "error_detail", {{"id", "0123456789abcdef"}}).error().message,
              "no error group 0123456789abcdef in tab t (it may have been cleared or evicted): call errors again");

    // Status 5 stands for the whole 5xx class, so the stored 500 is counted as the one error.
    auto stats = run_tool(host, "network_stats", {{"status", 5}});
    EXPECT_NE(std::get<TextOutput>(*stats).text.find("\"errors\": 1"), std::string::npos);
    // An empty level list is accepted, and the stored exceptions do not appear as console
    // messages.
    auto console = run_tool(host, "console_messages", {{"level", nlohmann::json::array()}});
    EXPECT_EQ(std::get<TextWithDataOutput>(*console).text, "(no matching console messages)");
}

}  // namespace
}  // namespace orvane::devmcp
