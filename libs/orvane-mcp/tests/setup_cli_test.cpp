// `orvane-mcp setup` as a program: every client installed in a fake HOME, listing, printing, dry runs,
// instructions, a failing client among others, and the option parser's messages.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "program_run.h"
#include "setup/setup.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp::setup {
namespace {

namespace fs = std::filesystem;

// Runs the real setup command in a temporary home and project and compares its output, exit status
// and the files it leaves; the last test calls parse_setup_args directly. Each SetupCli test has
// its own temporary folder, and a test creates client folders or files in it before the run,
// because these decide what is detected and what has to be merged. The statuses seen are 0 for
// success, 1 when one of the clients fails and 2 for a usage error. Files are read back through a
// helper that turns a missing file into empty text, so a file that was not written fails a content
// check instead of throwing.
std::string read(const fs::path& path) {
    return base::read_file(path).value_or("");
}

class SetupCli : public ::testing::Test {
protected:
    SetupCli() {
        // The bin folder is not created, so binary() names a file that does not exist. The first
        // test depends on this for the warning at the top of the output.
        fs::create_directories(home());
        fs::create_directories(project());
    }
    fs::path home() const { return m_dir.path() / "home"; }
    // The space in the name makes the tests that use it check paths with spaces too.
    fs::path project() const { return m_dir.path() / "my project"; }
    std::string binary() const { return (m_dir.path() / "bin" / "orvane-mcp").string(); }

    // The real program, with HOME and the XDG folders in the temporary folder and nothing on PATH.
    ProgramRun setup(std::vector<std::string> args) const {
        args.insert(args.begin(), "setup");
        // The last argument makes the project folder the working directory. A bare --project and a
        // relative --binary path are both resolved against it.
        return run_program(args, "",
                           {{"HOME", home().string()},
                            {"XDG_CONFIG_HOME", (home() / ".config").string()},
                            {"XDG_DATA_HOME", (home() / ".local/share").string()},
                            {"CODEX_HOME", ""},
                            {"COPILOT_HOME", ""},
                            {"PATH", ""}},
                           project());
    }

    // Creates the folders that make clients count as detected. The settings file is not empty, so
    // the test can see that an existing setting survives the merge; it has to come after the loop,
    // which creates .gemini as the parent of .gemini/antigravity.
    void install_every_client() const {
        for (const char* folder : {".claude", ".codex", ".vscode", ".cursor", ".codeium/windsurf", ".gemini/antigravity", ".config/JetBrains"})
            fs::create_directories(home() / folder);
        std::ofstream(home() / ".gemini" / "settings.json") << "{\"theme\": \"Default\"}\n";
    }

private:
    orvane::testing::TempDir m_dir;
};

TEST_F(SetupCli, EveryDetectedClientGlobally) {
    install_every_client();
    const ProgramRun first = setup({"--client", "all-detected", "--binary", binary()});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.err, "");
    const std::string cursor = (home() / ".cursor/mcp.json").string();
    const std::string expected_start = "warning: " + binary() + " does not exist (yet).\n== claude-code (global) ==\n"
                                       "Run (user scope, every project):\n  claude mcp add --scope user orvane -- " + binary() + "\n";
    EXPECT_TRUE(first.out.starts_with(expected_start)) << first.out;
    EXPECT_NE(first.out.find("== cursor (global) ==\n" + cursor + ": created with the orvane server entry\n"
                             "Reload the MCP servers (or restart the app) to pick it up.\n"),
              std::string::npos)
        << first.out;
    // JetBrains keeps no documented file: the snippet is printed, indented.
    EXPECT_NE(first.out.find("paste:\n    {\n      \"mcpServers\": {\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("== jetbrains (project " + project().string() + ") ==\n"), std::string::npos);

    EXPECT_EQ(read(home() / ".codex/config.toml"), "[mcp_servers.orvane]\ncommand = \"" + binary() + "\"\nargs = []\n");
    EXPECT_NE(read(home() / ".copilot/mcp-config.json").find("\"command\": \"" + binary() + "\""), std::string::npos);
    EXPECT_NE(read(home() / ".codeium/windsurf/mcp_config.json").find("\"mcpServers\""), std::string::npos);
    EXPECT_NE(read(home() / ".gemini/config/mcp_config.json").find("\"orvane\""), std::string::npos);
    // The theme stays first and the server entry is added after it. The file started as a single
    // line and is written back indented by two spaces.
    EXPECT_EQ(read(home() / ".gemini/settings.json"),
              "{\n  \"theme\": \"Default\",\n  \"mcpServers\": {\n    \"orvane\": {\n      \"command\": \"" + binary() +
                  "\",\n      \"args\": []\n    }\n  }\n}\n");
    // The file that existed was backed up first.
    const auto gemini = home() / ".gemini";
    EXPECT_EQ(std::ranges::count_if(fs::directory_iterator(gemini),
                                    [](const fs::directory_entry& e) { return e.path().filename().string().starts_with("settings.json.orvane-backup-"); }),
              1);

    // Re-running changes nothing and says so for every file.
    const ProgramRun second = setup({"--client", "all", "--binary", binary()});
    ASSERT_EQ(second.status, 0);
    std::size_t up_to_date = 0;
    for (std::size_t at = second.out.find("already up to date; nothing written"); at != std::string::npos;
         at = second.out.find("already up to date; nothing written", at + 1))
        ++up_to_date;
    // Six files, the ones read above: Codex, Copilot, Cursor, Windsurf and two under .gemini.
    // Claude Code and JetbBrains get printed instructions, so they have no file to report on.
    EXPECT_EQ(up_to_date, 6U) << second.out;
    EXPECT_EQ(second.out.find("backup"), std::string::npos);
}

TEST_F(SetupCli, EveryClientInAProject) {
    // The short names claude and gemini are accepted next to the full ones, and --project without
    // a folder means the working directory.
    const ProgramRun run = setup({"--client", "claude,codex,vscode,cursor,windsurf,antigravity,jetbrains,gemini,orca", "--project",
                                  "--binary", binary(), "--instructions"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const fs::path p = project();
    EXPECT_NE(read(p / ".mcp.json").find("\"type\": \"stdio\""), std::string::npos);
    EXPECT_NE(read(p / ".codex/config.toml").find("[mcp_servers.orvane]"), std::string::npos);
    EXPECT_NE(read(p / ".vscode/mcp.json").find("\"servers\""), std::string::npos);
    EXPECT_NE(read(p / ".cursor/mcp.json").find("\"mcpServers\""), std::string::npos);
    EXPECT_NE(read(p / ".agents/mcp_config.json").find("\"orvane\""), std::string::npos);
    EXPECT_NE(read(p / ".gemini/settings.json").find("\"orvane\""), std::string::npos);
    EXPECT_NE(run.out.find("Windsurf has no project-level MCP config; use --global.\n"), std::string::npos);
    EXPECT_NE(run.out.find("Claude Code: install the orvane plugin instead"), std::string::npos);
    EXPECT_NE(run.out.find("Codex only reads .codex/config.toml in trusted projects.\n"), std::string::npos);
    // The instruction files: one block each, written once, refreshed as "up to date" afterwards.
    EXPECT_TRUE(read(p / "AGENTS.md").starts_with("<!-- orvane:begin -->\n"));
    EXPECT_TRUE(read(p / "GEMINI.md").starts_with("<!-- orvane:begin -->\n"));
    EXPECT_NE(run.out.find((p / "AGENTS.md").string() + ": created with the Orvane agent instructions\n"), std::string::npos) << run.out;
    // Several clients share AGENTS.md, so within this one run the first creates it and a later one
    // finds its block in place.
    EXPECT_NE(run.out.find((p / "AGENTS.md").string() + ": the Orvane agent instructions already up to date; nothing written\n"),
              std::string::npos);
    // A path with a quote is quoted for a POSIX shell in the printed command.
    const ProgramRun quoted = setup({"--client", "claude-code", "--binary", "/opt/it's here/orvane-mcp"});
    // Inside single quotes a POSIX shell has no escape, so the text closes the quote, adds an
    // escaped one and opens it again: it's becomes 'it'\''s'.
    EXPECT_NE(quoted.out.find("claude mcp add --scope user orvane -- '/opt/it'\\''s here/orvane-mcp'\n"), std::string::npos) << quoted.out;
}

TEST_F(SetupCli, PrintAndDryRunWriteNothing) {
    const ProgramRun print = setup({"--client", "codex,vscode", "--project", "--print", "--instructions", "--binary", binary()});
    ASSERT_EQ(print.status, 0) << print.err;
    const std::string p = project().string();
    EXPECT_NE(print.out.find("== codex (project " + p + ") ==\nAdd to " + p + "/.codex/config.toml (merge with what is there):\n"
                             "[mcp_servers.orvane]\ncommand = \"" + binary() + "\"\nargs = []\nAppend to " + p +
                             "/AGENTS.md (between the markers, so it can be refreshed):\n## Orvane: browser testing over MCP\r\n"),
              std::string::npos)
        << print.out;
    // The remark about trusted projects belongs to a real install, as in the project test, and is
    // left out when the entry is just printed.
    EXPECT_EQ(print.out.find("trusted projects"), std::string::npos);

    fs::create_directories(home() / ".cursor");
    // Another server with a secret in its environment is already there. The entry is therefore an
    // update, and the printed diff would show the secret unless it were masked.
    std::ofstream(home() / ".cursor/mcp.json") << "{\"mcpServers\": {\"db\": {\"command\": \"db\", \"env\": {\"PASSWORD\": \"hunter2\"}}}}";
    const ProgramRun dry = setup({"--client", "cursor", "--dry-run", "--binary", binary()});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const std::string file = (home() / ".cursor/mcp.json").string();
    EXPECT_NE(dry.out.find(file + ": would update the orvane server entry (dry run, nothing written):\n--- a" + file + "\n+++ b" + file),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("\"PASSWORD\": \"[redacted]\""), std::string::npos) << dry.out;
    EXPECT_EQ(dry.out.find("hunter2"), std::string::npos);
    // An iterator over an empty folder equals the end iterator, so this says that neither the
    // print nor the dry run left anything in the project.
    EXPECT_EQ(fs::directory_iterator(project()), fs::directory_iterator());
    // The masking applies to the printed diff; the file keeps its real value and its one-line
    // layout.
    EXPECT_EQ(read(file), "{\"mcpServers\": {\"db\": {\"command\": \"db\", \"env\": {\"PASSWORD\": \"hunter2\"}}}}");
}

TEST_F(SetupCli, OneFailingClientAmongOthers) {
    fs::create_directories(home() / ".cursor");
    std::ofstream(home() / ".cursor/mcp.json") << "{\n  // mine\n}\n";
    const ProgramRun run = setup({"--client", "codex,cursor,gemini-cli", "--binary", binary()});
    // One failing client makes the whole run end with 1, although the others succeed. Its error is
    // printed on standard output among the clients' sections, so standard error stays empty.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string file = (home() / ".cursor/mcp.json").string();
    EXPECT_NE(run.out.find("error: " + file + ": invalid JSON at line 2, column 3: key must be a string at line 2 column 3 (comments are not "
                           "supported: add the entry by hand, see --print). Nothing was written; fix the file or add the entry by hand "
                           "(--print)\n"),
              std::string::npos)
        << run.out;
    // Codex comes before the failing client in the list and Gemini after it, so both files
    // together show that the run neither stops at the error nor undoes earlier work.
    EXPECT_TRUE(fs::exists(home() / ".codex/config.toml"));
    EXPECT_TRUE(fs::exists(home() / ".gemini/settings.json"));
    EXPECT_EQ(read(file), "{\n  // mine\n}\n");
}

TEST_F(SetupCli, ListingAndNothingDetected) {
    fs::create_directories(home() / ".cursor");
    const ProgramRun list = setup({"--list"});
    ASSERT_EQ(list.status, 0);
    EXPECT_TRUE(list.out.starts_with("claude-code\n  project  <project>/.mcp.json\n  global   printed instructions (no documented file)\n"
                                     "  source   https://"))
        << list.out;
    EXPECT_NE(list.out.find("cursor  (detected)\n  project  <project>/.cursor/mcp.json\n  global   " + home().string() + "/.cursor/mcp.json\n"),
              std::string::npos);
    EXPECT_TRUE(list.out.ends_with("Locations verified against the official docs on 2026-11-09.\n"));

    fs::remove_all(home() / ".cursor");
    // Finding no client is an answer and not a failure, hence status 0.
    const ProgramRun none = setup({"--client", "all-detected"});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(none.out.ends_with("No supported MCP client detected. Name one with --client (orvane-mcp setup --list).\n")) << none.out;
}

TEST_F(SetupCli, UsageErrorsAndHelp) {
    // --help wins even where --client expects a value.
    const ProgramRun help = setup({"--client", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, setup_usage_text());
    // Pins the length of the usage text, so an edit to that text has to update this number as
    // well.
    EXPECT_EQ(setup_usage_text().size(), 1057U);

    const ProgramRun unknown = setup({"--client", "codex-cli"});
    EXPECT_EQ(unknown.status, 2);
    // A usage error leaves standard output empty; the message and the usage text go to standard
    // error.
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "orvane-mcp setup: unknown client \"codex-cli\" (one of: claude-code, codex, vscode, cursor, windsurf, "
                           "antigravity, jetbrains, gemini-cli, orca, all-detected)\n\n" +
                               std::string(setup_usage_text()) + "\n");
    const ProgramRun relative = setup({"--client", "codex", "--binary", "bin/orvane-mcp", "--print"});
    EXPECT_EQ(relative.status, 0);
    EXPECT_NE(relative.out.find("command = \"" + (project() / "bin/orvane-mcp").string() + "\""), std::string::npos) << relative.out;
}

struct ParseCase {
    std::vector<std::string> args;
    std::string error;  // empty: parses
};

TEST(SetupArgs, ParserMessages) {
    // Empty entries in a client list are skipped, so "codex,,codex" parses while ",, ," has
    // nothing left and needs a value. The word all-detected is refused inside a list. Control
    // characters and quotes are escaped in messages, and an unknown option is named without its
    // value. Giving --global twice is fine; mixing it with --project is refused in either order.
    const ParseCase cases[] = {
        {{"--client=codex,gemini"}, ""},
        {{"--client", "codex,,codex"}, ""},
        {{"--client", ",, ,"}, "--client needs a value"},
        {{"--client="}, "--client needs a value"},
        {{"--client"}, "--client needs a value"},
        {{"--client", "codex,all-detected"},
         "unknown client \"all-detected\" (one of: claude-code, codex, vscode, cursor, windsurf, antigravity, jetbrains, gemini-cli, orca, "
         "all-detected)"},
        {{"--client", "x\ty\""}, "unknown client \"x\\ty\\\"\" (one of: claude-code, codex, vscode, cursor, windsurf, antigravity, jetbrains, "
                                 "gemini-cli, orca, all-detected)"},
        {{"--client", "codex", "--project", "--global"}, "use --project or --global, not both"},
        {{"--client", "codex", "--global", "--project"}, "use --project or --global, not both"},
        {{"--client", "codex", "--global", "--global"}, ""},
        {{"--client", "codex", "--bogus=1"}, "unknown argument \"--bogus\""},
        {{"--client", "codex", "stray"}, "unknown argument \"stray\""},
        {{"--client", "codex", "--binary"}, "--binary needs a path"},
        {{"--print"}, "--client is required"},
        {{"--list"}, ""},
    };
    for (const ParseCase& c : cases) {
        // Reads the first argument directly, so a new case needs at least one.
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const auto parsed = parse_setup_args(c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed) << parsed.error().message;
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().message, c.error);
        }
    }
    const auto clients = parse_setup_args({"--client", " Claude ,VS-Code,codex,claude"});
    ASSERT_TRUE(clients);
    // Names are trimmed, compared without regard to case and matched by alias, so " Claude " and
    // claude are the same client. The duplicate is dropped and the order of first mention is kept.
    EXPECT_EQ(std::get<std::vector<SetupClient>>(clients->clients),
              (std::vector<SetupClient>{SetupClient::ClaudeCode, SetupClient::Vscode, SetupClient::Codex}));
    const auto project = parse_setup_args({"--client", "codex", "--project", "--print"});
    ASSERT_TRUE(project);
    // The argument after --project is another option here, so it is not taken as the folder: the
    // folder stays unset and --print still takes effect.
    EXPECT_EQ(std::get<ProjectScope>(project->scope).folder, std::nullopt);
    EXPECT_TRUE(project->print);
    const auto dash = parse_setup_args({"--client", "codex", "--project", "-x", "--print=yes"});
    ASSERT_TRUE(dash);
    // A single dash does not make it an option, so "-x" is taken as the folder. The value in
    // --print=yes does no harm: the option still counts as given.
    EXPECT_EQ(std::get<ProjectScope>(dash->scope).folder, "-x");
    EXPECT_TRUE(dash->print);
}

}  // namespace
}  // namespace orvane::devmcp::setup
