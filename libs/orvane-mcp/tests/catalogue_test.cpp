/*
 * Pins the tool table and what is derived from it: JSON schemas, the chat's offer, the access
 * check and the tool list a client sees. The tests share no state and need no running host;
 * settings and tab states are built by hand and passed in. Expected texts are compared in full in
 * most places, because callers read them as they are. The counts (44 in the table, 30 listed by
 * default, 21 for the chat) have to be updated together with the table. Argument lookup and the
 * prompt template are covered at the end.
 */
#include "devmcp/catalogue.h"

#include <gtest/gtest.h>

#include "devmcp/chat_bridge.h"
#include "devmcp/prompts.h"
#include "test_runner/host.h"

namespace orvane::devmcp {
namespace {

// Default settings have developer mode off, which refuses everything, so tests start here. The
// groups keep their defaults: console and network are on, script is off.
Settings enabled() {
    Settings s;
    s.enabled = true;
    return s;
}

// Repeats a whole byte sequence, which `std::string(n, c)` cannot do for a character such as é
// that takes two bytes in UTF-8.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

std::vector<std::string> names(const nlohmann::json& tools) {
    std::vector<std::string> out;
    for (const auto& tool : tools) out.push_back(tool["name"]);
    return out;
}

TEST(Catalogue, HoldsFortyFourToolsWithValidSchemas) {
    ASSERT_EQ(tool_catalogue().size(), 44u);
    for (const ToolSpec& spec : tool_catalogue()) {
        SCOPED_TRACE(spec.name);
        EXPECT_GE(spec.name.size(), 4u);
        EXPECT_LE(spec.name.size(), 19u);
        // A parameter's schema is stored as JSON text, so a typing error in a row would show only
        // when parsed; `accept` reports it without throwing.
        for (const ParamSpec& param : spec.params) {
            EXPECT_TRUE(nlohmann::json::accept(param.schema)) << param.name;
        }
        const auto schema = tool_input_schema(spec);
        EXPECT_EQ(schema["additionalProperties"], false);
        EXPECT_TRUE(schema["required"].is_array());
    }
    EXPECT_EQ(tool_input_schema(*find_tool("list_tabs"))["required"], nlohmann::json::array());
    // Arrays compare in order, so this also fixes that tabId comes before url.
    EXPECT_EQ(tool_input_schema(*find_tool("navigate"))["required"], nlohmann::json({"tabId", "url"}));
    // Lookup is case-sensitive and answers null for an unknown name, so a dereference as above is
    // only for names known to be in the table.
    EXPECT_EQ(find_tool("List_tabs"), nullptr);
}

// Each tool is its row: the body that runs it and what every caller reads of it.
TEST(Catalogue, EveryRowHasItsBodyAndTheTraitSetsAreTheRows) {
    std::vector<std::string_view> chat;
    for (const ToolSpec& spec : tool_catalogue()) {
        SCOPED_TRACE(spec.name);
        EXPECT_NE(spec.body, nullptr);
        const ToolTraits& t = spec.traits;
        // ▶ Play holds exactly what a recorded test marks or records.
        EXPECT_EQ(t.paused_by_play, t.marks_page || t.recorded_step);
        // Marking the page and being a recorded step exclude each other; with the equality above,
        // a paused tool has exactly one of the two.
        EXPECT_FALSE(t.marks_page && t.recorded_step);
        // A tool that marks the page or may be a batch step has to act on a tab.
        EXPECT_TRUE(spec.acts_on_tab || !(t.marks_page || t.batch_step));
        if (t.chat && !spec.acts_on_tab) chat.push_back(spec.name);
    }
    // The chat is offered its tools that need no tab first, then the rest, each in catalogue order.
    for (const ToolSpec& spec : tool_catalogue()) {
        if (spec.traits.chat && spec.acts_on_tab) chat.push_back(spec.name);
    }
    const auto offered = chat_tool_names();
    EXPECT_EQ(std::vector<std::string_view>(offered.begin(), offered.end()), chat);
    // Stops the test before `chat[1]` could read past the end.
    ASSERT_EQ(chat.size(), 21u);
    EXPECT_EQ(chat[1], "open_tab");
}

// Where several checks would fail, the earliest one decides the text: developer mode, known name,
// group, then tab. The first row has an unknown name too, yet reports developer mode.
TEST(CheckToolAllowed, RefusesInOrder) {
    struct Case {
        const char* why;
        Settings settings;
        std::string tool;
        std::string tab_id;
        std::optional<TabState> tab;
        // Empty when no tab was found under `tab_id`.
        std::optional<std::string> refusal;
    };
    Settings off;
    Settings no_groups = enabled();
    no_groups.groups.console = false;
    no_groups.groups.network = false;
    Settings console_only = no_groups;
    console_only.groups.console = true;
    Settings browser = enabled();
    browser.scope = SharingScope::browser;
    Settings everything = enabled();
    everything.scope = SharingScope::browser_and_streaming;
    // The first member says whether the tab is a streaming one, the second whether it is shared.
    const TabState shared_tab{false, true};
    const TabState unshared_tab{false, false};
    const TabState shared_stream{true, true};
    // Lengths are cut in characters, not bytes: 90 é are 180 bytes, and 80 of them (160 bytes)
    // remain before the "…". An unknown tool name is cut to 64 with no "…".
    const Case cases[] = {
        {"off before anything", off, "nope", "", std::nullopt, "Developer mode is off in Orvane"},
        {"unknown name cut to 64", enabled(), std::string(100, 'x'), "", std::nullopt,
         "unknown tool " + std::string(64, 'x')},
        {"group off", enabled(), "evaluate", "t", shared_tab,
         "the evaluate tool is turned off by the user (Orvane → Settings → Developer)"},
        {"tests need script", enabled(), "test_list", "", std::nullopt,
         "the test_list tool is turned off by the user (Orvane → Settings → Developer)"},
        {"errors off with both groups off", no_groups, "errors", "t", shared_tab,
         "the errors tool is turned off by the user (Orvane → Settings → Developer)"},
        {"errors with console alone", console_only, "errors", "t", shared_tab, std::nullopt},
        {"no tab id", enabled(), "snapshot", "", std::nullopt, test_runner::tab_unavailable_text("")},
        {"shared scope, unshared tab", enabled(), "snapshot", "t1", unshared_tab,
         test_runner::tab_unavailable_text("t1")},
        {"shared scope, shared stream", enabled(), "snapshot", "s", shared_stream,
         test_runner::tab_unavailable_text("s")},
        {"browser scope, unshared tab", browser, "snapshot", "t1", unshared_tab, std::nullopt},
        {"browser scope, stream", browser, "snapshot", "s", shared_stream, test_runner::tab_unavailable_text("s")},
        {"every tab", everything, "snapshot", "s", shared_stream, std::nullopt},
        {"tab id cut to 80 characters", enabled(), "snapshot", repeat("é", 90), std::nullopt,
         "tab " + repeat("é", 80) + "… does not exist or is not shared with AI"},
        {"tools without a tab skip the check", enabled(), "open_tab", "nowhere", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto allowed = check_tool_allowed(c.settings, c.tool, c.tab_id, c.tab);
        if (c.refusal) {
            ASSERT_FALSE(allowed);
            EXPECT_EQ(tool_access_error_text(allowed.error()), *c.refusal);
        } else {
            ASSERT_TRUE(allowed);
            EXPECT_EQ((*allowed)->name, c.tool);
        }
    }
}

TEST(ListAllowedTools, FollowsGroupsAndCompactMode) {
    EXPECT_TRUE(list_allowed_tools(Settings{}).empty());
    EXPECT_EQ(list_allowed_tools(enabled()).size(), 30u);

    Settings compact = enabled();
    compact.compactTools = true;
    // Compact mode changes nothing while the script group is off; once `run_script` is available
    // the list shrinks from 30 to nine.
    EXPECT_EQ(list_allowed_tools(compact).size(), 30u);
    compact.groups.script = true;
    EXPECT_EQ(names(list_allowed_tools(compact)),
              (std::vector<std::string>{"list_tabs", "snapshot", "open_tab", "errors", "screenshot", "run_script",
                                        "test_run_get", "test_run", "test_open_in_orvane"}));
    // Groups still apply in compact mode: tests takes away three names and screenshot one, leaving
    // five of nine.
    compact.groups.tests = false;
    compact.groups.screenshot = false;
    EXPECT_EQ(names(list_allowed_tools(compact)),
              (std::vector<std::string>{"list_tabs", "snapshot", "open_tab", "errors", "run_script"}));

    const auto first = list_allowed_tools(enabled()).at(0);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(first["name"], "list_tabs");
}

// A number and a missing argument object give the same message as a missing member, so callers
// need no check of their own.
TEST(FindNamedEntry, NeedsAStringMember) {
    const nlohmann::json args = {{"url", "https://a.test"}, {"n", 1}};
    EXPECT_EQ(find_named_entry(&args, "url").value(), "https://a.test");
    EXPECT_EQ(find_named_entry(&args, "n").error().message, "missing string argument `n`");
    EXPECT_EQ(find_named_entry(nullptr, "url").error().message, "missing string argument `url`");
}

TEST(BuildPrompt, FillsTheTemplateAndChecksTheTicket) {
    const nlohmann::json long_ticket = {{"ticket", std::string(600, 't')}};
    const auto built = build_prompt("create-test-for-ticket", &long_ticket);
    ASSERT_TRUE(built);
    const std::string cut(500, 't');
    EXPECT_EQ((*built)["description"], "Reproducible Orvane test for " + cut);
    const std::string text = (*built)["messages"][0]["content"]["text"];
    EXPECT_TRUE(text.starts_with("Create a reproducible Orvane test for ticket " + cut +
                                 ", covering the flow the ticket describes (read the ticket first).\n1. "));
    EXPECT_NE(text.find("ticket: \"" + cut + "\"})"), std::string::npos);
    // Four line breaks make five lines, with none after the last.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_NE(text.back(), '\n');

    const nlohmann::json with_flow = {{"ticket", "a#1"}, {"flow", " login "}, {"env", "  staging  "}};
    const std::string first_line = (*build_prompt("create-test-for-ticket", &with_flow))["messages"][0]["content"]["text"];
    EXPECT_TRUE(first_line.starts_with("Create a reproducible Orvane test for ticket a#1, covering this flow: login. Use env staging.\n"));

    // Blank, non-string and absent tickets are one and the same error.
    for (const nlohmann::json& bad : {nlohmann::json{{"ticket", "   "}}, nlohmann::json{{"ticket", 5}}, nlohmann::json::object()}) {
        EXPECT_EQ(build_prompt("create-test-for-ticket", &bad).error().message, "the ticket argument is required");
    }
    // Names match exactly, trailing space included, and the name is checked before the arguments,
    // which are null here.
    EXPECT_EQ(build_prompt("create-test-for-ticket ", nullptr).error().message, "unknown prompt create-test-for-ticket ");
    EXPECT_EQ(list_prompts().size(), 1u);
}

}  // namespace
}  // namespace orvane::devmcp
