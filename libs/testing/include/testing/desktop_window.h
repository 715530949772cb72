// The program's main window under Xvfb, for tests that drive its web UI as a user would: a fresh data
// folder per test, the main page's view, typing and waiting in it, and screenshots of the window.
// The test builds the shell itself (start-up's builder lives in the desktop program) and then calls
// open_main(). Header only: its users link the shell and GoogleTest, the testing library does not.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "base/runtime.h"
#include "shell/app.h"
#include "shell/gtk.h"
#include "testing/glib_pump.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/web_view.h"

namespace orvane::testing {

// The program shuts the shared runtime down once its loop has ended, before the statics go; a binary
// of these tests does the same once its last test is done. Otherwise a blocking job the page asked for
// just before the end (a project's details) is still running when the statics go, and the runtime's
// destructor waits for it only after the libraries it calls have run their own exit handlers (the
// digests' library frees its locks there).
struct SharedRuntimeShutdownAtEnd : ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest&) override { base::shared_runtime().shutdown(); }
};
inline const bool shared_runtime_shutdown_at_end = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SharedRuntimeShutdownAtEnd);
    return true;
}();

class DesktopWindowTest : public ::testing::Test {
protected:
    // Skips without a display. A subclass calls this first and returns when IsSkipped().
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display: ctest runs these tests under scripts/with-xvfb";
        }
        // The main page keeps its storage under the data folder, so every test starts empty.
        if (const auto kept = kept_data_folder()) {
            m_data_path = *kept;
        } else {
            m_data = std::make_unique<TempDir>("ovwin");
            m_data_path = m_data->path();
        }
        m_data_home.emplace("XDG_DATA_HOME", m_data_path.string());
        // Start-up records the running version on a fresh install; these tests skip start-up, so the
        // what's-new notice is switched off here instead of popping up over the views under test. A
        // test of the notice writes its own state before it builds the shell.
        write_whats_new_state(R"({"last_seen_version":null,"whats_new_enabled":false})");
    }

    // The test's data folder, called once before anything is built. By default a fresh one that goes
    // with the test; a binary with a process-wide service that keeps the paths it started with (the
    // developer-mode host) answers a fresh folder of its own that outlives the test.
    virtual std::optional<std::filesystem::path> kept_data_folder() { return std::nullopt; }

    // Whether the main page shows its welcome guide at start, as for a new user; a test of the guide
    // says yes.
    virtual bool shows_welcome() const { return false; }

    // Called by open_main() once the main page's view exists, before its first document starts: a
    // test puts what the last run left in the page's storage here (a user script).
    virtual void before_main_loads() {}

    void write_whats_new_state(const std::string& json) {
        const auto dir = m_data_path / "orvane";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "whats-new.json") << json;
    }

    void TearDown() override { app.reset(); }

    // Once `app` is built: takes its main page and waits for the chat's input field. The page starts
    // past its welcome guide unless the test is about the guide.
    void open_main() {
        ASSERT_TRUE(app && app->ready());
        main = shell::web_view_of(*app->webview("main"));
        before_main_loads();
        if (!shows_welcome()) start_past_welcome(main);
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-input-field') !== null", std::chrono::seconds(30)));
    }

    // Evaluates a script in the main page; its value as JSON text.
    std::string eval(const std::string& script) { return eval_js(main, script); }

    bool wait_for(const std::string& condition, std::chrono::milliseconds limit) {
        return pump_until([&] { return eval("!!(" + condition + ")") == "true"; }, limit);
    }

    // Runs `script` in the main page, reloads it and waits for the chat's input field on the new page.
    // The old page stays up for a while after the reload is asked for (longer on a loaded machine), and a
    // check that still finds it would go on to evaluate scripts in a page that is being torn down.
    bool reload_main(const std::string& script, std::chrono::milliseconds limit) {
        eval(script + "; window.orvaneTestOldPage = true; location.reload(); 0");
        return wait_for("!window.orvaneTestOldPage && document.querySelector('.orvane-input-field') !== null", limit);
    }

    // Types into an input as a user would and presses Enter.
    void enter(const std::string& selector, const std::string& text) {
        eval("(() => { const f = document.querySelector(" + nlohmann::json(selector).dump() +
             "); f.focus();"
             " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, " +
             nlohmann::json(text).dump() +
             ");"
             " f.dispatchEvent(new Event('input', {bubbles: true}));"
             " f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); })()");
    }

    // Whether the chat's last reply is complete: no shimmer, some text, the field usable again.
    bool wait_for_complete_reply(std::chrono::milliseconds limit) {
        return wait_for(
            "(() => { const m = [...document.querySelectorAll('.orvane-msg.is-assistant')].pop();"
            " return m && m.querySelector('.orvane-shimmer') === null && m.textContent.trim() !== ''"
            " && !document.querySelector('.orvane-input-field').disabled; })()",
            limit);
    }
    std::string last_reply() {
        return eval("[...document.querySelectorAll('.orvane-msg.is-assistant')].pop().textContent");
    }

    // A busy machine can take a while to paint after a change: shoot again until the window shows
    // more than a flat colour, or give up after a few seconds. Empty when no picture could be taken.
    std::optional<WindowShot> shoot(const char* name) {
        std::optional<WindowShot> shot;
        for (int attempt = 0; attempt < 10; ++attempt) {
            pump_until([] { return false; }, std::chrono::milliseconds(600));
            shot = save_window_shot(shell::gtk_window_of(*app->window("main")), name);
            if (shot && shot->colours.size() > 8u) break;
        }
        EXPECT_TRUE(shot) << "no screenshot of the main window";
        if (shot) std::cout << "screenshot: " << shot->path.string() << "\n";
        return shot;
    }

    std::unique_ptr<shell::App> app;
    WebKitWebView* main = nullptr;

private:
    std::unique_ptr<TempDir> m_data;
    std::filesystem::path m_data_path;
    std::optional<ScopedEnv> m_data_home;
};

}  // namespace orvane::testing
