// The KIVO documents a data view fetches on its own, in the real main window under Xvfb: a social
// panel's thread, opened with the pointer, comes through the core's page fetch in the interface
// language, so a Spanish reader gets the service's Spanish replies. The page's public addresses are
// answered by a fake KIVO service on loopback that serves by Accept-Language; the page's own fetch
// is stubbed, so nothing leaves the machine either way. Screenshots go to $ORVANE_SCREENSHOT_DIR.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "page_reading/quarn_commands.h"
#include "quarn/fetch.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/desktop_window.h"
#include "testing/fake_kivo_network.h"
#include "x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeKivoNetwork;

// Records every call to the page's own fetch that leaves the page's origin and refuses it.
constexpr const char* kPageFetchStub =
    "(() => { window.__pageFetches = []; const real = window.fetch;"
    " window.fetch = (input, init) => { const url = new URL(input instanceof Request ? input.url : String(input), location.href);"
    " if (url.origin === location.origin) return real(input, init);"
    " window.__pageFetches.push(url.href); return Promise.reject(new TypeError('no network in this test')); }; })()";

class KivoDocumentsWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        // A thread in the reader's language when the service has it, in English otherwise.
        net.route(thread_path, [](const FakeKivoNetwork::Request& r) {
            const bool spanish = r.header("accept-language").starts_with("es");
            const json reply = {{"replies", json::array({{{"author", {{"name", "Bo"}}},
                                                          {"body", spanish ? "De acuerdo" : "Agreed"}}})}};
            return FakeKivoNetwork::Response{200, reply.dump(), {{"Content-Language", spanish ? "es" : "en"}}};
        });
        // The core's fetch of the page's public addresses: KIVO documents go to the fake service with
        // the language the page asked for; anything else (the landing site, release notes) fails as
        // it would offline.
        set_page_fetch_for_tests(
            [this](const std::string& url, std::optional<std::string_view> language) -> base::Result<std::string> {
                {
                    const std::lock_guard lock(m_mutex);
                    m_fetches.emplace_back(url, language ? std::string(*language) : "(none)");
                }
                const std::size_t path = url.starts_with("https://") ? url.find('/', 8) : std::string::npos;
                if (path == std::string::npos || url.find("/kivo/v1/", path) == std::string::npos) {
                    return base::fail(base::ErrorCode::Unavailable, "Fetch failed: no network in this test");
                }
                quarn::FetchOptions options;
                options.allow_loopback_for_tests = true;
                return quarn::fetch_url(net.origin() + url.substr(path), language, options);
            });
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }

    void TearDown() override {
        set_page_fetch_for_tests({});
        DesktopWindowTest::TearDown();
    }

    // The core fetches of KIVO documents so far: the address and the language asked for.
    std::vector<std::pair<std::string, std::string>> document_fetches() {
        const std::lock_guard lock(m_mutex);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& f : m_fetches)
            if (f.first.find("/kivo/v1/") != std::string::npos) out.push_back(f);
        return out;
    }

    static constexpr const char* thread_path = "/chirpa/kivo/v1/post/p2/thread";
    FakeKivoNetwork net;

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_fetches;
};

TEST_F(KivoDocumentsWindowTest, AThreadComesInTheReadersLanguage) {
    XInput input(shell::gtk_window_of(*app->window("main")));
    ASSERT_TRUE(input.available()) << "the X server has no test extension";
    const struct {
        const char* language;
        const char* reply;
        const char* accept_language;
    } cases[] = {{"es", "De acuerdo", "es"}, {"en", "Agreed", "en"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // A fresh canvas in the chosen language.
        ASSERT_TRUE(reload_main(
            std::string("localStorage.setItem('orvane:voice-language', '") + c.language +
                "'); window.addEventListener('beforeunload', () => localStorage.removeItem('orvane:session:workspace'))",
            30s));
        ASSERT_TRUE(wait_for(std::string("document.documentElement.lang === '") + c.language + "'", 10s));
        eval(kPageFetchStub);
        net.clear_requests();
        const std::size_t fetched_before = document_fetches().size();

        const json post = {{"id", "p2"}, {"author", {{"name", "Ana"}}}, {"body", "Hola"}, {"replies_count", 1}};
        app->emit_to("main", "agent:action_result",
                     {{"results", json::array({{{"success", true},
                                                {"service", "chirpa"},
                                                {"hints", {{"category", "social"}}},
                                                {"data", {{"items", json::array({post})}}}}})}});
        const std::string replies = "document.querySelector('.orvane-social .orvane-post .orvane-link-button')";
        ASSERT_TRUE(wait_for(replies, 30s));
        // The panel fades in; press the replies button once it has.
        ASSERT_TRUE(wait_for(
            "[...document.querySelectorAll('.orvane-panel')].every((p) => getComputedStyle(p).opacity === '1')", 10s));
        ASSERT_TRUE(input.click_element(main, replies));
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-thread')", 10s)) << "the thread did not open";
        const bool shown = wait_for(std::string("document.querySelector('.orvane-thread').textContent.includes('") +
                                        c.reply + "')",
                                    30s);
        if (std::string_view(c.language) == "es") shoot("kivofetch-thread-es.png");
        EXPECT_TRUE(shown) << "the thread shows: " << eval("document.querySelector('.orvane-thread').textContent");

        const auto fetches = document_fetches();
        ASSERT_EQ(fetches.size(), fetched_before + 1);
        EXPECT_TRUE(fetches.back().first.starts_with("https://")) << fetches.back().first;
        EXPECT_TRUE(fetches.back().first.ends_with(thread_path)) << fetches.back().first;
        EXPECT_EQ(fetches.back().second, c.language);
        const auto served = net.requests(thread_path);
        ASSERT_EQ(served.size(), 1u);
        EXPECT_EQ(served[0].header("accept-language"), c.accept_language);
        EXPECT_EQ(eval("window.__pageFetches.filter((u) => u.includes('/kivo/v1/'))"), "[]");
    }
}

}  // namespace
}  // namespace orvane::app
