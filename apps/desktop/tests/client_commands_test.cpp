// Developer mode's coding-tool clients: the order-preserving editor of their JSON files, the client
// table, and install and removal through the commands (from the main page of the headless shell) and
// through a stand-in `claude` program.
#include "devhost/client_commands.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "base/files.h"
#include "devhost/client_config.h"
#include "devhost/client_install.h"
#include "headless_desktop.h"
#include "testing/child_process.h"
#include "testing/scoped_env.h"

namespace orvane::devhost {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::ScopedEnv;

// A file that cannot be read gives an empty string. A check that some text is absent would
// therefore pass on a missing file too, and needs a second check that the file was written.
std::string read(const fs::path& path) {
    return base::read_file(path).value_or("");
}

// Creates the parent folders and replaces earlier content. Binary mode keeps line ends as given,
// and the stream is closed on return, so a script written here can be run straight away.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// ---- The editor -------------------------------------------------------------------------------------

struct MergeCase {
    std::string_view name;
    // None stands for a file that does not exist, which is a separate case from one that holds
    // only blanks.
    std::optional<std::string> before;
    std::string key;
    json entry;
    std::optional<std::string> after;  // none: nothing to write
    InstallAction action;
};

TEST(ClientConfigEditor, MergesKeepTheFilesOwnLayout) {
    // nlohmann::json keeps object keys sorted, command before type, while the expected texts put
    // type first. The order of the written fields is thus the editor's and not the entry's.
    const json cursor = {{"type", "stdio"}, {"command", "/usr/bin/orvane-mcp"}};
    // Kept: the file's indent unit, its final newline or the lack of one, number spelling such as
    // 1e3, and arrays exactly as laid out. Changed: CR LF becomes LF, and a one-line file is
    // spread out with two spaces. When updating, extra fields such as cwd stay behind the written
    // ones. Key order and an extra env do not make an entry outdated, so that case has nothing to
    // write.
    const MergeCase cases[] = {
        {"no file", std::nullopt, "mcpServers", cursor,
         "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"type\": \"stdio\",\n      \"command\": \"/usr/bin/orvane-mcp\"\n    }\n  }\n}\n",
         InstallAction::Added},
        {"tabs", "{\n\t\"a\": [1,\n\t\t2],\n\t\"mcpServers\": {}\n}", "mcpServers", cursor,
         "{\n\t\"a\": [1,\n\t\t2],\n\t\"mcpServers\": {\n\t\t\"orvane\": {\n\t\t\t\"type\": \"stdio\",\n\t\t\t\"command\": "
         "\"/usr/bin/orvane-mcp\"\n\t\t}\n\t}\n}",
         InstallAction::Added},
        {"four spaces, CR LF", "{\r\n    \"servers\": {\"x\": {\"command\": \"x\"}}\r\n}\r\n", "servers", cursor,
         "{\n    \"servers\": {\n        \"x\": {\"command\": \"x\"},\n        \"orvane\": {\n            \"type\": \"stdio\",\n"
         "            \"command\": \"/usr/bin/orvane-mcp\"\n        }\n    }\n}\n",
         InstallAction::Added},
        {"one line, older entry", R"({"theme": 1e3, "mcpServers": {"orvane": {"command": "/usr/bin/orvane-mcp", "cwd": "/"}}})",
         "mcpServers", cursor,
         "{\n  \"theme\": 1e3,\n  \"mcpServers\": {\n    \"orvane\": {\n      \"type\": \"stdio\",\n      \"command\": "
         "\"/usr/bin/orvane-mcp\",\n      \"cwd\": \"/\"\n    }\n  }\n}",
         InstallAction::Updated},
        {"already there", R"({"mcpServers": {"orvane": {"command": "/usr/bin/orvane-mcp", "type": "stdio", "env": {}}}})", "mcpServers",
         cursor, std::nullopt, InstallAction::Unchanged},
        {"blank file", " \n", "mcpServers", json{{"command", "c"}},
         "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"command\": \"c\"\n    }\n  }\n}\n", InstallAction::Added},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = merge_server_entry(c.before, c.key, c.entry);
        // Fatal, since the plan is dereferenced next and holds no value on an error.
        ASSERT_TRUE(plan) << plan.error().text();
        EXPECT_EQ(plan->new_text, c.after);
        EXPECT_EQ(plan->action, c.action);
    }
}

TEST(ClientConfigEditor, RemovalAndRefusals) {
    // Removal takes out only the orvane entry: the emptied mcpServers object and the unrelated key
    // z stay. The result carries the removed entry in `before`.
    const auto removed = remove_server_entry(R"({"mcpServers": {"orvane": {"command": "c"}}, "z": true})", "mcpServers");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->new_text, "{\n  \"mcpServers\": {},\n  \"z\": true\n}");
    EXPECT_EQ(removed->before, json({{"command", "c"}}));
    EXPECT_EQ(removed->action, InstallAction::Removed);
    // Blank text counts as a file without the entry, not as invalid JSON.
    EXPECT_EQ(remove_server_entry(std::string("  "), "mcpServers")->action, InstallAction::Absent);
    EXPECT_EQ(remove_server_entry(std::string(R"({"mcpServers": {}})"), "mcpServers")->new_text, std::nullopt);

    // Comments and a byte order mark both fail at the first column, as the text is parsed as
    // strict JSON. A null mcpServers is refused too and not treated like a missing key, so a value
    // the user wrote is not replaced.
    const std::pair<std::string, std::string> refused[] = {
        {"// c\n{}", "the file is not valid JSON (expected value at line 1 column 1); it was left untouched \u2014 fix or remove it, then "
                     "try again"},
        {"\xEF\xBB\xBF{}", "the file is not valid JSON (expected value at line 1 column 1); it was left untouched \u2014 fix or remove it, "
                           "then try again"},
        {"[]", "the file's top level is not a JSON object; it was left untouched"},
        {R"({"mcpServers": null})", "`mcpServers` in the file is not a JSON object; it was left untouched"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(text);
        const auto plan = merge_server_entry(text, "mcpServers", json{{"command", "c"}});
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().text(), message);
    }
}

// ---- The commands and the claude route ---------------------------------------------------------------

class ClientCommands : public ::testing::Test {
protected:
    ClientCommands() {
        fs::create_directories(home());
        fs::create_directories(bin());
    }
    // Uses the error_code overload because an exception leaving a destructor would end the
    // program.
    ~ClientCommands() override {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    fs::path home() const { return m_root / "home"; }
    fs::path bin() const { return m_root / "bin"; }
    UserFolders folders() const { return {home(), home() / ".config"}; }

    // A stand-in claude program: records its arguments and environment, then runs `body`.
    void fake_claude(const std::string& body) const {
        // The arguments are appended, so calls() shows every run, while the environment is
        // overwritten and env() shows the last run only. Calling this again replaces the program
        // under the same path.
        const fs::path program = bin() / "claude";
        write(program, "#!/bin/sh\necho \"$@\" >> \"" + (m_root / "calls").string() + "\"\nenv > \"" + (m_root / "env").string() + "\"\n" +
                           body + "\n");
        ::chmod(program.c_str(), 0755);
    }
    std::string calls() const { return read(m_root / "calls"); }
    std::string env() const { return read(m_root / "env"); }

    static fs::path make_root() {
        // mkdtemp writes the final name into the buffer, hence a string of its own and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "orvane-clients-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    // Must stay the first data member: members are initialised in the order of their declaration,
    // and the ones below call home() and bin(), which read it.
    fs::path m_root = make_root();
    // The commands take no folder argument, so these variables are what leads them to the
    // temporary home and away from the developer's own files.
    ScopedEnv m_home{"HOME", home().string()};
    ScopedEnv m_config{"XDG_CONFIG_HOME", (home() / ".config").string()};
    ScopedEnv m_path{"PATH", bin().string() + ":/usr/bin:/bin"};
};

TEST_F(ClientCommands, TargetsInstallAndRemoveThroughTheCommands) {
    app::testing_support::HeadlessDesktop desktop([](app::Dispatcher& d) { ASSERT_TRUE(register_client_commands(d)); });
    // The bare folder is enough for Cursor to count as detected. Its mcp.json does not exist yet,
    // so the install below has to create it.
    fs::create_directories(home() / ".cursor");
    // An array where an object belongs, to give one client a file that can be parsed but not
    // edited.
    write(home() / ".claude.json", R"({"mcpServers": []})");

    auto targets = desktop.call("main", "devmcp_client_targets");
    ASSERT_TRUE(targets.ok) << targets.value;
    json list = targets.value;
    // Fatal, because the checks below address the clients by position.
    ASSERT_EQ(list.size(), 6U);
    std::vector<std::string> ids;
    for (const json& t : list) ids.push_back(t["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"claudeCode", "cursor", "vscode", "windsurf", "devinDesktop", "claudeDesktop"}));
    EXPECT_EQ(list[1], json::parse(R"({"id": "cursor", "name": "Cursor", "detected": true, "method": "file", "configPath": ")" +
                                   (home() / ".cursor/mcp.json").string() +
                                   R"(", "installed": false, "upToDate": false, "pathDocumented": true})"));
    // A client with an unusable file reports the problem in its own row, and the listing as a
    // whole still succeeds.
    EXPECT_EQ(list[0]["error"], "`mcpServers` in the file is not a JSON object; it was left untouched");
    EXPECT_EQ(list[3]["pathDocumented"], false);
    EXPECT_EQ(list[2]["configPath"], (home() / ".config/Code/User/mcp.json").string());

    auto installed = desktop.call("main", "devmcp_client_install", {{"target", "cursor"}});
    ASSERT_TRUE(installed.ok) << installed.value;
    const json result = installed.value;
    EXPECT_EQ(result["action"], "added");
    EXPECT_EQ(result["method"], "file");
    // There was no file to save before the first install. The removal below does change an
    // existing file and names its backup.
    EXPECT_FALSE(result.contains("backupPath"));
    // The folder of the bridge program depends on where the test is built, so only the file name
    // is fixed here. The listing must then report exactly the same path.
    const std::string bridge = result["after"]["command"];
    EXPECT_TRUE(bridge.ends_with("/orvane-mcp")) << bridge;
    list = desktop.call("main", "devmcp_client_targets").value;
    EXPECT_EQ(list[1]["installed"], true);
    EXPECT_EQ(list[1]["upToDate"], true);
    EXPECT_EQ(list[1]["installedCommand"], bridge);

    EXPECT_EQ(desktop.call("main", "devmcp_client_install", {{"target", "cursor"}}).value["action"], "unchanged");
    const json removed = desktop.call("main", "devmcp_client_uninstall", {{"target", "cursor"}}).value;
    EXPECT_EQ(removed["action"], "removed");
    // The backup sits next to the file, with the suffix added to the full name.
    EXPECT_EQ(removed["backupPath"], (home() / ".cursor/mcp.json.orvane-backup").string());
    // The file stays, with an empty object, even though the install had created it.
    EXPECT_EQ(read(home() / ".cursor/mcp.json"), "{\n  \"mcpServers\": {}\n}\n");
    EXPECT_EQ(desktop.call("main", "devmcp_client_uninstall", {{"target", "cursor"}}).value["action"], "absent");

    // Without a sign of the client in the home folder, the install is refused and does not create
    // a configuration for it.
    const auto missing = desktop.call("main", "devmcp_client_install", {{"target", "windsurf"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "Windsurf does not appear to be installed on this machine");
    const auto broken = desktop.call("main", "devmcp_client_install", {{"target", "claudeCode"}});
    // Here the message starts with the file's path, which the listing's error leaves out.
    EXPECT_EQ(broken.value, (home() / ".claude.json").string() +
                                              ": `mcpServers` in the file is not a JSON object; it was left untouched");
    // Target ids are case-sensitive.
    EXPECT_FALSE(desktop.call("main", "devmcp_client_install", {{"target", "ClaudeCode"}}).ok);
}

TEST_F(ClientCommands, ClaudeProgramRunsWithoutSecretsAndFallsBackToTheFile) {
    // Three differently named secrets are put in this process's environment, which a child program
    // would inherit unless they are filtered out.
    ScopedEnv gateway("GATEWAY_API_KEY", "gw-secret");
    ScopedEnv test_secret("ORVANE_TEST_DEMO_PASSWORD", "pw");
    ScopedEnv provider("OPENAI_API_KEY", "sk-x");
    fs::create_directories(home() / ".claude");
    // The program adds the entry the way Claude Code does: in its own file.
    fake_claude("printf '{\"mcpServers\": {\"orvane\": {\"type\": \"stdio\", \"command\": \"/b/orvane-mcp\", \"args\": [], \"env\": {}}}}' > \"" +
                (home() / ".claude.json").string() + "\"");
    const auto added = install_mcp_client(ClientId::ClaudeCode, folders(), "/b/orvane-mcp", true);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->method, "cli");
    EXPECT_EQ(added->action, InstallAction::Added);
    // The double dash ends the options, so the bridge path cannot be read as one. The program is
    // named by its full path here, while the recorded call starts at "mcp" because "$@" leaves the
    // program name out.
    EXPECT_EQ(added->cli_command, (std::vector<std::string>{(bin() / "claude").string(), "mcp", "add", "--scope", "user", "orvane", "--",
                                                             "/b/orvane-mcp"}));
    EXPECT_EQ(calls(), "mcp add --scope user orvane -- /b/orvane-mcp\n");
    EXPECT_EQ(env().find("gw-secret"), std::string::npos);
    EXPECT_EQ(env().find("ORVANE_TEST_DEMO_PASSWORD"), std::string::npos);
    EXPECT_EQ(env().find("OPENAI_API_KEY"), std::string::npos);
    // Shows that the environment was really recorded. Without it, the three absence checks above
    // would also pass on a file that was never written.
    EXPECT_NE(env().find("PATH=" + bin().string() + ":"), std::string::npos);

    // Up to date: nothing runs.
    const auto same = install_mcp_client(ClientId::ClaudeCode, folders(), "/b/orvane-mcp", true);
    // The entry in the file already has this command, and its empty args and env do not count as a
    // difference.
    EXPECT_EQ(same->action, InstallAction::Unchanged);
    EXPECT_EQ(same->cli_command, std::nullopt);

    // A failing program leaves a note, and the file route decides.
    fake_claude("echo 'not logged in' >&2\nexit 1");
    // The new path differs from the stored one, so an update is due. The note names `mcp remove`,
    // the step that failed, and repeats what the program printed to its error output.
    const auto updated = install_mcp_client(ClientId::ClaudeCode, folders(), "/new/orvane-mcp", true);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->method, "file");
    EXPECT_EQ(updated->action, InstallAction::Updated);
    EXPECT_EQ(updated->note, "`claude mcp remove --scope user orvane` failed: not logged in \u2014 edited the file instead");
    // Reads the file itself, since the reported action alone would not prove the edit.
    EXPECT_EQ(json::parse(read(home() / ".claude.json"))["mcpServers"]["orvane"]["command"], "/new/orvane-mcp");

    // A program that never ends is stopped at the limit.
    fake_claude("sleep 30");
    // No bridge path means removal. The one-second limit is far below the script's 30 seconds, so
    // the result can come only from the file route.
    const auto slow = install_mcp_client(ClientId::ClaudeCode, folders(), std::nullopt, false, {.limit = std::chrono::seconds(1)});
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_EQ(slow->note, "`claude` did not finish within 1 s \u2014 edited the file instead");
    EXPECT_EQ(slow->action, InstallAction::Removed);
}

// The installer's time-out ends what it started too: a helper left running could still change the
// client's file after the fallback edited it.
TEST_F(ClientCommands, ClaudeTimeOutEndsTheProgramsItStarted) {
    fs::create_directories(home() / ".claude");
    // Gives the fallback an entry to remove; otherwise the action would be Absent.
    write(home() / ".claude.json", R"({"mcpServers": {"orvane": {"command": "/b/orvane-mcp"}}})");
    const fs::path helper_pid = m_root / "helper.pid";
    // The script starts a sleep in the background, stores its process id from $! and waits for it.
    // The program thus hangs because of a child, and ending the program alone would leave that
    // child running.
    fake_claude("sleep 30 &\necho $! > \"" + helper_pid.string() + "\"\nwait");
    const auto slow = install_mcp_client(ClientId::ClaudeCode, folders(), std::nullopt, false,
                                         {.limit = std::chrono::seconds(1)});
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_EQ(slow->note, "`claude` did not finish within 1 s \u2014 edited the file instead");
    EXPECT_EQ(slow->action, InstallAction::Removed);
    // stoi stops at the newline that echo adds. It throws if the script was ended before it wrote
    // the id.
    const pid_t helper = std::stoi(read(helper_pid));
    // The one-second limit and this wait make about 6 seconds, well short of the helper's 30, so a
    // helper that simply ran to its end cannot pass for one that was stopped.
    EXPECT_TRUE(orvane::testing::process_ends_within(helper, std::chrono::seconds(5)))
        << "the claude program's helper " << helper << " outlived the time-out";
}

}  // namespace
}  // namespace orvane::devhost
