// orvane-mcp as a program: its command line, exit statuses and the replies it gives while the
// browser cannot be reached.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "program_run.h"
#include "test_dir.h"

namespace {

using BridgeRun = ProgramRun;

BridgeRun run_bridge(const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::pair<std::string, std::string>>& env) {
    return run_program(args, input, env);
}

constexpr std::string_view usage =
    "orvane-mcp — connect an MCP client (Claude Code, …) to the running Orvane browser.\n\n"
    "Usage: orvane-mcp [--dir <socket dir>]\n"
    "       orvane-mcp setup --client <name> [--project [DIR] | --global] [--print] [--dry-run] [--instructions]\n\n"
    "Orvane must be running with Settings → Developer → MCP enabled. Example:\n"
    "  claude mcp add orvane -- orvane-mcp\n";

const std::string not_running =
    "Orvane is not running, or Developer mode (MCP) is off. Open Orvane → Settings → Developer and turn on "
    "\\\"Let AI agents control shared tabs (MCP)\\\".";

TEST(BridgeCommandLine, HelpVersionAndUnknownArguments) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const auto unknown = [](const std::string& arg) { return "orvane-mcp: unknown argument " + arg + "\n\n" + std::string(usage) + "\n"; };
    const Case cases[] = {
        {{"-V"}, 0, "orvane-mcp 0.2.1\n", ""},
        {{"--version", "--bogus"}, 0, "orvane-mcp 0.2.1\n", ""},
        {{"--help"}, 0, std::string(usage), ""},
        {{"-h", "--bogus"}, 0, std::string(usage), ""},
        {{"--bogus", "-h"}, 2, "", unknown("--bogus")},
        {{""}, 2, "", unknown("")},
        {{"--DIR", "x"}, 2, "", unknown("--DIR")},
        {{"--dir=x"}, 2, "", unknown("--dir=x")},
        {{"-help"}, 2, "", unknown("-help")},
        {{"--dir", "/tmp", "setup"}, 2, "", unknown("setup")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const BridgeRun run = run_bridge(c.args, "", {});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(usage.size(), 351u);
}

TEST(BridgeFailureMode, AnswersEveryRequestWithTheReasonUntilInputEnds) {
    const TestDir tmp;
    const std::string input =
        "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\",\"params\":{}}\r\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "not json\n"
        "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n"
        "{\"id\":\"seven\",\"method\":\"tools/list\"}\n"
        "{\"id\":null}\n"
        "{\"id\":8}";
    const BridgeRun run = run_bridge({"--dir", tmp.path().string()}, input, {});
    EXPECT_EQ(run.status, 1);
    const auto reply = [](const std::string& id) {
        return "{\"error\":{\"code\":-32000,\"message\":\"" + not_running + "\"},\"id\":" + id + ",\"jsonrpc\":\"2.0\"}\n";
    };
    EXPECT_EQ(run.out, reply("7") + reply("\"seven\"") + reply("null") + reply("8"));
    EXPECT_EQ(run.err, "orvane-mcp: Orvane is not running, or Developer mode (MCP) is off. Open Orvane → Settings → "
                       "Developer and turn on \"Let AI agents control shared tabs (MCP)\".\n");

    const BridgeRun silent = run_bridge({"--dir", tmp.path().string()}, "", {});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.out, "");
    EXPECT_TRUE(silent.err.starts_with("orvane-mcp: Orvane is not running"));

    // A line that is not UTF-8 ends the replies like the end of input.
    const BridgeRun stopped = run_bridge({"--dir", tmp.path().string()}, "{\"id\":1}\n\xff\n{\"id\":2}\n", {});
    EXPECT_EQ(stopped.out, reply("1"));
}

TEST(BridgeFailureMode, ExplainsAnUnusableSocketFolder) {
    const TestDir tmp;
    const BridgeRun relative = run_bridge({}, "{\"id\":1}\n", {{"ORVANE_DEV_DIR", "dev"}});
    EXPECT_EQ(relative.status, 1);
    EXPECT_NE(relative.out.find("ORVANE_DEV_DIR must be an absolute path"), std::string::npos);

    const BridgeRun no_data = run_bridge({}, "{\"id\":1}\n", {{"ORVANE_DEV_DIR", ""}, {"XDG_DATA_HOME", ""}, {"HOME", ""}});
    EXPECT_EQ(no_data.status, 1);
    EXPECT_EQ(no_data.out, "");
    EXPECT_EQ(no_data.err, "orvane-mcp: cannot find the user's data directory\n");

    // A token file but no socket: nothing serves it.
    std::ofstream(tmp.path() / "token") << std::string(64, 'a') << "\r\n";
    const BridgeRun no_socket = run_bridge({"--dir", tmp.path().string()}, "{\"id\":1}\n", {});
    EXPECT_NE(no_socket.out.find("Orvane is not running"), std::string::npos);

    // A later --dir wins; a --dir without a value falls back to the default folder.
    const BridgeRun last = run_bridge({"--dir", "/nonexistent", "--dir", tmp.path().string()}, "{\"id\":1}\n", {});
    EXPECT_NE(last.out.find("Orvane is not running"), std::string::npos);
    const BridgeRun cleared = run_bridge({"--dir", tmp.path().string(), "--dir"}, "", {{"ORVANE_DEV_DIR", ""}, {"XDG_DATA_HOME", ""}, {"HOME", ""}});
    EXPECT_EQ(cleared.err, "orvane-mcp: cannot find the user's data directory\n");
}

}  // namespace
