// orvane-mcp as a program: its command line, exit statuses and the replies it gives while the
// browser cannot be reached.
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "devmcp/protocol/endpoint.h"
#include "program_run.h"
#include "testing/temp_dir.h"

namespace {

using BridgeRun = ProgramRun;

BridgeRun run_bridge(const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::pair<std::string, std::string>>& env) {
    return run_program(args, input, env);
}

// The help text is compared byte for byte. Help prints it as it stands, while the unknown-argument
// error adds one more newline after it.
constexpr std::string_view usage =
    "orvane-mcp — connect an MCP client (Claude Code, …) to the running Orvane browser.\n\n"
    "Usage: orvane-mcp [--dir <socket dir>]\n"
    "       orvane-mcp setup --client <name> [--project [DIR] | --global] [--print] [--dry-run] [--instructions]\n\n"
    "Orvane must be running with Settings → Developer → MCP enabled. Example:\n"
    "  claude mcp add orvane -- orvane-mcp\n";

// The inner quotes carry a backslash because this text is pasted into a JSON string. Standard
// error shows plain quotes, so that expectation is spelled out separately.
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
    // Arguments are judged from left to right and the first decisive one ends the run: "--version
    // --bogus" exits with 0, "--bogus -h" with 2. Names must match exactly, so --DIR, --dir=x and
    // -help are unknown. So is setup once an option precedes it, and an empty argument is reported
    // too, not skipped.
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
        // Names the arguments of the failing case, since all cases share the same three
        // expectations.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const BridgeRun run = run_bridge(c.args, "", {});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // This counts bytes, not characters: the dash, the ellipsis and the arrows take three each in
    // UTF-8. Any edit to the text has to update the number.
    EXPECT_EQ(usage.size(), 351u);
}

TEST(BridgeFailureMode, AnswersEveryRequestWithTheReasonUntilInputEnds) {
    const orvane::testing::TempDir tmp;
    // Lines with an id get a reply, even without jsonrpc or method. The notification, the broken
    // line and the batch array get none. The first line ends in CRLF and the last has no newline
    // at all; both still count as requests.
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
    // Members come in alphabetical order. The id is inserted as JSON text, so a string id has to
    // be passed with its quotes.
    const auto reply = [](const std::string& id) {
        return "{\"error\":{\"code\":-32000,\"message\":\"" + not_running + "\"},\"id\":" + id + ",\"jsonrpc\":\"2.0\"}\n";
    };
    // Four replies for seven lines, in input order. A null id counts as present and is echoed as
    // null.
    EXPECT_EQ(run.out, reply("7") + reply("\"seven\"") + reply("null") + reply("8"));
    EXPECT_EQ(run.err, "orvane-mcp: Orvane is not running, or Developer mode (MCP) is off. Open Orvane → Settings → "
                       "Developer and turn on \"Let AI agents control shared tabs (MCP)\".\n");

    // Without any request the reason still reaches standard error, and the status is still 1.
    const BridgeRun silent = run_bridge({"--dir", tmp.path().string()}, "", {});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.out, "");
    EXPECT_TRUE(silent.err.starts_with("orvane-mcp: Orvane is not running"));

    // A line that is not UTF-8 ends the replies like the end of input.
    const BridgeRun stopped = run_bridge({"--dir", tmp.path().string()}, "{\"id\":1}\n\xff\n{\"id\":2}\n", {});
    // The request with id 2 stays unanswered, whereas "not json" in the input above was skipped
    // and later requests were served.
    EXPECT_EQ(stopped.out, reply("1"));
}

TEST(BridgeFailureMode, ExplainsAnUnusableSocketFolder) {
    const orvane::testing::TempDir tmp;
    // No --dir is given, so the variable decides the folder. The reason is sent as a reply to the
    // waiting request.
    const BridgeRun relative = run_bridge({}, "{\"id\":1}\n", {{"ORVANE_DEV_DIR", "dev"}});
    EXPECT_EQ(relative.status, 1);
    EXPECT_NE(relative.out.find("ORVANE_DEV_DIR must be an absolute path"), std::string::npos);

    // Empty variables give no folder to fall back on, and an empty ORVANE_DEV_DIR is not reported
    // as a relative path. Here the bridge stops before answering, so the request gets no reply and
    // only standard error explains.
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
    // The trailing --dir also drops the folder named before it. The empty variables make the
    // fallback visible, because looking up the default folder then fails.
    const BridgeRun cleared = run_bridge({"--dir", tmp.path().string(), "--dir"}, "", {{"ORVANE_DEV_DIR", ""}, {"XDG_DATA_HOME", ""}, {"HOME", ""}});
    EXPECT_EQ(cleared.err, "orvane-mcp: cannot find the user's data directory\n");
}

// A listening socket with a backlog of one, filled by a connection nobody accepts: the bridge's
// connect fails with EAGAIN until the server below starts accepting.
TEST(BridgeConnect, WaitsOutAFullBacklogAndJudgesOnlyAConnectedServer) {
    const orvane::testing::TempDir tmp;
    const auto endpoint = orvane::devmcp::endpoint_for_dir(tmp.path());
    std::ofstream(endpoint.token_path) << std::string(64, 'a') << "\n";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // No terminator is copied: the zero-initialised address supplies it.
    std::memcpy(address.sun_path, endpoint.pipe_name.data(), endpoint.pipe_name.size());
    const auto* target = reinterpret_cast<const sockaddr*>(&address);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, target, sizeof address), 0);
    // On Linux a backlog of 0 still lets one connection wait, so the second filler is normally the
    // one turned away.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    // Non-blocking sockets make a full queue show up as EAGAIN where a blocking connect would
    // hang. The last filler is the refused one, and the cap of eight ends the loop if the queue
    // never fills.
    for (bool full = false; !full && fillers.size() < 8;) {
        fillers.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        full = ::connect(fillers.back(), target, sizeof address) != 0 && errno == EAGAIN;
    }
    ASSERT_EQ(errno, EAGAIN) << "the backlog never filled";

    // After a moment the server takes the waiting connections, then the bridge's, and refuses it.
    std::string hello;
    std::thread server([&] {
        // The pause gives the bridge time to start and meet the full backlog before any place is
        // freed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Accepts all fillers but the last, which never got into the queue: with two fillers, one
        // accept. The next connection is then the bridge's.
        for (std::size_t i = 0; i + 1 < fillers.size(); ++i) ::close(::accept(listener, nullptr, nullptr));
        pollfd p{listener, POLLIN, 0};
        // If the bridge never connects, the thread gives up after ten seconds, so the join below
        // returns and the empty hello fails the test.
        if (::poll(&p, 1, 10000) != 1) return;
        const int bridge = ::accept(listener, nullptr, nullptr);
        // Reads up to the newline that ends the greeting and leaves it out of hello. End of stream
        // or an error stops the loop as well.
        for (char c = 0; ::read(bridge, &c, 1) == 1 && c != '\n';) hello.push_back(c);
        const std::string_view reply = "{\"ok\":false,\"error\":\"test refusal\"}\n";
        EXPECT_EQ(::write(bridge, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
        ::close(bridge);
    });
    // Input is empty, so the greeting and the refusal happen without any client request.
    const BridgeRun run = run_bridge({"--dir", tmp.path().string()}, "", {});
    // The thread writes hello and uses the listener, so it must have ended before hello is
    // compared and the listener closed.
    server.join();
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
    // The token is sent without the newline that follows it in the file.
    EXPECT_EQ(hello, R"({"orvane_dev_mcp":1,"token":")" + std::string(64, 'a') + "\"}");
    EXPECT_EQ(run.err, "orvane-mcp: Orvane refused this connection: test refusal\n");
}

}  // namespace
