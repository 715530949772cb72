/*
 * Drives a headless App through its page bridge and checks what comes back: replies, events,
 * launched urls, dialog answers, window lifetime and exit status. Most tests share a fixture that
 * builds the program from test_context, test_bridges and test_handler, then sends messages through
 * a headless::Page. Answers and events are delivered by the GLib loop, so a test sends, pumps the
 * loop through settle or pump_until, and then reads what the page recorded. The tests after the
 * fixture's own build what they need themselves, as they cover Reply, the main-thread queue, the
 * run loop and the bridge policy.
 */
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "shell/main_thread.h"
#include "shell/modules.h"
#include "testing/glib_pump.h"
#include "testing/log_capture.h"

namespace orvane::shell {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// Admits what "main" may call in these tests; "pip" gets ping only; everyone else nothing.
class TestAuthority final : public CommandAuthority {
public:
    // Returning nullopt refuses the call, which the page sees as a "not allowed by ACL" error; an
    // empty Grants still admits it. A caller that is not local is refused before its label is
    // looked at.
    std::optional<Grants> admit(std::string_view command, const Caller& caller) const override {
        if (!caller.local) return std::nullopt;
        if (caller.webview_label == "pip") {
            // pip needs the two event commands besides ping, because the event test subscribes and
            // unsubscribes from that page.
            return command == "ping" || command == commands::event_listen || command == commands::event_unlisten
                       ? std::optional(Grants{})
                       : std::nullopt;
        }
        // secret_get gives main one name that is refused. Any other name is admitted, even one
        // nobody handles, so no_such_command gets past this check and fails later as
        // unknown_command.
        if (caller.webview_label != "main" || command == "secret_get") return std::nullopt;
        Grants grants{{"allow-" + std::string(command)}, {}, {}};
        if (command == commands::opener_open_url) {
            grants.allowed_scopes = {{{"url", "https://*"}}, {{"url", "mailto:*"}}};
        }
        return grants;
    }
};

// The bridges of this test's program: its own pages and the streaming surfaces it opens.
BridgeKind test_bridges(std::string_view label) {
    // The label alone decides: "orvane-app-stream" gets the streaming bridge, while "orvane-tab-7"
    // gets none and its messages stay unanswered.
    if (label == "main" || label == "pip") return BridgeKind::App;
    return label.starts_with("orvane-app-") ? BridgeKind::Streaming : BridgeKind::None;
}

WindowConfig window_config(std::string label, std::string url) {
    WindowConfig config;
    config.label = std::move(label);
    config.url = std::move(url);
    return config;
}

WebviewConfig webview_config(std::string label, std::string url) {
    WebviewConfig config;
    config.label = std::move(label);
    config.url = std::move(url);
    return config;
}

// Made afresh for each build, since the context owns its authority through a unique_ptr and is
// handed over to the builder.
Context test_context() {
    Context context;
    context.config.product_name = "Test";
    context.config.version = "1.0.0";
    context.config.windows.push_back(window_config("main", "index.html"));
    context.config.windows.push_back(window_config("pip", "pip.html"));
    context.authority = std::make_unique<TestAuthority>();
    return context;
}

// The program's side of a few commands: at once, from a worker thread, and a task that fails.
bool test_handler(CommandCall& call) {
    // True means the call has been taken, even if its answer comes later from elsewhere. False
    // leaves the name to be answered as unknown_command; the comparison is exact, so "Ping" ends
    // there.
    if (call.name == "ping") {
        call.reply.ok("pong");
        return true;
    }
    if (call.name == "ordered") {
        // ordered_json keeps insertion order, where plain json would sort the members and put
        // "apple" before "zebra".
        call.reply.ok(nlohmann::ordered_json{{"zebra", 1}, {"apple", {{"y", 2}, {"b", 3}}}});
        return true;
    }
    if (call.name == "echo_later") {
        // The call is borrowed for the length of this function, while the detached thread may
        // outlive it, so the thread takes over the reply and its own copy of the payload. std::get
        // throws if the payload is not JSON, so this command must be invoked with JSON arguments.
        std::thread([reply = std::move(call.reply), payload = std::get<json>(call.payload)]() mutable {
            reply.ok(payload);
            reply.ok("a second answer is ignored");
        }).detach();
        return true;
    }
    if (call.name == "task_that_throws") {
        asio::co_spawn(
            base::shared_runtime().executor(),
            [reply = std::move(call.reply)]() mutable -> asio::awaitable<void> {
                // As a local of the coroutine, the reply is destroyed unanswered when the throw
                // unwinds the body. That destruction is what sends "Command task_that_throws ended
                // without a reply".
                auto held = std::move(reply);
                throw std::runtime_error("the body failed");
                // Control does not get here, but the keyword makes the lambda a coroutine. Without
                // it the lambda would be a plain function that throws as soon as it is called.
                co_return;
            },
            base::log_failure("task_that_throws"));
        return true;
    }
    if (call.name == "caller_label") {
        call.reply.ok(call.caller.webview_label + "|" + call.caller.window_label);
        return true;
    }
    return false;
}

// GoogleTest constructs a new fixture for each test, so listeners, navigation and closed windows
// do not carry over from one test to the next.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto built = Builder()
                         .backend(BackendKind::Headless)
                         .with_opener()
                         .with_dialogs()
                         .manage(std::make_shared<int>(42))
                         .setup([this](App&) { setup_ran = true; })
                         .invoke_handler(test_handler)
                         .bridge_policy(test_bridges)
                         .build(test_context());
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use
        // app, main and pip without checking them again.
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
        // Must come before the page lookups, because ready() is what creates the configured
        // windows. The loop is not running afterwards; each test pumps it by hand.
        ASSERT_TRUE(app->ready());
        main = headless::page(*app, "main");
        pip = headless::page(*app, "pip");
        ASSERT_NE(main, nullptr);
        ASSERT_NE(pip, nullptr);
    }

    // The replies to one call once the loop has had its chance to deliver them.
    std::vector<headless::ReplyRecord> settle(headless::Page& page, const std::string& id,
                                              std::chrono::milliseconds wait = std::chrono::seconds(2)) {
        // Stops at the first reply or when the wait runs out. The extra pump then gives a wrong
        // second reply the chance to show up, so that a size of 1 means answered once. A timeout
        // is not reported here: the caller just gets an empty list.
        testing::pump_until([&] { return !page.replies(id).empty(); }, wait);
        testing::pump();
        return page.replies(id);
    }

    std::unique_ptr<App> app;
    // Looked up in app during SetUp and not owned here.
    headless::Page* main = nullptr;
    headless::Page* pip = nullptr;
    bool setup_ran = false;
};

TEST_F(AppTest, ReadyCreatesConfiguredWindowsThenRunsSetup) {
    EXPECT_TRUE(setup_ran);
    EXPECT_NE(app->window("main"), nullptr);
    EXPECT_EQ(main->url(), "orvane://localhost/index.html");
    // Managed state is found by its type: the shared int from SetUp comes back, and a type that
    // was not managed gives null.
    ASSERT_NE(app->state<int>(), nullptr);
    EXPECT_EQ(*app->state<int>(), 42);
    EXPECT_EQ(app->state<std::string>(), nullptr);
}

// One message and its outcome. When ok is nullopt, value is not compared.
struct AdmissionCase {
    std::string label;
    std::string cmd;
    bool with_secret;
    std::optional<bool> ok;  // nullopt: the message is dropped and nothing answers
    json value;
};

TEST_F(AppTest, AdmissionPathAnswersEachCallExactlyOnce) {
    // test_bridges gives this label no bridge, so its ping must meet silence even with the secret,
    // where a page with a bridge would get a refusal.
    ASSERT_TRUE(app->add_child_webview("main", webview_config("orvane-tab-7", "https://example.com/")));
    // The cases cover three outcomes: an answer, a refusal and silence. test_handler does not know
    // secret_get either, so its ACL message shows that admission is decided before the handler is
    // asked.
    const AdmissionCase cases[] = {
        {"main", "ping", true, true, "pong"},
        {"main", "secret_get", true, false, "Command secret_get not allowed by ACL"},
        // A name nobody takes is told by its code; the sentence stays for the reader.
        {"main",
         "no_such_command",
         true,
         false,
         {{"error", "unknown_command"}, {"message", "Command no_such_command not found"}}},
        {"main", "Ping", true, false, {{"error", "unknown_command"}, {"message", "Command Ping not found"}}},
        {"main", "caller_label", true, true, "main|main"},
        {"main", "ping", false, std::nullopt, nullptr},
        {"pip", "ping", true, true, "pong"},
        {"pip", "caller_label", true, false, "Command caller_label not allowed by ACL"},
        {"orvane-tab-7", "ping", true, std::nullopt, nullptr},
        {"main", "task_that_throws", true, false, "Command task_that_throws ended without a reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + c.cmd + (c.with_secret ? "" : " without secret"));
        auto& page = *headless::page(*app, c.label);
        const std::string id = page.invoke(c.cmd, json::object(), c.with_secret);
        // A case that expects silence uses up its whole wait, because the reply it polls for must
        // not come; hence 100 ms for those and a generous 2 s for the rest.
        const auto replies = settle(page, id, c.ok ? std::chrono::seconds(2) : std::chrono::milliseconds(100));
        if (!c.ok) {
            EXPECT_TRUE(replies.empty());
            continue;
        }
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].ok, *c.ok);
        EXPECT_EQ(replies[0].value, c.value);
    }
}

TEST_F(AppTest, ReplyFromAnotherThreadArrivesOnceWithTheValue) {
    const std::string id = main->invoke("echo_later", {{"value", 5}});
    const auto replies = settle(*main, id);
    // The worker answers twice, so a size of 1 also proves that the second answer went nowhere.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(replies[0].value, (json{{"value", 5}}));
}

TEST_F(AppTest, RepliesKeepTheMemberOrderTheyWereBuiltWith) {
    const std::string id = main->invoke("ordered");
    // Called for its wait alone. The member order is checked on the dumped text from
    // ordered_replies, since a plain json value would sort the names.
    settle(*main, id);
    const auto replies = main->ordered_replies(id);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].dump(), R"({"zebra":1,"apple":{"y":2,"b":3}})");
}

TEST_F(AppTest, MalformedMessagesAreDropped) {
    // Each text fails at a different point: not JSON, not an object, no id or secret, and a wrong
    // secret. The last one carries an id, sent as the number 1 and looked up below as "1".
    for (const std::string text : {"not json", "[1,2]", R"({"cmd":"ping"})",
                                   R"({"id":1,"cmd":"ping","secret":"wrong"})"}) {
        SCOPED_TRACE(text);
        main->post(text);
    }
    testing::pump();
    // A reply to anything would have been delivered to the page by now.
    EXPECT_TRUE(main->replies("1").empty());
}

// The program's page declares its language with each message; only a plain tag from the program's
// own page with the launch secret counts.
TEST_F(AppTest, ThePagesLanguageComesWithItsMessages) {
    EXPECT_EQ(app->page_language("main"), "");
    // Dumping the secret through JSON adds the quotes and any escapes, so it can be spliced into
    // message text as it is.
    const std::string secret = json(app->bridge_secret()).dump();
    // The cases run in order on one page and build on each other: after "pt-BR" is set, the three
    // bad messages must leave it in place, and "en" then shows that a good tag still gets through.
    // Reordering them changes the expected values.
    const struct {
        std::string message;
        std::string language;
    } cases[] = {
        {R"({"id":1,"cmd":"ping","lang":"es","secret":)" + secret + "}", "es"},
        {R"({"id":2,"cmd":"ping","lang":"pt-BR","secret":)" + secret + "}", "pt-BR"},
        {R"({"id":3,"cmd":"ping","lang":"en\"><script>","secret":)" + secret + "}", "pt-BR"},
        {R"({"id":4,"cmd":"ping","lang":"","secret":)" + secret + "}", "pt-BR"},
        {R"({"id":5,"cmd":"ping","lang":"de","secret":"wrong"})", "pt-BR"},
        {R"({"id":6,"cmd":"ping","lang":"en","secret":)" + secret + "}", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        main->post(c.message);
        testing::pump();
        EXPECT_EQ(app->page_language("main"), c.language);
    }
}

// A ping whose arguments are nested `levels` deep, [[…[1]…]], written as text: writing a value tree
// that deep through the JSON library recurses once per level, which the test's own stack may not hold.
std::string nested_ping(std::string_view id, int levels, const std::string* secret) {
    // For id "a", 2 levels and no secret the text is {"id":"a","cmd":"ping","args":[[1]]}. levels
    // must not be negative, since the cast would turn it into a huge repeat count.
    const auto depth = static_cast<std::size_t>(levels);
    std::string text = R"({"id":)" + json(id).dump() + R"(,"cmd":"ping","args":)";
    text.append(depth, '[').append("1").append(depth, ']');
    if (secret != nullptr) text += R"(,"secret":)" + json(*secret).dump();
    return text + "}";
}

TEST_F(AppTest, MessagesNestedBeyondTheDepthCapAreDropped) {
    ASSERT_TRUE(app->add_child_webview("main", webview_config("orvane-app-stream", "https://stream.example/")));
    auto& stream = *headless::page(*app, "orvane-app-stream");
    struct DepthCase {
        headless::Page* page;
        int levels;  // the message object itself is one more level
        std::optional<json> reply;
    };
    // With the message object counted, 126 levels make 127 in all and are answered, while 127
    // levels make 128 and are dropped. The stream page is not admitted to ping, but its refusal at
    // 100 levels shows that its messages are read, so its silence at 5000 comes from the depth.
    const DepthCase cases[] = {
        {main, 100, json("pong")},
        {main, 126, json("pong")},
        {main, 127, std::nullopt},
        {main, 5000, std::nullopt},
        {&stream, 100, json("Command ping not allowed by ACL")},
        {&stream, 5000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page->label() + " " + std::to_string(c.levels));
        // The id "deep-100" is used on both pages without a clash, because each page keeps its own
        // replies.
        const std::string id = "deep-" + std::to_string(c.levels);
        c.page->post(nested_ping(id, c.levels, c.page == main ? &app->bridge_secret() : nullptr));
        const auto replies = settle(*c.page, id, c.reply ? std::chrono::seconds(2) : std::chrono::milliseconds(100));
        if (!c.reply) {
            EXPECT_TRUE(replies.empty());
            continue;
        }
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].value, *c.reply);
    }
}

TEST_F(AppTest, ReplyIsDroppedWhenThePageLeftTheProgram) {
    const std::string id = main->invoke("echo_later", {{"value", 1}});
    // The page leaves before the loop has been pumped, so the worker's answer finds it at an
    // address outside the program.
    main->navigate("https://example.com/");
    // The condition is never true, so this pumps for the full 100 ms and gives the worker time to
    // answer.
    testing::pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(main->replies(id).empty());
}

TEST_F(AppTest, EventsReachOnlyListeningProgramPages) {
    // Both subscriptions must be settled before the first emit, or the events would go out with
    // nobody listening.
    settle(*main, main->listen("agent:token"));
    settle(*pip, pip->listen("playback:yield"));

    app->emit("agent:token", {{"t", 1}});
    app->emit_to("pip", "agent:token", {{"t", 2}});  // pip does not listen to it
    app->emit_to("pip", "playback:yield", {{"to", "main"}});
    // Emitting is allowed from any thread. The join means the emit call has returned; delivery
    // still waits for the pumping below.
    std::thread([this] { app->emit("agent:token", {{"t", 3}}); }).join();
    // main should end up with t=1 and t=3, because t=2 was addressed to pip.
    testing::pump_until([&] { return main->events("agent:token").size() == 2; });

    EXPECT_EQ(main->events("agent:token"), (std::vector<json>{{{"t", 1}}, {{"t", 3}}}));
    EXPECT_TRUE(pip->events("agent:token").empty());
    EXPECT_EQ(pip->events("playback:yield"), (std::vector<json>{{{"to", "main"}}}));

    // Unlistening, and a new document, both end delivery.
    settle(*pip, pip->invoke(std::string(commands::event_unlisten), {{"event", "playback:yield"}}));
    // Loading the program's own page again also ends its subscriptions, so a reloaded page has to
    // listen anew. The events recorded earlier stay on the Page object, which is why the counts
    // below remain 2 and 1.
    main->navigate("index.html");
    app->emit("agent:token", {{"t", 4}});
    app->emit("playback:yield", {{"to", "pip"}});
    testing::pump();
    EXPECT_EQ(main->events("agent:token").size(), 2u);
    EXPECT_EQ(pip->events("playback:yield").size(), 1u);
}

TEST_F(AppTest, EventsNeverReachARemotePage) {
    // The subscription is made while main still shows the program's page, so the test proves that
    // leaving the origin cuts off a listener that already existed.
    settle(*main, main->listen("agent:token"));
    main->navigate("https://example.com/");
    app->emit("agent:token", nullptr);
    testing::pump();
    EXPECT_TRUE(main->events("agent:token").empty());
}

TEST_F(AppTest, OpenerChecksTheUrlScopes) {
    struct OpenCase {
        std::string url;
        std::optional<std::string> error;
    };
    const OpenCase cases[] = {
        {"https://example.com/a", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
        {"http://example.com/", "Not allowed to open url http://example.com/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto replies = settle(*main, main->invoke(std::string(commands::opener_open_url), {{"url", c.url}}));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].ok, !c.error);
        if (c.error) {
            EXPECT_EQ(replies[0].value, *c.error);
        }
    }
    // The headless backend records what it would have opened. The list grows over the whole loop,
    // so it holds the two admitted urls in case order and neither refused one.
    EXPECT_EQ(headless::launched(*app), (std::vector<std::string>{"https://example.com/a", "mailto:someone@example.com"}));
}

TEST_F(AppTest, FileDialogAnswersWithTheChosenPath) {
    // Declared before the responder that captures it by reference, and filled while settle pumps
    // the loop.
    FileDialogRequest seen;
    headless::set_dialog_responder(*app, [&](const FileDialogRequest& request) {
        seen = request;
        return json("/home/user/bookmarks.html");
    });
    // The extra pair of braces around the filter makes "filters" an array holding one object,
    // which is why one filter is expected below.
    const auto replies = settle(
        *main, main->invoke(std::string(commands::dialog_save),
                            {{"title", "Export"},
                             {"defaultPath", "bookmarks.html"},
                             {"filters", {{{"name", "HTML"}, {"extensions", {"html", "htm"}}}}}}));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].value, "/home/user/bookmarks.html");
    EXPECT_EQ(seen.kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(seen.title, "Export");
    ASSERT_EQ(seen.filters.size(), 1u);
    EXPECT_EQ(seen.filters[0].extensions, (std::vector<std::string>{"html", "htm"}));
}

TEST_F(AppTest, DragRegionsMoveTheCallersWindow) {
    // The call names no window; the one to move is taken from the caller, so the request must be
    // counted against "main".
    settle(*main, main->invoke(std::string(commands::window_start_dragging)));
    EXPECT_EQ(headless::drag_requests(*app, "main"), 1);
}

TEST_F(AppTest, ClosingTheLastWindowEndsTheLoop) {
    int exit_events = 0;
    // Closing takes effect at once: the webview is gone from the lookup before the loop is pumped
    // again.
    app->window("pip")->close();
    EXPECT_EQ(app->webview("pip"), nullptr);
    testing::pump();
    app->window("main")->close();
    // Both windows are closed before run starts, so it must return by itself with status 0, having
    // raised Exit once.
    const auto status = app->run([&](App&, RunEvent e) { exit_events += e == RunEvent::Exit; });
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(exit_events, 1);
}

TEST(ReplyTest, DroppedReplyAnswersOnceWithItsError) {
    std::vector<std::pair<bool, json>> sent;
    {
        Reply reply([&](bool ok, json value) { sent.emplace_back(ok, std::move(value)); }, "gone");
        // Moving passes on the duty to answer: the emptied reply sends nothing when destroyed, and
        // moved sends (false, "gone") at the end of the block.
        Reply moved(std::move(reply));
        EXPECT_FALSE(moved.sent());
    }
    {
        Reply reply([&](bool ok, json value) { sent.emplace_back(ok, std::move(value)); }, "unused");
        // The first answer wins. The later ok is ignored, and since the reply counts as sent, its
        // fallback "unused" is not used.
        reply.err("first");
        reply.ok("second");
        EXPECT_TRUE(reply.sent());
    }
    EXPECT_EQ(sent, (std::vector<std::pair<bool, json>>{{false, "gone"}, {false, "first"}}));
}

TEST(MainThreadTest, AwaitOnMainRunsOnTheMainThreadAndReturnsItsResult) {
    // These tests build no App, so they declare the current thread the main one themselves before
    // anything is queued on it.
    set_main_thread();
    const auto main_id = std::this_thread::get_id();
    std::optional<std::pair<int, bool>> result;
    asio::co_spawn(
        base::shared_runtime().executor(),
        [&]() -> asio::awaitable<void> {
            // The coroutine runs on the shared runtime and is suspended until this thread pumps
            // the closure. The value tells where that closure ran: 7 for the main thread, -1 for
            // any other.
            const int value = co_await await_on_main([&] { return std::this_thread::get_id() == main_id ? 7 : -1; });
            bool threw = false;
            try {
                // An exception thrown by the closure must cross back and surface at the co_await,
                // inside the coroutine.
                co_await await_on_main([]() -> int { throw std::runtime_error("no"); });
            } catch (const std::runtime_error&) {
                threw = true;
            }
            result.emplace(value, threw);
        },
        asio::detached);
    ASSERT_TRUE(testing::pump_until([&] { return result.has_value(); }));
    EXPECT_EQ(result.value().first, 7);
    EXPECT_TRUE(result.value().second);
}

TEST(MainThreadTest, AThrowingClosureIsLoggedAndTheLoopGoesOn) {
    set_main_thread();
    const testing::LogCapture logs("shell=error");
    bool later_ran = false;
    std::thread([] { run_on_main([] { throw std::runtime_error("queued from a worker"); }); }).join();
    queue_on_main([] { throw std::logic_error("queued on the main thread"); });
    // Queued after both throwing closures, so its flag can turn true only if the loop survived
    // them.
    queue_on_main([&] { later_ran = true; });
    // Called from the main thread itself: the exception must end up in the log and not reach the
    // caller.
    EXPECT_NO_THROW(run_on_main([] { throw std::runtime_error("run in place"); }));
    ASSERT_TRUE(testing::pump_until([&] { return later_ran; }));
    for (const char* what : {"queued from a worker", "queued on the main thread", "run in place"}) {
        EXPECT_NE(logs.text().find(std::string("shell: closure on the main thread failed: ") + what), std::string::npos)
            << logs.text();
    }
}

TEST(AppExitTest, AnyThreadEndsTheLoopWithItsStatus) {
    auto built = Builder()
                     .backend(BackendKind::Headless)
                     .invoke_handler(test_handler)
                     .bridge_policy(test_bridges)
                     .build(test_context());
    ASSERT_TRUE(built) << built.error().message;
    std::vector<std::thread> workers;
    const auto status = (*built)->run([&](App& app, RunEvent event) {
        if (event != RunEvent::Ready) return;
        // Four threads ask for the same exit at once; run must still end one time, with status 3.
        for (int i = 0; i < 4; ++i) workers.emplace_back([&app] { app.exit(3); });
    });
    // Joined before the assertion, because a failed ASSERT returns early and destroying a joinable
    // std::thread terminates the process. The workers also hold a reference to the app, which must
    // outlive them.
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 3);
}

TEST(AppExitTest, AReadyHandlerThatThrowsFailsTheRun) {
    auto built = Builder().backend(BackendKind::Headless).build(test_context());
    ASSERT_TRUE(built) << built.error().message;
    // run turns the exception into an error result with a fixed prefix instead of letting it
    // escape to its caller.
    const auto status = (*built)->run([](App&, RunEvent event) {
        if (event == RunEvent::Ready) throw std::runtime_error("no configuration");
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "the program could not start: no configuration");
}

TEST(BridgeKindTest, TheProgramsPolicyDecidesTheBridge) {
    // Without a policy no webview gets a bridge, not even "main"; a program has to opt in by
    // label.
    for (const bool with_policy : {false, true}) {
        SCOPED_TRACE(with_policy ? "with a policy" : "without a policy");
        Builder builder;
        builder.backend(BackendKind::Headless);
        if (with_policy) builder.bridge_policy(test_bridges);
        auto built = builder.build(test_context());
        ASSERT_TRUE(built) << built.error().message;
        App& app = **built;
        ASSERT_TRUE(app.ready());
        ASSERT_TRUE(app.add_child_webview("main", webview_config("orvane-app-stream", "https://stream.example/")));
        ASSERT_TRUE(app.add_child_webview("main", webview_config("orvane-tab-1", "https://example.com/")));
        // Dereferences the lookup, so the label must belong to an existing webview.
        const auto kind = [&](std::string_view label) { return app.webview(label)->bridge_kind(); };
        EXPECT_EQ(kind("main"), with_policy ? BridgeKind::App : BridgeKind::None);
        EXPECT_EQ(kind("pip"), with_policy ? BridgeKind::App : BridgeKind::None);
        EXPECT_EQ(kind("orvane-app-stream"), with_policy ? BridgeKind::Streaming : BridgeKind::None);
        EXPECT_EQ(kind("orvane-tab-1"), BridgeKind::None);
    }
}

TEST(AppUrlTest, OnlyTheAppsOwnOrigin) {
    // The host must match as a whole: "localhost.evil" begins with the right text and is still
    // refused, as is the right host under another scheme.
    EXPECT_TRUE(is_app_url("orvane://localhost/index.html"));
    EXPECT_FALSE(is_app_url("orvane://localhost.evil/index.html"));
    EXPECT_FALSE(is_app_url("https://localhost/index.html"));
}

}  // namespace
}  // namespace orvane::shell
