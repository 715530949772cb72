/*
 * Pins the command table as data, without running any command. The tests read only what
 * command_table() and find_command() return: one walks the whole table for rules on names, forms,
 * checks and keys and compares totals, one checks that lookup takes nothing but exact names, and
 * one spells out the argument lists of chosen entries. The totals are literal numbers, so adding
 * or removing an entry, or moving it to another form, means changing them here in the same step.
 */
#include "ipc/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace orvane::app {
namespace {

TEST(CommandTable, CountsOfNamesFormsAndChecks) {
    const auto table = command_table();
    // The three forms counted below must add up to this size: 29 at once, 92 tasks and 6 tasks
    // without arguments make 127. An entry of some further form would leave the sum short.
    EXPECT_EQ(table.size(), 127u);
    std::set<std::string_view> names;
    std::size_t at_once = 0, task = 0, no_args = 0, main_checks = 0, host_checks = 0;
    for (const auto& command : table) {
        SCOPED_TRACE(command.name);
        // insert() reports false for a name already in the set, so a duplicate fails at its second
        // place in the table, with the trace naming it.
        EXPECT_TRUE(names.insert(command.name).second) << "listed twice";
        EXPECT_GE(command.name.size(), 4u);
        EXPECT_LE(command.name.size(), 28u);
        // Compares with the letter range directly, so the locale plays no part; capitals, digits
        // and hyphens fail.
        EXPECT_TRUE(std::ranges::all_of(command.name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }));
        // A comparison adds 0 or 1, so these lines count the entries that match.
        at_once += command.form == Form::AtOnce;
        task += command.form == Form::Task;
        no_args += command.form == Form::TaskNoArgs;
        main_checks += command.family != Family::NoCheck;
        host_checks += command.needs_host;
        // This holds in one direction only: tests_open_collection_report, checked further down, is
        // in the DeveloperMode family without the host mark.
        if (command.needs_host) {
            EXPECT_EQ(command.family, Family::DeveloperMode);
        }
        // The reverse does not hold: ping has an empty argument list and is AtOnce.
        if (command.form == Form::TaskNoArgs) {
            EXPECT_TRUE(command.args.empty());
        }
        // A new set for each command: two commands may share a key such as tabId, one command may
        // not use it twice.
        std::set<std::string_view> keys;
        for (const auto& arg : command.args) {
            // Payload keys are the camelCase form of the body's parameter names.
            EXPECT_TRUE(keys.insert(arg.key).second) << arg.key;
            EXPECT_FALSE(arg.key.empty());
            // The cast matters because std::islower is undefined for a negative char.
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(arg.key[0]))) << arg.key;
            EXPECT_EQ(arg.key.find('_'), std::string_view::npos) << arg.key;
        }
    }
    EXPECT_EQ(at_once, 29u);
    EXPECT_EQ(task, 92u);
    EXPECT_EQ(no_args, 6u);
    EXPECT_EQ(main_checks, 71u);
    EXPECT_EQ(host_checks, 22u);

    std::vector<std::string_view> no_arg_tasks;
    for (const auto& command : table) {
        if (command.form == Form::TaskNoArgs) no_arg_tasks.push_back(command.name);
    }
    // Sorted first, so that moving entries within the table does not break the comparison.
    std::ranges::sort(no_arg_tasks);
    EXPECT_EQ(no_arg_tasks, (std::vector<std::string_view>{"agent_get_models", "gateway_sign", "video_embed_base",
                                                           "whats_new_dismiss", "whats_new_get_enabled",
                                                           "whats_new_pending"}));
}

TEST(CommandTable, LookupIsExact) {
    // Compares addresses, not contents: lookup must point into the same storage that
    // command_table() shows, not at a copy.
    for (const auto& command : command_table()) EXPECT_EQ(find_command(command.name), &command);
    // "pin" and "pingg" lie one letter to either side of "ping", so a prefix match in either
    // direction would show.
    for (const std::string_view name : {"Ping", "ping ", "browser-tab-open", "BROWSER_TAB_OPEN", "secret_get",
                                        "secret_list", "pin", "pingg", ""}) {
        EXPECT_EQ(find_command(name), nullptr) << name;
    }
}

TEST(CommandTable, EntriesKeepTheirArgumentOrderAndKinds) {
    struct Expected {
        std::string_view key;
        ArgKind kind;
        bool optional;
    };
    const auto expect_args = [](std::string_view name, Form form, Family family, bool host,
                                std::vector<Expected> args) {
        SCOPED_TRACE(name);
        const auto* command = find_command(name);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->form, form);
        EXPECT_EQ(command->family, family);
        EXPECT_EQ(command->needs_host, host);
        // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves only
        // this lambda, so the later entries are still checked.
        ASSERT_EQ(command->args.size(), args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            EXPECT_EQ(command->args[i].key, args[i].key);
            EXPECT_EQ(command->args[i].kind, args[i].kind) << args[i].key;
            EXPECT_EQ(command->args[i].optional, args[i].optional) << args[i].key;
        }
    };
    using enum ArgKind;
    expect_args("ping", Form::AtOnce, Family::NoCheck, false, {});
    expect_args("browser_tab_open", Form::Task, Family::NoCheck, false,
                {{"tabId", Text, false},
                 {"url", Text, true},
                 {"x", Number, false},
                 {"y", Number, false},
                 {"w", Number, false},
                 {"h", Number, false},
                 {"profile", Record, true}});
    expect_args("tests_run", Form::Task, Family::DeveloperMode, true,
                {{"id", Text, false},
                 {"env", Text, true},
                 {"record", Text, true},
                 {"slowMoMs", Count, true},
                 {"stepMode", Boolean, true},
                 {"projectRoot", Text, true},
                 {"tabId", Text, true}});
    expect_args("tests_open_collection_report", Form::AtOnce, Family::DeveloperMode, false,
                {{"reportId", Text, false}, {"reveal", Boolean, true}});
    expect_args("whats_new_list", Form::Task, Family::NoCheck, false, {{"limit", SmallCount, false}});
    expect_args("bookmarks_list", Form::Task, Family::Bookmarks, false, {{"sinceUpdatedAt", Integer, true}});
    expect_args("browser_tab_clear_site_data", Form::Task, Family::ThisCommand, false,
                {{"tabId", Text, false}, {"kinds", ChoiceList, true}, {"reload", Boolean, true}});
    expect_args("plugin_pair_complete", Form::Task, Family::Plugins, false,
                {{"pluginId", Text, false}, {"pairingId", Text, false}, {"code", Text, false}, {"scopes", TextList, false}});
    expect_args("orvane_envs_save", Form::Task, Family::DeveloperMode, false,
                {{"projectRoot", Text, false}, {"envs", RecordList, false}, {"defaultEnv", Text, true}});
    // Count and SmallCount are different kinds: the dispatcher reads this one as 64 bits wide,
    // while the limit of whats_new_list stops at 32 bits.
    expect_args("resources_watch", Form::AtOnce, Family::Resources, false, {{"intervalMs", Count, false}});
    expect_args("browser_profile_delete", Form::Task, Family::BrowserProfiles, false, {{"id", Text, false}});
    expect_args("streaming_media_report", Form::AtOnce, Family::NoCheck, false, {{"report", Any, false}});
    expect_args("playback_yielded", Form::Task, Family::NoCheck, false,
                {{"surface", Choice, false}, {"generation", Count, false}});
    expect_args("devmcp_get_settings", Form::AtOnce, Family::DeveloperMode, true, {});
}

}  // namespace
}  // namespace orvane::app
