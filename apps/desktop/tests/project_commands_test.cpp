/*
 * Drives the project commands through a real dispatcher, with no window and with secrets kept in
 * memory, over two temporary folders: one the user adds and one reported as a client root. A
 * fixture writes both folders and registers the commands; a helper sends one command, runs the
 * event loop until it is idle and hands back the single reply. The tests then check replies and
 * files on disk. Steps within a test build on each other, since an added project, a stored secret
 * or a saved environment stays for the calls that follow.
 */
#include "recorded_tests/project_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "context/labels.h"
#include "dispatch_test_support.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "testing/temp_dir.h"

namespace orvane::recorded_tests {
namespace {

namespace fs = std::filesystem;
using app::testing_support::Replies;
using nlohmann::json;

// Creates the parent folders first because an output stream does not. The stream is a temporary
// that closes at the end of the statement, so the text is on disk before the next command reads
// it.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class ProjectCommandsTest : public ::testing::Test {
protected:
    // Runs before each test, so each one starts with fresh folders, an empty credential backend
    // and no user project. Only the agent folder is known from the start, through client_roots;
    // the app folder has to be added by command.
    void SetUp() override {
        platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.test", m_backend));
        write(app_dir() / ".gitignore", ".orvane/secrets.local.json\n");
        // The demo credential has one secret from each source: keychain, local file and
        // environment variable. The extra "note" key is there to show that saving environments
        // keeps keys the request does not carry.
        write(app_dir() / ".orvane/config.json", R"({"project": "Shop",
          "envs": {"local": {"baseUrl": "http://127.0.0.1:4555", "note": "kept"}},
          "credentials": {"demo": {"username": "demo@shop.test", "password": {"keychain": "demo-pw"},
                                   "otpSecret": {"local": "demo-otp"}, "fields": {"token": {"env": "ORVANE_TEST_UNSET_TOKEN"}}}}})");
        write(agent_dir() / ".git/HEAD", "ref: refs/heads/main\n");
        // The callbacks capture the fixture and read its members at call time, so a test can
        // change what they return after registration. The fixed clock keeps the time the same in
        // every run.
        ProjectCommandDeps deps{
            .client_roots = [this] { return std::vector<fs::path>{agent_dir()}; },
            .projects_file = [this] { return data ? std::optional(*data / "projects.json") : std::nullopt; },
            .now_ms = [] { return std::int64_t{1700000000000}; },
        };
        ASSERT_TRUE(register_project_commands(m_dispatcher, std::move(deps)));
    }
    fs::path app_dir() const { return m_dir.path() / "app"; }
    fs::path agent_dir() const { return m_dir.path() / "agent"; }

    // Sends one command as the given webview and returns its reply. run() handles queued work
    // until none is left and leaves the context stopped, so restart() is needed or the next call
    // would handle nothing. The check for exactly one reply catches both a command that never
    // answers and one that answers twice.
    Replies call(const std::string& name, json payload, std::string webview = "main") {
        auto c = app::testing_support::make_call(name, std::move(payload), std::move(webview));
        EXPECT_TRUE(m_dispatcher.invoke(c.call));
        m_io.run();
        m_io.restart();
        EXPECT_EQ(c.replies->count(), 1u) << name;
        return *c.replies;
    }

    testing::TempDir m_dir;
    // Resetting this makes projects_file return nullopt, which stands for having no data
    // directory.
    std::optional<fs::path> data = m_dir.path() / "data";
    std::shared_ptr<platform::MemoryCredentials> m_backend = std::make_shared<platform::MemoryCredentials>();
    boost::asio::io_context m_io;
    // Declared after m_io because it is built from its executor; members are destroyed in reverse
    // order, so the context outlives it.
    app::Dispatcher m_dispatcher{m_io.get_executor(), context::main_label};
};

TEST_F(ProjectCommandsTest, AddListExpandSetAndRemove) {
    EXPECT_EQ(call("orvane_projects_add", {{"root", "  \"" + app_dir().string() + "\" "}}).value(), nullptr);
    // The same folder spelled differently, first with quotes and spaces, now with a trailing
    // slash, must not become a second entry. The list below therefore has two rows: the client
    // root and this one project.
    EXPECT_EQ(call("orvane_projects_add", {{"root", app_dir().string() + "/"}}).value(), nullptr);
    const Replies list = call("orvane_projects_list", json::object());
    ASSERT_TRUE(list.ok()) << list.value();
    ASSERT_EQ(list.value().size(), 2u);
    EXPECT_EQ(list.value()[0]["origin"], "mcp");
    EXPECT_EQ(list.value()[1]["root"], fs::canonical(app_dir()).string());
    EXPECT_EQ(list.value()[1]["origin"], "user");
    EXPECT_EQ(list.value()[1]["name"], "Shop");

    const std::string root = fs::canonical(app_dir()).string();
    const Replies view = call("orvane_config_get", {{"projectRoot", app_dir().string() + "/."}});
    ASSERT_TRUE(view.ok()) << view.value();
    EXPECT_EQ(view.value()["projectRoot"], root);
    EXPECT_EQ(view.value()["defaultEnv"], "local");
    EXPECT_EQ(view.value()["credentials"][0]["fields"].size(), 3u);  // no plain username row

    EXPECT_EQ(call("orvane_secret_set", {{"projectRoot", root}, {"credential", "demo"}, {"field", "password"}, {"value", "pw!"}}).value(),
              nullptr);
    EXPECT_EQ(call("orvane_secret_set", {{"projectRoot", root}, {"credential", "demo"}, {"field", "otpSecret"}, {"value", "JBSWY3DP"}}).value(),
              nullptr);
    const Replies after = call("orvane_config_get", {{"projectRoot", root}});
    const json& fields = after.value()["credentials"][0]["fields"];
    EXPECT_EQ(fields[0]["set"], true);
    // The origin is that of the only environment configured when the secret was set, before the
    // save below changes its port to 4556.
    EXPECT_EQ(fields[0]["origins"], json::array({"http://127.0.0.1:4555"}));
    EXPECT_EQ(fields[1]["set"], true);
    EXPECT_EQ(after.value()["secretsLocal"], (json{{"exists", true}, {"ignored", true}}));
    EXPECT_EQ(call("orvane_secret_clear", {{"projectRoot", root}, {"credential", "demo"}, {"field", "password"}}).value(), nullptr);
    EXPECT_EQ(call("orvane_config_get", {{"projectRoot", root}}).value()["credentials"][0]["fields"][0]["set"], false);

    // The two environments use the two accepted shapes: an object with named keys, and an array of
    // name, base URL and protected flag. The true in the second is what envs[1] reports as
    // protected.
    const Replies saved = call("orvane_envs_save", {{"projectRoot", root},
                                                    {"envs", json::array({{{"name", "local"}, {"baseUrl", "http://127.0.0.1:4556"}},
                                                                          json::array({"prod", "https://shop.test", true})})},
                                                    {"defaultEnv", "prod"}});
    ASSERT_TRUE(saved.ok()) << saved.value();
    EXPECT_EQ(saved.value()["defaultEnv"], "prod");
    EXPECT_EQ(saved.value()["envs"][1]["protected"], true);
    std::ifstream config(app_dir() / ".orvane/config.json");
    const std::string text((std::istreambuf_iterator<char>(config)), {});
    EXPECT_NE(text.find("\"note\": \"kept\""), std::string::npos) << text;

    EXPECT_EQ(call("orvane_projects_remove", {{"root", root}}).value(), nullptr);
    // The client root remains, as it comes from the callback and not from the saved list.
    EXPECT_EQ(call("orvane_projects_list", json::object()).value().size(), 1u);
    EXPECT_EQ(call("orvane_config_get", {{"projectRoot", root}}).value(), root + " is not one of Orvane's projects");
}

// A collection names a test whose header the saved-test reader refuses (a repeated key): the project
// list and the project's own view say it is missing, as the collection tools do.
TEST_F(ProjectCommandsTest, TheProjectListReadsSavedTestsAsTheCollectionsDo) {
    write(agent_dir() / ".orvane/config.json", R"({"collections": {"smoke": {"name": "Smoke", "tests": ["broken"]}}})");
    write(agent_dir() / ".orvane/tests/broken.orvane.js",
          "/* orvane-test {\"id\": \"broken\", \"name\": \"B\", \"name\": \"B\"} */\nreturn 1;\n");
    const std::string missing =
        ".orvane/config.json: collections.smoke.tests: no saved test broken in .orvane/tests/ (test_list lists them)";
    // No add is needed: the agent folder is listed as a client root, so it is row 0.
    const Replies list = call("orvane_projects_list", json::object());
    ASSERT_TRUE(list.ok()) << list.value();
    EXPECT_EQ(list.value()[0]["error"], missing);
    EXPECT_EQ(call("orvane_config_get", {{"projectRoot", agent_dir().string()}}).value()["error"], missing);
}

TEST_F(ProjectCommandsTest, RefusalsComeBeforeAnyWork) {
    ASSERT_EQ(call("orvane_projects_add", {{"root", app_dir().string()}}).value(), nullptr);
    const std::string root = fs::canonical(app_dir()).string();
    // Holds 51 entries, one over the limit of 50.
    json fifty = json::array();
    for (int i = 0; i < 51; ++i) fifty.push_back({{"name", "e" + std::to_string(i)}, {"baseUrl", "https://x.test"}});
    struct Case {
        std::string name;
        json payload;
        std::string webview;
        // The word "invalid" is a marker, not a prefix: such a case also passes when the error
        // text mentions envs.
        std::string answer;  // a prefix of the error
    };
    // Payloads that break a limit name /nowhere, so getting the limit's message shows that it is
    // checked before the project lookup. With the valid value "x" the same root gets the lookup's
    // refusal instead.
    const Case cases[] = {
        {"orvane_config_get", {{"projectRoot", root}}, "tab-1", "Developer mode commands are only available to Orvane's main window"},
        {"orvane_envs_save", {{"projectRoot", "/nowhere"}, {"envs", fifty}}, "main", "at most 50 envs"},
        {"orvane_envs_save", {{"projectRoot", root}, {"envs", json::array({{{"name", "a"}, {"baseUrl", "https://a.test"}, {"protected", nullptr}}})}},
         "main", "invalid"},
        {"orvane_envs_save", {{"projectRoot", root}, {"envs", json::array({json::array({"a"})})}}, "main", "invalid"},
        {"orvane_secret_set", {{"projectRoot", "/nowhere"}, {"credential", "demo"}, {"field", "password"}, {"value", ""}},
         "main", "the value must be 1-4096 characters"},
        {"orvane_secret_set", {{"projectRoot", "/nowhere"}, {"credential", "demo"}, {"field", "password"}, {"value", std::string(4097, 'x')}},
         "main", "the value must be 1-4096 characters"},
        {"orvane_secret_set", {{"projectRoot", "/nowhere"}, {"credential", "demo"}, {"field", "password"}, {"value", "x"}},
         "main", "/nowhere is not one of Orvane's projects"},
        {"orvane_secret_set", {{"projectRoot", root}, {"credential", "demo"}, {"field", "token"}, {"value", "x"}},
         "main", "token comes from the environment variable ORVANE_TEST_UNSET_TOKEN: set it before starting Orvane"},
        {"orvane_projects_add", {{"root", "relative/path"}}, "main", "relative/path is not an absolute path"},
        {"orvane_projects_add", {{"root", "/"}}, "main", "the file-system root cannot be a project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.payload.dump().substr(0, 120));
        const Replies reply = call(c.name, c.payload, c.webview);
        // Stops here if the count is wrong, since the next line indexes the first reply.
        ASSERT_EQ(reply.count(), 1u);
        EXPECT_FALSE(reply.sent[0].ok);
        const std::string text = reply.value().is_string() ? reply.value().get<std::string>() : reply.value().dump();
        EXPECT_TRUE(text.starts_with(c.answer) || (c.answer == "invalid" && text.find("envs") != std::string::npos)) << text;
    }
    // 4096 characters of two bytes each are accepted.
    std::string wide;
    // The text is 8192 bytes long, so a limit counted in bytes would refuse it. With the
    // 4097-character case above, this pins both sides of the boundary.
    for (int i = 0; i < 4096; ++i) wide += "é";
    EXPECT_EQ(call("orvane_secret_set", {{"projectRoot", root}, {"credential", "demo"}, {"field", "password"}, {"value", wide}}).value(),
              nullptr);
    // Kept for last, because the project added above can no longer be looked up once the list has
    // no file.
    data.reset();
    EXPECT_EQ(call("orvane_projects_remove", {{"root", root}}).value(), "no data directory");
    EXPECT_EQ(call("orvane_projects_add", {{"root", app_dir().string()}}).value(), "no data directory");
}

}  // namespace
}  // namespace orvane::recorded_tests
