/*
 * Checks the rules that parameters must pass before a plugin is called, and the handling of cover
 * images. Most tests are tables of inputs with the expected path, pairs or error text, run against
 * small manifests built in the test. Playback verbs depend on the manifest and, for seek, on the
 * last known state; action parameters fill the path first and the rest become query pairs. The
 * cover tests cover inline and loopback URLs, image signatures, the depth-limited walk over a
 * document and the shared cache.
 */
#include "plugins/params.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "plugins/covers.h"
#include "plugins/manifest.h"

namespace orvane::plugins {
namespace {

using nlohmann::json;

// Builds a manifest with one playback endpoint. With verbs given, its action body parameter lists
// the allowed verbs separated by "|"; without them the manifest does not narrow the verbs.
PluginManifest player(std::string type = "music", std::optional<std::string> verbs = std::nullopt) {
    PluginManifest m;
    m.service_id = "fake-music";
    m.plugin.type = std::move(type);
    m.actions = {"playback.control"};
    EndpointDef control;
    control.path = "/kivo/v1/playback/control";
    control.method = "POST";
    control.action = "playback.control";
    if (verbs) control.body_params = json{{"action", *verbs}};
    m.endpoints.push_back(control);
    return m;
}

// One row of the playback table. An empty state means that nothing is known about the current
// item, so a seek cannot be checked against its length.
struct PlaybackCase {
    const char* name;
    json params;
    std::optional<json> state;
    std::string error;  // "" passes; else the error's code and sentence
};

TEST(PlaybackParams, VerbsAndTheirValues) {
    // The same seek to 30 is tried against both items: 30 > 25 is refused, while 30 of 30 passes
    // because the end itself is a valid position.
    const json item25 = {{"kivo_type", "kivo:playback_state"}, {"item", {{"duration_s", 25}}}};
    const json item30 = {{"item", {{"duration_s", 30}}}};
    // A state that cannot be read never blocks a seek: a text item, a null playing, a fractional
    // ts or one of 2^63 all let position 30 through. A ts of -5 or the largest signed 64-bit value
    // is still readable, so the 1 second item refuses it. In the array form of an item the
    // duration is the last element, here 20. Value checks are strict about type: "12" is no
    // position and 1 is no boolean.
    const PlaybackCase cases[] = {
        {"seek past the item", {{"action", "seek"}, {"position_s", 30}}, item25, "invalid_params: invalid parameters: position_s is past the end of the item"},
        {"seek to the end", {{"action", "seek"}, {"position_s", 30}}, item30, ""},
        {"seek without state", {{"action", "seek"}, {"position_s", 30}}, std::nullopt, ""},
        {"seek, state unreadable", {{"action", "seek"}, {"position_s", 30}}, json{{"item", "x"}, {"duration_s", 1}}, ""},
        {"seek, playing null", {{"action", "seek"}, {"position_s", 30}}, json{{"playing", nullptr}, {"item", {{"duration_s", 1}}}}, ""},
        {"seek, item as array", {{"action", "seek"}, {"position_s", 30}}, json{{"item", {"t1", "track", "Song", nullptr, 20}}},
         "invalid_params: invalid parameters: position_s is past the end of the item"},
        {"seek, ts at the signed limit", {{"action", "seek"}, {"position_s", 30}}, json{{"ts", std::numeric_limits<std::int64_t>::max()}, {"item", {{"duration_s", 1}}}},
         "invalid_params: invalid parameters: position_s is past the end of the item"},
        {"seek, negative ts", {{"action", "seek"}, {"position_s", 30}}, json{{"ts", -5}, {"item", {{"duration_s", 1}}}},
         "invalid_params: invalid parameters: position_s is past the end of the item"},
        {"seek, ts past the signed limit", {{"action", "seek"}, {"position_s", 30}},
         json{{"ts", std::uint64_t{1} << 63}, {"item", {{"duration_s", 1}}}}, ""},
        {"seek, fractional ts", {{"action", "seek"}, {"position_s", 30}}, json{{"ts", 1.5}, {"item", {{"duration_s", 1}}}}, ""},
        {"negative seek", {{"action", "seek"}, {"position_s", -1}}, std::nullopt, "invalid_params: invalid parameters: position_s must be a non-negative number"},
        {"seek as text", {{"action", "seek"}, {"position_s", "12"}}, std::nullopt, "invalid_params: invalid parameters: position_s must be a non-negative number"},
        {"seek without position", {{"action", "seek"}}, std::nullopt, "invalid_params: invalid parameters: position_s must be a non-negative number"},
        {"volume 1", {{"action", "volume"}, {"value", 1}}, std::nullopt, ""},
        {"volume 1.01", {{"action", "volume"}, {"value", 1.01}}, std::nullopt, "invalid_params: invalid parameters: volume value must be between 0 and 1"},
        {"volume without value", {{"action", "volume"}}, std::nullopt, "invalid_params: invalid parameters: volume value must be between 0 and 1"},
        {"repeat OFF", {{"action", "repeat"}, {"mode", "OFF"}}, std::nullopt, "invalid_params: invalid parameters: repeat mode must be off, all or one"},
        {"repeat one", {{"action", "repeat"}, {"mode", "one"}}, std::nullopt, ""},
        {"shuffle 1", {{"action", "shuffle"}, {"on", 1}}, std::nullopt, "invalid_params: invalid parameters: shuffle needs on: true or false"},
        {"skip", {{"action", "skip"}}, std::nullopt, "invalid_params: invalid parameters: unknown playback action"},
        {"no action", json::object(), std::nullopt, "invalid_params: invalid parameters: action is required"},
        {"action as number", {{"action", 3}}, std::nullopt, "invalid_params: invalid parameters: action is required"},
        {"play with extras", {{"action", "play"}, {"anything", {1, 2}}}, std::nullopt, ""},
    };
    const PluginManifest m = player();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = validate_playback_params(m, c.params, c.state);
        // Joins code and message into one string so that a row checks both; a passing call gives
        // the empty string.
        EXPECT_EQ(r ? "" : r.error().code_name.value_or("") + ": " + r.error().message, c.error);
    }
}

TEST(PlaybackParams, TheTypeAndTheDeclaredVerbsDecide) {
    // The value of on is valid here, so the refusal comes from the plugin type: a video plugin has
    // no shuffle.
    EXPECT_EQ(
        validate_playback_params(player("video"), {{"action", "shuffle"}, {"on", true}}, std::nullopt).error().message,
        "invalid parameters: unknown playback action");
    // Seek is a known verb for music but is not in this list, so the error is unknown_action and
    // not invalid_params.
    const auto narrow = player("music", "play|pause|toggle|next|previous");
    const auto refused = validate_playback_params(narrow, {{"action", "seek"}, {"position_s", 1}}, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code_name, "unknown_action");
    EXPECT_EQ(refused.error().message, "fake-music does not offer playback.control seek");
    // The same seek passes when the manifest declares no verbs.
    EXPECT_TRUE(validate_playback_params(player("music"), {{"action", "seek"}, {"position_s", 1}}, std::nullopt));
}

TEST(ActionParams, PathSegmentsAreIdsThatKeepThePathsShape) {
    struct Case {
        json value;
        std::string result;  // the path, or the error's inner text
    };
    // Text and whole numbers can be ids, so 42 becomes "42", while a boolean or null has the wrong
    // type and gets a different message. Slashes, "..", empty text and percent escapes are refused
    // because they could change the shape of the path. The longest id has 512 characters.
    const Case cases[] = {
        {"pl-7", "/kivo/v1/playlists/pl-7/items"},
        {42, "/kivo/v1/playlists/42/items"},
        {"a/b", "id is not a valid id"},
        {"..", "id is not a valid id"},
        {"", "id is not a valid id"},
        {std::string(513, 'a'), "id is not a valid id"},
        {std::string(512, 'a'), "/kivo/v1/playlists/" + std::string(512, 'a') + "/items"},
        {"a%2Fb", "id is not a valid id"},
        {true, "id must be an id"},
        {nullptr, "id must be an id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump().substr(0, 40));
        // Built anew for each row because a successful call changes the object it is given.
        json params = {{"id", c.value}, {"q", "x"}};
        const auto r = validate_action_params("/kivo/v1/playlists/:id/items", params);
        EXPECT_EQ(r ? *r : r.error().detail, c.result);
        if (r) {
            // The id went into the path and was removed, so what is left can be sent as query or
            // body without repeating it.
            EXPECT_EQ(params, json({{"q", "x"}}));
        }
    }
    json none = json::object();
    EXPECT_EQ(validate_action_params("/kivo/v1/playlists/:id", none).error().detail, "id is required");
}

TEST(ActionParams, QueryPairsInKeyOrderWithThePageSizeCap) {
    PluginManifest m;
    // A null value is left out, and the pairs come in key order, "all" before "page", whatever
    // order they were written in.
    EXPECT_EQ(*validate_param_value({{"q", nullptr}, {"page", 2}, {"all", true}}, m),
              (QueryPairs{{"all", "true"}, {"page", "2"}}));
    // Without pagination in the manifest a numeric limit is cut to 200 instead of being refused.
    EXPECT_EQ(*validate_param_value({{"limit", 500}}, m), (QueryPairs{{"limit", "200"}}));
    // The cap applies to numbers; a limit given as text goes through unchanged.
    EXPECT_EQ(*validate_param_value({{"limit", "500"}}, m), (QueryPairs{{"limit", "500"}}));
    m.pagination = Pagination{};
    // The smaller of the two caps wins: min(500, 50, 200) = 50 here, and with 300 below min(500,
    // 300, 200) = 200.
    m.pagination->max_page_size = 50;
    EXPECT_EQ(*validate_param_value({{"limit", 500}}, m), (QueryPairs{{"limit", "50"}}));
    m.pagination->max_page_size = 300;
    EXPECT_EQ(*validate_param_value({{"limit", 500}}, m), (QueryPairs{{"limit", "200"}}));
    // A numeric limit must be a whole number above zero. The error detail is then just the
    // parameter name.
    for (const json& bad : {json(0), json(-5), json(2.5)})
        EXPECT_EQ(validate_param_value({{"limit", bad}}, m).error().detail, "limit");
    EXPECT_EQ(validate_param_value({{"filter", {{"a", 1}}}}, m).error().detail,
              "filter must be a string, number or boolean");
    // Text values may have up to 2048 characters.
    EXPECT_EQ(validate_param_value({{"q", std::string(2049, 'x')}}, m).error().detail, "q is too long");
    EXPECT_TRUE(validate_param_value({{"q", std::string(2048, 'x')}}, m));
    EXPECT_EQ(*validate_param_value({{"x", 2.5}}, m), (QueryPairs{{"x", "2.5"}}));
}

TEST(Covers, WhatCountsAsAnInlineImageOrACoverOfThisPlugin) {
    // The subtype may be in capitals, but the "data:" scheme must be in lower case, as the last of
    // these refusals shows.
    EXPECT_TRUE(is_image_data_url("data:image/PNG;base64,AAAA"));
    EXPECT_TRUE(is_image_data_url("data:image/svg+xml,<svg/>"));
    EXPECT_FALSE(is_image_data_url("data:text/html;base64,AAAA"));
    EXPECT_FALSE(is_image_data_url("data:;base64,AAAA"));
    EXPECT_FALSE(is_image_data_url("DATA:image/png;base64,AAAA"));
    const std::string head = "data:image/png;base64,";
    // The cap counts the whole URL, prefix included: 22 characters of head plus cap - 22 of data
    // is just allowed, and one more is not.
    EXPECT_TRUE(is_image_data_url(head + std::string(inline_image_cap - head.size(), 'A')));
    EXPECT_FALSE(is_image_data_url(head + std::string(inline_image_cap - head.size() + 1, 'A')));

    // path is what remains of a URL accepted as a cover of the plugin on port 4000; nullopt means
    // that it is refused.
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    // Accepted URLs use plain http, a loopback host, the exact port and a path under /kivo/v1/. A
    // missing port does not match 4000, and a query, fragment, user info or relative URL is
    // refused. Percent escapes stay as written, so c%20d is not decoded.
    const Case cases[] = {
        {"http://127.0.0.1:4000/kivo/v1/covers/1.png", "/kivo/v1/covers/1.png"},
        {"http://localhost:4000/kivo/v1/c%20d", "/kivo/v1/c%20d"},
        {"http://127.0.0.1:4001/kivo/v1/covers/1.png", std::nullopt},
        {"http://127.0.0.1/kivo/v1/covers/1.png", std::nullopt},
        {"https://127.0.0.1:4000/kivo/v1/covers/1.png", std::nullopt},
        {"http://example.com:4000/kivo/v1/covers/1.png", std::nullopt},
        {"http://127.0.0.1:4000/covers/1.png", std::nullopt},
        {"http://127.0.0.1:4000/kivo/v1/covers/1.png?size=2", std::nullopt},
        {"http://127.0.0.1:4000/kivo/v1/covers/1.png#x", std::nullopt},
        {"http://me:pw@127.0.0.1:4000/kivo/v1/covers/1.png", std::nullopt},
        {"/kivo/v1/covers/1.png", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(loopback_cover_path(c.url, 4000), c.path);
    }
}

TEST(Covers, ImageBytesMustMatchTheirType) {
    EXPECT_TRUE(image_bytes_match("image/png", std::string("\x89PNG\r\n\x1a\n....", 12)));
    // An HTML page sent with an image type is caught by its content.
    EXPECT_FALSE(image_bytes_match("image/png", "<!DOCTYPE html><html><body>hi</body></html>"));
    EXPECT_TRUE(image_bytes_match("image/jpeg", "\xFF\xD8\xFF\xE0rest"));
    EXPECT_TRUE(image_bytes_match("image/gif", "GIF89a..."));
    // The length is given because the data holds zero bytes; a plain C string would end at the
    // first one, before "WEBP".
    EXPECT_TRUE(image_bytes_match("image/webp", std::string_view("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)));
    // A byte order mark, XML declaration, comment and svg doctype may come before the svg element.
    // An html doctype or html root refuses the content even when an svg follows.
    EXPECT_TRUE(image_bytes_match("image/svg+xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE svg><svg xmlns=\"x\"/>"));
    EXPECT_FALSE(image_bytes_match("image/svg+xml", "<!doctype html><svg></svg>"));
    EXPECT_FALSE(image_bytes_match("image/svg+xml", "<html><svg></svg></html>"));
    // The type is lowercased and its parameters are dropped, so callers can compare it with fixed
    // names.
    EXPECT_EQ(image_media_type("image/JPEG; charset=binary"), "image/jpeg");
    EXPECT_EQ(image_media_type("text/html"), std::nullopt);
    // A control character makes the type invalid; it is not trimmed away.
    EXPECT_EQ(image_media_type("image/png\x01"), std::nullopt);
}

TEST(Covers, TheWalksStopAtFiveLevelsAndSkipNonStringMembers) {
    // The document is level 1: a member of an object at level 5 is replaced, one at level 6 is not.
    json doc = {{"a", {{"b", {{"c", {{"d", {{"thumbnail_url", "u5"}, {"e", {{"thumbnail_url", "u6"}}}}}}}}}}},
                {"thumbnail_url", {{"thumbnail_url", "inner"}}},
                {"items", {{{"thumbnail_url", "u1"}}, {{"thumbnail_url", "u1"}}}}};
    // Members come in key order: a, items, thumbnail_url. The outer thumbnail_url holds an object,
    // so it is not collected itself but is walked into, which gives "inner". Repeated URLs are
    // kept, so u1 appears twice.
    EXPECT_EQ(collect_thumbnail_urls(doc, cover_depth), (std::vector<std::string>{"u5", "u1", "u1", "inner"}));
    // The map has three outcomes: u5 gets its new text, u1 maps to nullopt and becomes null, and
    // "inner" has no entry and stays as it was.
    replace_thumbnail_urls(doc, cover_depth, {{"u5", "data:image/png;base64,AA"}, {"u1", std::nullopt}});
    EXPECT_EQ(doc["a"]["b"]["c"]["d"]["thumbnail_url"], "data:image/png;base64,AA");
    EXPECT_EQ(doc["a"]["b"]["c"]["d"]["e"]["thumbnail_url"], "u6");
    EXPECT_EQ(doc["items"][0]["thumbnail_url"], nullptr);
    EXPECT_EQ(doc["thumbnail_url"], json({{"thumbnail_url", "inner"}}));
}

TEST(Covers, TheCacheEmptiesWhenFull) {
    CoverCache cache;
    // Fills the cache exactly to its limit with entries that record the absence of a cover.
    for (std::size_t i = 0; i < cover_cache_entries; ++i) cache.insert("k" + std::to_string(i), std::nullopt);
    EXPECT_EQ(cache.size(), cover_cache_entries);
    // An entry without text is still a hit, which keeps "known to have no cover" apart from "not
    // looked up yet".
    EXPECT_TRUE(cache.find("k0"));
    // One insert beyond the limit drops the earlier entries together instead of evicting a single
    // one, so the size falls to 1.
    const CoverText stored = cache.insert("new", "data:image/png;base64,AA");
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(cache.find("k0"));
    const auto found = cache.find("new");
    // Two levels to check: found says whether the key is cached, *found whether that entry holds
    // text.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, "data:image/png;base64,AA");
    EXPECT_EQ(found->get(), stored.get());  // a hit shares the stored text
    cache.clear();
    EXPECT_EQ(*stored, "data:image/png;base64,AA");  // and outlives the entry
}

}  // namespace
}  // namespace orvane::plugins
