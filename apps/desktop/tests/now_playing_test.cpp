// Media reports and the now-playing registry: cleaning, clamping, one audible source, the events.
#include <string>

#include <gtest/gtest.h>

#include "streaming/now_playing.h"
#include "streaming/os_media.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace orvane::streaming {
namespace {

using nlohmann::json;

// Dereferences the lookup unchecked, so an id passed here must be one the service table knows.
const StreamingService& service(std::string_view id) { return *streaming_service_by_id(id); }
// The result holds a pointer to the looked-up service, not a copy of it.
SurfaceOf tab_of(std::string_view id) { return {&service(id), SurfaceKind::Mounted}; }
std::string tab_label(std::string_view id) { return surface_tab_label(id); }

// The usual report: unmuted, 10 s into a 600 s video. Tests that need a pause or a stall overwrite
// "playing" on the result, which leaves the other fields equal, so the registry sees just that one
// change.
json playing(std::string title, double position = 10, bool muted = false) {
    return {{"has", true}, {"title", std::move(title)}, {"playing", true}, {"muted", muted},
            {"position", position}, {"duration", 600}, {"hasVideo", true}};
}

// Cleaning comes first and the service's title rule second. The rule thus sees trimmed text with
// single spaces, and several expected values below depend on that order.
TEST(MediaText, TitlesAreCleanedAndLoseCountsAndTheServiceName) {
    struct Case {
        std::string_view service, title, expected;
    };
    // A leading count is digits with an optional plus, so "(9+)" goes and "(a)" stays. The suffix
    // must match the service's own name, case included. " - YouTube" is trimmed to "- YouTube"
    // first, has no space before the dash any more and so stays. An empty title becomes the
    // service name. In the last case the tab, newlines, no-break space and U+0085 each end up as
    // one space, while U+200E and \x01 vanish.
    const Case cases[] = {
        {"netflix", "(12) Episode 4 | Netflix", "Episode 4"},
        {"netflix", "(3) Episode 4 | Service", "Episode 4 | Service"},
        {"netflix", "(a) Episode 4", "(a) Episode 4"},
        {"netflix", "(9+) Netflix", "Netflix"},
        {"youtube", "Film - youtube", "Film - youtube"},
        {"youtube", "Film - YouTube", "Film"},
        {"youtube", "Film \u2014 YouTube", "Film"},
        {"youtube", " - YouTube", "- YouTube"},
        {"netflix", "", "Netflix"},
        {"netflix", "\u200e\tA\n\n\u00a0B\u0085C\x01", "A B C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(apply_title_rule(clean_media_text(c.title), service(c.service).name), c.expected);
    }
    EXPECT_EQ(clean_media_text(std::string(300, 'x')).size(), 200U);
    // The limit of 200 counts characters, not bytes: 199 x and one two-byte é are kept, 201 bytes
    // in all, and the second é is cut. A byte limit would split the first é and leave broken
    // UTF-8.
    EXPECT_EQ(clean_media_text(std::string(199, 'x') + "\u00e9\u00e9"), std::string(199, 'x') + "\u00e9");
}

TEST(MediaText, ArtworkMustBeHttpsOnAPublicDomain) {
    struct Case {
        std::string_view in;
        std::optional<std::string_view> out;
    };
    // Accepted addresses come back normalised: trimmed, the host in lower case, a space as %20,
    // and a trailing dot on the host kept. Refused are plain http, user info, IPv4 and IPv6
    // literals, localhost and names under it, .local names, and a host with a single label.
    const Case cases[] = {
        {" https://img.example.com/a.jpg ", "https://img.example.com/a.jpg"},
        {"https://IMG.Example.com./a b", "https://img.example.com./a%20b"},
        {"http://img.example.com/a.jpg", std::nullopt},
        {"https://user@img.example.com/a.jpg", std::nullopt},
        {"https://10.0.0.1/a.jpg", std::nullopt},
        {"https://[::1]/a.jpg", std::nullopt},
        {"https://localhost/a.jpg", std::nullopt},
        {"https://a.localhost/a.jpg", std::nullopt},
        {"https://printer.local/a.jpg", std::nullopt},
        {"https://intranet/a.jpg", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const auto got = sanitize_artwork_url(c.in);
        // Presence is compared before the values, so a wrongly accepted or refused address fails
        // here and the optional is not dereferenced while empty.
        EXPECT_EQ(got.has_value(), c.out.has_value());
        if (got && c.out) {
            EXPECT_EQ(*got, *c.out);
        }
    }
    // An otherwise valid address of 2122 characters is refused whole, not shortened, since a cut
    // address would point elsewhere.
    EXPECT_FALSE(sanitize_artwork_url("https://a.example.com/" + std::string(2100, 'x')));
}

TEST(MediaReport, NumbersAreClampedAndLiveHasNoDuration) {
    struct Case {
        json report;
        std::optional<double> position, duration;
    };
    // A position of 1e9 is cut to 604800, which is seven days in seconds. With a duration known,
    // that is the limit instead: 500 of 300 gives 300. A negative duration is dropped while the
    // position stays, and a live stream loses its duration even when it sends one. A string or a
    // boolean is not converted to a number but counts as absent.
    const Case cases[] = {
        {{{"has", true}, {"position", 1e9}}, 604800.0, std::nullopt},
        {{{"has", true}, {"position", 500}, {"duration", 300}}, 300.0, 300.0},
        {{{"has", true}, {"position", 5}, {"duration", -4}}, 5.0, std::nullopt},
        {{{"has", true}, {"position", 5}, {"duration", 300}, {"live", true}}, 5.0, std::nullopt},
        {{{"has", true}, {"position", "5"}, {"duration", true}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report.dump());
        const auto m = normalise_report(c.report, service("netflix"), SurfaceKind::Mounted);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->position, c.position);
        EXPECT_EQ(m->duration, c.duration);
        // None of these reports has a title, so the service name stands in for it.
        EXPECT_EQ(m->title, "Netflix");
    }
    // "has" must be the boolean true; the string "true" makes the whole report invalid.
    EXPECT_FALSE(normalise_report({{"has", "true"}}, service("netflix"), SurfaceKind::Mounted));
}

TEST(MediaReport, OnlyTheServicesOwnHttpsHostsMayReport) {
    struct Case {
        std::string_view service, url;
        bool allowed;
    };
    // The scheme must be https, and deeper subdomains of the service's domain count as its own.
    // Hosts a user may pass through while signing in, such as accounts.google.com for YouTube or
    // appleid.apple.com for Apple TV, may not report, even where they share the parent domain.
    const Case cases[] = {
        {"netflix", "https://www.netflix.com/watch/1", true},
        {"netflix", "https://assets.nflxext.netflix.com/", true},
        {"netflix", "http://www.netflix.com/watch/1", false},
        {"netflix", "https://accounts.google.com/signin", false},
        {"netflix", "https://www.facebook.com/", false},
        {"netflix", "https://example.com/", false},
        {"youtube", "https://www.youtube.com/watch?v=1", true},
        {"youtube", "https://accounts.google.com/", false},
        {"apple-tv-plus", "https://tv.apple.com/", true},
        {"apple-tv-plus", "https://appleid.apple.com/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string host;
        // The parsed URL is dereferenced unchecked, so a row added to the table must hold a URL
        // that parses; a refusal has to come from the host rule.
        EXPECT_EQ(report_host_allowed(service(c.service), *base::Url::parse(c.url), host), c.allowed);
    }
}

// These strings become part of script text, so 604800 and 1e-7 must come out without an exponent,
// and whole numbers without a trailing ".0".
TEST(ProbeCalls, NumbersArePlainDecimal) {
    EXPECT_EQ(probe_number(90), "90");
    EXPECT_EQ(probe_number(12.5), "12.5");
    EXPECT_EQ(probe_number(-10), "-10");
    EXPECT_EQ(probe_number(604800), "604800");
    EXPECT_EQ(probe_number(0.1), "0.1");
    EXPECT_EQ(probe_number(1e-7), "0.0000001");
    // The call is wrapped in a function that first looks for the probe object, so on a page
    // without it the script does nothing instead of throwing.
    EXPECT_EQ(probe_call("seek(0)"), "(function(){var m=window.__orvaneMedia;if(m){m.seek(0);}})();");
}

TEST(NowPlayingRegistry, ASecondAudibleSourcePausesTheFirstAndBecomesCurrent) {
    NowPlayingRegistry registry;
    // The last argument is the report's time in milliseconds. Tests pass it by hand, so the rate
    // limits can be checked without waiting.
    auto first = registry.report(tab_label("netflix"), tab_of("netflix"), playing("(3) Episode 4 | Netflix"), 1000);
    ASSERT_TRUE(first.source_started);
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(first.source_started->dump(), R"({"source":"streaming","serviceId":"netflix","tabId":"streaming-app-netflix"})");
    ASSERT_TRUE(first.nowplaying_payload);
    EXPECT_EQ((*first.nowplaying_payload)["title"], "Episode 4");
    EXPECT_TRUE(first.pause_labels.empty());

    // The same service list serves separate windows too. A window has no tab, so its tabId is null
    // in both payloads, and its label is what identifies it to the registry.
    const SurfaceOf window{&service("youtube"), SurfaceKind::Window};
    auto second = registry.report("orvane-app-youtube", window, playing("Song - YouTube"), 2000);
    // The registry pauses nothing itself: it returns the labels of the surfaces to pause, and the
    // caller has to act on them.
    EXPECT_EQ(second.pause_labels, std::vector<std::string>{tab_label("netflix")});
    ASSERT_TRUE(second.source_started);
    EXPECT_EQ((*second.source_started)["tabId"], nullptr);
    ASSERT_TRUE(second.nowplaying_payload);
    EXPECT_EQ((*second.nowplaying_payload).dump(),
              R"({"serviceId":"youtube","serviceName":"YouTube","tabId":null,"surface":"window","title":"Song",)"
              R"("artist":"","artwork":null,"playing":true,"muted":false,"position":10.0,"duration":600.0,"live":false,"hasVideo":true})");
    // A service can still be controlled after it has stopped being the current one; the target is
    // looked up per service.
    EXPECT_EQ(registry.control_target("netflix"), tab_label("netflix"));
    EXPECT_EQ(registry.control_target("youtube"), "orvane-app-youtube");

    // The paused first surface reports; the window stays current. A muted start pauses nobody.
    registry.report(tab_label("netflix"), tab_of("netflix"), json{{"has", true}, {"title", "Episode 4"}, {"playing", false}}, 3000);
    EXPECT_EQ(registry.current()->service_id, "youtube");
    auto muted = registry.report(tab_label("twitch"), tab_of("twitch"), playing("Stream", 1, true), 3100);
    EXPECT_TRUE(muted.pause_labels.empty());
    EXPECT_FALSE(muted.source_started);
}

TEST(NowPlayingRegistry, ReportsCloserThan100msAreDroppedAndPositionOnlyEventsComeOnceASecond) {
    NowPlayingRegistry registry;
    const auto label = tab_label("netflix");
    // The first report of a surface has nothing to be compared with and goes out at once.
    ASSERT_TRUE(registry.report(label, tab_of("netflix"), playing("A", 10), 1000).nowplaying_payload);
    // 50 ms after the first report and with the same playing and muted flags, this one is dropped
    // whole. The new title is not stored either, as the next check shows.
    EXPECT_TRUE(registry.report(label, tab_of("netflix"), playing("B", 10), 1050).empty());
    EXPECT_EQ(registry.current()->title, "A");
    int events = 0;
    for (int i = 1; i <= 20; ++i) {
        // A report every 250 ms whose position moves with the clock: one event a second at most,
        // and never a change for the OS hook.
        const auto o = registry.report(label, tab_of("netflix"), playing("A", 10 + i * 0.25), 1000 + i * 250);
        if (o.nowplaying_payload) ++events;
        EXPECT_FALSE(o.os_update) << i;
    }
    // The loop covers 1250 to 6000 ms, about five seconds, so 20 reports may give 4 or 5 events.
    // The range leaves room for where the one-second steps fall.
    EXPECT_GE(events, 4);
    EXPECT_LE(events, 5);
    // A new title goes out at once, and to the OS hook.
    const auto renamed = registry.report(label, tab_of("netflix"), playing("C", 15.1), 6100);
    EXPECT_TRUE(renamed.nowplaying_payload);
    EXPECT_TRUE(renamed.os_update);
    // A jump of more than 3 s is a change for the OS hook.
    EXPECT_TRUE(registry.report(label, tab_of("netflix"), playing("C", 40), 6300).os_update);
}

TEST(NowPlayingRegistry, AClosePauseOrPlayIsKeptSinceThePageReportsItOnce) {
    NowPlayingRegistry registry;
    const auto netflix = tab_label("netflix");
    auto paused = playing("A");
    paused["playing"] = false;
    registry.report(netflix, tab_of("netflix"), playing("A"), 1000);
    // The page sends a pause once and does not repeat it. Were this report dropped for coming too
    // soon, the registry would show the surface as playing until some later report.
    registry.report(netflix, tab_of("netflix"), paused, 1040);
    EXPECT_FALSE(registry.current()->playing) << "a pause 40 ms after the play was dropped";
    registry.report(netflix, tab_of("netflix"), playing("A"), 1080);
    EXPECT_TRUE(registry.current()->playing);
    // Muting changes what is heard; a close report that changes neither is still dropped.
    registry.report(netflix, tab_of("netflix"), playing("A", 10, true), 1120);
    EXPECT_TRUE(registry.current()->muted);
    // 40 ms after the mute, with playing and muted unchanged: only the title differs, and that is
    // not enough to pass the interval.
    registry.report(netflix, tab_of("netflix"), playing("B", 10, true), 1160);
    EXPECT_EQ(registry.current()->title, "A");
    registry.report(netflix, tab_of("netflix"), playing("A"), 1200);
    EXPECT_FALSE(registry.current()->muted);
    // So a second service's start finds the first audible and pauses it.
    const auto start = registry.report(tab_label("youtube"), tab_of("youtube"), playing("Y"), 1300);
    EXPECT_EQ(start.pause_labels, std::vector<std::string>{netflix});
}

// A page that flips playing or muted on every report gets a few close changes through, then one an
// interval, as any other page.
TEST(NowPlayingRegistry, APageThatFlipsOnEveryReportIsStillRateLimited) {
    NowPlayingRegistry registry;
    const auto netflix = tab_label("netflix");
    auto paused = playing("A");
    paused["playing"] = false;
    int changes = 0;
    bool was_playing = true;
    registry.report(netflix, tab_of("netflix"), playing("A"), 1000);
    // One report per millisecond, paused on odd times and playing on even ones, so each asks for a
    // change of state. Counting the changes in the registry's current state shows how many got
    // through.
    for (std::int64_t t = 1001; t < 3001; ++t) {
        registry.report(netflix, tab_of("netflix"), t % 2 == 0 ? playing("A") : paused, t);
        if (registry.current()->playing != was_playing) ++changes;
        was_playing = registry.current()->playing;
    }
    // Two seconds: 20 intervals, their 20 reports, and the 20 changes the budget gives back, plus its first few.
    EXPECT_LE(changes, 44);
    // The lower bound makes sure that the limit slows such a page down but does not shut it out:
    // at least one change per 100 ms interval still arrives.
    EXPECT_GE(changes, 20);
}

// A surface whose element waits for data (a stall, a looping clip at its seam) reports that it does
// not play, just as a paused one does, and goes on by itself once the data comes: a new source, the
// streaming surface's or the UI's own player, pauses it as well. A muted one is left alone.
TEST(NowPlayingRegistry, ANewSourcePausesASurfaceThatOnlyWaitsForData) {
    NowPlayingRegistry registry;
    const auto netflix = tab_label("netflix");
    const auto twitch = tab_label("twitch");
    registry.report(netflix, tab_of("netflix"), playing("N"), 1000);
    auto waiting = playing("N", 4);
    // Unmuted, not playing and still holding media: the registry cannot tell this from a user's
    // pause, so it has to treat both as able to start sounding again.
    waiting["playing"] = false;
    registry.report(netflix, tab_of("netflix"), waiting, 2000);
    auto muted_waiting = playing("T", 1, true);
    muted_waiting["playing"] = false;
    registry.report(twitch, tab_of("twitch"), muted_waiting, 2100);

    const auto start = registry.report(tab_label("youtube"), tab_of("youtube"), playing("Y"), 3000);
    // Netflix is listed although its last report said it was not playing. Twitch, in the same
    // state but muted, is not.
    EXPECT_EQ(start.pause_labels, std::vector<std::string>{netflix});
    EXPECT_EQ(registry.current()->service_id, "youtube");
    const auto local = registry.local_state(
        local_state_from_json({{"playing", true}, {"present", true}, {"title", "Song"}}));
    // No surface has reported since YouTube started, so Netflix still counts as waiting and
    // YouTube as playing, and the UI's player pauses both.
    EXPECT_EQ(local.pause_labels, (std::vector<std::string>{netflix, tab_label("youtube")}));
}

TEST(NowPlayingRegistry, ClosingTheCurrentSurfaceReElectsTheLatestAudibleOne) {
    NowPlayingRegistry registry;
    registry.report(tab_label("netflix"), tab_of("netflix"), playing("N"), 1000);
    registry.report(tab_label("youtube"), tab_of("youtube"), playing("Y"), 2000);  // pauses netflix
    // A report without "playing" counts as not playing, so this is Netflix confirming its pause.
    registry.report(tab_label("netflix"), tab_of("netflix"), json{{"has", true}, {"title", "N"}}, 2500);  // it paused
    registry.report(tab_label("netflix"), tab_of("netflix"), playing("N"), 3000);  // and starts again, later
    registry.report(tab_label("twitch"), tab_of("twitch"), json{{"has", true}, {"title", "T"}}, 3500);
    // Netflix started last, at 3000, and is current. YouTube was told to pause then but has not
    // reported it, so it is still recorded as audible and wins over the newer but silent Twitch.
    auto gone = registry.forget(tab_label("netflix"), 4000);
    ASSERT_TRUE(gone.nowplaying_payload);
    EXPECT_EQ((*gone.nowplaying_payload)["serviceId"], "youtube");
    EXPECT_TRUE(gone.os_update);
    registry.forget(tab_label("youtube"), 4100);
    // With no audible surface left, one that has media but does not play becomes current.
    EXPECT_EQ(registry.current()->service_id, "twitch");
    auto last = registry.forget(tab_label("twitch"), 4200);
    ASSERT_TRUE(last.nowplaying_payload);
    // The payload is present and holds null, which tells listeners that nothing plays any more. An
    // absent payload would mean that there is nothing to send.
    EXPECT_TRUE(last.nowplaying_payload->is_null());
    // Forgetting a label that never reported changes nothing and gives no events.
    EXPECT_TRUE(registry.forget("orvane-tab-1", 4300).empty());
    // A report without media removes the surface the same way.
    registry.report(tab_label("netflix"), tab_of("netflix"), playing("N"), 5000);
    EXPECT_TRUE(registry.report(tab_label("netflix"), tab_of("netflix"), json{{"has", false}}, 5200).nowplaying_payload);
    EXPECT_FALSE(registry.current());
}

TEST(NowPlayingRegistry, TheUisOwnPlayerPausesAudibleSurfacesOnlyWhenItReallyPlays) {
    NowPlayingRegistry registry;
    registry.report(tab_label("netflix"), tab_of("netflix"), playing("N"), 1000);
    // "playing" without "present" does not count as playback, so Netflix is left alone.
    EXPECT_TRUE(registry.local_state(local_state_from_json({{"playing", true}, {"present", false}})).pause_labels.empty());
    const auto started = registry.local_state(local_state_from_json({{"playing", true}, {"present", true}, {"title", "Song"}}));
    EXPECT_EQ(started.pause_labels, std::vector<std::string>{tab_label("netflix")});
    // While the UI's player is present it takes the place of the surfaces in what the OS shows.
    // Once it reports that it is gone, the current surface returns, with the service name as
    // artist because the report gave none.
    EXPECT_EQ(registry.os_now_playing()->title, "Song");
    registry.local_state(local_state_from_json({{"present", false}}));
    EXPECT_EQ(registry.os_now_playing()->title, "N");
    EXPECT_EQ(registry.os_now_playing()->artist, "Netflix");
}

TEST(OsMedia, TheSwitchReadsOffWordsExactlyAfterTrimming) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    // Words are compared in lower case only, so "Off" and "False" leave the controls on, as do an
    // unset and an empty variable. Spaces around a word are ignored.
    const Case cases[] = {{std::nullopt, true}, {" off ", false}, {"0", false}, {"no", false}, {"false", false},
                          {"Off", true},        {"False", true},  {"1", true},  {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const testing::ScopedEnv env("ORVANE_OS_MEDIA_CONTROLS", c.value);
        EXPECT_EQ(os_media_enabled(), c.on);
        // The capture has to exist before os_media_init runs, or the line it logs when switched
        // off would be missed.
        testing::LogCapture logs;
        os_media_init();
        EXPECT_EQ(logs.contains("OS media controls disabled by ORVANE_OS_MEDIA_CONTROLS"), !c.on);
    }
}

}  // namespace
}  // namespace orvane::streaming
