// The main window under Xvfb with no service reachable, as a first run without a network meets it:
// every address the agent and the settings use points at a closed port on loopback.
#include <list>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_runtime/agent_state.h"
#include "app/startup.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/desktop_window.h"
#include "testing/fixture_server.h"
#include "testing/scoped_env.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Nothing listens on port 1 of loopback: every connection is refused at once.
constexpr const char* closed = "http://127.0.0.1:1";

class OfflineWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        m_env.emplace_back("KIVO_BASE_URL", closed);
        m_env.emplace_back("ORVANE_LANDING_URL", std::string(closed) + "/landing");
        m_env.emplace_back("ORVANE_GATEWAY_URL", std::string(closed) + "/gw");
        m_env.emplace_back("GATEWAY_API_KEY", std::nullopt);
        platform::install_credential_store(std::make_shared<platform::CredentialStore>(
            "app.orvane.test", std::make_shared<platform::MemoryCredentials>()));
        app = build_shell(shell::BackendKind::Gtk);
        agent_runtime::AgentStateOptions options;
        options.llm.base_urls[llm::LlmProvider::OpenRouter] = std::string(closed) + "/openrouter/api/v1";
        options.device_id = [] { return std::string("device-window-test"); };
        manage_agent_state(*app, std::move(options));
        open_main();
    }
    void TearDown() override {
        DesktopWindowTest::TearDown();
        platform::install_credential_store(nullptr);
    }

    void use_language(const char* language) {
        ASSERT_TRUE(reload_main(std::string("localStorage.setItem('orvane:voice-language', '") + language + "')", 30s));
    }
    std::string status_line() { return eval("document.querySelector('.orvane-status-text').textContent"); }

private:
    std::list<testing::ScopedEnv> m_env;
};

// The chat's reply keeps its own words; the top bar stops saying it is ready and says where to look.
TEST_F(OfflineWindowTest, TheStatusLineSaysTheServicesCannotBeReached) {
    const struct {
        const char* language;
        const char* ready;
        const char* unreachable;
    } cases[] = {
        {"en", " · ready — ask me anything", " · services unreachable — check your network"},
        {"es", " · listo — pregúntame lo que quieras", " · servicios inalcanzables — revisa tu red"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        use_language(c.language);
        EXPECT_EQ(status_line(), json(c.ready).dump());
        enter(".orvane-input-field", "news today");
        ASSERT_TRUE(wait_for_complete_reply(60s)) << "no reply";
        std::cout << "reply: " << last_reply() << "\n";
        EXPECT_TRUE(wait_for("document.querySelector('.orvane-status-text').textContent === " + json(c.unreachable).dump(), 5s))
            << status_line();
        // All of it shows, and the hover text says where to look next.
        EXPECT_EQ(eval("(() => { const s = document.querySelector('.orvane-status-text'); return s.scrollWidth <= s.clientWidth"
                       " && s.title.includes('→'); })()"),
                  "true");
        shoot((std::string("offline-status-") + c.language + ".png").c_str());
    }
}

// A web search that cannot go out ends in the failure card; with a page open on the canvas the card
// is still seen: no page view covers it.
TEST_F(OfflineWindowTest, TheFailureCardIsNotHiddenUnderAPage) {
    testing::FixtureServer server;
    server.page("/wide", "<!doctype html><title>Wide</title><body style='margin:0;background:#1f7a4d'>W</body>");
    eval("window.dispatchEvent(new CustomEvent('orvane:open-link', {detail: {url: '" + server.url("/wide") +
         "', modifiers: {ctrlKey: true}}, cancelable: true})); 0");
    WebKitWebView* page = nullptr;
    ASSERT_TRUE(testing::pump_until([&] {
        for (const auto& l : app->webview_labels()) {
            if (l.starts_with("orvane-tab-")) page = shell::web_view_of(*app->webview(l));
        }
        return page != nullptr && !webkit_web_view_is_loading(page);
    }, 20s));
    // The panel fills the canvas, as a maximised one does, so the card can only land over it.
    eval("document.querySelector('.orvane-panel[data-kind=browser] button[aria-label=\"Expand to the whole canvas\"]')?.click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-browser-surface')?.dataset.surfaceShown === 'true'", 5s));

    eval("document.querySelector('.orvane-mode-chip').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-mode-menu') !== null", 3s));
    eval("[...document.querySelectorAll('.orvane-mode-menu button')].pop().click(); 0");
    enter(".orvane-input-field", "weather in Lisbon");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-status-card.is-failed') !== null", 60s)) << "no failure card";
    const auto covered = [&] {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(page), &a);
        const json r = json::parse(eval("(() => { const r = document.querySelector('.orvane-status-card.is-failed')"
                                        ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()"));
        const double x = r[0], y = r[1], w = r[2], h = r[3];
        const bool visible = gtk_widget_get_visible(GTK_WIDGET(page)) && a.x > -49999;
        return visible && a.x < x + w && x < a.x + a.width && a.y < y + h && y < a.y + a.height;
    };
    EXPECT_TRUE(testing::pump_until([&] { return !covered(); }, 2s)) << "the page view lies over the failure card";
    shoot("offline-failure-card.png");
}

// Settings → General says which version runs (it is known without a network), says that updates
// could not be checked only when asked, and "See what's new" opens the notes carried in the program.
TEST_F(OfflineWindowTest, GeneralSaysWhatIsKnownAndWhatCouldNotBeChecked) {
    eval("document.querySelector('.orvane-topbar [data-tour=settings]').click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings [role=tab]') !== null", 30s));
    eval("[...document.querySelectorAll('.orvane-settings [role=tab]')].find(b => /General/.test(b.textContent)).click(); 0");
    const std::string card = "[...document.querySelectorAll('.orvane-settings-card')].find(c => /Version/.test(c.textContent))";
    ASSERT_TRUE(wait_for(card + " !== undefined", 5s));
    const std::string text = card + ".innerText";
    // The running version is known without any network.
    ASSERT_TRUE(wait_for(text + ".includes('You are running Orvane ')", 5s)) << eval(text);
    EXPECT_TRUE(wait_for("!" + text + ".includes('Checking which version')", 3s)) << eval(text);
    // An updater that is simply not set up is not an error to show unasked.
    EXPECT_EQ(eval(card + ".querySelector('.orvane-error-text, [role=alert]') === null"), "true") << eval(text);
    EXPECT_EQ(eval(text + ".includes('updater is not configured')"), "false") << eval(text);
    shoot("settings-general-offline.png");

    // Asked for, the check says in words why nothing was checked, with the program's detail folded away.
    eval("[...document.querySelectorAll('.orvane-settings-card button')].find(b => b.textContent === 'Check for updates').click(); 0");
    ASSERT_TRUE(wait_for(card + ".querySelector('[role=alert] details') !== null", 5s)) << eval(text);
    EXPECT_EQ(eval(card + ".querySelector('[role=alert] details').open"), "false");
    EXPECT_EQ(eval(card + ".querySelector('[role=alert] p').textContent.includes('not configured')"), "false");

    // "See what's new" shows the notes the program carries, above Settings.
    eval("[...document.querySelectorAll('.orvane-settings-card button')].find(b => b.textContent === \"See what's new\").click(); 0");
    ASSERT_TRUE(wait_for("document.querySelector('.orvane-whats-new') !== null", 5s)) << "See what's new did nothing";
    const std::string on_top = "(() => { const r = document.querySelector('.orvane-whats-new h2').getBoundingClientRect();"
                               " const hit = document.elementFromPoint(r.x + 4, r.y + r.height / 2);"
                               " return !!hit && !!hit.closest('.orvane-whats-new'); })()";
    EXPECT_EQ(eval(on_top), "true") << "the notes open under Settings";
    shoot("settings-whats-new-offline.png");
}

// A fresh install runs in Demo Mode: its sample notifications say they are made up, in the list and
// in each one opened, in both languages.
TEST_F(OfflineWindowTest, DemoNotificationsSayTheyAreDemo) {
    const struct {
        const char* language;
        const char* tag;
        const char* note_start;
    } cases[] = {{"en", "Demo", "Made-up examples"}, {"es", "Demo", "Ejemplos inventados"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        use_language(c.language);
        eval("document.querySelector('.orvane-topbar [data-tour=notifications]').click(); 0");
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-drawer') !== null", 3s));
        EXPECT_EQ(eval("document.querySelector('.orvane-drawer h3 .orvane-tag')?.textContent"), json(c.tag).dump());
        EXPECT_TRUE(wait_for("document.querySelector('.orvane-drawer').innerText.includes(" + json(c.note_start).dump() + ")", 1s));
        eval("document.querySelector('.orvane-drawer li button').click(); 0");
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-notif-detail') !== null", 3s));
        EXPECT_EQ(eval("document.querySelector('.orvane-notif-detail h3 .orvane-tag')?.textContent"), json(c.tag).dump());
        EXPECT_TRUE(wait_for("document.querySelector('.orvane-notif-detail').innerText.includes(" + json(c.note_start).dump() + ")", 1s));
        shoot((std::string("notifications-demo-") + c.language + ".png").c_str());
    }
}

}  // namespace
}  // namespace orvane::app
