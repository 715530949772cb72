/*
 * Runs a real listener on a Unix socket in a temporary folder and checks the exact bytes a client
 * gets back. The fixture starts a listener before a test and stops it afterwards; in between, a
 * blocking client connects to the endpoint's socket, sends a hello line carrying the token read
 * from the token file, and then exchanges JSON messages, one per line. Where the wire shows too
 * little, tests look into the listener's shared state under its sessions lock, or at the events
 * the fake host recorded. The server works at its own pace, so changes in the session table are
 * awaited by polling with a bound. The last tests need no fixture and check root URIs, the socket
 * folder and the path length directly.
 */
#include "devmcp/protocol/listener.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "devmcp/protocol/hello.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

// A host that records session changes as text. The lock is needed because a test may poll events()
// while the listener is still reporting.
class FakeHost : public HostWithOwnRoles<ServerHost> {
public:
    Settings settings_snapshot() const override {
        Settings s;
        s.enabled = true;
        return s;
    }
    ServerInfo server_info() const override { return {"orvane", "0.2.1", "use the tools"}; }
    void on_session_change(const SessionEvent& event) override {
        const std::lock_guard lock(m_mutex);
        // A missing client name is written as "-", so the string compared also shows that no name
        // was given.
        m_events.push_back(event.event + " " + std::to_string(event.session_id) + " " + event.client_name.value_or("-"));
    }
    // "connected 3 agent", "disconnected 3 -", ... in the order heard.
    std::vector<std::string> events() const {
        const std::lock_guard lock(m_mutex);
        // The list is copied while the lock is held, so the caller's copy does not change when
        // later events arrive.
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A blocking client socket with a read time limit, closed with the object.
class Client {
public:
    explicit Client(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The zeroed address supplies the NUL after the copied path, so the path has to be shorter
        // than sun_path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        // The result is stored because a constructor cannot use ASSERT macros. Success means that
        // the kernel queued the connection, not that the server admitted the session; the reply to
        // the hello tells that.
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    // The socket blocks, so a short count means a failure and not a full buffer. ASSERT_EQ returns
    // from send() alone: the test that called it carries on with the failure recorded.
    void send(std::string_view bytes) const { ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Ends the sending direction only. The server reads the end of the stream while this side can
    // still read its last answers.
    void shut_write() const { ::shutdown(m_fd, SHUT_WR); }
    // One line without its line feed, or nullopt at the end of the stream or after `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // The deadline is fixed once, so a line that arrives in many small pieces cannot stretch
        // the limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The buffer is searched before the socket is read, since one read may bring several
            // lines. If the hello reply and a ping answer arrive together, the second call returns
            // its line without waiting.
            if (const auto end = m_in.find('\n'); end != std::string::npos) {
                std::string out = m_in.substr(0, end);
                m_in.erase(0, end + 1);
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            // The time left is checked before poll() because a negative timeout would make poll()
            // wait without end. The cast cuts fractions, so less than one millisecond counts as
            // expired.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // Set only by a read that returns zero. A timeout or a read error also gives nullopt
            // but leaves this false, which is how a test tells a closed connection from a quiet
            // one.
            m_ended = n == 0;
            if (n <= 0) return std::nullopt;
            m_in.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // True once a read met the end of the stream.
    bool ended() const { return m_ended; }
    int fd() const { return m_fd; }

private:
    int m_fd;
    bool m_connected = false;
    bool m_ended = false;
    // Bytes received but not yet returned as a line. An unfinished line stays here for the next
    // call.
    std::string m_in;
};

// Owns one running listener per test. A test that stops it itself must also reset `handle`: moving
// out of the optional's value leaves the optional engaged, and TearDown would then stop a
// moved-from handle.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        endpoint = endpoint_for_dir(tmp.path() / "dev");
        auto started = mcp_listener_start(host, endpoint, std::nullopt);
        // A failure here skips the test body but not TearDown, which therefore checks that
        // `handle` holds something.
        ASSERT_TRUE(started) << started.error().text();
        handle = std::move(*started);
    }
    void TearDown() override {
        if (handle) mcp_listener_stop(std::move(*handle));
    }
    // Read from the file at each call, so after a restart or a rotation it gives the token now on
    // disk. A test that needs the old one has to save it first.
    std::string token() const { return base::read_file(endpoint.token_path).value(); }
    std::size_t sessions() const {
        // The listener changes the table as clients come and go, so even reading its size needs
        // the lock.
        const std::lock_guard lock(handle->state->sessions_mutex);
        return handle->state->sessions.size();
    }
    // Waits (a few seconds at most) for the server to see the sessions end.
    bool sessions_end() const {
        // 100 rounds of 50 ms make about 5 s. The lock is taken inside sessions() and is free
        // during the sleep, so the server can remove its entries.
        for (int i = 0; i < 100 && sessions() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sessions() == 0;
    }

    // A client past its hello and its initialize (with `params`), initialised.
    std::unique_ptr<Client> initialised(const std::string& params) {
        auto client = std::make_unique<Client>(endpoint.pipe_name);
        client->send(hello_line(token()) + "\n");
        // EXPECT is used here because ASSERT macros need a function that returns void.
        EXPECT_EQ(client->line(), R"({"ok":true})");
        client->send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":)" + params + "}\n");
        // Only the start is compared; it shows that the answer is a result for id 0 and not an
        // error.
        EXPECT_TRUE(client->line().value_or("").starts_with(R"({"id":0,"jsonrpc":"2.0","result":)"));
        // A notification gets no answer, so the next line a caller reads is something the server
        // sent of its own accord, such as its roots/list request.
        client->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
        return client;
    }
    // The cached roots of the one session.
    std::optional<std::vector<std::filesystem::path>> roots() const {
        const std::lock_guard lock(handle->state->sessions_mutex);
        if (handle->state->sessions.size() != 1) return std::nullopt;
        // An empty optional means that the answer is still awaited, an empty list that the wait
        // ended with no roots. The check above also gives an empty optional when there is not
        // exactly one session, so callers keep a single client open.
        return handle->state->sessions.begin()->second.roots;
    }

    // Declared first and so destroyed last: the folder outlives the handle that uses the files in
    // it.
    orvane::testing::TempDir tmp;
    DevEndpoint endpoint;
    // Shared with the listener. The fixture keeps its own reference so that a test can read the
    // recorded events.
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::optional<McpListenerHandle> handle;
};

// The same text answers an empty token, a wrong one and one that a restart or rotation has
// replaced.
constexpr std::string_view bad_token =
    R"({"ok":false,"error":"bad token: Developer mode was re-enabled or the client was disconnected; restart the MCP server in your agent"})";

TEST_F(ListenerTest, SecuresTheFolderSocketAndTokenFile) {
    struct stat st {};
    ASSERT_EQ(::stat(endpoint.dir.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: 0700 lets only the owner enter
    // the folder, and 0600 below lets only the owner open the socket.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(endpoint.pipe_name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(token().size(), 64u);
    // The token held in memory and the one on disk must agree, or a client that reads the file
    // would be refused.
    EXPECT_EQ(handle->state->token(), token());
}

TEST_F(ListenerTest, AnswersEachHelloAsTheRulesSay) {
    const std::string good = token();
    const std::string padded_prefix = R"({"orvane_dev_mcp":1,"token":")" + good + R"(","pad":")";
    // Builds a valid hello of exactly `total` bytes, line feed not counted; the 2 is the closing
    // quote and brace. With a 64-character token the prefix is 102 bytes, so a total of 512 takes
    // 408 fill characters.
    const auto padded = [&](std::size_t total) { return padded_prefix + std::string(total - padded_prefix.size() - 2, 'x') + "\"}"; };
    struct Case {
        std::string hello;
        std::string reply;
    };
    // The two padded hellos fix the limit: 512 bytes pass and 513 do not. The hello for protocol 2
    // carries a worthless token yet gets the protocol error, so the version is judged before the
    // token. The one with a repeated member carries the good token, so the repetition alone makes
    // it malformed. The 64-character wrong token has the right length and is still refused.
    const Case cases[] = {
        {hello_line(good), R"({"ok":true})"},
        {padded(512), R"({"ok":true})"},
        {padded(513), R"({"ok":false,"error":"handshake line too long"})"},
        {R"({"orvane_dev_mcp":2,"token":"whatever"})", R"({"ok":false,"error":"unsupported bridge protocol 2"})"},
        {R"({"orvane_dev_mcp":1,"orvane_dev_mcp":1,"token":")" + good + "\"}", R"({"ok":false,"error":"malformed handshake"})"},
        {hello_line(""), std::string(bad_token)},
        {hello_line(std::string(63, '0') + "x"), std::string(bad_token)},
        {"{\"orvane_dev_mcp\":1,\"token\":\"\xff\"}", R"({"ok":false,"error":"handshake is not UTF-8"})"},
    };
    for (const Case& c : cases) {
        // Cut to 60 characters so that a failure message is not flooded with padding.
        SCOPED_TRACE(c.hello.substr(0, 60));
        // A new connection for each case, because a hello is judged once, at the start of a
        // connection.
        Client client(endpoint.pipe_name);
        ASSERT_TRUE(client.connected());
        client.send(c.hello + "\n");
        EXPECT_EQ(client.line(), c.reply);
    }
}

TEST_F(ListenerTest, ServesAnMcpMessageSentWithTheHello) {
    Client client(endpoint.pipe_name);
    // Both lines go out in one write, so the server may receive them in one read. Whatever follows
    // the hello's line feed must reach the session and not be dropped with the handshake buffer.
    client.send(hello_line(token()) + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\n");
    EXPECT_EQ(client.line(), R"({"ok":true})");
    EXPECT_EQ(client.line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

TEST_F(ListenerTest, RefusesABridgeThatSaysNothingAfterFiveSeconds) {
    Client client(endpoint.pipe_name);
    // The client waits 8 s, longer than the server's 5 s, so that the refusal arrives before the
    // client gives up.
    EXPECT_EQ(client.line(std::chrono::seconds(8)), R"({"ok":false,"error":"no handshake within 5 s"})");
}

TEST_F(ListenerTest, ABridgeThatClosesHalfwayGetsNoUsableReply) {
    Client client(endpoint.pipe_name);
    client.send(R"({"orvane_dev_mcp":1,)");
    // A full close would leave nobody to read the refusal; closing the sending side alone ends the
    // hello early and keeps the reply readable.
    client.shut_write();
    EXPECT_EQ(client.line(), R"({"ok":false,"error":"closed before the handshake"})");
}

TEST_F(ListenerTest, AdmitsFourSessionsAndRefusesAFifthBeforeAcceptingIt) {
    std::vector<std::unique_ptr<Client>> admitted;
    for (int i = 0; i < 4; ++i) {
        admitted.push_back(std::make_unique<Client>(endpoint.pipe_name));
        admitted.back()->send(hello_line(token()) + "\n");
        // Waiting for the reply makes sure that the session holds its place before the next client
        // connects.
        ASSERT_EQ(admitted.back()->line(), R"({"ok":true})");
    }
    Client fifth(endpoint.pipe_name);
    // The token is good, so the number of sessions is the one reason left for a refusal.
    fifth.send(hello_line(token()) + "\n");
    EXPECT_EQ(fifth.line(), R"({"ok":false,"error":")" + std::string(too_many_sessions_text) + "\"}");
    EXPECT_EQ(fifth.line(), std::nullopt);

    // Destroying the client closes its socket, which is what frees the fourth place.
    admitted.pop_back();
    // The freed place is taken once the server has seen the connection end.
    bool again = false;
    // A refused connection is of no further use, so each attempt opens a new one. The short sleep
    // gives the server time to notice the close.
    for (int attempt = 0; attempt < 50 && !again; ++attempt) {
        Client next(endpoint.pipe_name);
        next.send(hello_line(token()) + "\n");
        again = next.line() == R"({"ok":true})";
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(again);
}

TEST_F(ListenerTest, EveryWayAClientEndsFreesItsPlace) {
    constexpr std::string_view ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    struct Case {
        std::string name;
        std::string sent;
        bool half_close;                   // shut the sending side only, then read to the end
        std::optional<std::string> answer;  // read after a half-close
    };
    // The end of the stream closes a last line that has no line feed. That is why half a request
    // is answered with a parse error and null id, while a whole ping without its line feed still
    // gets its answer.
    const Case cases[] = {
        {"close in the middle of a line", R"({"jsonrpc":"2.0","id":1,"meth)", false, std::nullopt},
        {"close after a request, answer unread", std::string(ping) + "\n", false, std::nullopt},
        {"half-close in the middle of a line", R"({"jsonrpc":"2.0","id":1,"meth)", true, parse_error},
        {"half-close after a request", std::string(ping) + "\n", true, pong},
        {"half-close after a request without its line feed", std::string(ping), true, pong},
    };
    // More cases than places: a place that stayed taken would refuse the fifth.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block destroys the client at its end, so in the cases without a half-close
            // the socket is closed just before the wait for the session to end.
            Client client(endpoint.pipe_name);
            client.send(hello_line(token()) + "\n");
            ASSERT_EQ(client.line(), R"({"ok":true})");
            client.send(c.sent);
            if (c.half_close) {
                client.shut_write();
                EXPECT_EQ(client.line(), c.answer);
                EXPECT_EQ(client.line(), std::nullopt);
                // Without this check a server that merely stayed silent until the time limit would
                // look the same as one that closed the connection.
                EXPECT_TRUE(client.ended()) << "the server kept the connection open";
            }
        }
        // Fatal on purpose: with a place still taken, the cases that follow would fail for the
        // wrong reason.
        ASSERT_TRUE(sessions_end()) << "the session kept its place";
    }
}

// The host hears the end of every session it heard begin, whether or not its client gave a name.
TEST_F(ListenerTest, EverySessionAnnouncedConnectedIsAnnouncedGone) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"agent","version":"1"}})", "agent"},
        {R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"version":"1"}})", "-"},
        {R"({"protocolVersion":"2025-06-18","capabilities":{}})", "-"},
    };
    std::size_t heard = 0;
    for (const auto& [params, name] : cases) {
        SCOPED_TRACE(params);
        // The counter holds the last id given out, so the next session gets one more: a counter of
        // 0 leads to session 1. It has to be read before the client connects.
        const std::uint64_t id = handle->state->next_session_id.load() + 1;
        {
            const auto client = initialised(params);
            // The client stays open until its connect event is recorded; closing sooner would let
            // the end of the session race with its announcement.
            for (int i = 0; i < 100 && host->events().size() < heard + 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(sessions_end());
        const auto events = host->events();
        // The events are read once, without polling, so the disconnect has to be recorded by the
        // time the table is empty.
        ASSERT_EQ(events.size(), heard + 2);
        EXPECT_EQ(events[heard], "connected " + std::to_string(id) + " " + name);
        // The disconnect event carries no name, even for the client that called itself "agent", so
        // the session id is what ties the two events together.
        EXPECT_EQ(events[heard + 1], "disconnected " + std::to_string(id) + " -");
        // Grows by two in each round, so the next case looks only at its own pair of events.
        heard = events.size();
    }
}

// The session asks a client with roots for them at once. Tool calls stop waiting after 5 s, and the
// session then has none; the answer is kept whenever it comes. An answer that cannot be read ends
// the wait at once.
TEST_F(ListenerTest, ALateRootsAnswerIsKept) {
    const std::filesystem::path project = tmp.path() / "shop";
    std::filesystem::create_directories(project / ".git");
    const std::string with_roots =
        R"({"protocolVersion":"2025-06-18","capabilities":{"roots":{}},"clientInfo":{"name":"agent","version":"1"}})";
    // Returns the id as JSON text, quotes included if it is a string, so that it can be pasted
    // straight into the answer. The fallbacks let the test go on to a clear failure when the line
    // is missing or is no request.
    const auto roots_request_id = [](const std::optional<std::string>& line) {
        EXPECT_TRUE(line && line->find(R"("method":"roots/list")") != std::string::npos) << line.value_or("(none)");
        const auto request = base::parse_json(line.value_or("{}"));
        return request && request->contains("id") ? (*request)["id"].dump() : std::string("0");
    };
    {
        const auto client = initialised(with_roots);
        const std::string id = roots_request_id(client->line());
        // The session gives up at 5 s; on a loaded machine its timer's turn may come a few seconds late.
        std::this_thread::sleep_for(client_roots_wait);
        for (int i = 0; i < 200 && !roots(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // An empty list, not an empty optional: the session has stopped waiting and counts as
        // having no roots.
        ASSERT_EQ(roots(), std::optional(std::vector<std::filesystem::path>{}));
        client->send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"roots":[{"uri":")" + "file://" + project.string() +
                     R"("}]}})" "\n");
        // An empty optional and an empty list both differ from the expected value, so the loop
        // runs until the late answer has replaced the empty list or 10 s have passed.
        for (int i = 0; i < 200 && roots() != std::vector{project}; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(roots(), std::optional(std::vector{project}));
    }
    // The first session has to be gone, because roots() reports nothing unless exactly one is in
    // the table.
    ASSERT_TRUE(sessions_end());
    const auto client = initialised(with_roots);
    const std::string id = roots_request_id(client->line());
    // The URI is well formed; the lone surrogate in the name alone makes the whole answer
    // unreadable, so the result is an empty list and not one root.
    client->send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"roots":[{"uri":"file:///x","name":"\ud800"}]}})" "\n");
    // Well before the 5 s timer would give the same answer.
    for (int i = 0; i < 100 && !roots(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(roots(), std::optional(std::vector<std::filesystem::path>{}));
}

// A message that reads but for a lone surrogate escape is answered with its own id and the place of
// the escape, whatever the order of its members; the session goes on.
TEST_F(ListenerTest, ALoneSurrogateIsRefusedWithTheRequestsIdAndItsPlace) {
    Client client(endpoint.pipe_name);
    client.send(hello_line(token()) + "\n");
    ASSERT_EQ(client.line(), R"({"ok":true})");
    // Pastes the message in unchanged, so a message with quotes or backslashes must be passed
    // already escaped for JSON.
    const auto refused = [](std::string_view id, int code, std::string_view message) {
        return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + std::string(message) + R"("},"id":)" +
               std::string(id) + R"(,"jsonrpc":"2.0"})";
    };
    const std::string holds = " holds a lone surrogate escape, which is not Unicode text";
    const std::string pong = R"({"id":99,"jsonrpc":"2.0","result":{}})";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"snapshot","arguments":{"tabId":"\ud800"}}})",
         refused("7", -32602, "Invalid params: arguments.tabId" + holds)},
        // The id last, as the SDK client writes it; a low half first, deep in an array.
        {R"({"method":"tools/call","params":{"name":"batch","arguments":{"steps":[{},{"text":"x\udc00\ud83d\ude00"}]}},"jsonrpc":"2.0","id":"a"})",
         refused(R"("a")", -32602, "Invalid params: arguments.steps[1].text" + holds)},
        // A high half followed by another escape than a low half; a member name that is not a word.
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"arguments":{"a \"b\"":"\ud800\u0041"}}})",
         refused("8", -32602, R"(Invalid params: arguments[\"a \\\"b\\\"\"])" + holds)},
        {R"({"jsonrpc":"2.0","id":9,"method":"pi\udbffng"})", refused("9", -32600, "Invalid Request: method" + holds)},
        // A member named like an array's place is quoted, not taken for one.
        {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"arguments":{"[0]":"\ud800"}}})",
         refused("11", -32602, R"(Invalid params: arguments[\"[0]\"])" + holds)},
        // An id that is no text cannot be answered by its value; another fault first is a parse error.
        {R"({"jsonrpc":"2.0","id":"\ud800","method":"ping"})", refused("null", -32700, "Parse error")},
        {R"({"jsonrpc":"2.0","id":10,"method":"ping","params":{"a":"\ud800"})", refused("null", -32700, "Parse error")},
        // A notification has nobody to tell: the next answer is the ping's.
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"\ud800"}})" "\n"
         R"({"jsonrpc":"2.0","id":99,"method":"ping"})",
         pong},
    };
    for (const auto& [sent, answer] : cases) {
        SCOPED_TRACE(sent);
        client.send(sent + "\n");
        // One line is read per case. In the last case two messages were sent, so an answer to the
        // notification would turn up here in place of the ping's.
        EXPECT_EQ(client.line(), answer);
    }
}

TEST_F(ListenerTest, StopsReadingAClientThatLeavesItsAnswersUnreadAndResumesAsItReads) {
    Client client(endpoint.pipe_name);
    client.send(hello_line(token()) + "\n");
    ASSERT_EQ(client.line(), R"({"ok":true})");
    // A blocking write would hang for good once the server stops reading. Now a full buffer shows
    // as EAGAIN. line() still works, because it polls before it reads.
    ASSERT_EQ(::fcntl(client.fd(), F_SETFL, ::fcntl(client.fd(), F_GETFL) | O_NONBLOCK), 0);

    // Far more than the socket buffers hold; a server that keeps reading takes them all.
    constexpr int count = 3000;
    const std::string pad(4000, 'x');
    int complete = 0;  // requests written whole
    bool blocked = false;
    for (int id = 1; id <= count && !blocked; ++id) {
        const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")" + pad + "\"}}\n";
        std::string_view rest = request;
        while (!rest.empty()) {
            const ssize_t n = ::write(client.fd(), rest.data(), rest.size());
            if (n > 0) {
                // A write may take part of a request. The rest has to follow before the next one
                // starts, or the lines would run into each other.
                rest.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            ASSERT_EQ(errno, EAGAIN);
            pollfd p{client.fd(), POLLOUT, 0};
            // A full second without room counts as the server having stopped reading; a shorter
            // pause is just a busy server, and the write is tried again.
            if (::poll(&p, 1, 1000) == 0) {
                blocked = true;
                break;
            }
        }
        // Ids start at 1 and go out in order, so this is both the number of whole requests and the
        // highest id among them. The request cut off by the block is not counted and can expect no
        // answer.
        if (rest.empty()) complete = id;
    }
    ASSERT_TRUE(blocked) << "the server read all " << count << " requests while no answer was read";
    // The server must not pause before it has taken as many requests as it allows in flight.
    EXPECT_GE(complete, static_cast<int>(max_requests_in_flight));

    // Reading the answers lets the server read on: every whole request is answered.
    std::set<std::string> answered;
    for (int i = 0; i < complete; ++i) {
        const auto line = client.line();
        ASSERT_TRUE(line) << "answer " << i + 1 << " of " << complete << " did not come";
        // A set makes a repeated answer show up as a size that is too small, and it leaves the
        // order of the answers free.
        answered.insert(*line);
    }
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(complete));
    EXPECT_TRUE(answered.contains(R"({"id":)" + std::to_string(complete) + R"(,"jsonrpc":"2.0","result":{}})"));
}

TEST_F(ListenerTest, ALineOverTheCapIsAnsweredWithAnErrorAndDroppedWhileOtherSessionsGoOn) {
    const auto admit = [&] {
        auto client = std::make_unique<Client>(endpoint.pipe_name);
        client->send(hello_line(token()) + "\n");
        EXPECT_EQ(client->line(), R"({"ok":true})");
        return client;
    };
    const auto big = admit();
    const auto other = admit();
    // A ping padded to `size` bytes, its id last as the SDK client writes it.
    const auto padded_ping = [](std::size_t size, int id) {
        // `size` counts the JSON text without its line feed, so max_line_bytes is the longest line
        // accepted and one byte more is refused. With the id at the very end, the server has to
        // find it in a line it does not keep whole.
        const std::string head = R"({"method":"ping","params":{"pad":")";
        const std::string tail = R"("},"jsonrpc":"2.0","id":)" + std::to_string(id) + "}";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail + "\n";
    };
    const auto too_large = [](int id) {
        return R"({"error":{"code":-32600,"message":"Request too large: Orvane takes MCP messages of at most 16 MiB"},"id":)" +
               std::to_string(id) + R"(,"jsonrpc":"2.0"})";
    };
    const auto pong = [](int id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})"; };

    // Written from a thread: the other session is served while this one streams its lines.
    std::thread writer([&] {
        big->send(padded_ping(max_line_bytes, 1));
        big->send(padded_ping(max_line_bytes + 1, 2));
        big->send(padded_ping(3 * max_line_bytes, 3));
        big->send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})" "\n");
    });
    // Sent while the large lines may still be streaming; the answer must not have to wait for
    // them.
    other->send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})" "\n");
    EXPECT_EQ(other->line(), pong(9));
    EXPECT_EQ(big->line(std::chrono::seconds(60)), pong(1));
    EXPECT_EQ(big->line(std::chrono::seconds(60)), too_large(2));
    EXPECT_EQ(big->line(std::chrono::seconds(60)), too_large(3));
    // Shows that the dropped lines were skipped exactly up to their line feeds, so the next
    // message is read from its first byte.
    EXPECT_EQ(big->line(), pong(4));
    writer.join();
    other->send(R"({"jsonrpc":"2.0","id":10,"method":"ping"})" "\n");
    EXPECT_EQ(other->line(), pong(10));
}

TEST_F(ListenerTest, ASecondServerOfTheSameFolderIsRefused) {
    // The fixture's listener still holds the socket. The claim is refused within one process too,
    // with the same text that names another process.
    const auto second = mcp_listener_start(std::make_shared<FakeHost>(), endpoint, std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "the pipe " + endpoint.pipe_name +
                                         " is already held by another process (is another Orvane running with Developer mode on?)");
}

TEST_F(ListenerTest, StopRemovesTheTokenAndSocketAndARestartMakesANewToken) {
    const std::string first = token();
    mcp_listener_stop(std::move(*handle));
    // Leaves the optional empty, so that TearDown has nothing to stop if the restart below fails.
    handle.reset();
    EXPECT_FALSE(std::filesystem::exists(endpoint.token_path));
    EXPECT_FALSE(std::filesystem::exists(endpoint.pipe_name));

    auto restarted = mcp_listener_start(std::make_shared<FakeHost>(), endpoint, std::nullopt);
    ASSERT_TRUE(restarted) << restarted.error().text();
    // Handing the new listener to the fixture makes TearDown stop it.
    handle = std::move(*restarted);
    EXPECT_NE(token(), first);
    Client client(endpoint.pipe_name);
    // The token saved from the first run must be worthless to the new server.
    client.send(hello_line(first) + "\n");
    EXPECT_EQ(client.line(), bad_token);
}

// Only a client that says nothing at all after its hello is closed; one that spoke, even once and
// long ago, keeps its place.
TEST_F(ListenerTest, ASessionSilentAfterItsHelloIsClosedAndLogged) {
    // The silence limit is fixed when a listener starts, so the fixture's own is replaced by one
    // with a limit of 300 ms.
    mcp_listener_stop(std::move(*handle));
    handle.reset();
    const orvane::testing::LogCapture logs("info");
    auto started = mcp_listener_start(std::make_shared<FakeHost>(), endpoint, std::nullopt,
                                      ListenerOptions{.silent_session_limit = std::chrono::milliseconds(300)});
    ASSERT_TRUE(started) << started.error().text();
    handle = std::move(*started);
    constexpr std::string_view ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

    // Connects first, so it is session 1, the number expected in the log line below.
    Client silent(endpoint.pipe_name);
    silent.send(hello_line(token()) + "\n");
    ASSERT_EQ(silent.line(), R"({"ok":true})");
    Client spoke_later(endpoint.pipe_name);
    spoke_later.send(hello_line(token()) + "\n");
    ASSERT_EQ(spoke_later.line(), R"({"ok":true})");
    spoke_later.send(ping);
    ASSERT_EQ(spoke_later.line(), pong);
    Client spoke_with_hello(endpoint.pipe_name);
    // The ping travels with the hello, so it may already be buffered when the session starts; it
    // has to count as having spoken.
    spoke_with_hello.send(hello_line(token()) + "\n" + std::string(ping));
    ASSERT_EQ(spoke_with_hello.line(), R"({"ok":true})");
    ASSERT_EQ(spoke_with_hello.line(), pong);

    EXPECT_EQ(silent.line(std::chrono::seconds(10)), std::nullopt);
    EXPECT_TRUE(silent.ended()) << "the silent session was not closed";
    // The client can see the close before the entry leaves the table, so the count is polled.
    for (int i = 0; i < 100 && sessions() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sessions(), 2u);
    EXPECT_TRUE(logs.contains("devmcp: closed an MCP session that sent nothing after its hello session=1 silent_ms=300"))
        << logs.text();

    // Twice the silence limit. Both clients have been quiet for longer than 300 ms by now and must
    // still be served.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (Client* client : {&spoke_later, &spoke_with_hello}) {
        client->send(ping);
        EXPECT_EQ(client->line(), pong);
    }
    EXPECT_EQ(logs.count("closed an MCP session that sent nothing"), 1u);
}

TEST_F(ListenerTest, RotationDropsSessionsAndAFailedWriteLeavesNoUsableToken) {
    Client session(endpoint.pipe_name);
    session.send(hello_line(token()) + "\n");
    ASSERT_EQ(session.line(), R"({"ok":true})");
    const std::string old = token();

    // A folder where the token file goes makes the write fail.
    std::filesystem::remove(endpoint.token_path);
    std::filesystem::create_directory(endpoint.token_path);
    const auto rotated = rotate_token(*handle->state);
    ASSERT_FALSE(rotated);
    // The rotation failed, yet the session is gone: sessions are dropped whether or not the new
    // token could be written.
    EXPECT_EQ(session.line(), std::nullopt);  // the session was ended
    Client with_old(endpoint.pipe_name);
    with_old.send(hello_line(old) + "\n");
    // The old token stays refused after the failed write, so for now no client can get in with it.
    EXPECT_EQ(with_old.line(), bad_token);

    // The folder is empty, so remove() can delete it, and the next rotation can write its file
    // there.
    std::filesystem::remove(endpoint.token_path);
    ASSERT_TRUE(rotate_token(*handle->state));
    EXPECT_NE(token(), old);
    Client with_new(endpoint.pipe_name);
    with_new.send(hello_line(token()) + "\n");
    EXPECT_EQ(with_new.line(), R"({"ok":true})");
}

// A cancel callback that looks at the session table (as ending a session does) must find the lock free.
TEST_F(ListenerTest, CancelCallbacksRunAfterTheSessionsLockIsReleased) {
    const auto add_session = [&](std::uint64_t id, std::optional<std::size_t>& seen) {
        // The entry goes straight into the table with no connection behind it, so no client's end
        // will remove it.
        McpSessionEntry entry;
        entry.id = id;
        // The callback holds its own reference to the state, so it still works once the handle has
        // been moved into the stop call. `seen` is held by reference and must outlive the entry.
        // If the caller still held the lock, the callback could not take it and the test would
        // hang.
        entry.cancel.on_cancel([state = handle->state, &seen] {
            const std::lock_guard lock(state->sessions_mutex);
            seen = state->sessions.size();
        });
        const std::lock_guard lock(handle->state->sessions_mutex);
        handle->state->sessions.emplace(id, std::move(entry));
    };

    std::optional<std::size_t> seen_by_rotation;
    add_session(1001, seen_by_rotation);
    ASSERT_TRUE(rotate_token(*handle->state));
    // An empty optional would mean that the callback never ran. The value 1 shows that the entry
    // is still in the table while its callback runs.
    EXPECT_EQ(seen_by_rotation, 1u);

    std::optional<std::size_t> seen_by_stop;
    add_session(1002, seen_by_stop);
    mcp_listener_stop(std::move(*handle));
    handle.reset();
    // Both 1001 and 1002 are counted: the rotation cancelled the first but did not remove it.
    EXPECT_EQ(seen_by_stop, 2u);
}

TEST(ClientRootFolder, TakesLocalFileUrisOnly) {
    // The scheme is matched without regard to case, and the host may be empty or localhost.
    // Percent escapes become bytes, so %C3%A9 turns into the two bytes of one UTF-8 letter; query
    // and fragment are dropped, and ".." is resolved. A trailing slash is kept, and it matters
    // here because paths with and without one compare unequal.
    const std::pair<std::string_view, std::optional<std::filesystem::path>> cases[] = {
        {"file:///home/me/repo", "/home/me/repo"},
        {"FILE:///home/me/repo/", "/home/me/repo/"},
        {"file://localhost/home/me/my%20repo", "/home/me/my repo"},
        {"file:///home/me/r%C3%A9po?x=1#top", "/home/me/r\xC3\xA9po"},
        {"file:///home/me/a/../repo", "/home/me/repo"},
        {"file://fileserver/share/repo", std::nullopt},
        // A NUL would end the path early: /home/me/repo is not the folder named.
        {"file:///home/me/repo%00/elsewhere", std::nullopt},
        {"https://example.com/repo", std::nullopt},
        {"not a uri", std::nullopt},
    };
    for (const auto& [uri, folder] : cases) EXPECT_EQ(client_root_folder(uri), folder) << uri;
}

TEST(SecureSocketDir, RefusesALinkAndAFileAndTakesOverAStaleSocket) {
    const orvane::testing::TempDir tmp;
    std::filesystem::create_directory(tmp.path() / "real");
    // The link leads to a real directory and is still refused, so the check looks at the link
    // itself and not at its target.
    std::filesystem::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    std::ofstream(tmp.path() / "file") << "x";
    for (const char* name : {"link", "file"}) {
        const auto endpoint = endpoint_for_dir(tmp.path() / name);
        const auto secured = secure_socket_dir(endpoint);
        ASSERT_FALSE(secured);
        EXPECT_EQ(secured.error().text(), endpoint.dir.string() + " is not a plain directory");
    }

    // A socket left behind by a crashed server refuses connections and is replaced.
    const auto endpoint = endpoint_for_dir(tmp.path() / "real");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, endpoint.pipe_name.data(), endpoint.pipe_name.size());
        // bind() creates the socket file, and closing the descriptor does not remove it. That
        // leaves what a crashed server would: a path that nobody answers on.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto started = mcp_listener_start(std::make_shared<FakeHost>(), endpoint, std::nullopt);
    ASSERT_TRUE(started) << started.error().text();
    mcp_listener_stop(std::move(*started));
}

TEST(SocketClaim, RefusesAPathLongerThanASocketAddressHolds) {
    const orvane::testing::TempDir tmp;
    // 80 characters are well within the limit for one folder name, so the folder can be made, but
    // the whole socket path no longer fits into sun_path.
    const auto endpoint = endpoint_for_dir(tmp.path() / std::string(80, 'd'));
    // Securing the folder succeeds, which shows that the length is judged when the socket is
    // claimed.
    ASSERT_TRUE(secure_socket_dir(endpoint));
    const auto claim = SocketClaim::create(endpoint);
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().kind, TransportError::Kind::SocketPathTooLong);
    EXPECT_TRUE(claim.error().text().starts_with("the socket path is too long for a Unix socket ("));
}

}  // namespace
}  // namespace orvane::devmcp
