/*
 * Tests a plugin manifest through its three stages: read_manifest turns text into a typed value,
 * validate_manifest checks it against the registry's id and type, and check_contract lists what
 * the plugin lacks for its type. Most tests start from minimal() or video_manifest(), change a few
 * keys and write the result back to text, so the real parser runs each time. A failure in the
 * first two stages refuses the manifest. Contract gaps do not: they are reported, and a missing
 * required part lowers the plugin to the generic category.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "plugins/contracts.h"
#include "plugins/manifest.h"
#include "plugins/manifest_check.h"

namespace orvane::plugins {
namespace {

using Json = nlohmann::ordered_json;

// Passes validation as it stands for id "player" and type "music". Each call builds a new object,
// so tests can change theirs freely.
Json minimal() {
    return Json{{"service_id", "player"},
                {"service_name", "Player"},
                {"kivo_version", "1"},
                {"category", "kivo:streaming"},
                {"base_url", "/kivo/v1/"},
                {"actions", Json::array()},
                {"endpoints", Json::array()},
                {"auth", {{"type", "orvane_plugin_token"}}},
                {"plugin", {{"type", "music"}, {"protocol", "orvane-plugin/1"}}}};
}

std::string text(const Json& j) { return base::write_json(j); }

TEST(ManifestReader, MinimalManifestDefaults) {
    const auto m = read_manifest(text(minimal()));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_TRUE(m->schema_types.empty());
    EXPECT_TRUE(m->realtime.empty());
    // Optional blocks left out of the text must stay unset instead of turning into empty blocks.
    EXPECT_FALSE(m->pagination || m->search || m->security_tier || m->versioning);
    EXPECT_FALSE(m->ai_hints.locale);
    EXPECT_TRUE(m->auth.scopes.empty());
    EXPECT_FALSE(m->auth.pair_endpoint);
}

struct ReadCase {
    std::string name;
    std::string body;  // a JSON patch applied to the minimal manifest, or a whole text when it starts with '!'
    bool ok;
    // Left empty, a refused case checks just the refusal and not its wording.
    std::string error_part = {};
};

TEST(ManifestReader, AcceptsAndRefuses) {
    // Null is accepted for the optional blocks but not for ai_hints, scopes or deprecated. Page
    // sizes must fit an unsigned 32-bit number: 4294967295 passes, while 4294967296, 1.5 and -1 do
    // not. last_updated may be negative.
    const ReadCase cases[] = {
        {"nulls for optional blocks", R"({"pagination":null,"versioning":null,"search":null,"security_tier":null})", true},
        {"null ai_hints", R"({"ai_hints":null})", false, "struct AiHints"},
        {"search of any shape", R"({"search":{"a":[1,[2]]}})", true},
        {"unknown key skipped", R"({"zzz":[{"a":null}]})", true},
        {"base_url slash", R"({"base_url":"/"})", true},
        {"empty base_url", R"({"base_url":""})", false},
        {"double slash base_url", R"({"base_url":"//x"})", false},
        {"absolute base_url", R"({"base_url":"http://127.0.0.1/kivo"})", false},
        {"actions as object", R"({"actions":{}})", false},
        {"realtime without slash", R"({"realtime":[{"transport":"sse","endpoint":"kivo/v1/events"}]})", false},
        {"realtime with query", R"({"realtime":[{"transport":"sse","endpoint":"/kivo/v1/e?x=1"}]})", false},
        {"realtime element string", R"({"realtime":["sse"]})", false, "struct RealtimeDef"},
        {"auth without type", R"({"auth":{"scopes":["a"]}})", false, "type"},
        {"null scopes", R"({"auth":{"type":"orvane_plugin_token","scopes":null}})", false},
        {"page size max", R"({"pagination":{"max_page_size":4294967295}})", true},
        {"page size over", R"({"pagination":{"max_page_size":4294967296}})", false},
        {"page size fraction", R"({"pagination":{"default_page_size":1.5}})", false},
        {"negative page size", R"({"pagination":{"default_page_size":-1}})", false},
        {"negative last_updated", R"({"versioning":{"last_updated":-5}})", true},
        {"null deprecated", R"({"endpoints":[{"path":"/kivo/v1/x","method":"GET","deprecated":null}]})", false},
        {"endpoint without method", R"({"endpoints":[{"path":"/kivo/v1/x"}]})", false, "method"},
        {"plugin block as string", R"({"plugin":"music"})", false, "struct PluginBlock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json m = minimal();
        // update replaces top-level keys whole and does not merge nested objects. The patch
        // {"auth":{"scopes":["a"]}} therefore drops auth.type, which is what that case relies on.
        // A null in a patch is stored as null and does not remove the key.
        m.update(Json::parse(c.body));
        const auto r = read_manifest(text(m));
        EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
        if (!r && !c.error_part.empty()) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        }
    }
}

TEST(ManifestReader, RepeatedKeysAndTrailingText) {
    std::string body = text(minimal());
    // Inserted as text right after the opening brace, because a Json object cannot hold the same
    // key twice.
    body.insert(1, R"("auth":{"type":"orvane_plugin_token"},)");
    const auto twice = read_manifest(body);
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message.find("auth"), std::string::npos);
    // Text after the closing brace is refused, even though the manifest before it is complete.
    EXPECT_FALSE(read_manifest(text(minimal()) + " x"));
    Json hinted = minimal();
    // tone is not one of the typed hints, so it must land in extra, with its null kept and not
    // dropped.
    hinted["ai_hints"] = Json{{"locale", "en"}, {"tone", nullptr}};
    const auto h = read_manifest(text(hinted));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->ai_hints.locale, "en");
    EXPECT_TRUE(h->ai_hints.extra.at("tone").is_null());
}

struct CheckCase {
    std::string name;
    std::string patch;
    // Matched as a part of the error text, so a case may give just the telling words.
    std::string message;  // empty: passes
    // True when the manifest is well formed but speaks a protocol number that is not supported.
    // That gets its own error kind, apart from a broken contract.
    bool unsupported = false;
};

TEST(ManifestCheck, StepsInOrder) {
    // The protocol number is read as an unsigned 32-bit value, so "+1" and "01" both count as 1.
    // 4294967295 still parses and is merely unsupported, while 4294967296 is an invalid form. In
    // "endpoint outside" the first endpoint has both a bad path and a bad scope, and the second a
    // bad path; the first one's path must be the error reported.
    const CheckCase cases[] = {
        {"valid", "{}", ""},
        {"not json", "!not json", "player: manifest does not parse: "},
        {"service_id case", R"({"service_id":"Player"})", R"(player: manifest service_id "Player" does not match the registry id)"},
        {"protocol plus", R"({"plugin":{"type":"music","protocol":"orvane-plugin/+1"}})", ""},
        {"protocol zeros", R"({"plugin":{"type":"music","protocol":"orvane-plugin/01"}})", ""},
        {"protocol bare", R"({"plugin":{"type":"music","protocol":"orvane-plugin/"}})",
         R"(player: manifest plugin.protocol "orvane-plugin/" is not orvane-plugin/<n>)"},
        {"protocol fraction", R"({"plugin":{"type":"music","protocol":"orvane-plugin/1.0"}})", "is not orvane-plugin/<n>"},
        {"protocol too big", R"({"plugin":{"type":"music","protocol":"orvane-plugin/4294967296"}})", "is not orvane-plugin/<n>"},
        {"protocol 2", R"({"plugin":{"type":"music","protocol":"orvane-plugin/2"}})",
         "player speaks orvane-plugin/2, which this version of Orvane does not support", true},
        {"protocol max", R"({"plugin":{"type":"music","protocol":"orvane-plugin/4294967295"}})", "does not support", true},
        {"type too long", R"({"plugin":{"type":"mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm","protocol":"orvane-plugin/1"}})",
         "player: manifest plugin.type is missing"},
        {"type differs", R"({"plugin":{"type":"video","protocol":"orvane-plugin/1"}})",
         R"(player: manifest plugin.type "video" differs from the registry's "music")"},
        {"blank name", R"({"service_name":"   "})", "player: manifest service_name is missing or too long"},
        {"auth type", R"({"auth":{"type":"basic"}})", R"(player: manifest auth.type "basic" is not orvane_plugin_token)"},
        {"pair endpoint slash", R"({"auth":{"type":"orvane_plugin_token","pair_endpoint":"/kivo/v1/pair/"}})",
         "player: manifest auth.pair_endpoint must be /kivo/v1/pair"},
        {"scope case", R"({"auth":{"type":"orvane_plugin_token","scopes":["Player:read"]}})", "player: manifest auth.scopes holds an invalid scope"},
        {"action colon", R"({"actions":["playback:control"]})", "player: manifest actions[] holds an invalid action name"},
        {"endpoint root", R"({"endpoints":[{"path":"/kivo/v1/","method":"GET"}]})", ""},
        {"endpoint outside", R"({"endpoints":[{"path":"/kivo/v1","method":"GET","scope":"BAD"},{"path":"/kivo/v2/x","method":"GET"}]})",
         "player: manifest endpoint /kivo/v1 is not under /kivo/v1/"},
        {"endpoint scope", R"({"endpoints":[{"path":"/kivo/v1/x","method":"GET","scope":"BAD"}]})", "player: manifest endpoint /kivo/v1/x has an invalid scope"},
        {"endpoint action", R"({"endpoints":[{"path":"/kivo/v1/x","method":"GET","action":"a:b"}]})",
         "player: manifest endpoint /kivo/v1/x names an invalid action"},
        {"realtime outside", R"({"realtime":[{"transport":"sse","endpoint":"/events"}]})", "player: manifest realtime endpoint /events is not under /kivo/v1/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        // A leading '!' marks raw text that goes to the validator without being parsed here, since
        // it is not JSON at all.
        if (c.patch.starts_with('!')) {
            body = c.patch.substr(1);
        } else {
            Json m = minimal();
            m.update(Json::parse(c.patch));
            body = text(m);
        }
        // The id and type stand for what the registry says, so a patch that changes service_id or
        // plugin.type creates a mismatch.
        const auto r = validate_manifest(body, "player", "music");
        if (c.message.empty()) {
            EXPECT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r);
        // Compared in both directions, so an ordinary contract error reported as an unsupported
        // protocol fails too.
        EXPECT_EQ(r.error().kind == PluginErrorKind::UnsupportedProtocol, c.unsupported);
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
        if (!c.unsupported) {
            EXPECT_EQ(r.error().code_name, "contract");
        }
    }
}

TEST(ManifestCheck, CountLimits) {
    Json m = minimal();
    Json scopes = Json::array(), actions = Json::array(), endpoints = Json::array();
    // The lists are filled exactly to their limits: 64 scopes, 256 actions and 256 endpoints. The
    // endpoints are all the same, so repeated ones are accepted.
    for (int i = 0; i < 64; ++i) scopes.push_back("s" + std::to_string(i));
    for (int i = 0; i < 256; ++i) actions.push_back("a" + std::to_string(i));
    for (int i = 0; i < 256; ++i) endpoints.push_back(Json{{"path", "/kivo/v1/e"}, {"method", "GET"}});
    m["auth"]["scopes"] = scopes;
    m["actions"] = actions;
    m["endpoints"] = endpoints;
    EXPECT_TRUE(validate_manifest(text(m), "player", "music"));
    for (const char* key : {"scopes", "actions", "endpoints"}) {
        // A fresh copy each round, so one list at a time is over its limit.
        Json over = m;
        Json& list = std::string(key) == "scopes" ? over["auth"]["scopes"] : over[key];
        // The added entry is valid in itself, which leaves the count as the reason for the
        // refusal.
        list.push_back(std::string(key) == "endpoints" ? Json{{"path", "/kivo/v1/e"}, {"method", "GET"}} : Json("x"));
        EXPECT_FALSE(validate_manifest(text(over), "player", "music")) << key;
    }
}

// Order matters to the tests that edit this: endpoints[0] is playback.state and endpoints[1] is
// playback.control. The verbs a plugin supports are given in body_params.action, separated by '|'.
Json video_manifest() {
    Json m = minimal();
    m["plugin"]["type"] = "video";
    m["actions"] = {"playback.state", "playback.control"};
    m["endpoints"] = Json::array({Json{{"path", "/kivo/v1/playback"}, {"method", "GET"}, {"action", "playback.state"}},
                                  Json{{"path", "/kivo/v1/playback/control"},
                                       {"method", "POST"},
                                       {"action", "playback.control"},
                                       {"body_params", {{"action", "play|pause|toggle"}}}}});
    m["realtime"] = Json::array({Json{{"transport", "sse"}, {"endpoint", "/kivo/v1/events"}, {"event_types", {"playback_state"}}}});
    return m;
}

PluginManifest parsed(const Json& j) {
    auto m = read_manifest(text(j));
    // EXPECT is used because ASSERT cannot return from a function that has a result. After a
    // failure the empty manifest lets the test go on without reading a missing value.
    EXPECT_TRUE(m) << m.error().message;
    return m ? *m : PluginManifest{};
}

TEST(Contracts, VideoPluginGapsInOrder) {
    const PluginManifest m = parsed(video_manifest());
    const auto gaps = check_contract(m);
    std::vector<std::string> seen;
    seen.reserve(gaps.size());
    // For a verb gap the action field holds the verb, so a missing "next" reads
    // "missing_optional_verb next".
    for (const auto& g : gaps) seen.push_back(std::string(gap_kind_name(g.kind)) + " " + g.action.value_or(""));
    // The order is part of the check: missing actions come first, then missing verbs.
    EXPECT_EQ(seen, (std::vector<std::string>{"missing_optional library.list", "missing_optional search.catalog", "missing_optional open",
                                              "missing_optional_verb next", "missing_optional_verb previous", "missing_optional_verb seek",
                                              "missing_optional_verb volume"}));
    // Optional gaps do not cost the plugin its category.
    EXPECT_EQ(effective_category(m, gaps), PluginCategory::Video);
    EXPECT_EQ(base::write_json(to_json(gaps[0])),
              R"({"kind":"missing_optional","action":"library.list","required":false,"message":"does not declare library.list"})");
}

TEST(Contracts, RequiredGapsMakeThePluginGeneric) {
    Json j = video_manifest();
    j["plugin"]["type"] = "music";
    // The endpoint for playback.state is still there, but the action is no longer listed. An
    // endpoint alone does not make up for the missing declaration.
    j["actions"] = {"playback.control"};
    auto gaps = check_contract(parsed(j));
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(gaps[0].message, "required action playback.state is not declared GET /kivo/v1/playback");
    // Now the reverse: the action is declared again, but its endpoint loses both the action name
    // and the expected path, so nothing links the two. The message changes from "not declared" to
    // "not implemented".
    j["actions"] = {"playback.state", "playback.control"};
    j["endpoints"][0].erase("action");
    j["endpoints"][0]["path"] = "/kivo/v1/other";
    gaps = check_contract(parsed(j));
    EXPECT_EQ(gaps[0].message, "required action playback.state is not implemented at GET /kivo/v1/playback");
    EXPECT_EQ(effective_category(parsed(j), gaps), PluginCategory::Generic);

    // play|pause|toggle lacks next and previous for music.
    j = video_manifest();
    j["plugin"]["type"] = "music";
    // The same manifest has no required gaps as a video plugin. For music, next and previous
    // become required verbs, so the type alone decides whether this plugin is generic.
    gaps = check_contract(parsed(j));
    // Searches the whole list, because the position of this gap does not matter here.
    EXPECT_TRUE(std::ranges::any_of(gaps, [](const ContractGap& g) {
        return g.kind == GapKind::MissingRequiredVerb && g.action == "previous" && g.message == "playback.control does not declare the required verb previous";
    }));
    EXPECT_EQ(effective_category(parsed(j), gaps), PluginCategory::Generic);
}

TEST(Contracts, ResolveActionFallsBackToTheContractPath) {
    Json j = video_manifest();
    j["plugin"]["type"] = "music";
    // With the action name gone, the endpoint can be found just by its path and method. The
    // lower-case "post" shows that the method is matched without regard to case.
    j["endpoints"][1].erase("action");
    j["endpoints"][1]["method"] = "post";
    const PluginManifest m = parsed(j);
    const auto r = resolve_action(m, "playback.control");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->post);
    // The endpoint names no scope, so this one comes from the contract.
    EXPECT_EQ(r->scopes, std::vector<std::string>{"player:control"});
    // The verbs are found through the same fallback, since the endpoint no longer names its
    // action.
    EXPECT_EQ(playback_verbs(m), (std::vector<std::string>{"play", "pause", "toggle"}));

    // A PUT endpoint naming an action outside the contract resolves to nothing; a POST one needs confirming.
    Json g = minimal();
    // An unknown type has no contract of its own, so the actions resolve through the endpoints
    // that name them.
    g["plugin"]["type"] = "widget";
    g["actions"] = {"x.do", "x.get", "x.put"};
    g["endpoints"] = Json::array({Json{{"path", "/kivo/v1/do"}, {"method", "POST"}, {"action", "x.do"}},
                                  Json{{"path", "/kivo/v1/get"}, {"method", "GET"}, {"action", "x.get"}},
                                  Json{{"path", "/kivo/v1/put"}, {"method", "PUT"}, {"action", "x.put"}}});
    const PluginManifest gm = parsed(g);
    EXPECT_TRUE(resolve_action(gm, "x.do")->confirm);
    EXPECT_FALSE(resolve_action(gm, "x.get")->confirm);
    EXPECT_FALSE(resolve_action(gm, "x.put"));
    const auto gaps = check_contract(gm);
    // x.do and x.get cause no gap. The unknown type is reported first, then x.put, and the
    // category kivo:streaming is not held against a type that is not known.
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].message, R"(type "widget" is not known to this version of Orvane; treated as generic)");
    EXPECT_EQ(gaps[1].message, "action x.put has no endpoint Orvane can call");
}

TEST(Contracts, CategoryMismatchAndDefaultScopes) {
    Json j = minimal();
    j["plugin"]["type"] = "tasks";
    j["category"] = "kivo:messaging";
    const auto gaps = check_contract(parsed(j));
    // The category gap is the last in the list, after those for actions and verbs. The type
    // decides which category is expected: tasks goes with kivo:productivity.
    EXPECT_EQ(gaps.back().message, "category kivo:messaging is not kivo:productivity");

    Json music = minimal();
    music["auth"]["scopes"] = {"player:read", "library:read", "queue:write", "extra:thing"};
    // For a known type, default scopes are the declared ones that the type uses, in the manifest's
    // order, so extra:thing is left out. A generic plugin has no such list to filter by and gets
    // all four.
    EXPECT_EQ(default_pairing_scopes(parsed(music)), (std::vector<std::string>{"player:read", "library:read", "queue:write"}));
    music["plugin"]["type"] = "generic";
    EXPECT_EQ(default_pairing_scopes(parsed(music)).size(), 4u);
    // Type names are case-sensitive, so "Music" is treated like an unknown type.
    EXPECT_EQ(category_from_type("Music"), PluginCategory::Generic);
}

}  // namespace
}  // namespace orvane::plugins
