/*
 * Checks the path from a video page address to the address of its embedded player. parse_video_url
 * recognises an address and yields a reference made of a provider and its id parts;
 * validate_id_parts makes the same kind of reference from a slug and parts given separately.
 * build_embed_url, frame_origin_for and video_id_path then work from such a reference. The
 * provider table for the UI and the percent-encoding helper are checked as well.
 */
#include <gtest/gtest.h>

#include "quarn/video.h"

namespace quarn {
namespace {

namespace base = orvane::base;

// Reduces a reference to plain values that a table can hold. Text that does not parse and an
// address of no known form both give std::nullopt, so a row cannot tell the two apart.
std::optional<std::pair<std::string, std::vector<std::string>>> recognise(std::string_view text) {
    const auto url = base::Url::parse(text);
    if (!url) return std::nullopt;
    const auto ref = parse_video_url(*url);
    if (!ref) return std::nullopt;
    return std::pair{std::string(ref->provider().slug), ref->parts()};
}

// The parts are compared only when slug is set, so refused rows leave them empty.
struct UrlCase {
    const char* url;
    const char* slug;  // nullptr: not recognised
    std::vector<std::string> parts;
};

TEST(ParseVideoUrl, RecognisesPageAddressesOfEachProvider) {
    const UrlCase cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42", "youtube", {"dQw4w9WgXcQ"}},
        {"https://youtu.be/dQw4w9WgXcQ?t=42", "youtube", {"dQw4w9WgXcQ"}},
        {"https://m.youtube.com/watch?v=dQw4w9WgXcQ", "youtube", {"dQw4w9WgXcQ"}},
        {"https://music.youtube.com/watch?v=dQw4w9WgXcQ", "youtube", {"dQw4w9WgXcQ"}},
        {"https://WWW.YOUTUBE.COM/shorts/dQw4w9WgXcQ", "youtube", {"dQw4w9WgXcQ"}},
        {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "youtube", {"dQw4w9WgXcQ"}},
        {"https://youtube.com/live/dQw4w9WgXcQ#frag", "youtube", {"dQw4w9WgXcQ"}},
        {"https://www.youtube.com/watch", nullptr, {}},
        {"https://www.youtube.com/channel/UCabc", nullptr, {}},
        {"https://www.youtube.com/watch?v=short", nullptr, {}},
        {"https://vimeo.com/channels/staff/76979871/", "vimeo", {"76979871"}},
        {"https://vimeo.com/channels/staff", nullptr, {}},
        {"https://player.vimeo.com/video/76979871", "vimeo", {"76979871"}},
        {"https://www.dailymotion.com/video/x7tgad0", "dailymotion", {"x7tgad0"}},
        {"https://dai.ly/x7tgad0", "dailymotion", {"x7tgad0"}},
        {"https://geo.dailymotion.com/player/x8lr5.html?video=x7tgad0", "dailymotion", {"x7tgad0"}},
        {"https://www.twitch.tv/videos/123", "twitch_vod", {"123"}},
        {"https://www.twitch.tv/somechannel/v/123", "twitch_vod", {"123"}},
        {"https://www.twitch.tv/directory", nullptr, {}},
        {"https://www.twitch.tv/somechannel", "twitch", {"somechannel"}},
        {"https://player.twitch.tv/?video=vv123", "twitch_vod", {"123"}},
        {"https://player.twitch.tv/?video=abc&channel=somechannel", nullptr, {}},
        {"https://player.twitch.tv/?channel=somechannel", "twitch", {"somechannel"}},
        {"https://soundcloud.com/discover/sets", nullptr, {}},
        {"https://soundcloud.com/ab/x", nullptr, {}},
        {"https://soundcloud.com/an-artist/a-track", "soundcloud", {"an-artist", "a-track"}},
        {"https://soundcloud.com/tracks/123", "soundcloud", {"tracks", "123"}},
        {"https://api.soundcloud.com/tracks/123", "soundcloud", {"tracks", "123"}},
        {"https://w.soundcloud.com/player/?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3DdQw4w9WgXcQ", "youtube", {"dQw4w9WgXcQ"}},
        {"https://odysee.com/@chan:1/my-video:a3", "odysee", {"my-video", "a3"}},
        {"https://odysee.com/$/embed/my-video/a3", "odysee", {"my-video", "a3"}},
        {"https://odysee.com/@chan/my-video", nullptr, {}},
        {"https://archive.org/w/123456789012345678901", nullptr, {}},
        // A known host never falls through to the instance rules.
        {"https://www.youtube.com/videos/watch/9c9de5e8-0a1e-484a-b099-e80766180a6d", nullptr, {}},
        {"https://tube.example.org:8443/videos/watch/9c9de5e8-0a1e-484a-b099-e80766180a6d",
         "peertube", {"tube.example.org", "9c9de5e8-0a1e-484a-b099-e80766180a6d"}},
        {"https://tube.example.org/w/kkGMgK9ZtnKfYAgnEtQxbv", "peertube", {"tube.example.org", "kkGMgK9ZtnKfYAgnEtQxbv"}},
        // Both prefixes: not a known host, so an unknown instance.
        {"https://www.m.youtube.com/w/kkGMgK9ZtnKfYAgnEtQxbv", "peertube", {"m.youtube.com", "kkGMgK9ZtnKfYAgnEtQxbv"}},
        {"ftp://www.youtube.com/watch?v=dQw4w9WgXcQ", nullptr, {}},
        {"file:///watch?v=dQw4w9WgXcQ", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto got = recognise(c.url);
        if (c.slug == nullptr) {
            // The streamed text is evaluated only when the expectation fails, and then got holds a
            // value, so reading it is valid.
            EXPECT_FALSE(got.has_value()) << got->first;
        } else {
            // The lines below dereference got, so a miss has to leave the test here; the remaining
            // rows are then not run.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->first, c.slug);
            EXPECT_EQ(got->second, c.parts);
        }
    }
}

TEST(ParseVideoUrl, NestedWidgetAddressesStopAtAFewLevels) {
    std::string url;
    // The inner addresses are not encoded and contain no ampersand, so each url value is the
    // entire rest of the text and each unwrapping removes one level. The YouTube address lies
    // 10000 levels down, and the search must give up long before it.
    for (int i = 0; i < 10000; ++i) url += "https://w.soundcloud.com/player/?url=";
    url += "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
    EXPECT_FALSE(recognise(url).has_value());
}

TEST(ValidateIdParts, InstanceHostsThatNameLocalMachinesAreRefused) {
    // A valid short id, so that the host alone decides each row.
    const std::string id = "kkGMgK9ZtnKfYAgnEtQxbv";
    const struct {
        const char* host;
        bool ok;
    } cases[] = {
        {"tube.example.org", true},   {"a-b.example", true},        {"example", false},         {"a..example", false},
        {"-a.example", false},        {"a-.example", false},        {"tube.example.", false},   {"192.168.1.10", false},
        {"10.0.0.1", false},          {"nas.local", false},         {"app.localhost", false},   {"svc.internal", false},
        {"router.lan", false},        {"printer.home.arpa", false}, {"Tube.example.org", false}, {"lan.example.org", true},
    };
    // Hosts must already be in lower case and have at least two labels, with no empty label and no
    // hyphen at a label's edge. Local names are judged by their ending: router.lan is refused, but
    // lan.example.org is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(validate_id_parts("peertube", {c.host, id}).has_value(), c.ok);
    }
    // A UUID may mix upper and lower case, unlike the host beside it.
    EXPECT_TRUE(validate_id_parts("peertube", {"tube.example.org", "9C9DE5E8-0a1e-484a-b099-e80766180a6d"}));
    EXPECT_FALSE(validate_id_parts("peertube", {"tube.example.org", "0kGMgK9ZtnKfYAgnEtQxbv"}));  // 0 is not base58
}

// Slugs match exactly, and so does the number of parts. A numeric SoundCloud track id may have 15
// digits but not 16, and the second Odysee part takes hexadecimal digits of either case, so xyz
// fails.
TEST(ValidateIdParts, CountsAndRulesPerKind) {
    EXPECT_FALSE(validate_id_parts("YouTube", {"dQw4w9WgXcQ"}));
    EXPECT_FALSE(validate_id_parts("youtube", {"dQw4w9WgXcQ", "x"}));
    EXPECT_FALSE(validate_id_parts("soundcloud", {"tracks", "1234567890123456"}));
    EXPECT_TRUE(validate_id_parts("soundcloud", {"tracks", "123456789012345"}));
    EXPECT_FALSE(validate_id_parts("soundcloud", {"you", "a-track"}));
    EXPECT_TRUE(validate_id_parts("odysee", {"@Chan,v.1", "ABCdef"}));
    EXPECT_FALSE(validate_id_parts("odysee", {"name", "xyz"}));
    EXPECT_FALSE(validate_id_parts("twitch", {"ab"}));
    EXPECT_FALSE(validate_id_parts("dailymotion", {"X7TGAD0"}));
}

// Leaves every option but the start at its default. A start of 0 still counts as set: it yields
// time=0h0m0s, whereas default options yield no time at all.
EmbedOptions start_only(std::uint32_t start) {
    EmbedOptions o;
    o.start = start;
    return o;
}

std::string embed(std::string_view slug, std::vector<std::string> parts, const EmbedOptions& options) {
    const auto ref = validate_id_parts(slug, std::move(parts));
    // An ASSERT would return without a value, which a function returning a string cannot do. The
    // failure is recorded instead, and the empty string then fails its row in the table too.
    EXPECT_TRUE(ref.has_value());
    return ref ? build_embed_url(*ref, options) : std::string();
}

TEST(BuildEmbedUrl, FormsPerProvider) {
    // Sets the options together to show that each provider takes only those it knows: origin
    // reaches YouTube alone and parent reaches Twitch alone.
    EmbedOptions all;
    all.autoplay = true;
    all.enable_js_api = true;
    all.origin = "http://127.0.0.1:4321";
    all.parent = "127.0.0.1";
    all.start = 30;
    const EmbedOptions none;
    // The embed calls run while this array is built, before the loop compares anything. Start
    // times take each provider's own form: 3725 seconds is 3600 + 120 + 5, hence 1h2m5s for
    // Twitch, while Vimeo puts the start in the fragment, after any query. Id parts are
    // percent-encoded, so @my,video becomes %40my%2Cvideo.
    const struct {
        std::string got;
        const char* expected;
    } cases[] = {
        {embed("youtube", {"dQw4w9WgXcQ"}, none), "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"},
        {embed("youtube", {"dQw4w9WgXcQ"}, all),
         "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&modestbranding=1&playsinline=1&enablejsapi=1"
         "&origin=http%3A%2F%2F127.0.0.1%3A4321&start=30"},
        {embed("vimeo", {"76979871"}, all), "https://player.vimeo.com/video/76979871?autoplay=1#t=30s"},
        {embed("vimeo", {"76979871"}, start_only(5)), "https://player.vimeo.com/video/76979871#t=5s"},
        {embed("dailymotion", {"x7tgad0"}, all), "https://geo.dailymotion.com/player/x8lr5.html?video=x7tgad0&autoplay=true&startTime=30"},
        {embed("twitch", {"somechannel"}, start_only(3725)), "https://player.twitch.tv/?channel=somechannel&time=1h2m5s"},
        {embed("twitch_vod", {"123"}, all), "https://player.twitch.tv/?video=v123&parent=127.0.0.1&autoplay=true&time=0h0m30s"},
        {embed("twitch_vod", {"123"}, start_only(0)), "https://player.twitch.tv/?video=v123&time=0h0m0s"},
        {embed("soundcloud", {"an-artist", "a-track"}, all),
         "https://w.soundcloud.com/player/?url=https%3A%2F%2Fsoundcloud.com%2Fan-artist%2Fa-track&visual=true&auto_play=true"},
        {embed("soundcloud", {"tracks", "123"}, none),
         "https://w.soundcloud.com/player/?url=https%3A%2F%2Fapi.soundcloud.com%2Ftracks%2F123&visual=true"},
        {embed("odysee", {"@my,video", "a3"}, all), "https://odysee.com/$/embed/%40my%2Cvideo/a3?autoplay=1&t=30"},
        {embed("peertube", {"tube.example.org", "kkGMgK9ZtnKfYAgnEtQxbv"}, all),
         "https://tube.example.org/videos/embed/kkGMgK9ZtnKfYAgnEtQxbv?autoplay=1&start=30s"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(EmbedProviders, TableAsTheUiReadsIt) {
    const auto table = video_embed_providers_json();
    // Stops the test on a wrong size, because the rows up to index 7 are read below.
    ASSERT_EQ(table.size(), 8U);
    // Comparing the dumped text fixes the order of the members as well as their values.
    EXPECT_EQ(table[0].dump(),
              R"({"slug":"youtube","name":"YouTube","aspect_ratio":1.7777777777777777,"live_capable":true,"audio_only":false,)"
              R"("allow":"autoplay; encrypted-media; fullscreen; picture-in-picture","time_api":"youtube-iframe-api",)"
              R"("frame_origin":"https://www.youtube-nocookie.com","id_parts":["video_id"],"id_patterns":["^[A-Za-z0-9_-]{11}$"],)"
              R"("borrowed_player_id":false})");
    // A player of fixed height has no aspect ratio; the row carries one or the other.
    EXPECT_EQ(table[5]["fixed_height_px"], 400);
    EXPECT_FALSE(table[5].contains("aspect_ratio"));
    EXPECT_FALSE(table[7].contains("frame_origin"));
    EXPECT_FALSE(table[2].contains("time_api"));
    const auto peertube = validate_id_parts("peertube", {"tube.example.org", "kkGMgK9ZtnKfYAgnEtQxbv"});
    // A PeerTube origin depends on the instance, so it is built from the first id part.
    EXPECT_EQ(frame_origin_for(*peertube), "https://tube.example.org");
    EXPECT_EQ(video_id_path(*peertube), "tube.example.org/kkGMgK9ZtnKfYAgnEtQxbv");
}

TEST(PercentEncodeComponent, KeepsOnlyUnreservedBytes) {
    // Encoding goes byte by byte with capital hex digits, so the two UTF-8 bytes of é become
    // %C3%A9.
    EXPECT_EQ(percent_encode_component("aZ09-._~ /:?\xC3\xA9"), "aZ09-._~%20%2F%3A%3F%C3%A9");
}

}  // namespace
}  // namespace quarn
