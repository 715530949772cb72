// The page engine against real web engines: one suite of scenarios on loopback fixture pages, run
// against a headless Chromium over its DevTools pipe (the reference) and against the WebKitGTK
// layer in the shell's tabs. ctest runs each test under its own Xvfb server.
#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "base/json.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "devmcp/page_library_js.h"
#include "engine/chromium_pipe.h"
#include "engine/evaluate.h"
#include "engine/history.h"
#include "engine/input.h"
#include "engine/recovery.h"
#include "engine/screenshot.h"
#include "engine/scripts.h"
#include "engine/site_data.h"
#include "engine/webkit_layer.h"
#include "shell/builder.h"
#include "shell/main_thread.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/tab_test_app.h"

namespace orvane::engine {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::FixtureServer;

// Label of the tab that tab(), open() and navigate() in the fixture address. A test that needs a
// second tab has to build its own handle with another label and pass it on, as the script
// registration test does with "orvane-tab-2".
constexpr std::string_view tab_label = "orvane-tab-1";
// Where this test's program parks its hidden tabs, as the desktop does.
constexpr int parked_below = -49999;

using testing::pump_for;

// Runs a task on the shared runtime while this (the main) thread keeps the GLib loop turning, as
// the shell's main loop would.
template <typename T>
T run(asio::awaitable<T> task, std::chrono::seconds limit = 25s) {
    // The coroutine runs on the shared runtime's threads while this thread turns the GLib loop.
    // Blocking in future.get() instead would stop the loop, and a task that needs something done
    // on the main thread could then not finish. The 25 s default is the outer limit: most
    // evaluations here give themselves 5 s, so the engine's own time-out error arrives before this
    // wait gives up.
    return testing::wait_pumping(asio::co_spawn(base::shared_runtime().executor(), std::move(task), asio::use_future),
                                 limit);
}

// One web engine with tabs that the test opens, navigates and closes by label.
class Peer {
public:
    virtual ~Peer() = default;
    // Shared ownership: handles copy this pointer, so the transport can outlive the peer's own
    // reference to it.
    virtual std::shared_ptr<Transport> transport() = 0;
    // Neither implementation waits for the page to load. Use the fixture's open() and navigate(),
    // which poll with wait_loaded() afterwards, unless a test needs the tab in mid-load.
    virtual void open(std::string_view label, const std::string& url) = 0;
    virtual void navigate(std::string_view label, const std::string& url) = 0;
    virtual void close(std::string_view label) = 0;
};

// Its methods are round trips through run(), so they return only when the browser has answered the
// command or the time limit has passed.
class ChromiumPeer final : public Peer {
public:
    explicit ChromiumPeer(std::shared_ptr<ChromiumPipe> pipe) : m_pipe(std::move(pipe)) {}
    // An explicit shutdown, because the pipe is shared: dropping m_pipe alone would not end it
    // while some handle still holds a copy.
    ~ChromiumPeer() override { m_pipe->shutdown(); }
    std::shared_ptr<Transport> transport() override { return m_pipe; }
    void open(std::string_view label, const std::string& url) override {
        const auto opened = run(m_pipe->open_tab(std::string(label), url));
        // A fatal assertion returns from this function only. The calling test goes on to its next
        // step, so a failed open is normally followed by a second failure from wait_loaded().
        ASSERT_TRUE(opened) << opened.error().message;
    }
    void navigate(std::string_view label, const std::string& url) override {
        // The protocol answers Page.navigate even when the address cannot be loaded, with the
        // error text inside the result. A good reply here therefore proves only that the command
        // was taken; wait_loaded() proves the page.
        const auto sent = run(m_pipe->call(std::string(label), "Page.navigate", json{{"url", url}}));
        ASSERT_TRUE(sent) << sent.error().message;
    }
    void close(std::string_view label) override {
        const auto closed = run(m_pipe->close_tab(std::string(label)));
        ASSERT_TRUE(closed) << closed.error().message;
    }

private:
    std::shared_ptr<ChromiumPipe> m_pipe;
};

// Owns the shell application and a transport built over its web views. Tabs are opened, navigated
// and closed through the shell, not through the transport, while scripts, input and captures go
// through the transport.
class WebkitPeer final : public Peer {
public:
    // Members are initialised in the order of their declaration, not of this list. m_encoders must
    // exist when the hook copies it and m_app must be filled when *m_app is read, so both have to
    // stay declared above m_transport.
    explicit WebkitPeer(std::unique_ptr<shell::App> app)
        : m_app(std::move(app)),
          m_transport(WebkitTransport::create(shell_webkit_views(*m_app), parked_below,
                                              {.on_capture_encoding = [log = m_encoders] {
                                                  // The hook runs on whichever thread encodes the
                                                  // capture while the test reads the log from the main
                                                  // thread, hence the lock.
                                                  const std::lock_guard lock(log->mutex);
                                                  log->threads.push_back(std::this_thread::get_id());
                                              }})) {}
    ~WebkitPeer() override {
        // The transport was built from the app's web views, so the peer lets go of it before the
        // app. The short pump afterwards gives GLib work queued by the teardown a chance to run
        // before the next test builds its own app.
        m_transport.reset();
        m_app.reset();
        pump_for(50ms);
    }
    std::shared_ptr<Transport> transport() override { return m_transport; }
    void open(std::string_view label, const std::string& url) override {
        shell::WebviewConfig config;
        config.label = std::string(label);
        config.url = url;
        // On screen at the origin, so not parked. The parking tests later move the view with
        // set_bounds() but keep 800 by 600, which is why click coordinates measured before the
        // move stay valid after it.
        config.bounds = {0, 0, 800, 600};
        const auto added = m_app->add_child_webview("main", config);
        ASSERT_TRUE(added) << added.error().message;
    }
    void navigate(std::string_view label, const std::string& url) override {
        shell::Webview* webview = m_app->webview(label);
        ASSERT_NE(webview, nullptr);
        webview->navigate(url);
    }
    // Closing gives no result to check. AFrozenTabClosesAtOnce looks the label up again to see
    // that the view is gone.
    void close(std::string_view label) override { m_app->close_webview(label); }
    shell::App& app() { return *m_app; }
    // The threads that encoded the captures so far, in order.
    std::vector<std::thread::id> capture_encoders() const {
        // Returns a copy made under the lock, so the caller can go through it while later captures
        // still append.
        const std::lock_guard lock(m_encoders->mutex);
        return m_encoders->threads;
    }

private:
    struct EncoderLog {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    // Held jointly by the peer and the capture hook: a capture that ends while the peer is being
    // destroyed still appends to a live log.
    std::shared_ptr<EncoderLog> m_encoders = std::make_shared<EncoderLog>();
    std::unique_ptr<shell::App> m_app;
    std::shared_ptr<WebkitTransport> m_transport;
};

// Forwards to another transport and records the methods; can lose the navigation events.
class RecordingTransport final : public Transport {
public:
    // Shares the inner transport with the peer, so a recorded handle and tab() drive the same tab.
    // Only calls made through this wrapper are recorded; navigations by the peer and the polling
    // in wait_loaded() stay out of the list.
    RecordingTransport(std::shared_ptr<Transport> inner, bool lose_events)
        : m_inner(std::move(inner)), m_lose_events(lose_events) {}
    std::vector<std::string> methods() const {
        const std::lock_guard lock(m_mutex);
        return m_methods;
    }
    void clear() {
        const std::lock_guard lock(m_mutex);
        m_methods.clear();
    }
    asio::awaitable<base::Result<json>> call(std::string label, std::string method, json params) override {
        {
            // The inner scope releases the mutex before the co_await. A lock held across the
            // suspension would stall methods() and clear() for the whole call, and the coroutine
            // might resume, and unlock, on another thread.
            const std::lock_guard lock(m_mutex);
            // Recorded before the call is forwarded, so a call that fails is listed too. The
            // stale-context test depends on this to see the first, failing Runtime.callFunctionOn.
            // It is a copy, since the name itself is moved on below.
            m_methods.push_back(method);
        }
        co_return co_await m_inner->call(std::move(label), std::move(method), std::move(params));
    }
    bool subscribe_frame_navigated(std::string label, EventHook hook) override {
        // With m_lose_events set, the short circuit answers true and never passes the hook on: the
        // subscriber believes it is subscribed but hears of no navigation. Otherwise the inner
        // transport's own answer is returned.
        return m_lose_events || m_inner->subscribe_frame_navigated(std::move(label), std::move(hook));
    }
    asio::awaitable<std::optional<std::vector<std::string>>> live_labels() override { return m_inner->live_labels(); }
    asio::awaitable<InputFocus> input_focus(std::string label) override { return m_inner->input_focus(std::move(label)); }

private:
    std::shared_ptr<Transport> m_inner;
    bool m_lose_events;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_methods;
};

// Title and body go in unescaped, so a body can carry markup and scripts. Tests tell pages apart
// by the title, read back as document.title.
std::string page(std::string_view title, std::string_view body = "") {
    return "<!doctype html><html><head><title>" + std::string(title) + "</title></head><body>" + std::string(body) +
           "</body></html>";
}

// The PNG's width and height from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& png) {
    // A PNG starts with this 8-byte signature, then the first chunk: 4 bytes of length, the type
    // "IHDR" at offset 12, the width at 16 and the height at 20. That makes 24 bytes the least
    // that can be read.
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length is tested first, because the comparisons and reads after it use fixed offsets.
    // Anything that is not a PNG gives {0, 0}, which matches no expected size, so the calling test
    // fails with a readable difference.
    if (png.size() < 24 || !std::equal(std::begin(signature), std::end(signature), png.begin()) ||
        std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
        return {0, 0};
    }
    const auto be32 = [&](std::size_t at) {
        // PNG numbers are big-endian: the bytes 00 00 03 20 give 3 * 256 + 32 = 800. The bytes are
        // widened to 32 unsigned bits before the shift, since a plain byte would be promoted to a
        // signed int and a value of 0x80 or more shifted by 24 would not fit it.
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
               std::uint32_t{png[at + 3]};
    };
    return {be32(16), be32(20)};
}

// The suite's parameter. SetUp() chooses the peer by it, and the page library tests branch on it
// where only Chromium reports a metric.
enum class Engine { Chromium, WebKit };

// GoogleTest builds a new fixture object for each test, so a test starts with its own fixture
// server, its own engine and no tabs. Cookies, caches or registered scripts are set up by the test
// that needs them.
class EnginePeers : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        serve_pages();
        if (GetParam() == Engine::Chromium) {
            // A machine without the browser skips the test rather than failing it. GTEST_SKIP
            // returns from SetUp() with m_peer still null; the test body is then not run, but
            // TearDown() is.
            if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium (scripts/bootstrap installs it)";
            auto pipe = ChromiumPipe::launch({});
            ASSERT_TRUE(pipe) << pipe.error().message;
            m_peer = std::make_unique<ChromiumPeer>(std::move(*pipe));
        } else {
            // Checked before any GTK application is built, since GTK cannot open a window without
            // an X11 or Wayland display.
            if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
                GTEST_SKIP() << "no display: ctest runs these tests under xvfb-run";
            }
            auto built = orvane::testing::build_tab_test_app("Page engine test");
            ASSERT_TRUE(built) << built.error().message;
            ASSERT_TRUE((*built)->ready());
            m_peer = std::make_unique<WebkitPeer>(std::move(*built));
        }
    }
    void TearDown() override {
        // Recoveries are stopped while the transport and its engine still exist; only then is the
        // peer destroyed. m_peer is null here when SetUp() skipped or failed early.
        if (m_peer) run(m_peer->transport()->recoveries().stop_all());
        m_peer.reset();
    }

    void serve_pages() {
        // Gives /a, /b and /c with the titles and bodies "A", "B" and "C": the path is the
        // lower-cased name, the title is not.
        for (const char* name : {"A", "B", "C"}) {
            m_server.page("/" + base::to_ascii_lower(name), page(name, name));
        }
        m_server.page("/plain", page("plain"));
        // A field at a fixed place plus listeners on the document in the capture phase, which note
        // an event before it reaches its target. __events keeps type, trust, key data and the
        // target's id (or its tag name if it has no id). __details keeps only the click count of
        // the mousedown events. Elements with an id are also window properties, which is why test
        // scripts can write plain "field".
        m_server.page("/form", page("form", R"(
<input id="field" style="position:absolute;left:20px;top:30px;width:200px;height:30px">
<script>
window.__events = [];
window.__details = [];
document.addEventListener('mousedown', e => __details.push(e.detail), true);
for (const type of ['mousedown', 'mouseup', 'click', 'dblclick', 'keydown', 'keyup', 'input']) {
  document.addEventListener(type, e => __events.push({type, trusted: e.isTrusted, key: e.key, code: e.code,
    keyCode: e.keyCode, target: e.target.id || e.target.tagName}), true);
}
</script>)"));
        // The body margin is removed so that the document is exactly 3000 px tall; the default
        // margin would add to the height that the screenshot test compares.
        m_server.page("/tall", page("tall", R"(<div style="height:3000px"></div><style>body{margin:0}</style>)"));
        m_server.page("/tallest", page("tallest", R"(<div style="height:20000px"></div><style>body{margin:0}</style>)"));
        // The frame comes from the same origin, so the top page may read child.contentDocument and
        // the frame's globals.
        m_server.page("/frames", page("frames", R"(<iframe id="child" src="/a"></iframe>)"));
        // One cookie comes from the server's header and one from script, so clearing has to deal
        // with both kinds. Each load of this page writes everything again, so the clearing test
        // looks at the result on /plain, which writes nothing.
        m_server.route("/storage", [](const FixtureServer::Request&) {
            return FixtureServer::Response{.body = page("storage", R"(<script>
document.cookie = 'script=2; path=/';
localStorage.setItem('k', 'v');
sessionStorage.setItem('s', 'v');
</script>)"),
                                           .headers = {{"Set-Cookie", "server=1; Path=/"}}};
        });
        // The page carries the number of the request that produced it, so a copy taken from the
        // cache shows an old number. The counter is shared because the route handler must be
        // copyable, and atomic because requests are not served by the test's code on this thread.
        m_server.route("/cached", [count = std::make_shared<std::atomic<int>>(0)](const FixtureServer::Request&) {
            const int served = ++*count;
            return FixtureServer::Response{
                .body = page("cached", "<script>window.served = " + std::to_string(served) + ";</script>"),
                .headers = {{"Cache-Control", "max-age=3600"}}};
        });
    }

    // A handle is just the transport and the label. It can be made before the tab is opened and
    // still names the same tab after a navigation, but it needs a peer, so it must not be called
    // when SetUp() has skipped.
    WebviewHandle tab() const { return WebviewHandle{m_peer->transport(), std::string(tab_label)}; }

public:
    // The public door to eval(), which is protected: PageLibraryMeasurement is not derived from
    // this fixture and works through here.
    std::optional<std::string> call_isolated(std::string body, std::vector<NamedArg> args) {
        return eval(World::Isolated, std::move(body), std::move(args));
    }

protected:

    // Three results: an evaluation error fails the test and gives nullopt; a value that is not a
    // string gives nullopt without a failure; a string is returned as it is. Scripts therefore
    // wrap numbers, booleans and objects in String() or JSON.stringify(). To examine an expected
    // error, call engine_eval() directly.
    std::optional<std::string> eval(World world, std::string body, std::vector<NamedArg> args = {},
                                     const std::optional<WebviewHandle>& on = std::nullopt) {
        auto value = run(engine_eval(on.value_or(tab()), 5s, world, std::move(body), std::move(args)));
        if (!value) {
            ADD_FAILURE() << "evaluation failed: " << value.error().message;
            return std::nullopt;
        }
        return *value;
    }

    // The value a page reads once the web engine has passed a change on to its document (WebKit
    // tells a page's process of cleared data a moment after the store changed).
    std::optional<std::string> settled(const std::string& body, const std::string& expected) {
        // Asks up to 20 times with 50 ms between, so about a second at the least. The last value
        // read is returned even if it never matched, so that the caller's own EXPECT_EQ shows what
        // the page really said.
        std::optional<std::string> value;
        for (int i = 0; i < 20; ++i) {
            value = eval(World::Page, body);
            if (value == expected) break;
            pump_for(50ms);
        }
        return value;
    }

    // Waits until the tab shows `url` fully loaded.
    void wait_loaded(const std::string& url, const std::optional<WebviewHandle>& on = std::nullopt) {
        // Address and state are compared in one string, so a complete old document at another
        // address does not count. A document already complete at this same address does count at
        // once, so this cannot tell that a reload took place; the cache test marks the old
        // document for that.
        const std::string wanted = url + "|complete";
        std::string seen;
        std::string last_error;
        for (int i = 0; i < 200; ++i) {
            auto state = run(engine_eval(on.value_or(tab()), 5s, World::Page,
                                         "return location.href + '|' + document.readyState;", {}));
            if (state && *state) {
                seen = **state;
                if (seen == wanted) return;
            } else if (!state) {
                // An error is normal while one document replaces another. It is kept for the final
                // message instead of failing the test, which is also why this does not go through
                // eval().
                last_error = state.error().message;
            }
            pump_for(50ms);
        }
        // Reached after 200 rounds with 50 ms of pumping each, so 10 s plus the time the
        // evaluations took. Like other fatal assertions in a helper it returns from this function
        // only.
        FAIL() << "the tab did not load " << url << " (last seen: " << seen << "; last error: " << last_error << ")";
    }

    void open(const std::string& path) {
        m_peer->open(tab_label, m_server.url(path));
        wait_loaded(m_server.url(path));
    }
    void navigate(const std::string& path) {
        m_peer->navigate(tab_label, m_server.url(path));
        wait_loaded(m_server.url(path));
    }
    // engine_screenshot() looks its tab up by an id through this callback. The id is ignored and
    // the one test tab returned, so the "1" that the tests pass has no effect.
    TabWebview lookup() const {
        return [handle = tab()](std::string_view) -> base::Result<WebviewHandle> { return handle; };
    }

    // Declared before m_peer and therefore destroyed after it: the pages remain served for as long
    // as an engine may ask for them.
    FixtureServer m_server;
    std::unique_ptr<Peer> m_peer;
};

TEST_P(EnginePeers, EvaluatesInThePageAndInTheIsolatedWorld) {
    open("/a");
    EXPECT_EQ(eval(World::Page, "window.__pageVar = 'p'; return document.title;"), "A");
    // The isolated world shares the document but not the page's globals.
    EXPECT_EQ(eval(World::Isolated, "return typeof window.__pageVar + ' ' + document.title;"), "undefined A");
    // The other direction: a global made in the isolated world must not show up in the page, or a
    // page could see and change what the tools keep there.
    EXPECT_EQ(eval(World::Isolated, "globalThis.__mine = 1; return 'set';"), "set");
    EXPECT_EQ(eval(World::Page, "return typeof globalThis.__mine;"), "undefined");

    // Holds what breaks a value pasted into script source: quotes, a backslash, a line break,
    // characters outside ASCII, and U+2028, which older JavaScript treats as a line end inside a
    // string literal. It must come back unchanged.
    const std::string awkward = "quote \" back \\ line\nbreak é ✓ \u2028 end";
    for (const World world : {World::Page, World::Isolated}) {
        SCOPED_TRACE(world == World::Page ? "page" : "isolated");
        EXPECT_EQ(eval(world, "return key + '|' + typeof key + '|' + other;", {{"key", awkward}, {"other", "2"}}),
                  awkward + "|string|2");
        // Only strings are handed back. A 5 does not turn into "5", and null, objects, arrays and
        // undefined all come out as nullopt without being an error.
        for (const char* body : {"return 5;", "return null;", "return {a: 1};", "return [1, 2];", "return;"}) {
            EXPECT_EQ(eval(world, body), std::nullopt) << body;
        }
        // The body may use await, and the call's result is what the promise finally gives, not the
        // promise.
        EXPECT_EQ(eval(world, "return await new Promise(r => setTimeout(() => r('late'), 50));"), "late");
        const auto thrown = run(engine_eval(tab(), 5s, world, "throw new Error('boom');", {}));
        ASSERT_FALSE(thrown);
        // Only the start is compared, because what follows the message may differ between the
        // engines.
        EXPECT_TRUE(thrown.error().message.starts_with("Error: boom")) << thrown.error().message;
        // Argument names become parameter names of the function that wraps the body. "this" is a
        // reserved word and cannot be one, so the call is refused with an error that names it.
        const auto bad_name = run(engine_eval(tab(), 5s, world, "return 1;", {{"this", "x"}}));
        ASSERT_FALSE(bad_name);
        EXPECT_EQ(bad_name.error().message, "not a JS parameter name: \"this\"");
    }
    const auto info = run(page_info(tab()));
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(*info, (PageInfo{m_server.url("/a"), false}));

    // Calls issued back to back each get their own reply, whichever the page finishes first.
    auto executor = base::shared_runtime().executor();
    // Both calls are started without waiting. The first stays pending in the page for 300 ms, so
    // the second is issued while it is open.
    auto slow = asio::co_spawn(executor, engine_eval(tab(), 5s, World::Isolated,
                                                     "return await new Promise(r => setTimeout(() => r('slow'), 300));", {}),
                               asio::use_future);
    auto fast = asio::co_spawn(executor, engine_eval(tab(), 5s, World::Page, "return 'fast';", {}), asio::use_future);
    // Pumps for up to 200 * 10 ms = 2 s instead of blocking. Once the slow call is done the fast
    // one must be done as well, which shows that a pending promise does not hold up later calls
    // and that no reply went to the wrong caller.
    for (int i = 0; i < 200 && slow.wait_for(0s) != std::future_status::ready; ++i) pump_for(10ms);
    ASSERT_EQ(fast.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(fast.get(), "fast");
    EXPECT_EQ(slow.get(), "slow");
}

TEST_P(EnginePeers, StaleContextIsRetriedExactlyOnce) {
    open("/a");
    // The order matters for the titles. The first pass starts on /a and moves to /b; the second
    // starts there and moves to /c. Hence "A" then "B" with the event lost, and "B" then "C" with
    // it heard.
    for (const bool lose_events : {true, false}) {
        SCOPED_TRACE(lose_events ? "navigation event lost" : "navigation event heard");
        auto recording = std::make_shared<RecordingTransport>(m_peer->transport(), lose_events);
        const WebviewHandle watched{recording, std::string(tab_label)};
        // Warms up: the first evaluation through this transport makes an isolated world, whose
        // context the next navigation turns stale.
        EXPECT_EQ(eval(World::Isolated, "return document.title;", {}, watched), lose_events ? "A" : "B");
        navigate(lose_events ? "/b" : "/c");
        // Leaves out the methods of the warm-up, so the list holds only what the one evaluation
        // after the navigation needed.
        recording->clear();
        EXPECT_EQ(eval(World::Isolated, "return document.title;", {}, watched), lose_events ? "B" : "C");
        const std::vector<std::string> fresh = {"Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.callFunctionOn"};
        std::vector<std::string> expected = fresh;
        // When the event is lost the remembered context is tried first and fails, then a new world
        // is made and the call repeated: four methods. When the event is heard the old context is
        // already forgotten, so only the three fresh ones are sent. A second retry would lengthen
        // the list and fail the comparison.
        if (lose_events) expected.insert(expected.begin(), "Runtime.callFunctionOn");
        EXPECT_EQ(recording->methods(), expected);
    }
}

TEST_P(EnginePeers, HistoryBackAndForward) {
    open("/a");
    navigate("/b");
    navigate("/c");
    EXPECT_EQ(run(current_history_entry(tab())), "C");
    ASSERT_TRUE(run(engine_go_history(tab(), HistoryMove::Back)));
    // The move is accepted before the page is necessarily there, so the test waits for the address
    // before it reads the current entry.
    wait_loaded(m_server.url("/b"));
    EXPECT_EQ(run(current_history_entry(tab())), "B");
    ASSERT_TRUE(run(engine_go_history(tab(), HistoryMove::Back)));
    wait_loaded(m_server.url("/a"));
    // The tab stands on /a, its first entry. A step beyond either end has to come back as an
    // error, not as a success that does nothing.
    const auto first = run(engine_go_history(tab(), HistoryMove::Back));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "there is no page to go to");
    ASSERT_TRUE(run(engine_go_history(tab(), HistoryMove::Forward)));
    wait_loaded(m_server.url("/b"));
    const auto info = run(page_info(tab()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url, m_server.url("/b"));
}

TEST_P(EnginePeers, ReloadKeepsOrBypassesTheCache) {
    open("/cached");
    EXPECT_EQ(eval(World::Page, "return String(served);"), "1");
    // A mark in the old document tells when the new one has replaced it.
    const auto reloaded = [&](asio::awaitable<base::Result<void>> reload) {
        EXPECT_EQ(eval(World::Page, "window.__mark = 1; return 'marked';"), "marked");
        const auto sent = run(std::move(reload));
        ASSERT_TRUE(sent) << sent.error().message;
        for (int i = 0; i < 100; ++i) {
            // Uses engine_eval() directly, since an evaluation may fail while the documents are
            // being exchanged and that must not fail the test.
            const auto state = run(engine_eval(tab(), 5s, World::Page, "return typeof window.__mark + ' ' + document.readyState;", {}));
            if (state && *state == "undefined complete") return;
            pump_for(50ms);
        }
        ADD_FAILURE() << "the page was not reloaded";
    };
    reloaded(engine_go_history(tab(), HistoryMove::Reload));

    // Counted only now because the test leaves open whether the plain reload asked the server.
    // From here reload_page() must cause at least one new request.
    const auto before = m_server.requests("/cached").size();
    reloaded(reload_page(tab()));
    const auto requests = m_server.requests("/cached");
    ASSERT_GT(requests.size(), before);
    const auto& hard = requests.back();
    EXPECT_TRUE(hard.header("cache-control").contains("no-cache") || hard.header("pragma").contains("no-cache"))
        << "cache-control: " << hard.header("cache-control") << ", pragma: " << hard.header("pragma");
    // The page carries the number of its own request. If it equals the number of requests
    // received, the document on show came from the latest one and not from the cache.
    EXPECT_EQ(eval(World::Page, "return String(served);"), std::to_string(requests.size()));
}

TEST_P(EnginePeers, ClicksAndKeysArriveAsTrustedInput) {
    open("/form");
    // The middle of the field in viewport coordinates, which is what mouse input is given in.
    const auto rect = eval(World::Page, "const r = field.getBoundingClientRect(); return JSON.stringify([r.x + r.width / 2, r.y + r.height / 2]);");
    ASSERT_TRUE(rect);
    const auto point = base::parse_json(*rect).value();
    const double x = point[0].get<double>(), y = point[1].get<double>();

    // The count of 2 makes a double click, which the dblclick check below needs. It also puts the
    // focus in the field, so the keys that follow are typed there.
    const auto clicked = run(dispatch_input(tab(), Click{2, x, y}));
    ASSERT_TRUE(clicked) << clicked.error().message;
    // Four kinds of step: a plain key; "!" typed as the 1 key with shift; Enter; and text with no
    // key of its own, which is inserted instead of typed.
    const Keys keys{{
        {"a", "a"},
        {"!", "1", true},
        {"\r", "\r", false, false, false, false, 36},
        {"hé", ""},
    }};
    const auto typed = run(dispatch_input(tab(), keys));
    ASSERT_TRUE(typed) << typed.error().message;

    // Enter adds nothing to a single-line field, so only the other three steps show in the value.
    EXPECT_EQ(eval(World::Page, "return field.value;"), "a!hé");
    const auto events = base::parse_json(eval(World::Page, "return JSON.stringify(__events);").value_or("[]")).value();
    // Gives the first event of the type, with any key if none is named, or a JSON null, so callers
    // check is_object() before they read members.
    const auto find = [&](std::string_view type, std::string_view key = "") -> json {
        for (const auto& e : events) {
            if (e["type"] == type && (key.empty() || e["key"] == key)) return e;
        }
        return nullptr;
    };
    for (const char* type : {"mousedown", "mouseup", "click", "dblclick", "input"}) {
        SCOPED_TRACE(type);
        const auto e = find(type);
        ASSERT_TRUE(e.is_object()) << events.dump();
        EXPECT_EQ(e["trusted"], true);
    }
    EXPECT_EQ(find("click")["target"], "field");
    struct KeyCase {
        const char* key;
        const char* code;
        int key_code;
    };
    // code and keyCode describe the key, not the character: "!" reports Digit1 and 49, the code of
    // "1". 65 is the code of "A" although a small "a" was typed.
    for (const auto& k : {KeyCase{"a", "KeyA", 65}, KeyCase{"!", "Digit1", 49}, KeyCase{"Enter", "Enter", 13}}) {
        SCOPED_TRACE(k.key);
        const auto down = find("keydown", k.key);
        ASSERT_TRUE(down.is_object()) << events.dump();
        EXPECT_EQ(down["trusted"], true);
        EXPECT_EQ(down["code"], k.code);
        EXPECT_EQ(down["keyCode"], k.key_code);
        EXPECT_TRUE(find("keyup", k.key).is_object());
    }
}

// A loaded machine can take longer than the double-click interval between the two presses of a
// double click; the count the caller gives is what the page sees.
TEST_P(EnginePeers, ClickCountsHoldHoweverLongThePressesTakeToArrive) {
    open("/form");
    const auto rect = eval(World::Page, "const r = field.getBoundingClientRect(); return JSON.stringify([r.x + r.width / 2, r.y + r.height / 2]);");
    ASSERT_TRUE(rect);
    const auto point = base::parse_json(*rect).value();
    // Sends single mouse events straight through the transport, so the test decides both the pause
    // and the count. "buttons" is the set of buttons held after the event: 1 for the left one
    // while it is down, 0 once it is released.
    const auto press = [&](const char* type, int count) {
        const json params{{"type", type}, {"x", point[0]}, {"y", point[1]}, {"button", "left"},
                          {"buttons", std::string_view(type) == "mousePressed" ? 1 : 0}, {"clickCount", count}};
        const auto sent = run(m_peer->transport()->call(std::string(tab_label), "Input.dispatchMouseEvent", params));
        ASSERT_TRUE(sent) << sent.error().message;
    };
    press("mousePressed", 1);
    press("mouseReleased", 1);
    // Longer than the usual double-click interval of about half a second. An engine that counted
    // clicks by its own clock would report 1 for the next press, not 2.
    pump_for(900ms);
    press("mousePressed", 2);
    press("mouseReleased", 2);
    // Two quick first clicks stay two single clicks.
    press("mousePressed", 1);
    press("mouseReleased", 1);
    press("mousePressed", 1);
    press("mouseReleased", 1);
    const auto details = eval(World::Page, "return JSON.stringify(__details);");
    ASSERT_TRUE(details);
    // One number for each of the four presses. [1,2,1,2] would mean that the last two had been
    // joined into a double click by their timing.
    EXPECT_EQ(*details, "[1,2,1,1]");
}

// A run of keys goes as one ordered batch: the page sees every key in the order typed, each
// as trusted input, text insertions included.
TEST_P(EnginePeers, AKeyBatchArrivesInOrderAsTrustedInput) {
    open("/form");
    // Focused by script rather than by a click, so no mouse events mix with the key events counted
    // below.
    ASSERT_EQ(eval(World::Page, "field.focus(); return String(document.activeElement === field);"), "true");
    const std::string text = "Quick brown fox, 42 jumps!";
    Keys keys;
    for (const char c : text) keys.steps.push_back({std::string(1, c), std::string(1, c)});
    keys.steps.push_back({"éè", ""});  // no key types these: inserted as text
    keys.steps.push_back({"z", "z"});
    const auto typed = run(dispatch_input(tab(), keys));
    ASSERT_TRUE(typed) << typed.error().message;
    EXPECT_EQ(eval(World::Page, "return field.value;"), text + "éèz");
    // The inserted "éè" is missing here because an insertion has no keydown or keyup; it shows
    // only in the value and as an input event.
    EXPECT_EQ(eval(World::Page, "return __events.filter(e => e.type === 'keydown').map(e => e.key).join('');"), text + "z");
    EXPECT_EQ(eval(World::Page, "return __events.filter(e => e.type === 'keyup').map(e => e.key).join('');"), text + "z");
    // The text has 26 characters, giving 26 input events. "éè" goes in as one insertion and "z"
    // adds one more: 26 + 2 = 28.
    EXPECT_EQ(eval(World::Page, "return String(__events.filter(e => e.type === 'input').length) + ' ' + "
                                "String(__events.every(e => e.trusted));"),
              std::to_string(text.size() + 2) + " true");
}

// The first method that fails ends the batch with its error; nothing after it reaches the page.
TEST_P(EnginePeers, AFailedMethodEndsItsBatch) {
    open("/form");
    ASSERT_EQ(eval(World::Page, "field.focus(); return String(document.activeElement === field);"), "true");
    const auto key = [](const char* type, const char* k) {
        // Subtracting 32 turns a small ASCII letter into its capital: 'a' is 97, so the code is
        // "KeyA" and the key code 65. It works for a to z only.
        return MethodCall{"Input.dispatchKeyEvent", json{{"type", type}, {"key", k}, {"code", std::string("Key") + char(k[0] - 32)},
                                                         {"windowsVirtualKeyCode", k[0] - 32}, {"text", k}}};
    };
    const auto whole = run(engine_call_batch(tab(), {key("keyDown", "a"), key("keyUp", "a")}));
    ASSERT_TRUE(whole) << whole.error().message;
    // A batch that succeeds returns one result for each of its methods.
    EXPECT_EQ(whole->size(), 2u);
    // The unknown method stands between two whole keystrokes: "b" before it must be typed, "c"
    // after it must not be.
    const auto cut = run(engine_call_batch(tab(), {key("keyDown", "b"), key("keyUp", "b"),
                                                   MethodCall{"Input.noSuchMethod", json::object()},
                                                   key("keyDown", "c"), key("keyUp", "c")}));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "'Input.noSuchMethod' wasn't found");
    // Gives a wrongly sent "c" time to reach the page; without the pause the check could pass just
    // by reading too early.
    pump_for(200ms);
    EXPECT_EQ(eval(World::Page, "return field.value;"), "ab");

    // An unknown label gives the same error as a tab that was closed. An empty batch, tested next,
    // is a success with no results.
    const auto nowhere = run(engine_call_batch(WebviewHandle{m_peer->transport(), "orvane-tab-none"}, {key("keyDown", "d")}));
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message, "the tab went away");
    const auto empty = run(engine_call_batch(tab(), {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_P(EnginePeers, ScreenshotsArePngsOfTheViewportOrThePage) {
    open("/tall");
    // Read from the page because the sizes depend on the display. A viewport picture is compared
    // with innerWidth and innerHeight, a full-page one with clientWidth, which leaves out a
    // vertical scroll bar. Both are CSS pixels and are multiplied by the pixel ratio: 3000 px at a
    // ratio of 2 makes 6000 rows.
    const auto size = base::parse_json(eval(World::Page, "return JSON.stringify([innerWidth, innerHeight, "
                                                         "document.documentElement.clientWidth, devicePixelRatio]);")
                                           .value_or("[]"))
                          .value();
    const double dpr = size[3].get<double>();
    const auto viewport = run(engine_screenshot(lookup(), "1", false));
    ASSERT_TRUE(viewport) << viewport.error().message;
    EXPECT_EQ(png_size(*viewport), std::pair(static_cast<std::uint32_t>(size[0].get<double>() * dpr),
                                             static_cast<std::uint32_t>(size[1].get<double>() * dpr)));
    const auto full = run(engine_screenshot(lookup(), "1", true));
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(png_size(*full), std::pair(static_cast<std::uint32_t>(size[2].get<double>() * dpr),
                                         static_cast<std::uint32_t>(3000 * dpr)));
}

TEST_P(EnginePeers, ClearedSiteDataIsReallyGone) {
    open("/storage");
    // Sorted, since the order in which a page lists its cookies is not what is tested.
    EXPECT_EQ(eval(World::Page, "return document.cookie.split('; ').sort().join('; ');"), "script=2; server=1");
    const std::string origin = m_server.origin();

    const auto cookies = run(engine_clear_site_data(tab(), {SiteDataKind::Cookies}, origin, "127.0.0.1"));
    ASSERT_TRUE(cookies) << cookies.error().message;
    // Cookies belong to a host, so the host is reported as cleared; storage below reports the
    // whole origin.
    EXPECT_EQ(cookies->cleared, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(settled("return document.cookie;", ""), "");
    // Clearing one kind must leave the others alone.
    EXPECT_EQ(eval(World::Page, "return localStorage.getItem('k');"), "v");

    const auto storage = run(engine_clear_site_data(tab(), {SiteDataKind::LocalStorage, SiteDataKind::SessionStorage},
                                                    origin, "127.0.0.1"));
    ASSERT_TRUE(storage) << storage.error().message;
    EXPECT_EQ(storage->cleared, std::vector<std::string>{origin});
    // Read in the document that is still open, so session storage has to be empty for the living
    // page and not just for the next one.
    EXPECT_EQ(eval(World::Page, "return String(sessionStorage.getItem('s'));"), "null");
    // /plain stores nothing, so whatever it reads comes from what was left behind. It has the same
    // origin and would see leftovers.
    navigate("/plain");
    EXPECT_EQ(eval(World::Page, "return String(localStorage.getItem('k'));"), "null");
    EXPECT_EQ(eval(World::Page, "return document.cookie;"), "");
    const auto plain = m_server.requests("/plain");
    ASSERT_FALSE(plain.empty());
    // Checks from the server's side: the browser sent no cookie with the request, which says more
    // than what document.cookie shows.
    EXPECT_EQ(plain.back().header("cookie"), "");

    // Everything at once: the origin's storage (cookies included) and the page's session storage.
    navigate("/storage");
    // Loading /storage has just filled everything again. The result may list more than one thing
    // as cleared, so only its first entry is compared, with the origin.
    const auto all = run(engine_clear_site_data(tab(), {SiteDataKind::All}, origin, "127.0.0.1"));
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_FALSE(all->cleared.empty());
    EXPECT_EQ(all->cleared.front(), origin);
    navigate("/plain");
    // A missing item reads as null and joins as the word "null", so "|null" means no cookies and
    // no stored item.
    EXPECT_EQ(eval(World::Page, "return document.cookie + '|' + localStorage.getItem('k');"), "|null");
}

TEST_P(EnginePeers, RegisteredScriptsRunInNewTopDocumentsUntilRemoved) {
    open("/a");
    // Counts up instead of just setting a mark, so a script registered twice would show as 2.
    const std::string capture = "window.__captured = (window.__captured || 0) + 1;";
    const std::string library = "globalThis.__library = 'here';";
    ASSERT_TRUE(run(cdp_install(tab(), capture, library)));
    // Registration is for new documents only.
    EXPECT_EQ(eval(World::Page, "return typeof window.__captured;"), "undefined");

    navigate("/frames");  // the top document completes after its frame
    EXPECT_EQ(eval(World::Page, "return String(window.__captured);"), "1");
    // The frame's document did load, as its title shows, but the capture script did not run there:
    // registrations apply to top documents only.
    EXPECT_EQ(eval(World::Page, "return child.contentDocument.title + ' ' + typeof child.contentWindow.__captured;"), "A undefined");
    EXPECT_EQ(eval(World::Isolated, "return globalThis.__library;"), "here");
    EXPECT_EQ(eval(World::Page, "return typeof globalThis.__library;"), "undefined");

    // Installing again replaces the registrations: still one of each.
    ASSERT_TRUE(run(cdp_install(tab(), capture, library)));
    // Had the second installation been added to the first, the counter would be 2 here.
    navigate("/b");
    EXPECT_EQ(eval(World::Page, "return String(window.__captured);"), "1");

    // Registrations belong to their tab.
    const WebviewHandle other{m_peer->transport(), "orvane-tab-2"};
    m_peer->open(other.label, m_server.url("/c"));
    wait_loaded(m_server.url("/c"), other);
    EXPECT_EQ(eval(World::Page, "return typeof window.__captured;", {}, other), "undefined");

    ASSERT_TRUE(run(cdp_uninstall(tab())));
    // Removal, like installation, is seen in the next document, so the test navigates before it
    // looks.
    navigate("/c");
    EXPECT_EQ(eval(World::Page, "return typeof window.__captured;"), "undefined");
    EXPECT_EQ(eval(World::Isolated, "return typeof globalThis.__library;"), "undefined");
}

TEST_P(EnginePeers, ATabClosedMidCallEndsTheCall) {
    open("/a");
    // The promise never settles and the call's own limit is 60 s, far beyond what this test waits,
    // so only the closing of the tab can end the call.
    auto pending = asio::co_spawn(base::shared_runtime().executor(),
                                  engine_eval(tab(), 60s, World::Isolated, "await new Promise(() => {}); return 'never';", {}),
                                  asio::use_future);
    // Time for the call to reach the page. The status check after it shows the call is still open,
    // so the close really comes in the middle.
    pump_for(500ms);
    ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout);
    m_peer->close(tab_label);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pending.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) pump_for(20ms);
    // Checked before get(), which would block this thread without turning the loop if the result
    // were not there.
    ASSERT_EQ(pending.wait_for(0s), std::future_status::ready);
    const auto ended = pending.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "the tab went away");
}

// A script that never yields holds the page's thread. Once an operation on the tab has run out of
// time, the tab is brought back: it answers in the isolated world (as the page tools read it),
// navigates and reloads again.
TEST_P(EnginePeers, ATabFrozenByAScriptRecoversAfterAnOperationTimesOut) {
    open("/a");
    // The evaluation limits itself to 1 s and the outer wait allows 10 s, so the error comes from
    // the engine and not from the wait.
    const auto frozen = run(engine_eval(tab(), 1s, World::Page, "while (true) {}", {}), 10s);
    ASSERT_FALSE(frozen);
    EXPECT_EQ(frozen.error().message, "the page did not answer within 1 s");

    const auto timed_out = std::chrono::steady_clock::now();
    std::optional<std::string> title;
    while (title != "A" && std::chrono::steady_clock::now() - timed_out < 30s) {
        // An evaluation that fails, and a document not yet complete, both become nullopt, and the
        // loop asks again until 30 s have passed. The title is accepted only from a fully loaded
        // /a.
        auto answer = run(engine_eval(tab(), 1s, World::Isolated,
                                      "return document.readyState === 'complete' ? document.title : null;", {}),
                          10s);
        title = answer ? *answer : std::nullopt;
        if (title != "A") pump_for(100ms);
    }
    ASSERT_EQ(title, "A") << "the tab did not answer again";
    // Counted from the time-out, not from the start of the script, and only recorded with the
    // results: the test sets no limit beyond the 30 s of the loop.
    const auto recovered_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timed_out).count();
    RecordProperty("recovered_ms", static_cast<int>(recovered_ms));
    std::cout << "the frozen tab answered again " << recovered_ms << " ms after the time-out\n";

    navigate("/b");
    const auto reloaded = run(engine_go_history(tab(), HistoryMove::Reload));
    ASSERT_TRUE(reloaded) << reloaded.error().message;
    wait_loaded(m_server.url("/b"));
    EXPECT_EQ(eval(World::Isolated, "return document.title;"), "B");
}

// What only the WebKitGTK layer has to show: the shell's hidden tabs and the user's clipboard.
class WebkitTabs : public EnginePeers {
protected:
    // The cast holds because this suite is instantiated with Engine::WebKit alone; with Chromium
    // the peer would be another class.
    shell::App& app() { return static_cast<WebkitPeer&>(*m_peer).app(); }
    std::pair<double, double> field_center() {
        // If the evaluation fails, eval() has already marked the test as failed and the "[0,0]"
        // merely keeps the parsing from throwing.
        const auto rect = eval(World::Page, "const r = field.getBoundingClientRect(); return JSON.stringify([r.x + r.width / 2, r.y + r.height / 2]);");
        const auto point = base::parse_json(rect.value_or("[0,0]")).value();
        return {point[0].get<double>(), point[1].get<double>()};
    }
};

// The page library's performance measurement, run from its source text in each engine: what it
// reads of the document's own timeline, what it buffers between drains, and what the engine lacks.
class PageLibraryMeasurement {
public:
    // Only builds the script; nothing runs in the page until the first op(). The library's text is
    // sent again with each operation, so what it remembers between operations lives in the
    // document's isolated world and is gone after a navigation.
    explicit PageLibraryMeasurement(EnginePeers& test)
        : m_test(test), m_call(std::string(devmcp::page_library_js) + "\nreturn await globalThis.__orvaneDev.call(op, args);") {}
    // Arguments and reply cross as JSON text, because the evaluation passes and returns strings
    // only. The reply is an object with "ok" and "value"; a refusal fails the test, and a failed
    // evaluation gives a JSON null.
    json op(const std::string& name, const json& args = json::object()) {
        const auto reply = m_test.call_isolated(m_call, {{"op", name}, {"args", args.dump()}});
        if (!reply) return nullptr;
        const json parsed = json::parse(*reply);
        EXPECT_TRUE(parsed["ok"].get<bool>()) << *reply;
        return parsed["value"];
    }

    // drainResources as the capture drain calls it: each call confirms the previous hand-over.
    json drain() {
        json out = op("drainResources", {{"confirm", m_batch}});
        // The id of the batch is kept for the next call, which sends it back as "confirm". A reply
        // without a batch leaves the earlier id in place.
        if (out.is_object() && out["batch"].is_string()) m_batch = out["batch"].get<std::string>();
        return out;
    }

private:
    EnginePeers& m_test;
    std::string m_call;
    std::string m_batch;
};

// The action marker of recorded tests is drawn over the page yet stays out of what the library reads
// and out of the page's hit test: a click at the marked point lands on the page's own element.
TEST_P(EnginePeers, ActionMarkersStayOutOfReadsAndClicks) {
    // The button counts its clicks in window.paid, so the test can tell one real click from none
    // or two.
    m_server.page("/marked", page("marked", R"(<h1>Checkout</h1>
<button id="pay" onclick="window.paid = (window.paid || 0) + 1">Pay</button>
<label>Password <input id="secret" type="password" autocomplete="current-password"></label>)"));
    open("/marked");
    PageLibraryMeasurement library(*this);
    const json mark = library.op("markAction", {{"locator", {{"role", "button"}, {"name", "Pay"}}}, {"caption", "click «Pay»"}});
    ASSERT_TRUE(mark.is_object());
    EXPECT_EQ(mark["found"], true);
    EXPECT_EQ(mark["sensitive"], false);
    ASSERT_TRUE(mark["x"].is_number() && mark["box"].is_object()) << mark;
    const double x = mark["x"].get<double>();
    const double y = mark["y"].get<double>();
    // Shows that the marker is in the document. Without this the checks below would also pass if
    // nothing had been drawn.
    EXPECT_EQ(eval(World::Page, "return String(document.querySelector('orvane-test-marker') !== null);"), "true");

    const json snapshot = library.op("snapshot");
    // The angle quotes occur only in the marker's caption; the button's own name is plain "Pay"
    // and may appear in the tree.
    EXPECT_EQ(snapshot["tree"].get<std::string>().find("«Pay»"), std::string::npos) << snapshot["tree"];
    EXPECT_EQ(snapshot["tree"].get<std::string>().find("orvane-test-marker"), std::string::npos);
    EXPECT_EQ(library.op("find", {{"text", "click «Pay»"}})["matches"].size(), 0u);
    const json verified = library.op("verifyText", {{"text", "click «Pay»"}});
    EXPECT_EQ(verified["pass"], false) << verified;
    // The topmost element at the marked point must still be the button, so the marker does not
    // catch hits although it is drawn over it.
    EXPECT_EQ(eval(World::Page, fmt::format("return document.elementFromPoint({}, {}).id;", x, y)), "pay");
    const auto clicked = run(dispatch_input(tab(), Click{1, x, y}));
    ASSERT_TRUE(clicked) << clicked.error().message;
    EXPECT_EQ(eval(World::Page, "return String(window.paid);"), "1");

    // A password field is reported sensitive and its typed text never drawn.
    const json typed = library.op("markAction", {{"locator", {{"role", "textbox"}, {"name", "Password"}}},
                                                 {"caption", "type «{text}» into «Password»"},
                                                 {"typed", "hunter2"}});
    EXPECT_EQ(typed["sensitive"], true);
    EXPECT_EQ(library.op("clearMarks"), json({{"cleared", true}}));
    // document.querySelector() gives null when nothing matches, which String() turns into "null".
    EXPECT_EQ(eval(World::Page, "return String(document.querySelector('orvane-test-marker'));"), "null");
}

TEST_P(EnginePeers, PageLibraryMeasuresTheDocumentAndBuffersResources) {
    const bool chromium = GetParam() == Engine::Chromium;
    // The page keeps a promise for its two requests, so the test can wait until both are done
    // before it measures.
    m_server.page("/perf", page("perf", R"(<h1>Measured</h1><p>Some text to paint.</p>
<script>window.fetched = Promise.all([fetch('/a'), fetch('/b')]).then(() => 'done');</script>)"));
    open("/perf");
    ASSERT_EQ(eval(World::Page, "return await window.fetched;"), "done");
    // The library first runs after both fetches have ended, so it must find them in the record the
    // engine kept, not by watching them happen.
    PageLibraryMeasurement library(*this);

    // Every resource of the document arrives once: its own request and the two fetches.
    std::vector<json> resources;
    json snapshot;
    // One drain may bring only part of the entries, so they are gathered over several. "perf" is
    // null when nothing changed, and then the last snapshot is kept. Largest contentful paint is
    // waited for in Chromium only, since it would never come in WebKitGTK.
    for (int i = 0; i < 100; ++i) {
        json drained = library.drain();
        for (const json& entry : drained["resources"]) {
            // Chromium times its own favicon request as a resource of the page.
            if (!entry["url"].get<std::string>().ends_with("/favicon.ico")) resources.push_back(entry);
        }
        if (!drained["perf"].is_null()) snapshot = drained["perf"];
        const bool painted = snapshot.is_object() && snapshot["fcp"].is_number() && (!chromium || snapshot["lcp"].is_number());
        if (resources.size() >= 3 && snapshot.value("phase", "") == "loaded" && painted) break;
        pump_for(50ms);
    }
    // The loop stops at three or more; the exact count here also catches an entry that was handed
    // over twice.
    ASSERT_EQ(resources.size(), 3u) << json(resources).dump();
    int documents = 0, fetches = 0;
    for (const json& entry : resources) {
        if (entry["url"] == m_server.url("/perf")) {
            ++documents;
            EXPECT_EQ(entry["initiatorType"], "navigation");
        } else {
            ++fetches;
            EXPECT_EQ(entry["initiatorType"], "fetch");
            // The fetches are same-origin, so the engine gives their full timing. For the same
            // reason none counts as "restricted" in the totals below.
            EXPECT_EQ(entry["detailedTiming"], true) << entry;
        }
        // Wall-clock milliseconds. A time counted from the start of the page would be a few
        // thousand and fail this.
        EXPECT_GT(entry["ts"].get<double>(), 1.7e12);
    }
    EXPECT_EQ(documents, 1);
    EXPECT_EQ(fetches, 2);

    // The snapshot: the document, its navigation timing and paints; resources by type without the
    // document's own request.
    ASSERT_TRUE(snapshot.is_object());
    const std::string doc = snapshot["doc"].get<std::string>();
    EXPECT_FALSE(doc.empty());
    // The cast is needed because std::isalnum is undefined for negative values, and a plain char
    // may be negative.
    EXPECT_TRUE(std::all_of(doc.begin(), doc.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(snapshot["url"], m_server.url("/perf"));
    EXPECT_GT(snapshot["timeOrigin"].get<double>(), 1.7e12);
    EXPECT_EQ(snapshot["nav"]["type"], "navigate");
    EXPECT_GT(snapshot["nav"]["ttfb"].get<double>(), 0);
    EXPECT_GT(snapshot["nav"]["load"].get<double>(), 0);
    EXPECT_TRUE(snapshot["fcp"].is_number()) << snapshot;
    EXPECT_EQ(snapshot["res"]["fetch"]["count"], 2);
    EXPECT_EQ(snapshot["res"]["fetch"]["restricted"], 0);
    EXPECT_GT(snapshot["res"]["fetch"]["transfer"].get<double>(), 0);
    EXPECT_FALSE(snapshot["res"].contains("navigation"));

    // What the engine can measure at all. WebKitGTK reports no LCP, layout shifts, event timing,
    // long tasks or heap figures: those metrics are unsupported there, never 0.
    const json types = snapshot["types"];
    for (const char* type : {"navigation", "paint", "resource", "mark", "measure"}) {
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    }
    for (const char* type : {"largest-contentful-paint", "layout-shift", "event", "longtask"}) {
        // Compares presence with the engine: the type must be listed in Chromium and must be
        // missing in WebKitGTK, so the test also notices if the latter begins to report it.
        EXPECT_EQ(std::find(types.begin(), types.end(), type) != types.end(), chromium) << type;
    }
    EXPECT_EQ(snapshot["cls"].is_number(), chromium);
    EXPECT_EQ(snapshot["longTasks"].is_object(), chromium);
    EXPECT_EQ(snapshot["mem"].is_object(), chromium);
    if (chromium) {
        EXPECT_TRUE(snapshot["lcp"].is_number() && snapshot["lcp"].get<double>() > 0) << snapshot;
    }

    // A drain right after another hands over nothing again. Chromium can still be timing its own
    // favicon request (and so change the snapshot); a snapshot that did not change is never re-sent.
    const json quiet = library.drain();
    for (const json& entry : quiet["resources"]) {
        EXPECT_TRUE(chromium && entry["url"].get<std::string>().ends_with("/favicon.ico")) << entry;
    }
    EXPECT_EQ(quiet["dropped"], 0);
    if (!chromium) {
        EXPECT_TRUE(quiet["perf"].is_null());
    } else if (!quiet["perf"].is_null()) {
        EXPECT_NE(quiet["perf"], snapshot);
    }

    // 1005 requests between two drains: the newest 1000 are kept and 5 counted as dropped.
    ASSERT_EQ(eval(World::Page, "for (let i = 0; i < 1005; i++) fetch('/a?' + i); return 'sent';"), "sent");
    for (int i = 0; i < 400; ++i) {
        const json totals = library.op("perfSnapshot")["res"];
        if (totals["fetch"]["count"] == 1007) break;
        pump_for(50ms);
    }
    const json full = library.drain();
    EXPECT_EQ(full["resources"].size(), 1000u);
    EXPECT_EQ(full["dropped"], 5);
    // The totals still count all 1007: an entry dropped from the buffer is lost for the hand-over
    // but not for the sums.
    EXPECT_EQ(full["perf"]["res"]["fetch"]["count"], 1007);
}

TEST_P(EnginePeers, PageLibraryLayoutShiftWindowsAndInteractionPercentile) {
    open("/a");
    {
        PageLibraryMeasurement library(*this);
        // Feeds made-up shifts, so the result depends only on the numbers given. Each call returns
        // the score so far, which is the largest sum of any window.
        const auto shift = [&](double value, double at, bool input = false) {
            return library.op("clsAdd", {{"value", value}, {"startTime", at}, {"hadRecentInput", input}}).get<double>();
        };
        EXPECT_DOUBLE_EQ(shift(0.1, 100), 0.1);
        EXPECT_DOUBLE_EQ(shift(0.5, 200, true), 0.1);  // after input: ignored
        // 600 ms after the last counted shift, so the same window: 0.1 + 0.1. The 0.5 just before
        // it followed user input and adds nothing.
        EXPECT_DOUBLE_EQ(shift(0.1, 700), 0.2);
        EXPECT_NEAR(shift(0.1, 1300), 0.3, 1e-9);
        EXPECT_NEAR(shift(0.25, 2400), 0.3, 1e-9);  // more than 1 s after the last shift: a new window
        // The new window holds 0.25 + 0.1 = 0.35 and now exceeds the first one's 0.3. One line
        // earlier it held only 0.25, so the score stayed at 0.3.
        EXPECT_NEAR(shift(0.1, 2500), 0.35, 1e-9);

        // 120 interactions: INP is the third-longest (position 120 / 50 = 2).
        json inp;
        // The durations equal the ids, so the longest are 120, 119, 118, and position 2 counted
        // from 0 is 118.
        for (int id = 1; id <= 120; ++id) inp = library.op("inpAdd", {{"interactionId", id}, {"duration", id}});
        EXPECT_EQ(inp, 118);
        // Interaction 5 grows from 5 to 300 ms, so the longest are now 300, 120, 119. The count
        // stays at 120 and so does the position, which gives 119.
        EXPECT_EQ(library.op("inpAdd", {{"interactionId", 5}, {"duration", 300}}), 119);  // a known id: not counted again
    }
    // A new document starts the library's counts afresh; without it the 120 interactions above
    // would still be counted.
    navigate("/b");
    PageLibraryMeasurement library(*this);
    // Shifts 800 ms apart: the one at 5700 ms starts a new window, 5 s after the window's first.
    double cls = 0;
    // Seven shifts, at 100, 900 and so on up to 4900 ms: 7 * 0.01 = 0.07. The gaps are under a
    // second, so only the length of the window can end it.
    for (int at = 100; at < 5700; at += 800) {
        cls = library.op("clsAdd", {{"value", 0.01}, {"startTime", at}}).get<double>();
    }
    EXPECT_NEAR(cls, 0.07, 1e-9);
    // 5700 - 100 = 5600 ms is past the 5 s limit, so this shift stands alone at 0.5. In the old
    // window the sum would have been 0.57.
    EXPECT_NEAR(library.op("clsAdd", {{"value", 0.5}, {"startTime", 5700}}).get<double>(), 0.5, 1e-9);
    json inp;
    // 30 / 50 is 0 in whole numbers, so the longest interaction is taken: 30 * 10 = 300.
    for (int id = 1; id <= 30; ++id) inp = library.op("inpAdd", {{"interactionId", id}, {"duration", id * 10}});
    EXPECT_EQ(inp, 300);  // with 30 interactions, the longest
}

// CLS and INP as the page library measures them, against the web-vitals library on the same page in
// Chromium, where both metrics exist.
TEST_P(EnginePeers, PageLibraryAgreesWithWebVitalsOnClsAndInp) {
    if (GetParam() != Engine::Chromium) GTEST_SKIP() << "WebKitGTK reports no layout shifts or event timing";
    std::ifstream file(ORVANE_WEB_VITALS_JS);
    if (!file) GTEST_SKIP() << "no web-vitals in apps/desktop/ui/node_modules (scripts/bootstrap installs it)";
    std::stringstream library_text;
    library_text << file.rdbuf();
    // Served by the fixture server, so the page stays on loopback. The text is copied into the
    // handler, which may be asked for it at any time during the test.
    m_server.route("/web-vitals.js", [text = library_text.str()](const FixtureServer::Request&) {
        return FixtureServer::Response{.body = text, .headers = {{"Content-Type", "text/javascript"}}};
    });
    // Two banners pushed in above the content after load shift it twice; the button's handler blocks
    // the main thread for 150 ms, which makes a slow interaction.
    m_server.page("/vitals", page("vitals", R"(<div id="slot"></div>
<p style="font-size:24px">Content that moves when a banner comes in above it.</p>
<button id="slow" style="position:fixed;left:20px;bottom:20px;width:120px;height:40px">Slow</button>
<script src="/web-vitals.js"></script>
<script>
window.__wv = {};
webVitals.onCLS((m) => { window.__wv.cls = m.value; }, { reportAllChanges: true });
webVitals.onINP((m) => { window.__wv.inp = m.value; }, { reportAllChanges: true });
const banner = (h) => { const d = document.createElement("div"); d.style.height = h + "px"; slot.prepend(d); };
setTimeout(() => banner(80), 200);
setTimeout(() => banner(120), 500);
slow.addEventListener('click', () => { const end = performance.now() + 150; while (performance.now() < end) {} });
</script>)"));
    open("/vitals");
    PageLibraryMeasurement library(*this);
    // The result is not used. The call makes the library run in the document before the clicks are
    // sent.
    library.op("perfSnapshot");
    const auto page_value = [&](const char* key) {
        const auto text = eval(World::Page, std::string("return JSON.stringify(window.__wv.") + key + " ?? null);");
        return text ? json::parse(*text) : json();
    };
    // Waits until web-vitals has seen a shift before any click is sent, because shifts soon after
    // user input are left out of the score.
    for (int i = 0; i < 100 && !(page_value("cls").is_number() && page_value("cls").get<double>() > 0.01); ++i) pump_for(50ms);
    // 60 and 20 are half of the button's 120 by 40 px, so this is its middle.
    const auto rect = eval(World::Page, "const r = slow.getBoundingClientRect(); return JSON.stringify([r.x + 60, r.y + 20]);");
    ASSERT_TRUE(rect);
    const json point = json::parse(*rect);
    for (int i = 0; i < 3; ++i) {
        const auto clicked = run(dispatch_input(tab(), Click{1, point[0].get<double>(), point[1].get<double>()}));
        ASSERT_TRUE(clicked) << clicked.error().message;
    }
    json snapshot;
    for (int i = 0; i < 100; ++i) {
        snapshot = library.op("perfSnapshot");
        // web-vitals reports INP again as it processes each interaction's entries: wait for both
        // sides to have seen all three.
        const json reported = page_value("inp");
        // Event timing rounds durations to 8 ms, so two correct readings may differ by one such
        // step; the final comparison allows the same.
        if (snapshot["interactions"] == 3 && reported.is_number() && snapshot["inp"].is_number() &&
            std::abs(reported.get<double>() - snapshot["inp"].get<double>()) <= 8) {
            break;
        }
        pump_for(50ms);
    }
    const json cls = page_value("cls");
    const json inp = page_value("inp");
    ASSERT_TRUE(cls.is_number() && inp.is_number()) << "web-vitals reported cls " << cls << ", inp " << inp;
    EXPECT_GT(cls.get<double>(), 0.01);
    // Both sides add up the same shift entries, so they must agree to within rounding.
    EXPECT_NEAR(snapshot["cls"].get<double>(), cls.get<double>(), 1e-9) << snapshot;
    // The click handler alone holds the page for 150 ms, so a smaller value would mean the clicks
    // were not measured.
    EXPECT_GE(inp.get<double>(), 150);
    EXPECT_NEAR(snapshot["inp"].get<double>(), inp.get<double>(), 8) << snapshot;
    EXPECT_EQ(snapshot["interactions"], 3);
    RecordProperty("cls", fmt::format("library {} web-vitals {}", snapshot["cls"].dump(), cls.dump()));
    RecordProperty("inp", fmt::format("library {} web-vitals {}", snapshot["inp"].dump(), inp.dump()));
}

TEST_P(WebkitTabs, AParkedTabTakesTrustedInputAndIsCaptured) {
    open("/form");
    shell::Webview* webview = app().webview(tab_label);
    ASSERT_NE(webview, nullptr);
    // Measured while the tab is still at its first place; page coordinates do not change when the
    // view is moved.
    const auto [x, y] = field_center();
    webview->set_bounds({-100000, -100000, 800, 600});
    const auto clicked = run(dispatch_input(tab(), Click{1, x, y}));
    ASSERT_TRUE(clicked) << clicked.error().message;
    // The input reports whether the tab was on screen; for a parked one it must say no and still
    // deliver trusted events.
    EXPECT_FALSE(clicked->tab_shown);
    const auto typed = run(dispatch_input(tab(), Keys{{{"z", "z"}}}));
    ASSERT_TRUE(typed);
    EXPECT_EQ(eval(World::Page, "return field.value + ' ' + __events.filter(e => e.trusted && e.type === 'keydown').length;"), "z 1");
    const auto png = run(engine_screenshot(lookup(), "1", false));
    ASSERT_TRUE(png) << png.error().message;
    // A view outside the visible area still gives a full picture. The figures assume a pixel ratio
    // of 1.
    EXPECT_EQ(png_size(*png), std::pair(800u, 600u));

    // The parking rule: a tab just inside it counts as shown.
    webview->set_bounds({parked_below, 0, 800, 600});
    const auto inside = run(dispatch_input(tab(), Keys{}));
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside->tab_shown);
    webview->set_bounds({parked_below - 1, 0, 800, 600});
    EXPECT_FALSE(run(dispatch_input(tab(), Keys{}))->tab_shown);
}

// The tallest capture is cut and encoded on the blocking pool while this thread, the shell's main
// thread, goes on turning the loop.
TEST_P(WebkitTabs, AFullPageCaptureIsEncodedOffTheMainThread) {
    open("/tallest");
    const double dpr = std::stod(eval(World::Page, "return String(devicePixelRatio);").value_or("1"));
    const auto full = run(engine_screenshot(lookup(), "1", true));
    ASSERT_TRUE(full) << full.error().message;
    // The page is 20000 px tall, so the picture ends at the engine's limit and not at the end of
    // the page.
    EXPECT_EQ(png_size(*full).second, static_cast<std::uint32_t>(max_full_page_height * dpr));
    const auto encoders = static_cast<WebkitPeer&>(*m_peer).capture_encoders();
    // One capture must be encoded once; the check also has to come before encoders[0] is read.
    ASSERT_EQ(encoders.size(), 1u);
    EXPECT_NE(encoders[0], std::this_thread::get_id());
    // Makes the comparison above mean something: only if this thread is the shell's main thread
    // does a different id show that the encoding ran elsewhere.
    ASSERT_TRUE(shell::on_main_thread());
}

// The user closes a tab whose page spins in a script: the tab goes at once and the call that
// waited on it ends.
TEST_P(WebkitTabs, AFrozenTabClosesAtOnce) {
    open("/a");
    // The loop keeps the page's thread busy for good, so the page cannot take part in its own
    // closing.
    auto spinning = asio::co_spawn(base::shared_runtime().executor(),
                                   engine_eval(tab(), 60s, World::Page, "while (true) {}", {}), asio::use_future);
    pump_for(500ms);
    ASSERT_EQ(spinning.wait_for(0s), std::future_status::timeout);
    m_peer->close(tab_label);
    // Looked up directly after the close, with no pumping between, so the view must be gone
    // without waiting for the page.
    EXPECT_EQ(app().webview(tab_label), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (spinning.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) pump_for(20ms);
    ASSERT_EQ(spinning.wait_for(0s), std::future_status::ready);
    const auto ended = spinning.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "the tab went away");
}

// A value holding something that cannot leave the page (a function inside an object) is refused with
// the protocol's own words, not the web engine's.
TEST_P(WebkitTabs, AValueThatCannotLeaveThePageIsRefusedAsNotByValue) {
    open("/a");
    // Sent as a raw protocol call, because eval() would turn any value that is not a string into
    // nullopt before the refusal could be seen.
    const json params = {{"expression", "({f: () => 1})"}, {"returnByValue", true}};
    const auto reply = run(engine_call(tab(), "Runtime.evaluate", params));
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_EQ(reply.error().message, "Object couldn't be returned by value");
}

TEST_P(WebkitTabs, PasteKeysNeverReachTheUsersClipboard) {
    open("/form");
    // Puts a known text on the clipboard, so any paste that gets through shows in the field's
    // value.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "clipboard secret", -1);
    const auto [x, y] = field_center();
    ASSERT_TRUE(run(dispatch_input(tab(), Click{1, x, y})));
    // The fourth value is the control modifier, so this is Ctrl+V.
    ASSERT_TRUE(run(dispatch_input(tab(), Keys{{{"v", "v", false, true}}})));
    // In the protocol's modifier mask 8 is Shift, which makes this Shift+Insert, the other common
    // key for pasting.
    const json shift_insert = {{"type", "rawKeyDown"}, {"key", "Insert"}, {"code", "Insert"}, {"modifiers", 8}};
    ASSERT_TRUE(run(engine_call(tab(), "Input.dispatchKeyEvent", shift_insert)));
    // A paste arrives some time after its key; the pause lets one that slipped through show up
    // before the field is read.
    pump_for(300ms);
    EXPECT_EQ(eval(World::Page, "return field.value;"), "");
    // The page still hears the keys, as script events.
    EXPECT_EQ(eval(World::Page, "return __events.filter(e => e.type === 'keydown').map(e => e.key + ':' + e.trusted).join(' ');"),
              "v:false Insert:false");
    // A middle click would paste the primary selection: refused.
    const json middle = {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "middle"}, {"buttons", 4}, {"clickCount", 1}};
    EXPECT_FALSE(run(engine_call(tab(), "Input.dispatchMouseEvent", middle)));
}

// A tab whose stuck script is stopped while its first page is still loading (on a busy machine a
// new page's process can miss the probe) loads that page again in the new process, as a reload does
// for a page it already shows: it is not left blank, with no address, for good.
TEST_P(WebkitTabs, AStopDuringTheFirstLoadLoadsThatPageAgain) {
    auto release = std::make_shared<std::promise<void>>();
    // The response is held back until the test releases it, which keeps the tab in its first load.
    // A shared future is used because the handler must be copyable and the page is asked for a
    // second time after the stop.
    m_server.route("/slow", [released = release->get_future().share()](const FixtureServer::Request&) {
        released.wait();
        return FixtureServer::Response{.body = page("Slow", "slow")};
    });
    // Calls the peer directly: the fixture's open() would wait for a load that cannot end yet.
    m_peer->open(tab_label, m_server.url("/slow"));
    // The stop must fall after the load has begun, so the test waits, for up to 400 * 25 ms = 10
    // s, until the server has seen the request.
    for (int i = 0; i < 400 && m_server.requests("/slow").empty(); ++i) pump_for(25ms);
    ASSERT_FALSE(m_server.requests("/slow").empty()) << "the page was never asked for";

    const auto stopped = run(engine_call(tab(), "Runtime.terminateExecution", json::object()));
    // Released before the result is checked, so the handler stops waiting whether or not the stop
    // succeeded. The page that loads next needs the answer too.
    release->set_value();
    ASSERT_TRUE(stopped) << stopped.error().message;
    wait_loaded(m_server.url("/slow"));
    EXPECT_EQ(eval(World::Isolated, "return document.title;"), "Slow");
}

// GoogleTest ties tests to the class named in TEST_P, so this runs the WebkitTabs tests only;
// those of EnginePeers are not repeated through the derived class.
INSTANTIATE_TEST_SUITE_P(Engines, WebkitTabs, ::testing::Values(Engine::WebKit),
                         [](const ::testing::TestParamInfo<Engine>&) { return std::string("WebKit"); });

INSTANTIATE_TEST_SUITE_P(Engines, EnginePeers, ::testing::Values(Engine::Chromium, Engine::WebKit),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                             // Becomes the end of the test's name in place of a bare index, so
                             // results and filters name the engine. GoogleTest accepts only
                             // letters, digits and underscores here.
                             return info.param == Engine::Chromium ? std::string("Chromium") : std::string("WebKit");
                         });

}  // namespace
}  // namespace orvane::engine
