/*
 * Runs the What's new commands through a Dispatcher and checks both the JSON reply and the state
 * file left on disk. The fixture points XDG_DATA_HOME at a temporary folder, so the commands find
 * orvane/whats-new.json beneath it and tests can seed or inspect that file. The tests cover the
 * normal flow, rejected arguments, no data folder at all and a folder that cannot be made.
 */
#include "app_commands/whats_new_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <boost/asio/io_context.hpp>

#include "base/files.h"
#include "context/labels.h"
#include "dispatch_test_support.h"
#include "testing/scoped_env.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::ScopedEnv;

class WhatsNewCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root);
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still removes
        // the folder.
        ASSERT_TRUE(register_whats_new_commands(dispatcher));
    }
    void TearDown() override { fs::remove_all(m_root); }

    testing_support::Replies run(std::string name, json args = json::object()) {
        return testing_support::run_to_reply(dispatcher, io, std::move(name), std::move(args));
    }
    // Keeps the order of the reply, so comparing the result also checks that the newest version
    // comes first.
    std::vector<std::string> versions(const json& pending) {
        std::vector<std::string> out;
        for (const auto& e : pending.at("entries")) out.push_back(e.at("version"));
        return out;
    }
    std::string state_file() { return base::read_file(m_root / "orvane" / "whats-new.json").value_or("<missing>"); }

    // The order of these members matters: m_data takes its value from m_root, and the dispatcher
    // takes its executor from io. Destruction runs in reverse, so the dispatcher goes before the
    // io_context it uses.
    fs::path m_root = fs::temp_directory_path() / ("orvane-wn-cmd-" + std::to_string(std::random_device{}()));
    ScopedEnv m_data{"XDG_DATA_HOME", m_root.string()};
    boost::asio::io_context io;
    Dispatcher dispatcher{io.get_executor(), context::main_label};
};

TEST_F(WhatsNewCommands, PendingFollowsTheStateFile) {
    auto pending = run("whats_new_pending");
    ASSERT_TRUE(pending.ok()) << pending.value();
    EXPECT_EQ(pending.value().at("currentVersion"), "0.2.1");
    EXPECT_EQ(pending.value().at("previousVersion"), nullptr);
    // With no version stored, pending stops at two entries, although the full list goes further
    // back.
    EXPECT_EQ(versions(pending.value()), (std::vector<std::string>{"0.2.1", "0.2.0"}));
    EXPECT_EQ(state_file(), "<missing>") << "reading writes nothing";

    EXPECT_EQ(run("whats_new_dismiss").value(), nullptr);
    EXPECT_EQ(state_file(), "{\n  \"last_seen_version\": \"0.2.1\",\n  \"whats_new_enabled\": true\n}");
    // The stored version now equals the current one, and the reply is null rather than an object
    // with empty entries.
    EXPECT_EQ(run("whats_new_pending").value(), nullptr);

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next command reads it. The stored "v0.2.0" comes back as "0.2.0", and the missing enabled
    // key counts as on.
    std::ofstream(m_root / "orvane" / "whats-new.json") << R"({"last_seen_version":"v0.2.0"})";
    pending = run("whats_new_pending");
    EXPECT_EQ(pending.value().at("previousVersion"), "0.2.0");
    EXPECT_EQ(versions(pending.value()), std::vector<std::string>{"0.2.1"});
}

TEST_F(WhatsNewCommands, SwitchingOffSilencesPendingButNotTheList) {
    EXPECT_EQ(run("whats_new_get_enabled").value(), true);
    EXPECT_EQ(run("whats_new_set_enabled", {{"enabled", false}}).value(), nullptr);
    EXPECT_EQ(run("whats_new_get_enabled").value(), false);
    EXPECT_EQ(run("whats_new_pending").value(), nullptr);
    const auto list = run("whats_new_list", {{"limit", 5}});
    // Versions are ordered by number, not as text: 0.1.10 comes before 0.1.9.
    EXPECT_EQ(versions(list.value()), (std::vector<std::string>{"0.2.1", "0.2.0", "0.1.10", "0.1.9", "0.1.8"}));
    EXPECT_EQ(list.value().at("previousVersion"), nullptr);
    // Zero is a valid limit and gives an empty array; the first refused integer is -1, tested
    // below.
    EXPECT_EQ(run("whats_new_list", {{"limit", 0}}).value().at("entries"), json::array());
    EXPECT_EQ(run("whats_new_list", {{"limit", 1000}}).value().at("entries").size(), 13u);
    EXPECT_EQ(run("whats_new_set_enabled", {{"enabled", true}}).value(), nullptr);
    EXPECT_EQ(run("whats_new_get_enabled").value(), true);
}

TEST_F(WhatsNewCommands, BadArgumentsFailBeforeAnyWork) {
    struct Case {
        const char* command;
        json args;
        const char* error_start;
    };
    const Case cases[] = {
        {"whats_new_list", {{"limit", -1}}, "invalid args `limit` for command `whats_new_list`: "},
        {"whats_new_list", json::object(), "invalid args `limit` for command `whats_new_list`: "},
        {"whats_new_list", {{"limit", 2.5}}, "invalid args `limit` for command `whats_new_list`: "},
        {"whats_new_set_enabled", {{"enabled", "no"}}, "invalid args `enabled` for command `whats_new_set_enabled`: "},
        {"whats_new_set_enabled", json::object(), "invalid args `enabled` for command `whats_new_set_enabled`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto r = run(c.command, c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.value().get<std::string>().starts_with(c.error_start)) << r.value();
    }
    // The refused whats_new_set_enabled calls must not have created the file either.
    EXPECT_EQ(state_file(), "<missing>");
}

TEST_F(WhatsNewCommands, WithoutADataFolder) {
    ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    // HOME has to go as well, because the XDG rules fall back to a folder under it when
    // XDG_DATA_HOME is unset.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(run("whats_new_dismiss").value(), "no data directory");
    EXPECT_EQ(run("whats_new_set_enabled", {{"enabled", false}}).value(), "no data directory");
    // Only the commands that save need the folder; the reading ones answer from the defaults,
    // enabled and nothing seen.
    EXPECT_EQ(run("whats_new_get_enabled").value(), true);
    EXPECT_EQ(versions(run("whats_new_pending").value()), (std::vector<std::string>{"0.2.1", "0.2.0"}));
}

TEST_F(WhatsNewCommands, AFailedSaveIsTheCommandsError) {
    // A file where the data folder's parent should be: the folder cannot be created.
    fs::remove_all(m_root);
    // TearDown still cleans up, since remove_all deletes a plain file too.
    std::ofstream(m_root) << "in the way";
    for (const auto& [command, args] : {std::pair{"whats_new_dismiss", json::object()},
                                        std::pair{"whats_new_set_enabled", json{{"enabled", false}}}}) {
        const auto r = run(command, args);
        ASSERT_FALSE(r.ok()) << command;
        EXPECT_TRUE(r.value().get<std::string>().starts_with("could not save What's new settings: ")) << r.value();
    }
}

}  // namespace
}  // namespace orvane::app
