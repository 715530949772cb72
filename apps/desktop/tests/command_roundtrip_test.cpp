// Pages of the headless shell calling commands through the program's context: the command authority,
// then the dispatcher, and the texts the page gets back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/startup.h"
#include "base/runtime.h"
#include "context/app_context.h"
#include "context/labels.h"
#include "ipc/dispatcher.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "testing/glib_pump.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
namespace headless = shell::headless;
using nlohmann::json;

// Stands in for the bundled pages. The tests call commands through page objects and never look at
// page content, so every lookup may come back empty.
class EmptyTable final : public shell::AssetTable {
public:
    const shell::Asset* find(std::string_view) const override { return nullptr; }
    std::vector<const shell::Asset*> all() const override { return {}; }
    std::vector<std::string> script_hashes(std::string_view) const override { return {}; }
};

// GoogleTest creates a new fixture for each test, so each one gets its own app with a main page, a
// pip window and two streaming surfaces inside main.
class RoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs again for each test of the fixture within one process, so registration has to cope
        // with being repeated.
        register_commands();  // the program's dispatcher, as start-up fills it
        auto context = context::generate_app_context(std::make_unique<EmptyTable>());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use app
        // without checking it for null.
        ASSERT_TRUE(context) << context.error().message;
        auto built = shell::Builder()
                         .backend(shell::BackendKind::Headless)
                         .bridge_policy(context::bridge_kind_for)
                         .with_opener()
                         .invoke_handler(invoke_handler)
                         .build(std::move(*context));
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
        // The main window is not created here; it comes with the app built from the context. It
        // has to exist before the child webviews below can be added to it by label.
        ASSERT_TRUE(app->ready());
        shell::WindowConfig pip;
        pip.label = "pip";
        pip.url = "pip.html";
        ASSERT_TRUE(app->create_window(pip));
        // The first surface shows a page of its own service. The second has a streaming label but
        // sits on a sign-in page outside the streaming domains, which gives the table a surface
        // whose media report is refused.
        for (const auto& [label, url] : {std::pair{"orvane-tab-streaming-app-netflix", "https://www.netflix.com/browse"},
                                         std::pair{"orvane-tab-streaming-app-max", "https://accounts.google.com/o"}}) {
            shell::WebviewConfig surface;
            surface.label = label;
            surface.url = url;
            ASSERT_TRUE(app->add_child_webview("main", surface));
        }
    }

    // Calls from a page and waits for the one reply.
    headless::ReplyRecord call(std::string_view label, std::string_view command, json args = json::object()) {
        auto* page = headless::page(*app, label);
        // The ASSERT macros need a function that returns void, so the missing page is reported
        // with EXPECT and the early return keeps the null pointer from being used.
        EXPECT_NE(page, nullptr) << label;
        if (page == nullptr) return {};
        const std::string id = page->invoke(command, std::move(args));
        // The reply arrives through the main loop, so the loop must be turned until it is there.
        // If waiting ends without one, the count check below reports it.
        testing::pump_until([&] { return !page->replies(id).empty(); });
        // One more turn gives a second reply the chance to arrive. Without it, a command that
        // answers twice could still pass the check for exactly one.
        testing::pump();
        const auto replies = page->replies(id);
        EXPECT_EQ(replies.size(), 1u) << label << " " << command;
        return replies.empty() ? headless::ReplyRecord{} : replies[0];
    }

    std::unique_ptr<shell::App> app;
};

struct RoundTrip {
    std::string_view page;
    std::string_view command;
    std::string_view args;  // JSON text
    bool ok;
    std::string_view value;  // JSON text of the success value, or the error string
};

TEST_F(RoundTripTest, PagesGetTheTextsOfTheirCalls) {
    const RoundTrip cases[] = {
        {"main", "ping", R"({"value": 1})", true, R"("pong")"},
        {"pip", "ping", "{}", false, "Command ping not allowed by ACL"},
        {"main", "Ping", "{}", false, "Command Ping not allowed by ACL"},
        {"main", "secret_get", R"({"scope": "byok", "key": "openai"})", false, "Command secret_get not allowed by ACL"},
        {"pip", "secret_list", "{}", false, "Command secret_list not allowed by ACL"},
        {"main", "streaming_media_report", "{}", false, "Command streaming_media_report not allowed by ACL"},
        {"pip", "browser_tab_open", R"({"tabId": "t"})", false, "Command browser_tab_open not allowed by ACL"},
        {"pip", "pip_is_open", "{}", false, "Command pip_is_open not allowed by ACL"},
        {"main", "browser_tab_open", R"({"tabId": "t"})", false,
         "invalid args `x` for command `browser_tab_open`: command browser_tab_open missing required key x"},
        // admitted, and refused by the body itself
        {"main", "streaming_media_control", R"({"serviceId": "hulu", "action": "play"})", false, "unknown streaming service: hulu"},
        // a page acts only for its own playback surface
        {"pip", "playback_claim", R"({"surface": "main"})", false, "a window may only act for its own playback surface"},
        {"main", "pip_is_open", "{}", true, "true"},
        {"main", "tests_open_collection_report", "{}", false,
         "invalid args `reportId` for command `tests_open_collection_report`: command tests_open_collection_report "
         "missing required key reportId"},
        {"main", "tests_open_collection_report", R"({"reportId": "../../etc/passwd"})", false,
         "not a collection report id"},
        // a streaming surface may report media from its service's pages, and call nothing else
        {"orvane-tab-streaming-app-netflix", "streaming_media_report", R"({"report": {}})", true, "null"},
        {"orvane-tab-streaming-app-netflix", "ping", "{}", false, "Command ping not allowed by ACL"},
        {"orvane-tab-streaming-app-max", "streaming_media_report", R"({"report": {}})", false,
         "Command streaming_media_report not allowed by ACL"},
        // the shell's own modules under the same grants and scopes
        {"main", "opener:open_url", R"({"url": "https://example.com/"})", true, "null"},
        {"main", "opener:open_url", R"({"url": "x-apple.systempreferences:com.apple.preference.security"})", true,
         "null"},
        {"main", "opener:open_url", R"({"url": "file:///etc/passwd"})", false, "Not allowed to open url file:///etc/passwd"},
        {"pip", "opener:open_url", R"({"url": "https://example.com/"})", false,
         "Command opener:open_url not allowed by ACL"},
        {"main", "opener:open_path", R"({"path": "/etc/passwd"})", false, "Command opener:open_path not allowed by ACL"},
        {"main", "dialog:message", R"({"message": "hi"})", false, "Command dialog:message not allowed by ACL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + std::string(c.command) + " " + std::string(c.args));
        const auto reply = call(c.page, c.command, json::parse(c.args));
        EXPECT_EQ(reply.ok, c.ok);
        // A success value is parsed, so the text true is compared as a boolean and "pong", with
        // its quotes, as a string. An error is plain text and is wrapped as a JSON string without
        // parsing.
        EXPECT_EQ(reply.value, c.ok ? json::parse(c.value) : json(c.value));
    }
}

// Points the data directory at a temporary folder, places a report there and has main open it and
// then reveal it. The headless shell records launches, so the exact targets can be compared.
TEST_F(RoundTripTest, CollectionReportOpensThroughTheShellsOpener) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // the path is taken from it after the call.
    char pattern[] = "/tmp/orvane-roundtrip-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path data_home = pattern;
    const char* previous = ::getenv("XDG_DATA_HOME");
    // Copied because the setenv call below may invalidate the pointer that getenv returned. From
    // then on previous only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    // Has the form of a report id, unlike the ../../etc/passwd that the table above sees refused.
    const std::string id = "20250101-120000-checkout";
    const fs::path report = data_home / "orvane" / "collection-runs" / id / "report.html";
    fs::create_directories(report.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the command looks for it.
    std::ofstream(report) << "<!doctype html>";

    const auto opened = call("main", "tests_open_collection_report", {{"reportId", id}});
    const auto shown = call("main", "tests_open_collection_report", {{"reportId", id}, {"reveal", true}});
    // Restored before any check on the results, so a failing assertion cannot leave later tests
    // with the changed directory. Both calls have been waited for by now. A variable that was
    // unset is removed again and not set to empty.
    if (previous) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_TRUE(opened.ok) << opened.value;
    EXPECT_TRUE(shown.ok) << shown.value;
    const auto& launched = headless::launched(*app);
    // Fatal, as both entries are indexed next. The order follows the calls: the plain open first,
    // then the reveal, which is recorded with a show: prefix.
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[0], "file://" + report.string());
    EXPECT_EQ(launched[1], "show:file://" + report.string());
    fs::remove_all(data_home);
}

// Uses its own dispatcher with small coroutine handlers in place of the program's commands, to
// check how results, bad arguments and exceptions travel back to the page. The handlers take names
// of real commands because the authority still decides first and refuses names it does not know.
TEST(RoundTripTasks, RepliesComeBackFromTheSharedRuntime) {
    // The app's invoke handler holds a reference to this dispatcher. Declared before the app, it
    // is destroyed after it.
    Dispatcher dispatcher(base::shared_runtime().executor(), context::main_label);
    dispatcher.set_host_check([] { return true; });
    // The parameter type drives the decoding: with an unsigned 32-bit limit, -1 is refused before
    // the body runs, and the page gets the "expected u32" message.
    ASSERT_TRUE(dispatcher.add("whats_new_list", [](std::uint32_t limit) -> asio::awaitable<CommandResult> {
        co_return json{{"limit", limit}};
    }));
    ASSERT_TRUE(dispatcher.add("tests_step", [](std::string) -> asio::awaitable<CommandResult> {
        throw std::runtime_error("the run vanished");
        // Never reached, but needed: without a co_return the lambda would be no coroutine and
        // would throw directly when called, not while the task runs.
        co_return nullptr;
    }));
    // Takes no parameters, and its row passes an extra argument and still succeeds, so arguments
    // that a handler does not declare cause no error.
    ASSERT_TRUE(dispatcher.add("gateway_sign", []() -> asio::awaitable<CommandResult> { co_return ""; }));
    auto context = context::generate_app_context(std::make_unique<EmptyTable>());
    ASSERT_TRUE(context);
    auto app = shell::Builder()
                   .backend(shell::BackendKind::Headless)
                   .bridge_policy(context::bridge_kind_for)
                   .invoke_handler([&](shell::CommandCall& call) { return dispatcher.invoke(call); })
                   .build(std::move(*context));
    ASSERT_TRUE(app);
    ASSERT_TRUE((*app)->ready());
    auto* main = headless::page(**app, "main");
    ASSERT_NE(main, nullptr);

    // Expected values are held as JSON for successes and errors alike, so one comparison serves
    // both.
    struct Case {
        std::string_view command;
        json args;
        bool ok;
        json value;
    };
    const Case cases[] = {
        {"whats_new_list", {{"limit", 3}}, true, {{"limit", 3}}},
        {"whats_new_list", {{"limit", -1}}, false,
         "invalid args `limit` for command `whats_new_list`: invalid value: integer `-1`, expected u32"},
        {"tests_step", {{"runId", "r"}}, false, "command tests_step ended abnormally: the run vanished"},
        {"gateway_sign", {{"anything", 1}}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string id = main->invoke(c.command, c.args);
        // Fatal here, unlike in the fixture's call, so the loop stops at the first command that
        // gets no reply.
        ASSERT_TRUE(testing::pump_until([&] { return !main->replies(id).empty(); }));
        testing::pump();
        const auto replies = main->replies(id);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].ok, c.ok);
        EXPECT_EQ(replies[0].value, c.value);
    }
}

}  // namespace
}  // namespace orvane::app
