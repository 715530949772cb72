// A provider's video through the loopback wrapper in the real main window: the fake player page at
// the provider's real embed host (scripts/with-test-hosts) reports its position through the relay and
// obeys a seek. ctest runs this binary under with-test-hosts and with-xvfb.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

// Ties the server child process to a scope, so a failed ASSERT that returns early from the test
// still stops it.
class FakePlayerHosts {
public:
    FakePlayerHosts() {
        m_pid = fork();
        // Only the child sees 0 here. execlp returns only on failure, and _exit then ends the
        // child without running the exit handlers or flushing the stdio buffers it inherited from
        // the test process.
        if (m_pid == 0) {
            execlp("python3", "python3", ORVANE_FAKE_PLAYER_HOSTS, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~FakePlayerHosts() {
        // A failed fork leaves -1 in m_pid, and kill(-1, ...) would signal every process this user
        // may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Reaps the child, so it is gone and leaves no zombie once the destructor returns.
            waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same pid a second time.
    FakePlayerHosts(const FakePlayerHosts&) = delete;
    FakePlayerHosts& operator=(const FakePlayerHosts&) = delete;

private:
    pid_t m_pid = -1;
};

TEST(ProviderEmbed, APlayerReportsItsPositionThroughTheRelayAndObeysASeek) {
    ASSERT_NE(std::getenv("ORVANE_TEST_HOSTS_CERT"), nullptr) << "ctest runs this test under scripts/with-test-hosts";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "ctest runs this test under scripts/with-xvfb";
    const FakePlayerHosts hosts;
    const auto data = std::filesystem::temp_directory_path() / ("orvane-embed-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    // Set before build_shell, so startup code that reads the variable finds the per-process
    // directory.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto app = build_shell(shell::BackendKind::Gtk);
    ASSERT_TRUE(app->ready());
    WebKitWebView* main = shell::web_view_of(*app->webview("main"));
    testing::start_past_welcome(main);
    // Results come back as JSON text, so a JavaScript string keeps its quotes: complete is
    // compared as "\"complete\"".
    const auto eval = [&](const std::string& script) { return testing::eval_js(main, script); };
    ASSERT_TRUE(testing::pump_until([&] { return !webkit_web_view_is_loading(main) && eval("document.readyState") == "\"complete\""; }, 30s));

    // The listener is in place before frame.src is set, so no early message is missed. Subscribing
    // repeats every 100 ms because a message posted before the frame listens is lost; the
    // 'subscribed' reply ends it. The closing 0 makes the script's value a plain number instead of
    // the async function's promise.
    eval(R"(
      window.__relay = [];
      (async () => {
        const base = await window.__ORVANE_IPC__.invoke('video_embed_base', {});
        const src = base.replace('{provider}', 'youtube') + '/dQw4w9WgXcQ';
        const origin = new URL(src).origin;
        const frame = document.createElement('iframe');
        window.__frame = frame;
        window.__origin = origin;
        addEventListener('message', (e) => {
          if (e.source === frame.contentWindow && e.origin === origin) window.__relay.push(e.data);
        });
        frame.src = src;
        document.body.appendChild(frame);
        const poll = setInterval(() => {
          if (window.__relay.some((m) => m.orvane === 'subscribed')) clearInterval(poll);
          else frame.contentWindow.postMessage({ orvane: 'subscribe' }, origin);
        }, 100);
      })(); 0)");
    // Searches all messages kept so far, so a brief state still counts if it passed between two
    // polls.
    const auto seen = [&](const std::string& test) { return eval("window.__relay.some((m) => " + test + ")") == "true"; };
    ASSERT_TRUE(testing::pump_until([&] { return seen("m.orvane === 'ready'"); }, 30s)) << eval("JSON.stringify(window.__relay)");
    ASSERT_TRUE(testing::pump_until([&] { return seen("m.orvane === 'info' && m.currentTime === 12"); }, 10s));
    // find takes the first info message. The text is escaped because JSON.stringify yields a
    // string that is then encoded again, and key order matters in this comparison.
    EXPECT_EQ(eval("JSON.stringify(window.__relay.find((m) => m.orvane === 'info'))"),
              R"("{\"orvane\":\"info\",\"currentTime\":12,\"duration\":100,\"playerState\":1,\"volume\":50,\"muted\":false,\"playbackRate\":1}")");

    eval("window.__frame.contentWindow.postMessage({ orvane: 'cmd', func: 'seekTo', args: [30, true] }, window.__origin); 0");
    EXPECT_TRUE(testing::pump_until([&] { return seen("m.orvane === 'info' && m.currentTime === 30"); }, 10s));

    // The shell goes before its data directory is deleted; the error_code overload keeps a failed
    // cleanup from throwing.
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
}

}  // namespace
}  // namespace orvane::app
