// The orvane.* tool API that plugs into the script sandbox: its function names, its help and the
// values its tool calls give a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "devmcp/script_api.h"

namespace orvane::devmcp {
namespace {

using nlohmann::json;

TEST(ScriptApi, NamesHelpAndToolReplies) {
    const auto names = script_api_names();
    // The count and the first and last names pin the catalogue's size and order, so adding or
    // moving a function means updating these lines.
    ASSERT_EQ(names.size(), 47u);
    EXPECT_EQ(names.front().name, "listTabs");
    EXPECT_EQ(names.back().name, "fill");
    EXPECT_EQ(names.back().tool, "type");
    EXPECT_EQ(camel_case_name("test_open_in_orvane"), "testOpenInOrvane");
    // Underscores are dropped and the letter after them is raised; two in a row act like one.
    EXPECT_EQ(camel_case_name("a__b"), "aB");

    Groups all;
    // Switched on explicitly so that no entry of the overview is marked as off, which the last
    // check on this text relies on.
    all.evaluate = all.script = all.tests = all.passwordFields = true;
    const std::string overview = script_help_text("", all);
    EXPECT_TRUE(overview.starts_with("orvane.* — every function is async")) << overview;
    // 36 newlines in all, so an added or wrapped overview line fails here even when the searches
    // below still match.
    EXPECT_EQ(std::count(overview.begin(), overview.end(), '\n'), 1 + 33 + 1 + 1);
    EXPECT_NE(overview.find("\n- listTabs() → list_tabs: "), std::string::npos);
    EXPECT_NE(overview.find("\nAliases: network = networkRequests"), std::string::npos);
    EXPECT_NE(overview.find("\nTest runs: orvane.test(name, fn"), std::string::npos);
    EXPECT_EQ(overview.find("[off:"), std::string::npos);

    // Only `script` is turned off, yet the test functions are reported as off too: they depend on
    // both groups.
    Groups no_script = all;
    no_script.script = false;
    const std::string off = script_help_text("", no_script);
    EXPECT_NE(off.find("Test runs [off: the user turned off the tests group]: orvane.test"), std::string::npos);
    EXPECT_TRUE(script_help_text("tests", no_script).starts_with("[off: the user turned off the tests group]Saved tests"));

    EXPECT_TRUE(script_help_text("fill", all).starts_with("Saved tests (tool group \"tests\")"));
    EXPECT_TRUE(script_help_text("type", all).starts_with("orvane.type(args) → the type tool (group interact)\n"));
    EXPECT_TRUE(script_help_text("console", all)
                    .starts_with("orvane.consoleMessages(args) → the console_messages tool (group console)\n"));
    // Blanks and newlines around a topic are ignored, but its case counts, as the refused `Limits`
    // on the next line shows.
    EXPECT_TRUE(script_help_text("  limits\n", all).starts_with("Limits per run: timeoutMs (default 30000, max 120000"));
    EXPECT_EQ(script_help_text("Limits", all), R"(No function "Limits". orvane.help() lists them.)");
    // The script runner itself is not offered to scripts, so help treats it like an unknown name.
    EXPECT_EQ(script_help_text("runScript", all), R"(No function "runScript". orvane.help() lists them.)");
    EXPECT_NE(script_help_text("listTabs", all).find("\nArguments: none\nReturns: {tabs:[{id, title"), std::string::npos);
    EXPECT_NE(script_help_text("network", all).find("\n- kind: string one of fetch, xhr, resource, api — api = fetch+xhr"),
              std::string::npos);
    EXPECT_NE(script_help_text("find", all).find("\n- tabId: string (required unless run_script got one) — A tab id"),
              std::string::npos);
    Groups quiet = all;
    // The errors tool belongs to either of two groups, so both are turned off to get the marker.
    quiet.console = quiet.network = false;
    EXPECT_TRUE(script_help_text("errors", quiet)
                    .starts_with("orvane.errors(args) → the errors tool (group console or network) [off: the user turned "
                                 "off the console or network group]\n"));

    // Text that parses as a JSON object gets the note as an extra key. An array has no place for
    // one and loses it, and text that is not JSON is wrapped in an object beside its note. The
    // title is dropped in each case.
    EXPECT_EQ(images_not_in_scripts(TextOutput{"t", R"({"a":1})", "n"}), nlohmann::ordered_json::parse(R"({"a":1,"note":"n"})"));
    EXPECT_EQ(images_not_in_scripts(TextOutput{"t", "[1]", "n"}), nlohmann::ordered_json::parse("[1]"));
    EXPECT_EQ(images_not_in_scripts(TextOutput{"t", "- tree", "n"}), nlohmann::ordered_json::parse(R"({"text":"- tree","note":"n"})"));
    EXPECT_EQ(images_not_in_scripts(JsonOutput{"t", nlohmann::ordered_json{{"b", 1}}}), nlohmann::ordered_json::parse(R"({"b":1})"));
}

// Plugged into a run, the catalogue's names become functions of `orvane` (run_script excepted) and
// help answers for the run's tool groups.
TEST(ScriptApi, PlugsIntoTheSandbox) {
    Groups groups;
    groups.script = true;
    // The stop flag stays false throughout, so the run ends by itself.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The script only asks for types and help text and calls no tool, which is why the host can be
    // built with two null pointers. For a missing function typeof gives the string `undefined`, so
    // the result array still has a value in that place.
    const sandbox::ScriptOutcome outcome = sandbox::run_sandbox(
        "return [typeof orvane.listTabs, typeof orvane.fill, typeof orvane.runScript, typeof orvane.testRun, "
        "orvane.help('limits')]",
        sandbox::ScriptLimits{}, stop, script_sandbox_host(nullptr, nullptr, groups));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    // The expected help is built from the same groups as the run, so the test holds when the
    // limits text is reworded.
    EXPECT_EQ(*outcome.result, json::array({"function", "function", "undefined", "function",
                                            script_help_text("limits", groups)}));
}

}  // namespace
}  // namespace orvane::devmcp
