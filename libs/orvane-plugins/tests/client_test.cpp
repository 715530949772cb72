/*
 * Checks the plugin HTTP client against real sockets: how replies become JSON or errors, which
 * addresses it agrees to call, and how it cleans text that comes from a plugin. FixtureServer
 * plays a plugin whose replies are set per path, and Listener supplies ports that the client has
 * to refuse. Requests go through run_on_runtime, so each test reads as plain blocking code. Error
 * texts are compared in full, so rewording a message in the client means changing it here too.
 */
#include "plugins/client.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "broker_test_support.h"
#include "testing/fixture_server.h"
#include "testing/loopback_port.h"
#include "testing/runtime_task.h"

namespace orvane::plugins {
namespace {

using nlohmann::json;
using test_support::Listener;
using testing::FixtureServer;
using testing::run_on_runtime;

FixtureServer::Response reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    FixtureServer::Response r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    r.headers = std::move(headers);
    return r;
}

// The plugin id is fixed to "p", which is why the expected messages begin with or contain that
// name.
PluginResult<json> get_json(std::uint16_t port, std::string path) {
    return run_on_runtime(plugin_request_json(PluginHandle{"p", port}, std::move(path), false, {}, std::nullopt, "token-token-token"));
}

TEST(PluginClient, ErrorRepliesBecomePluginErrors) {
    FixtureServer server;
    // 401 characters in all. The line break is dropped and the rest is cut at 300, which leaves
    // 200 a's and 100 b's.
    const std::string long_message = std::string(200, 'a') + "\n" + std::string(200, 'b');
    struct Case {
        const char* what;
        FixtureServer::Response response;
        std::string code;
        std::string message;
    };
    // The table pins the fallbacks. Without a usable body, 401 becomes token_invalid and another
    // status becomes http_<status>; an empty message falls back to the code. Codes are cleaned as
    // well, so the one with a bell character and a trailing space comes out as "expired".
    const Case cases[] = {
        {"bare 401", reply(401, ""), "token_invalid",
         "p no longer accepts Orvane's token; reconnect it in Settings \u2192 Plugins"},
        {"401 not JSON", reply(401, "nope"), "token_invalid",
         "p no longer accepts Orvane's token; reconnect it in Settings \u2192 Plugins"},
        {"401 with another code", reply(401, R"({"error":"\u0007expired ","message":"log in again"})"), "expired",
         "log in again"},
        {"500 with code only", reply(500, R"({"error":"busy","message":""})"), "busy", "busy"},
        {"500 not JSON", reply(500, "<html>"), "http_500", "http_500"},
        {"redirect not followed", reply(302, "", {{"Location", "http://example.com/"}}), "http_302", "http_302"},
        {"long message", reply(400, json({{"error", "bad"}, {"message", long_message}}).dump()), "bad",
         std::string(200, 'a') + std::string(100, 'b')},
        // A refusal too long to read counts as one without a body.
        {"oversize error body", reply(500, std::string(16385, ' ')), "http_500", "http_500"},
        {"oversize 401 body", reply(401, std::string(1 << 20, ' ')), "token_invalid",
         "p no longer accepts Orvane's token; reconnect it in Settings \u2192 Plugins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Setting the same path again replaces the previous reply, so one server serves the whole
        // table.
        server.set("/kivo/v1/x", c.response);
        const auto r = get_json(server.port(), "/kivo/v1/x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code_name, c.code);
        EXPECT_EQ(r.error().message, c.message);
    }
    // The extra fields must reach the caller with the error. attempts_left is 0 here to show that
    // zero is passed on and not taken for absent, and the missing message is filled from the code.
    server.set("/kivo/v1/x", reply(409, R"({"error":"busy","needed":"player:control","attempts_left":0,"retry_after_ms":1500})"));
    const auto r = get_json(server.port(), "/kivo/v1/x");
    EXPECT_EQ(plugin_command_error(r.error()).dump(),
              R"({"error":"busy","message":"busy","needed":"player:control","attempts_left":0,"retry_after_ms":1500})");
}

TEST(PluginClient, BodiesAndAddresses) {
    FixtureServer server;
    server.set("/kivo/v1/empty", reply(200, " \n"));
    server.set("/kivo/v1/text", reply(200, "hello"));
    server.set("/kivo/v1/ok", reply(200, R"({"a":1})"));
    // A body of nothing but whitespace counts as JSON null, while other text that is not JSON is
    // an error.
    EXPECT_EQ(get_json(server.port(), "/kivo/v1/empty").value(), nullptr);
    EXPECT_EQ(get_json(server.port(), "/kivo/v1/text").error().message, "p: response is not JSON");
    EXPECT_EQ(get_json(server.port(), "/kivo/v1/ok").value(), json({{"a", 1}}));
    const auto sent = server.requests("/kivo/v1/ok");
    // Exactly one recorded request also shows that a successful call is not sent twice.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer token-token-token");
    EXPECT_EQ(sent[0].header("user-agent"), "Orvane/0.2.1 orvane-plugin/1");
    EXPECT_EQ(sent[0].header("accept"), "*/*");

    const PluginHandle h{"p", server.port()};
    // Both paths could lead away from the plugin's own API: ".." climbs out of /kivo/v1/, and a
    // leading "//" would be read as a host name.
    EXPECT_FALSE(plugin_url(h, "/kivo/v1/../x"));
    EXPECT_FALSE(plugin_url(h, "//evil.example/x"));
    EXPECT_EQ(plugin_url(h, "/kivo/v1/a").value(), "http://127.0.0.1:" + std::to_string(server.port()) + "/kivo/v1/a");

    // A manifest may be as large as its cap; one byte more is refused before it is used.
    server.set("/.well-known/kivo.json", reply(200, std::string(manifest_reply_cap, ' ')));
    // Spaces are enough here because fetching does not parse the text. The cap is 262144 bytes, so
    // the second reply, at 262145, is refused.
    EXPECT_TRUE(run_on_runtime(fetch_plugin_manifest(PluginHandle{"p", server.port()})));
    server.set("/.well-known/kivo.json", reply(200, std::string(manifest_reply_cap + 1, ' ')));
    EXPECT_EQ(run_on_runtime(fetch_plugin_manifest(PluginHandle{"p", server.port()})).error().message,
              "p: response larger than 262144 bytes");
}

// Nothing listening, another user's socket and a socket on every interface each have their own
// answer; a token or a code goes to none of them. The manifest request (no secret) is not checked.
TEST(PluginClient, APortThatIsNotOurLoopbackListenerIsRefusedWithItsReason) {
    const orvane::testing::RefusedPort refused;
    const std::uint16_t nobody = refused.port();
    ASSERT_NE(nobody, 0);
    EXPECT_EQ(run_on_runtime(fetch_plugin_manifest(PluginHandle{"p", nobody})).error().message,
              "could not reach p: connection refused");
    // Owned by the current user, so the bind address is the one thing wrong with it.
    const Listener everywhere(INADDR_ANY, ::getuid());
    ASSERT_NE(everywhere.port(), 0);
    struct Case {
        const char* what;
        std::uint16_t port;
        std::string code;
        std::string message;
    };
    std::vector<Case> cases = {
        {"nothing listens", nobody, "unreachable", "could not reach p: connection refused"},
        {"ours on 0.0.0.0", everywhere.port(), "contract",
         "p listens on port " + std::to_string(everywhere.port()) +
             " of every network interface, not on 127.0.0.1 alone; Orvane only talks to a plugin that other computers cannot reach"},
    };
    // Declared outside the if so that the child still holds its port while the loop below runs.
    std::optional<Listener> other;
    if (::getuid() == 0) {
        // Needs root, because the child has to switch to uid 65534.
        other.emplace(INADDR_LOOPBACK, 65534);
        ASSERT_NE(other->port(), 0);
        cases.push_back({"another user's", other->port(), "contract",
                         "port " + std::to_string(other->port()) + " is held by another user"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The three calls cover each request that carries a secret: a token on an ordinary
        // request, a code when pairing completes, and a token when unpairing.
        const auto refused = get_json(c.port, "/kivo/v1/state");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code_name, c.code);
        EXPECT_EQ(refused.error().message, c.message);
        EXPECT_FALSE(run_on_runtime(pair_complete_request(PluginHandle{"p", c.port}, "abc", "123456")));
        EXPECT_FALSE(run_on_runtime(unpair_request(PluginHandle{"p", c.port}, "token-token-token")));
    }
    // Comes last, so the other cases have already been checked when the test is marked as skipped.
    if (::getuid() != 0) GTEST_SKIP() << "another user's socket needs root";
}

TEST(PluginClient, SanitizesPluginText) {
    // U+0085 and \x01 are removed from the middle, and the spaces and U+00A0 are trimmed from the
    // ends. The literal is split because "\x01c" would be read as one longer hex escape.
    EXPECT_EQ(sanitize_plugin_text("  a\u0085b\x01" "c\u00a0 "), "abc");
    EXPECT_EQ(sanitize_plugin_text(std::string(400, 'x')).size(), 300u);
    // The limit counts characters, not bytes: 299 x's and one two-byte letter make 300 characters
    // in 301 bytes, and the second such letter is cut.
    EXPECT_EQ(sanitize_plugin_text(std::string(299, 'x') + "\u00e9\u00e9"), std::string(299, 'x') + "\u00e9");
}

}  // namespace
}  // namespace orvane::plugins
