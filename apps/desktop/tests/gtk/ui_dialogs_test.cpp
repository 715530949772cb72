// The what's-new notice, the link chooser, a browser panel's developer menu and reading aloud, in the
// real main window under Xvfb with the real core behind them: the notice is cleared in the data
// folder, the menu clears a real page's cookies, and the engine's own voices speak to the end.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/files.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using orvane::testing::FixtureServer;

// Keeps the gateway out of reach (only loopback traffic in tests) and notes the engine's utterance:
// its voice and whether it ended.
constexpr const char* kSpeechProbe =
    "(() => { const f = window.fetch; window.fetch = (u, o) => String(u).includes('/v1/tts')"
    " ? Promise.reject(new TypeError('the gateway is out of reach in this test')) : f(u, o);"
    " window.__ended = false; window.__voice = null; const speak = speechSynthesis.speak.bind(speechSynthesis);"
    " speechSynthesis.speak = (u) => { window.__voice = u.voice ? u.voice.lang : u.lang;"
    " u.addEventListener('end', () => { window.__ended = true; }); speak(u); }; })(); 0";

class UiDialogsTest : public testing::DesktopWindowTest {
protected:
    // Each test prepares the data folder first, then starts the window.
    void start() {
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        // The input bar takes the focus a moment after it mounts; a dialog opened before that would
        // lose it.
        ASSERT_TRUE(wait_for("document.activeElement?.classList.contains('orvane-input-field')", 30s));
    }

    // Presses a key where the focus is, as the views' own handlers receive it.
    void press(const std::string& key) {
        eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: " + json(key).dump() +
             ", bubbles: true, cancelable: true})); 0");
        orvane::testing::pump_for(50ms);
    }
    // Enter on a focused button: a dispatched key press does not activate it, the engine's own does.
    void activate() {
        eval("document.activeElement.click(); 0");
        orvane::testing::pump_for(50ms);
    }
    std::string focused_entry() { return eval("document.activeElement?.dataset.entry ?? document.activeElement?.dataset.option ?? ''"); }

    std::filesystem::path data_file() { return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "orvane" / "whats-new.json"; }

    FixtureServer server;
};

TEST_F(UiDialogsTest, AfterAnUpdateWhatsNewShowsOnceAndClosingRecordsTheVersion) {
    write_whats_new_state(R"({"last_seen_version":"0.0.1","whats_new_enabled":true})");
    start();
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-whats-new[data-mode=pending]')", 30s));
    EXPECT_EQ(eval("/Updated from version 0\\.0\\.1/.test(document.querySelector('.orvane-whats-new').textContent)"), "true");
    EXPECT_EQ(eval("document.activeElement.textContent"), "\"Got it\"");
    press("Escape");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-whats-new') === null", 10s));
    // The core recorded the running version, so the next start shows nothing.
    ASSERT_TRUE(orvane::testing::pump_until([&] {
        const auto text = base::read_file(data_file());
        return text && json::parse(*text).value("last_seen_version", json()).is_string() &&
               json::parse(*text)["last_seen_version"] != "0.0.1";
    }, 10s));
    eval("location.reload(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-input-field') !== null", 30s));
    orvane::testing::pump_for(2500ms);
    EXPECT_EQ(eval("document.querySelector('.orvane-whats-new') === null"), "true");
}

TEST_F(UiDialogsTest, AShiftClickAsksAndTheDeveloperMenuClearsTheRealSitesCookies) {
    server.route("/cookie", [](const FixtureServer::Request&) {
        FixtureServer::Response r;
        r.body = "<!doctype html><title>Cookie page</title><body>stored</body>";
        r.headers = {{"Set-Cookie", "who=me; Max-Age=3600; Path=/"}};
        return r;
    });
    start();
    // A link with Shift held: the chooser asks; the keys pick "browse".
    eval("window.dispatchEvent(new CustomEvent('orvane:open-link', {cancelable: true, detail: {url: " +
         json(server.url("/cookie")).dump() + ", title: 'Cookie page', readable: true, modifiers: {shiftKey: true}}})); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-link-chooser')", 10s));
    EXPECT_EQ(eval("[...document.querySelectorAll('.orvane-link-chooser [data-option]')].map((e) => e.dataset.option).join()"),
              "\"read,browse,external\"");
    EXPECT_EQ(focused_entry(), "\"read\"");
    press("ArrowDown");
    EXPECT_EQ(focused_entry(), "\"browse\"");
    activate();
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-panel[data-kind=browser] [data-devmenu-button]')", 20s));
    std::string label;
    ASSERT_TRUE(orvane::testing::pump_until([&] {
        for (const auto& l : app->webview_labels()) {
            if (l.starts_with("orvane-tab-")) label = l;
        }
        if (label.empty()) return false;
        auto* view = shell::web_view_of(*app->webview(label));
        return orvane::testing::eval_js(view, "document.cookie") == "\"who=me\"";
    }, 20s));

    // The developer menu by keys alone: open, down to "clear", the cookies, confirm.
    eval("document.querySelector('[data-devmenu-button]').focus(); 0");
    press("ArrowDown");
    ASSERT_TRUE(wait_for("document.activeElement?.dataset.entry === 'ephemeral'", 10s));
    for (int i = 0; i < 3; ++i) press("ArrowDown");
    EXPECT_EQ(focused_entry(), "\"clear\"");
    activate();
    ASSERT_TRUE(wait_for("document.activeElement?.dataset.entry === 'back'", 10s));
    press("ArrowDown");
    press("ArrowDown");
    EXPECT_EQ(focused_entry(), "\"clear:cookies\"");
    activate();
    ASSERT_TRUE(wait_for("document.activeElement?.dataset.entry === 'back'", 10s));
    EXPECT_EQ(eval("document.querySelector('.orvane-devmenu-title').textContent"), "\"Clear cookies of 127.0.0.1?\"");
    press("ArrowDown");
    activate();
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-devmenu-status.is-ok')", 20s));
    EXPECT_EQ(eval("document.querySelector('.orvane-devmenu-status').textContent.startsWith('Cleared: ')"), "true");
    press("Escape");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-devmenu') === null", 10s));
    EXPECT_EQ(eval("document.activeElement.hasAttribute('data-devmenu-button')"), "true");
}

TEST_F(UiDialogsTest, AReplyIsReadAloudByTheEnginesOwnVoiceToTheEnd) {
    start();
    ASSERT_EQ(eval("typeof speechSynthesis"), "\"object\"") << "the engine offers no speech synthesis";
    // A saved conversation comes back with the window; the gateway is out of reach here, so the
    // engine speaks (only loopback traffic in tests).
    eval("localStorage.setItem('orvane:session:chat', JSON.stringify({v: 1, ts: Date.now(), data: {messages: ["
         "{id: 'm1', role: 'assistant', content: 'Hello from Orvane.', timestamp: 1}]}})); location.reload(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-msg.is-assistant .orvane-speak-button')", 30s));
    eval(std::string(kSpeechProbe));
    eval("document.querySelector('.orvane-speak-button').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-speak-button').dataset.reading === 'true'", 10s));
    ASSERT_TRUE(wait_for("window.__ended === true", 60s)) << "the engine never ended the utterance";
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-speak-button').dataset.reading === 'false'", 10s));

    // In Spanish: where the engine has no Spanish voice, an English one reads it, to the end.
    eval("localStorage.setItem('orvane:voice-language', 'es'); location.reload(); 0");
    ASSERT_TRUE(wait_for("document.documentElement.lang === 'es' && document.querySelector('.orvane-speak-button')", 30s));
    eval(std::string(kSpeechProbe));
    const bool spanish_voice = eval("speechSynthesis.getVoices().some((v) => v.lang.toLowerCase().startsWith('es'))") == "true";
    eval("document.querySelector('.orvane-speak-button').click(); 0");
    ASSERT_TRUE(wait_for("window.__ended === true", 60s)) << "the engine never ended the Spanish utterance";
    const std::string voice = eval("window.__voice");
    std::cout << "voice for Spanish text: " << voice << " (a Spanish voice installed: " << spanish_voice << ")\n";
    if (!spanish_voice) {
        EXPECT_EQ(voice.rfind("\"en", 0), 0u) << voice;
    }
}

// A saved synthesis comes back with the window and its Listen reads it, in English and in Spanish, to
// the engine utterance's end; the gateway is out of reach here, so the engine's own voices speak.
TEST_F(UiDialogsTest, ASynthesisIsReadAloudToTheEndInBothLanguages) {
    start();
    ASSERT_EQ(eval("typeof speechSynthesis"), "\"object\"") << "the engine offers no speech synthesis";
    eval(
        "localStorage.setItem('orvane:session:workspace', JSON.stringify({v: 1, ts: Date.now(), data: {nextZ: 11, panels: [{"
        "id: 'panel-synth-1', serviceId: 'orvane', title: 'Summary', kind: 'synthesis', items: [], x: 40, y: 40,"
        " width: 460, height: 320, zIndex: 10, synthesis: {action: 'summarize', markdown: 'The **weather** is mild today.',"
        " sourceIds: [], status: 'done', chatHistory: []}}]}})); location.reload(); 0");
    const std::string button("document.querySelector('.orvane-synthesis .orvane-listen-button')");
    const std::string state("document.querySelector('.orvane-synthesis .orvane-listen')?.dataset");
    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        if (std::string_view(language) == "es") {
            eval("localStorage.setItem('orvane:voice-language', 'es'); location.reload(); 0");
            ASSERT_TRUE(wait_for("document.documentElement.lang === 'es'", 30s));
        }
        ASSERT_TRUE(wait_for("!!" + button, 30s));
        eval(std::string(kSpeechProbe));
        eval(button + ".click(); 0");
        ASSERT_TRUE(wait_for(state + ".reading === 'true'", 10s));
        ASSERT_TRUE(wait_for("window.__ended === true", 60s)) << "the engine never ended the utterance";
        ASSERT_TRUE(wait_for(state + ".played === 'true'", 10s));
        std::cout << language << ": read with " << eval("window.__voice") << ", then: " << eval(button + ".textContent")
                  << "\n";
    }
    EXPECT_EQ(eval(button + ".textContent"), "\"Escuchado\"");
}

}  // namespace
}  // namespace orvane::app
