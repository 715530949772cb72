// The loopback embed server's wrapper page and the mini window in the real program under WebKitGTK
// (ctest runs this binary under scripts/with-xvfb).
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

// Runs the real shell on the GTK backend and drives it through JavaScript evaluated in its main
// page. SetUp builds the program on a scratch data directory and waits for the main page to load;
// each test then sends commands with invoke and polls page state with eval. Results arrive
// asynchronously, so tests park them in window globals and pump the GLib loop until they show up.
// Values come back from eval as JSON text, which is why expected strings carry their own quotes.
class MiniTvWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "ctest runs these tests under scripts/with-xvfb";
        m_data = std::filesystem::temp_directory_path() / ("orvane-minitv-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_data);
        // Must come before build_shell, so that anything reading this variable during startup sees
        // the scratch directory.
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        app = build_shell(shell::BackendKind::Gtk);
        ASSERT_TRUE(app->ready());
        main = shell::web_view_of(*app->webview("main"));
        testing::start_past_welcome(main);
        // eval yields JSON text, so a finished page reads as "complete" with the quotes included.
        ASSERT_TRUE(testing::pump_until(
            [&] { return !webkit_web_view_is_loading(main) && eval(main, "document.readyState") == "\"complete\""; }, 30s));
    }

    void TearDown() override {
        // The program goes first, so the directory is not deleted under a running shell; the
        // error_code overload keeps a failed removal from throwing.
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_data, ec);
    }

    std::string eval(WebKitWebView* view, const std::string& script) { return testing::eval_js(view, script); }

    // Calls a command from the main page; {"ok": value} or {"err": reason} as JSON text.
    std::string invoke(const std::string& cmd, const std::string& args_json) {
        // A fresh slot for each call, window.__test_1 then window.__test_2, keeps a late reply
        // from being read as the answer to another command.
        const std::string slot = "window.__test_" + std::to_string(++m_calls);
        eval(main, "window.__ORVANE_IPC__.invoke('" + cmd + "', " + args_json + ").then(v => " + slot + " = {ok: v}, e => " +
                       slot + " = {err: e}); 0");
        // The slot stays undefined until the promise settles. Both outcomes store a wrapper
        // object, so even a null result is seen as settled.
        testing::pump_until([&] { return eval(main, "typeof " + slot) == "\"object\""; }, 10s);
        return eval(main, slot);
    }

    std::unique_ptr<shell::App> app;
    // Borrowed from app's main webview; not to be used once TearDown has reset app.
    WebKitWebView* main = nullptr;

private:
    std::filesystem::path m_data;
    int m_calls = 0;
};

// The app page frames the wrapper and subscribes; the relay, allowed by its hash in the wrapper's
// policy, answers from the loopback origin.
TEST_F(MiniTvWindowTest, TheWrapperPageRelayAnswersTheAppPage) {
    const std::string base = invoke("video_embed_base", "{}");
    ASSERT_NE(base.find("http://127.0.0.1:"), std::string::npos) << base;
    // The list is created before the async part starts, so polling can read it at once. The
    // listener is in place before the frame gets its address, and it keeps only messages from that
    // frame and origin.
    eval(main, R"(
      window.__relay = [];
      (async () => {
        const base = (await window.__ORVANE_IPC__.invoke('video_embed_base', {}));
        const src = base.replace('{provider}', 'youtube') + '/dQw4w9WgXcQ';
        const origin = new URL(src).origin;
        const frame = document.createElement('iframe');
        window.addEventListener('message', (e) => {
          if (e.source === frame.contentWindow && e.origin === origin) window.__relay.push(e.data);
        });
        frame.src = src;
        document.body.appendChild(frame);
        // Messages sent before the wrapper has loaded are dropped by their target origin; keep asking.
        const poll = setInterval(() => {
          if (window.__relay.length > 0) clearInterval(poll);
          else frame.contentWindow.postMessage({ orvane: 'subscribe' }, origin);
        }, 100);
      })(); 0)");
    std::string seen;
    ASSERT_TRUE(testing::pump_until(
        [&] {
            seen = eval(main, "JSON.stringify(window.__relay)");
            return seen.find("subscribed") != std::string::npos;
        },
        20s))
        << seen;
    // The list is stringified in the page and encoded again by eval, hence the backslash before
    // each inner quote.
    EXPECT_NE(seen.find(R"({\"orvane\":\"subscribed\"})"), std::string::npos) << seen;
}

// The mini window opens as its own frameless window with pip.html, reads the handoff, and closing it
// tells the main page.
TEST_F(MiniTvWindowTest, TheMiniWindowOpensReadsItsHandoffAndCloses) {
    // Subscribed before the window opens, so the close event cannot slip past.
    eval(main, "window.__closed = 0; window.__ORVANE_IPC__.listen('pip:closed', () => { window.__closed += 1; }); 0");
    // Pasted into the script as a JavaScript literal, so keys need no quotes. With takenAt at 1
    // the page reports the handoff as no longer current, which proves it was read.
    const std::string stale = R"({snapshot: {v: 1, source: {kind: 'file', url: '/clip.webm'}, snapshot: {takenAt: 1}, timeIsKnown: true}})";
    ASSERT_EQ(invoke("pip_open", stale), R"({"ok":null})");
    ASSERT_NE(app->window("pip"), nullptr);
    WebKitWebView* pip = shell::web_view_of(*app->webview("pip"));
    std::string text;
    ASSERT_TRUE(testing::pump_until(
        [&] {
            // The fallback to '' keeps the result a string while the message element does not
            // exist yet.
            text = eval(pip, "document.querySelector('.orvane-pip-message')?.textContent ?? ''");
            return text.find("no longer current") != std::string::npos;
        },
        20s))
        << text;
    EXPECT_EQ(eval(pip, "document.title"), "\"Orvane Mini TV\"");
    EXPECT_FALSE(gtk_window_get_decorated(shell::gtk_window_of(*app->window("pip"))));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(shell::gtk_window_of(*app->window("pip"))));

    ASSERT_EQ(invoke("pip_close", "{}"), R"({"ok":null})");
    ASSERT_TRUE(testing::pump_until([&] { return eval(main, "window.__closed") == "1"; }, 10s));
    EXPECT_EQ(app->window("pip"), nullptr);
}

}  // namespace
}  // namespace orvane::app
