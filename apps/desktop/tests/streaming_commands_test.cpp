// The streaming commands on the headless shell: who may report media and from which pages, the
// controls, and mini mode's bounds; the program's real permission manifest for the report.
#include <string>

#include <gtest/gtest.h>

#include "headless_desktop.h"
#include "streaming/now_playing.h"
#include "streaming/surfaces.h"

namespace orvane::app {
namespace {

using nlohmann::json;
using testing_support::HeadlessDesktop;

// Lets every call through, so the bodies' own refusals are what the table checks.
class AllowAll final : public shell::CommandAuthority {
public:
    std::optional<shell::Grants> admit(std::string_view, const shell::Caller&) const override { return shell::Grants{}; }
};

class StreamingCommandsTest : public ::testing::Test {
protected:
    explicit StreamingCommandsTest(bool real_authority = false)
        : desktop([](Dispatcher& d) { ASSERT_TRUE(streaming::register_streaming_commands(d)); },
                  [real_authority](shell::Context& c) {
                      if (!real_authority) c.authority = std::make_unique<AllowAll>();
                  }) {
        streaming::init_streaming_surfaces(desktop.app());
        // The registry is the process's: no entry or rate limit of an earlier test carries over.
        for (const auto* label : {"orvane-tab-streaming-app-netflix", "orvane-tab-streaming-app-youtube"}) {
            (void)streaming::now_playing_registry().forget(label, 0);
        }
    }

    // A child webview of the main window at `url`, as a mounted surface or a browser tab would be.
    shell::headless::Page& open(const std::string& label, const std::string& url) {
        shell::WebviewConfig config;
        config.label = label;
        config.url = url;
        auto added = desktop.app().add_child_webview("main", config);
        EXPECT_TRUE(added) << (added ? "" : added.error().message);
        return desktop.page(label);
    }
    shell::headless::ReplyRecord report(const std::string& label, json value) {
        return desktop.call(label, "streaming_media_report", {{"report", std::move(value)}});
    }

    HeadlessDesktop desktop;
};

TEST_F(StreamingCommandsTest, ReportsAreRefusedFromOtherWebviewsAndPagesOffTheServicesOwnHosts) {
    struct Case {
        std::string label, url;
        json report;
        std::string refusal;  // empty: accepted (answered with null)
    };
    const std::string netflix = "orvane-tab-streaming-app-netflix";
    const Case cases[] = {
        // A browser tab has no bridge at all; a window of an unknown service has one, and no surface.
        {"orvane-app-hulu", "https://www.netflix.com/watch/1", {{"has", true}}, "not a streaming surface"},
        {netflix, "http://www.netflix.com/watch/1", {{"has", true}}, "not on the service's own host"},
        {netflix, "https://accounts.google.com/signin", {{"has", true}}, "not on the service's own host"},
        {netflix, "https://www.facebook.com/login", {{"has", true}}, "not on the service's own host"},
        {netflix, "https://news.example.com/", {{"has", true}}, "not on the service's own host"},
        {netflix, "about:blank", {{"has", true}}, "not on the service's own host"},
        {netflix, "https://www.netflix.com/watch/1", json::array({1}), "a media report must be an object"},
        {netflix, "https://www.netflix.com/watch/1", "playing", "a media report must be an object"},
        {netflix, "https://assets.netflix.com/x", {{"has", false}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + c.url);
        auto* existing = desktop.app().webview(c.label);
        if (existing == nullptr) open(c.label, c.url);
        desktop.page(c.label).load(shell::LoadPhase::Started, c.url);
        const auto answer = report(c.label, c.report);
        if (c.refusal.empty()) {
            EXPECT_TRUE(answer.ok) << answer.value.dump();
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, c.refusal);
        }
    }
    // The main window is no surface either.
    const auto from_main = report("main", {{"has", true}});
    EXPECT_EQ(from_main.value, "not a streaming surface");
}

TEST_F(StreamingCommandsTest, AReportReachesTheMainWindowAndAControlReachesTheSurfacesProbe) {
    desktop.listen("main", "streaming:nowplaying");
    desktop.listen("main", "media:source-started");
    auto& netflix = open("orvane-tab-streaming-app-netflix", "https://www.netflix.com/watch/1");
    netflix.load(shell::LoadPhase::Started, "https://www.netflix.com/watch/1");
    ASSERT_TRUE(report(netflix.label(), {{"has", true}, {"title", "(3) Episode 4 | Netflix"}, {"playing", true}, {"position", 5}}).ok);
    testing::pump();
    const auto events = desktop.page("main").ordered_events("streaming:nowplaying");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["title"], "Episode 4");
    EXPECT_EQ(events[0]["tabId"], "streaming-app-netflix");
    EXPECT_EQ(desktop.page("main").events("media:source-started").size(), 1U);
    EXPECT_EQ(desktop.call("main", "streaming_media_current").value["serviceId"], "netflix");

    struct Control {
        json args;
        std::optional<std::string> refusal;
        std::string script_call;
    };
    const Control controls[] = {
        {{{"serviceId", "netflix"}, {"action", "toggle"}}, std::nullopt, "toggle()"},
        {{{"serviceId", "netflix"}, {"action", "seek"}, {"value", -5}}, std::nullopt, "seek(0)"},
        {{{"serviceId", "netflix"}, {"action", "seekBy"}, {"value", 12.5}}, std::nullopt, "seekBy(12.5)"},
        {{{"serviceId", "netflix"}, {"action", "seek"}}, "seek needs a finite value in seconds", ""},
        {{{"serviceId", "hulu"}, {"action", "play"}}, "unknown streaming service: hulu", ""},
        {{{"serviceId", "youtube"}, {"action", "play"}}, "YouTube is not open", ""},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.args.dump());
        const auto before = netflix.scripts().size();
        const auto answer = desktop.call("main", "streaming_media_control", c.args);
        if (c.refusal) {
            EXPECT_EQ(answer.value, *c.refusal);
            continue;
        }
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        ASSERT_EQ(netflix.scripts().size(), before + 1);
        EXPECT_EQ(netflix.scripts().back(), streaming::probe_call(c.script_call));
    }
    // The surface closing (or loading another page) clears the now-playing.
    streaming::forget_closed_tab_media(netflix.label());
    testing::pump_until([&] { return desktop.page("main").events("streaming:nowplaying").size() == 2; });
    EXPECT_TRUE(desktop.page("main").events("streaming:nowplaying").back().is_null());
}

class StreamingManifestTest : public StreamingCommandsTest {
protected:
    StreamingManifestTest() : StreamingCommandsTest(true) {}
};

// The program's own manifest: the report is granted to a surface on its service's https pages only.
TEST_F(StreamingManifestTest, TheReportIsGrantedToSurfacesOnListedDomainsOnly) {
    auto& surface = open("orvane-tab-streaming-app-netflix", "https://www.netflix.com/");
    surface.load(shell::LoadPhase::Started, "https://www.netflix.com/");
    EXPECT_TRUE(report(surface.label(), {{"has", false}}).ok);
    surface.load(shell::LoadPhase::Started, "https://news.example.com/");
    EXPECT_EQ(report(surface.label(), {{"has", false}}).value, "Command streaming_media_report not allowed by ACL");
    // http is no service page either.
    surface.load(shell::LoadPhase::Started, "http://www.netflix.com/");
    EXPECT_EQ(report(surface.label(), {{"has", false}}).value, "Command streaming_media_report not allowed by ACL");
}

}  // namespace
}  // namespace orvane::app
