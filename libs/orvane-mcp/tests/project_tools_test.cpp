// orvane_project_info and run_script's project and env through the real invoker, and the refusals of
// typing a declared credential from a script (the typing itself is covered against real pages).
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "devmcp/catalogue.h"
#include "devmcp/invoker.h"
#include "devmcp/tools.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/memory_credentials.h"
#include "platform/secret_service.h"
#include "projects/credentials.h"
#include "test_records/saved_tests.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates the missing folders first, so a test can name a nested path at once. The stream is a
// temporary that closes at the end of its statement, so the whole text is in the file before a
// tool reads it.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A tool host whose settings, project roots and single tab are plain fields that a test changes
// between calls. That needs no lock because call_tool blocks until the tool is done; the activity
// list, written while a tool runs, has one.
class ProjectHost : public HostWithOwnRoles<ToolHost> {
public:
    ProjectHost() {
        settings.enabled = true;
        settings.groups.script = true;
        settings.groups.tests = true;
        settings.groups.interact = true;
    }
    Settings settings_snapshot() const override { return settings; }
    std::vector<fs::path> client_project_roots(std::uint64_t) const override { return roots; }
    asio::awaitable<std::vector<TabInfo>> list_tab_infos() override {
        // The tab shows page_url, as tab_page_state does, so setting that one field moves the tab
        // to another origin for both.
        co_return std::vector<TabInfo>{{"t1", "Shop", page_url, TabKind::browser, true, true}};
    }
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string) override {
        co_return std::pair<std::string, bool>{page_url, false};
    }
    // The focused field is a plain text box, so a secret is refused there.
    asio::awaitable<base::Result<std::string>> run_page_op(std::string, std::string op, std::string,
                                                           std::chrono::milliseconds) override {
        if (op == "focusField") {
            // page_url is pasted into the JSON unescaped, so a test must not give it quotes or
            // backslashes.
            co_return R"({"ok":true,"value":{"doc":"d1","url":")" + page_url + R"(","ref":"e1","sensitive":false}})";
        }
        // An op this fake does not know is answered like a failed page op that names it, so the
        // name can reach the test's output.
        co_return std::string(R"({"ok":false,"error":"unknown op )") + op + "\"}";
    }
    void record_script_activity(std::uint64_t, const std::string& tool, const std::optional<std::string>&,
                                const std::optional<std::string>& error, const std::string&) override {
        const std::lock_guard lock(m_mutex);
        activity.push_back(tool + " " + error.value_or("ok"));
    }

    Settings settings;
    std::vector<fs::path> roots;
    std::string page_url = "http://127.0.0.1:4555/login";
    std::mutex m_mutex;
    std::vector<std::string> activity;
};

// One flat shape for the different kinds of tool outcome, so tests need not unpack variants. An
// empty error means success. A refusal sets error and leaves value null, while a tool that ran and
// failed sets both.
struct Reply {
    std::string error, text, note;
    json value;
};

// Runs one tool through a real ToolInvoker on the shared runtime and blocks the test's thread
// until the outcome is there. The session is new for each call, so nothing kept in it carries over
// to the next one.
Reply call_tool(ProjectHost& host, const std::string& name, json args) {
    SessionContext session;
    const ToolCaller caller{.kind = CallerKind::session, .session = &session, .session_id = 1};
    // A coroutine lambda finds its captures in the lambda object, not in the coroutine's own
    // frame. The object is therefore a named variable that outlives the wait; a temporary would
    // leave the references dangling.
    auto task = [&]() -> asio::awaitable<ToolOutcome> {
        ToolInvoker invoker(host);
        co_return co_await invoker.invoke(caller, name, args);
    };
    const ToolOutcome outcome = asio::co_spawn(base::shared_runtime().executor(), task(), asio::use_future).get();
    Reply reply;
    if (!outcome) {
        reply.error = outcome.error().message;
    } else if (const auto* data = std::get_if<TextWithDataOutput>(&*outcome)) {
        reply.text = data->text;
        reply.note = data->note;
        reply.value = data->data;
    } else if (const auto* plain = std::get_if<PlainOutput>(&*outcome)) {
        reply.value = json(plain->value);
    } else if (const auto* ok = std::get_if<JsonOutput>(&*outcome)) {
        reply.value = json(ok->value);
    } else if (const auto* failed = std::get_if<FailureOutput>(&*outcome)) {
        reply.value = json(failed->value);
        reply.error = failed->message;
    }
    // An output of a kind not tested for above gives an empty Reply, with no error and a null
    // value.
    return reply;
}

class ProjectToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store over the in-memory keyring is installed before the password is saved at the
        // end of SetUp, so the secret lands in that keyring.
        platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.test", keyring));
        write(app() / ".git/HEAD", "ref: refs/heads/main\n");
        write(app() / ".gitignore", ".orvane/secrets.local.json\n");
        // Env local is the default and prod is protected. The password of demo comes from the
        // keyring, while its otpSecret points to a key of the local secrets file, which these
        // tests do not write, so that secret counts as not set.
        write(app() / ".orvane/config.json", R"({"project": "Shop",
          "envs": {"local": {"baseUrl": "http://127.0.0.1:4555"}, "prod": {"baseUrl": "https://shop.test", "protected": true}},
          "defaultEnv": "local",
          "credentials": {"demo": {"username": "demo@shop.test", "password": {"keychain": "demo-pw"},
                                   "otpSecret": {"local": "demo-otp"}, "fields": {"team": "blue"}}}})");
        // This second project is not among the host's roots and has an empty config, so it has no
        // declared name and goes by its folder's name, blog.
        write(m_dir.path() / "blog/.orvane/config.json", "{}");
        host.roots = {app()};
        ASSERT_TRUE(projects::save_keychain_secret(app(), "demo", "password", "hunter2-very-secret"));
    }
    fs::path app() const { return m_dir.path() / "app"; }

    // The fixture keeps its own pointer besides the store's, so a test can lock the keyring and
    // count the dialogs it showed.
    std::shared_ptr<platform::MemoryCredentials> keyring = std::make_shared<platform::MemoryCredentials>();
    testing::TempDir m_dir;
    // Members are built in the order they are declared, so m_dir has to stand above this line,
    // which uses its path. The variable points the user's data folder into the temporary one, away
    // from the real list of projects.
    testing::ScopedEnv m_data{"XDG_DATA_HOME", (m_dir.path() / "data").string()};
    ProjectHost host;
};

TEST_F(ProjectToolsTest, ProjectInfoDescribesTheProjectAndNamesTheOthers) {
    // The list of added projects under XDG_DATA_HOME is what makes blog known here, since no
    // client root names it.
    write(m_dir.path() / "data/orvane/projects.json",
          R"([{"root": ")" + (m_dir.path() / "blog").string() + R"(", "addedAt": 1}])");
    const Reply info = call_tool(host, "orvane_project_info", json::object());
    ASSERT_TRUE(info.error.empty()) << info.error;
    EXPECT_EQ(info.text, "project Shop at " + app().string() +
                             " (from mcp)\nenv local (default): http://127.0.0.1:4555/\nenv prod (protected: readOnly tests "
                             "only): https://shop.test/\ncredential demo: username, password, otpSecret (not set), team — "
                             "ask the user to set the missing secrets in Orvane");
    EXPECT_TRUE(info.note.ends_with(" Other projects: " + (m_dir.path() / "blog").string() + ".")) << info.note;
    EXPECT_EQ(info.value["origin"], "mcp");
    // Index 1 is the password. Its origins are those of both envs, written without the trailing
    // slash that the text above shows.
    EXPECT_EQ(info.value["credentials"][0]["fields"][1]["origins"], json::array({"http://127.0.0.1:4555", "https://shop.test"}));
    // The whole reply is searched, so a leak would be found in a field that no other check looks
    // at.
    EXPECT_EQ(info.value.dump().find("hunter2"), std::string::npos);

    const Reply blog = call_tool(host, "orvane_project_info", {{"project", "blog"}});
    EXPECT_TRUE(blog.text.starts_with("project blog at ")) << blog.text;

    // Both sources of projects have to go, since blog would still be known from the list. The
    // answer is then a null project with a note, where collections_list in the same state refuses.
    host.roots.clear();
    fs::remove(m_dir.path() / "data/orvane/projects.json");
    const Reply none = call_tool(host, "orvane_project_info", json::object());
    EXPECT_EQ(none.value["project"], nullptr);
    EXPECT_TRUE(none.value["note"].get<std::string>().starts_with("No project."));
}

TEST_F(ProjectToolsTest, RunScriptGetsTheProjectContext) {
    // The script returns one array, so index 0 below is the env, 1 the joined URL and 2 what a
    // script may see of the credential.
    const Reply run = call_tool(host, "run_script",
                                {{"code", "return [orvane.env(), orvane.url('/login'), orvane.credential('demo')]"},
                                 {"project", "Shop"}, {"env", "local"}});
    ASSERT_TRUE(run.error.empty()) << run.error << run.value.dump();
    EXPECT_EQ(run.value["result"][0]["name"], "local");
    EXPECT_EQ(run.value["result"][1], "http://127.0.0.1:4555/login");
    // A script sees the field as otp, the one-time code, although the config declares it as
    // otpSecret, the seed.
    EXPECT_EQ(run.value["result"][2]["fields"], json::array({"username", "password", "otp", "team"}));
    // Even the name under which the password is kept in the keyring stays out of the script's
    // view.
    EXPECT_EQ(run.value.dump().find("demo-pw"), std::string::npos);

    // With no project given, the env is looked up in the first root's config, and the refusal
    // lists the envs found there.
    EXPECT_EQ(call_tool(host, "run_script", {{"code", "1"}, {"env", "staging"}}).error,
              R"(no env "staging" in .orvane/config.json (envs: local, prod))");
    EXPECT_TRUE(call_tool(host, "run_script", {{"code", "1"}, {"project", "nope"}}).error.starts_with(R"(no project "nope". Known: )"));
}

TEST_F(ProjectToolsTest, RunScriptWithoutProjectOrEnvUsesTheFirstProjectsDefaultEnv) {
    struct Case {
        const char* name;
        std::optional<std::string> config;  // none: no config.json
        json args;
        std::string url;         // what orvane.url('/x') gives, or "" when the script has no env
        std::string tool_error;  // the start of the tool's own refusal
    };
    const Case cases[] = {
        {"the default env", std::nullopt, json::object(), "http://127.0.0.1:4555/x", ""},
        {"the first env by name without a default",
         R"({"envs": {"beta": {"baseUrl": "http://127.0.0.1:2/"}, "alpha": {"baseUrl": "http://127.0.0.1:1/"}}})",
         json::object(), "http://127.0.0.1:1/x", ""},
        {"a broken config is no reason to refuse", "{\"envs\": ", json::object(), "", ""},
        {"a broken config refuses an explicit env", "{\"envs\": ", {{"env", "local"}}, "", "config.json"},
        {"no config at all", "", json::object(), "", ""},
        {"an explicit env still wins", std::nullopt, {{"env", "prod"}}, "https://shop.test/x", ""},
    };
    // The text SetUp wrote is read once, before the first case replaces it. The inner scope closes
    // the reader before anything writes to the file.
    const fs::path config = app() / ".orvane/config.json";
    std::string original;
    {
        std::ifstream in(config);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No value puts back the config SetUp wrote, an empty string deletes the file and other
        // text replaces it. Since each case sets the file afresh, the order of the cases does not
        // matter.
        if (!c.config) {
            write(config, original);
        } else if (c.config->empty()) {
            fs::remove(config);
        } else {
            write(config, *c.config);
        }
        json args = c.args;
        args["code"] = "return orvane.url('/x')";
        const Reply run = call_tool(host, "run_script", args);
        if (!c.tool_error.empty()) {
            // A null value shows that the tool refused before the script gave any result.
            EXPECT_TRUE(run.value.is_null()) << run.value.dump();
            EXPECT_NE(run.error.find(c.tool_error), std::string::npos) << run.error;
        } else if (c.url.empty()) {
            // Here the script did run: orvane.url threw inside it, so the failure comes back as
            // the script's exception and not as a refusal of the tool.
            EXPECT_EQ(run.value["errorKind"], "exception") << run.value.dump();
            EXPECT_TRUE(run.value["error"].get<std::string>().starts_with("Error: no env:")) << run.value.dump();
        } else {
            ASSERT_TRUE(run.error.empty()) << run.error << run.value.dump();
            EXPECT_EQ(run.value["result"], c.url);
        }
    }
}

TEST_F(ProjectToolsTest, CredentialTypingRefusals) {
    struct Case {
        std::string page;
        std::string call;
        std::string error;
    };
    const std::string on_local = "http://127.0.0.1:4555/login";
    // The match is on the whole origin: another port (4556) or another scheme (https) is refused,
    // even for the username, and about:blank has the origin null. In the otp row the focused field
    // is not a sensitive one either, yet the missing key is what gets reported. In the first row
    // text: null still counts as passing text.
    const Case cases[] = {
        {on_local, "{credential: 'demo', field: 'password', text: null}", "pass either text or credential, not both"},
        {on_local, "{credential: 5}", "credential must be a credential name (a string)"},
        {on_local, "{credential: 'demo', field: 1}", "field must be a string: username, password, otp or a field of the credential"},
        {on_local, "{credential: 'admin'}", R"(no credential "admin" in .orvane/config.json (declared: demo))"},
        {on_local, "{credential: 'demo', field: 'otpSecret'}", "the OTP seed is never typed: use field: 'otp' for the current one-time code"},
        {on_local, "{credential: 'demo', field: 'pin'}", "credential «demo» has no pin: it has username, password, otp, team"},
        {"http://127.0.0.1:4556/login", "{credential: 'demo'}",
         "refused: credential «demo» is only typed on http://127.0.0.1:4555 (env local), and tab t1 is on http://127.0.0.1:4556"},
        {"https://127.0.0.1:4555/login", "{credential: 'demo', field: 'username'}",
         "refused: credential «demo» is only typed on http://127.0.0.1:4555 (env local), and tab t1 is on https://127.0.0.1:4555"},
        {"about:blank", "{credential: 'demo'}",
         "refused: credential «demo» is only typed on http://127.0.0.1:4555 (env local), and tab t1 is on null"},
        {on_local, "{credential: 'demo', field: 'otp'}", R"(.orvane/secrets.local.json has no key "demo-otp")"},
        {on_local, "{credential: 'demo'}",
         "refused: a secret is only typed into a password, one-time-code or other sensitive field (one the page can "
         "never read back to you); this field is not one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        host.page_url = c.page;
        // The case's options are spread into the fill call, so they reach it just as a script
        // would write them.
        const Reply run = call_tool(host, "run_script",
                                    {{"code", "return await orvane.fill({locator: {role: 'textbox', name: 'Password'}, ..." +
                                                  c.call + "})"},
                                     {"project", "Shop"}, {"env", "local"}, {"tabId", "t1"}});
        // The message is looked for inside dumped JSON, so it needs the same escaping. Dumping it
        // as a JSON string does that, and substr drops the outer quotes: a message with "admin" is
        // searched as \"admin\".
        EXPECT_NE(run.value.dump().find(json(c.error).dump().substr(1, json(c.error).dump().size() - 2)), std::string::npos)
            << run.value.dump();
        EXPECT_EQ(run.value.dump().find("hunter2"), std::string::npos);
    }
    // A plain-text password in config.json refuses the whole run.
    write(app() / ".orvane/config.json", R"({"credentials": {"demo": {"password": "hunter2"}}})");
    // The refused config gives no project name, so Shop is unknown. The folder's name, app, still
    // finds the project, and that call reports the reason.
    EXPECT_TRUE(call_tool(host, "run_script", {{"code", "1"}, {"project", "Shop"}, {"env", "local"}})
                    .error.starts_with(R"(no project "Shop")"));
    EXPECT_TRUE(call_tool(host, "run_script", {{"code", "1"}, {"project", "app"}})
                    .error.starts_with(R"(.orvane/config.json: credentials."demo".password is plain text: )"));
}

// After the user dismissed the keyring's dialog, an agent's fill of a keychain credential and
// orvane_project_info show none: each says the keyring is locked and to unlock it in the window
// (not that the secret is unset, nor a generic keychain failure).
TEST_F(ProjectToolsTest, ALockedKeyringAfterADismissalShowsNoDialogAndSaysSo) {
    keyring->set_locked(true);
    platform::keyring_dialog_was_dismissed();
    const Reply info = call_tool(host, "orvane_project_info", json::object());
    const Reply run = call_tool(
        host, "run_script",
        {{"code", "return await orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'demo'})"},
         {"project", "Shop"},
         {"env", "local"},
         {"tabId", "t1"}});
    platform::keyring_dialog_asked();
    // The first tool fails as a whole, so the message is its error. The fill fails inside a
    // script, so there the message has to be looked for in the script's result.
    EXPECT_EQ(info.error, platform::errors::keyring_locked_message);
    EXPECT_NE(run.value.dump().find(std::string(platform::errors::keyring_locked_message)), std::string::npos)
        << run.value.dump();
    // The count covers both calls, because the fixture makes a new keyring for each test.
    EXPECT_EQ(keyring->dialogs_shown(), 0);
    EXPECT_EQ(run.value.dump().find("hunter2"), std::string::npos);
}

// Writes the file with the saved-test writer and its naming function, so the header and the file
// name are ones that the listing accepts. The script body does not matter to these tests.
void save_test(const fs::path& root, const std::string& id, bool read_only) {
    test_records::Meta meta;
    meta.id = id;
    meta.name = "Test " + id;
    meta.readOnly = read_only;
    write(test_records::project_tests_dir(root) / test_records::saved_test_file_name(id),
          test_records::write_saved_test_file(meta, "return 1;"));
}

TEST_F(ProjectToolsTest, CollectionsListMarksReadOnlyAndMissingTestsInIdOrder) {
    // The order here differs from the expected one on purpose: collections are listed by id
    // (empty, smoke) and envs by name (prod, staging), while the tests of a collection keep their
    // written order. No file is saved for gone, which marks it missing and adds an error line, but
    // the call still succeeds.
    write(app() / ".orvane/config.json", R"({"envs": {"staging": {"baseUrl": "http://127.0.0.1:4555"},
          "prod": {"baseUrl": "https://shop.test", "protected": true}}, "defaultEnv": "staging",
          "collections": {"smoke": {"name": "Smoke", "tests": ["login", "checkout", "gone"]},
                          "empty": {"name": "Nothing yet", "tests": []}}})");
    save_test(app(), "login", true);
    save_test(app(), "checkout", false);

    const Reply listed = call_tool(host, "collections_list", json::object());
    ASSERT_TRUE(listed.error.empty()) << listed.error;
    EXPECT_EQ(listed.text,
              "empty «Nothing yet»: (empty)\n"
              "smoke «Smoke»: login [readOnly] → checkout → gone [missing]\n"
              "env prod (protected: readOnly tests only): https://shop.test/\n"
              "env staging: http://127.0.0.1:4555/\n"
              "error: collections.smoke.tests: no saved test gone in .orvane/tests/ (test_list lists them)\n");
    EXPECT_TRUE(listed.note.starts_with("collection_run({id, env}) runs one in order")) << listed.note;
    const json& smoke = listed.value["collections"][1];
    EXPECT_EQ(smoke["id"], "smoke");
    // For a missing test readOnly is null and not false, since there is no header to read it from.
    EXPECT_EQ(smoke["tests"], json::parse(R"([{"exists":true,"id":"login","readOnly":true},
        {"exists":true,"id":"checkout","readOnly":false},{"exists":false,"id":"gone","readOnly":null}])"));
    EXPECT_EQ(listed.value["envs"][0],
              json::parse(R"({"baseUrl":"https://shop.test/","name":"prod","protected":true})"));
    EXPECT_EQ(listed.value["defaultEnv"], "staging");
    EXPECT_EQ(listed.value["projectRoot"], app().string());
}

// A test file whose header the saved-test reader refuses (a repeated key) is no saved test, for the
// project's description as for the collection listing: both name it missing.
TEST_F(ProjectToolsTest, ProjectInfoAndCollectionsAgreeOnWhichTestsAreSaved) {
    write(app() / ".orvane/config.json", R"({"collections": {"smoke": {"name": "Smoke", "tests": ["login", "broken"]}}})");
    save_test(app(), "login", false);
    // The file name and the id are right, so the repeated name is what keeps this from being a
    // saved test.
    write(test_records::project_tests_dir(app()) / "broken.orvane.js",
          "/* orvane-test {\"id\": \"broken\", \"name\": \"B\", \"name\": \"B\"} */\nreturn 1;\n");
    // Both tools give this same sentence; the listing puts "error: " before it and the project's
    // description puts the config's path.
    const std::string missing = "collections.smoke.tests: no saved test broken in .orvane/tests/ (test_list lists them)";
    const Reply listed = call_tool(host, "collections_list", json::object());
    EXPECT_NE(listed.text.find("error: " + missing), std::string::npos) << listed.text;
    const Reply info = call_tool(host, "orvane_project_info", json::object());
    ASSERT_TRUE(info.error.empty()) << info.error;
    EXPECT_EQ(info.value["error"], ".orvane/config.json: " + missing);
}

TEST_F(ProjectToolsTest, CollectionsListWithoutConfigOrProject) {
    // A project without a config is no error: the reply holds empty lists and a hint on how to add
    // a collection.
    fs::remove(app() / ".orvane/config.json");
    const Reply bare = call_tool(host, "collections_list", json::object());
    ASSERT_TRUE(bare.error.empty()) << bare.error;
    EXPECT_EQ(
        bare.text,
        R"((no collections: add {"collections": {"<id>": {"name": "…", "tests": ["<test id>", …]}}} to .orvane/config.json))");
    EXPECT_EQ(bare.value["collections"], json::array());
    EXPECT_EQ(bare.value["envs"], json::array());
    EXPECT_TRUE(bare.value["defaultEnv"].is_null());
    EXPECT_TRUE(bare.value["error"].is_null());

    // Here the file exists but collections has the wrong type, which is reported as an error,
    // unlike the missing file above.
    write(app() / ".orvane/config.json", R"({"collections": []})");
    EXPECT_TRUE(call_tool(host, "collections_list", json::object()).error.find("collections must be an object") !=
                std::string::npos);

    // This test writes no list of added projects, so without client roots no project is left and
    // the tool refuses.
    host.roots.clear();
    EXPECT_EQ(call_tool(host, "collections_list", json::object()).error,
              "no project: collections live in a project's .orvane/config.json (your client's root, or a folder the "
              "user added in Orvane)");
}

}  // namespace
}  // namespace orvane::devmcp
