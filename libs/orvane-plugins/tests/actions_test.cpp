// Actions, covers, revoke, options, launch and audit against the fake plugin on loopback.
#include <csignal>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "broker_test_support.h"
#include "plugins/audit.h"
#include "plugins/launch.h"
#include "testing/scoped_env.h"

namespace orvane::plugins {
namespace {

using namespace test_support;
using nlohmann::json;
using testing::FakePlugin;
using testing::FakePluginOptions;
using testing::run_on_runtime;
using testing::TempDir;
namespace fs = std::filesystem;

// A 1x1 red PNG.
const std::string red_png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

// Gives each test its own data directory, token store, clock and broker. Plugins are made inside
// the tests, as locals, so they are gone before these members are. The helpers run the broker's
// asynchronous calls to their end and read back what the plugin received and what was audited.
class ActionsTest : public ::testing::Test {
protected:
    // tokens and clock stay with the fixture, so a test can change them behind the broker's back
    // or build a second broker over the same store and directory.
    void SetUp() override {
        broker = Broker::create(config_in(data.path()), tokens, clock);
    }
    // The fake plugins write their registry file here, in the directory the broker is configured
    // to look at.
    fs::path registry() const { return config_in(data.path()).registry_dir; }

    // A running, paired and connected fake plugin.
    std::unique_ptr<FakePlugin> paired_plugin(FakePluginOptions o = {}) {
        auto plugin = std::make_unique<FakePlugin>(registry(), o);
        // The broker has to take notice of the new registry file before it can pair with the
        // plugin.
        pass(*broker);
        const auto row = pair_with_defaults(*broker, *plugin);
        EXPECT_TRUE(row) << (row ? "" : row.error().message);
        // The connection is made by a background task after pairing returns, so its status is
        // polled rather than read once.
        EXPECT_TRUE(eventually([&] { return broker->status_of(o.id) == PluginStatus::Connected; }));
        return plugin;
    }
    // Blocks until the action is finished. Leaving out params sends an empty object, which passes
    // the check that params must be an object.
    PluginResult<json> act(const std::string& id, const std::string& action, json params = json::object()) {
        return run_on_runtime(broker->plugin_action(id, action, std::move(params)));
    }
    // A log that cannot be read gives an empty list, so a test that goes on to use back() must
    // have caused a line first.
    std::vector<AuditLine> audit(const std::string& id) {
        const auto text = base::read_file(broker->audit_path());
        return text ? audit_lines_for(*text, id) : std::vector<AuditLine>{};
    }
    // The path is compared whole, with its query: "/kivo/v1/queue" does not match a request for
    // "/kivo/v1/queue?limit=5".
    static std::vector<json> requests_to(const FakePlugin& plugin, std::string_view method, std::string_view path) {
        std::vector<json> out;
        for (auto& r : plugin.requests())
            if (r.at("method") == method && r.at("path") == path) out.push_back(std::move(r));
        return out;
    }
    // Decodes what follows the first comma of a data URL. Bad base64 gives a marker text instead,
    // so that the comparison fails with something readable.
    static std::string decoded(const std::string& data_url) {
        const auto comma = data_url.find(',');
        const auto bytes = base::base64_decode(std::string_view(data_url).substr(comma + 1));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not base64>");
    }

    // Members are destroyed from the last to the first: the fixture lets go of the broker before
    // the stores and the directory it works on.
    TempDir data;
    std::shared_ptr<MemoryTokens> tokens = std::make_shared<MemoryTokens>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<Broker> broker;
};

// Follows one control call all the way: the POST with its token, the cover fetched for the reply,
// the new state and the audit line. A paged read and a wrongly named action come after it.
TEST_F(ActionsTest, AControlReachesThePluginItsReplyBecomesTheStateWithItsCover) {
    auto plugin = paired_plugin();
    // The event task resolves the covers of what the stream sends too.
    plugin->command({{"cmd", "player"}});
    // The state arrives over the event stream in its own time. Waiting for track t1 with its cover
    // already turned into a data URL shows that the stream has been handled before the action is
    // sent.
    EXPECT_TRUE(eventually([&] {
        const json state = *broker->current_plugin_state("fake-music");
        return state.contains("item") && state["item"].value("id", "") == "t1" &&
               state["item"].value("thumbnail_url", "").starts_with("data:image/png;base64,");
    }));
    const auto reply = act("fake-music", "playback.control", {{"action", "play"}});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->at("playing"), true);
    const std::string cover = reply->at("item").at("thumbnail_url");
    ASSERT_TRUE(cover.starts_with("data:image/png;base64,")) << cover.substr(0, 60);
    // These eight bytes are the PNG signature, so the cover holds real image data and not only the
    // right prefix.
    EXPECT_TRUE(decoded(cover).starts_with("\x89PNG\r\n\x1a\n"));
    // The POST reply of the state type is the plugin's state now.
    EXPECT_TRUE(eventually([&] { return broker->current_plugin_state("fake-music")->value("playing", false); }));

    const auto posts = requests_to(*plugin, "POST", "/kivo/v1/playback/control");
    ASSERT_EQ(posts.size(), 1u);
    // The token is read from the store the broker uses, which ties the header to the token kept at
    // pairing.
    EXPECT_EQ(posts[0].at("authorization"), "Bearer " + *tokens->token("fake-music"));
    EXPECT_EQ(json::parse(posts[0].at("body").get<std::string>()), json({{"action", "play"}}));
    const auto covers = requests_to(*plugin, "GET", "/kivo/v1/covers/0.png");
    ASSERT_GE(covers.size(), 1u);
    // Fetching a cover needs the same bearer token as the action itself.
    EXPECT_EQ(covers[0].at("authorization"), posts[0].at("authorization"));

    // A GET with its query; path spelled as the endpoint's path is audited under the action's name.
    const auto page = act("fake-music", "library.list", {{"limit", 5}, {"cursor", "10"}});
    ASSERT_TRUE(page);
    // The cursor "10" skips the first ten tracks, so a page of five begins with t11.
    EXPECT_EQ(page->at("items").size(), 5u);
    EXPECT_EQ(page->at("items").at(0).at("id"), "t11");
    // The params were given with limit first, but a plain json object keeps its keys sorted, so
    // cursor leads in the query.
    EXPECT_EQ(requests_to(*plugin, "GET", "/kivo/v1/library/tracks?cursor=10&limit=5").size(), 1u);
    // An action is called by its name. The endpoint's path is refused, although it points at a
    // real endpoint.
    EXPECT_TRUE(act("fake-music", "/kivo/v1/playback/control", {{"action", "pause"}}).error().code_name ==
                "unknown_action");

    const auto lines = audit("fake-music");
    ASSERT_GE(lines.size(), 3u);
    // Pairing may have left lines of its own before these, so the three calls are counted from the
    // end.
    const auto last3 = std::vector<AuditLine>(lines.end() - 3, lines.end());
    EXPECT_EQ(last3[0].tool, "plugin:fake-music:playback.control");
    EXPECT_TRUE(last3[0].ok);
    EXPECT_EQ(last3[1].tool, "plugin:fake-music:library.list");
    // The refused call was made with a path but is logged as playback.control; the error on the
    // next line tells it from the successful call.
    EXPECT_EQ(last3[2].tool, "plugin:fake-music:playback.control");
    EXPECT_EQ(last3[2].error, "unknown_action");
    EXPECT_EQ(last3[2].via, "ui");
}

// A plugin that has just stopped (its registry file not yet swept away) is unreachable, not held by
// someone else, and the audit line says so.
TEST_F(ActionsTest, AnActionToAPluginThatHasJustStoppedIsUnreachable) {
    auto plugin = paired_plugin();
    broker->stop_plugin_tasks();  // its retries under the test clock would fill the rate window
    plugin->kill();
    // No pass has run since the kill, so the broker still lists the plugin and tries to connect.
    // The closed port on loopback gives the refusal named in the message.
    const auto refused = act("fake-music", "playback.control", {{"action", "play"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code_name, "unreachable");
    EXPECT_EQ(refused.error().message, "could not reach fake-music: connection refused");
    EXPECT_EQ(audit("fake-music").back().error, "unreachable");
}

// Walks through the checks an action must pass before anything is sent: known plugin, paired,
// action on offer, scope granted, and params of the right kind.
TEST_F(ActionsTest, RefusalsBeforeAnyRequest) {
    FakePluginOptions narrow;
    auto plugin = std::make_unique<FakePlugin>(registry(), narrow);
    pass(*broker);
    // The plugin is listed but not paired, which has its own code; an id that was never listed is
    // unknown_plugin.
    EXPECT_EQ(act("fake-music", "playback.control", {{"action", "play"}}).error().code_name, "not_paired");
    EXPECT_EQ(act("nobody", "playback.control").error().code_name, "unknown_plugin");
    // Paired with reading only: controlling needs a scope it was not granted.
    auto begun = run_on_runtime(broker->begin_pairing("fake-music", std::vector<std::string>{"player:read"}));
    ASSERT_TRUE(begun);
    ASSERT_TRUE(run_on_runtime(broker->complete_pairing("fake-music", begun->pairing_id, plugin->take_code(), {"player:read"})));
    // The requests made by the pairing are left out; the loop further down looks at what came
    // later.
    const std::size_t before = plugin->requests().size();
    struct Case {
        const char* action;
        json params;
        std::string code;
        std::string message;
    };
    // The granted player:read covers queue.list, so its two rows get past the scope check and fail
    // on the params, once as an array and once as a string.
    const Case cases[] = {
        {"playback.control", {{"action", "play"}}, "scope_missing", "Orvane was not granted player:control for this plugin"},
        {"nothing.here", json::object(), "unknown_action", "fake-music does not offer nothing.here"},
        {"queue.list", json::array(), "invalid_params", "invalid parameters: params must be an object"},
        {"queue.list", "text", "invalid_params", "invalid parameters: params must be an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const auto r = act("fake-music", c.action, c.params);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code_name, c.code);
        EXPECT_EQ(r.error().message, c.message);
    }
    // The error passed to the UI also names the scope that is missing, in a field of its own, so
    // the UI need not read it out of the message.
    EXPECT_EQ(json(plugin_command_error(act("fake-music", "playback.control", {{"action", "play"}}).error())).at("needed"), "player:control");
    // Only the event task's own reads reached the plugin.
    for (std::size_t i = before; i < plugin->requests().size(); ++i)
        EXPECT_FALSE(plugin->requests()[i].at("path").get<std::string>().starts_with("/kivo/v1/queue"));
    // The call just above, made to look at "needed", is the newest audit line.
    EXPECT_EQ(audit("fake-music").back().error, "scope_missing");
}

// A short wait asked for by the plugin is served inside the call; a long one is passed on with its
// number.
TEST_F(ActionsTest, A429IsSentAgainAfterItsWaitAndALongerWaitGoesToTheUi) {
    auto plugin = paired_plugin();
    // "times" 1 spends the 429 on the first request, so the second one gets the normal answer.
    plugin->command({{"cmd", "route"}, {"path", "/kivo/v1/queue"}, {"status", 429}, {"times", 1},
                     {"body", {{"error", "busy"}, {"message", "busy now"}, {"retry_after_ms", 300}}}});
    const auto r = act("fake-music", "queue.list");
    ASSERT_TRUE(r) << r.error().message;
    const auto gets = requests_to(*plugin, "GET", "/kivo/v1/queue");
    ASSERT_EQ(gets.size(), 2u);
    // Both times are taken by the plugin as requests arrive. The gap must be longer than the 300
    // ms asked for, and the upper bound shows that the call did not wait much longer than that.
    const double gap = gets[1].at("at_ms").get<double>() - gets[0].at("at_ms").get<double>();
    EXPECT_GE(gap, 309.0);
    EXPECT_LT(gap, 600.0);

    plugin->command({{"cmd", "route"}, {"path", "/kivo/v1/queue"}, {"status", 429}, {"times", 1},
                     {"body", {{"error", "busy"}, {"message", "busy now"}, {"retry_after_ms", 1500}}}});
    const auto refused = act("fake-music", "queue.list");
    ASSERT_FALSE(refused);
    // With 1500 ms the plugin's error comes back whole, so the UI can decide when to try again.
    EXPECT_EQ(json(plugin_command_error(refused.error())), json({{"error", "busy"}, {"message", "busy now"}, {"retry_after_ms", 1500}}));
    // Two requests from the first half and one from this one: the long wait was not followed by a
    // second try.
    EXPECT_EQ(requests_to(*plugin, "GET", "/kivo/v1/queue").size(), 3u);
}

// Runs on real time: the fixture's FakeClock has no part in these measurements, so the test takes
// about a second.
TEST_F(ActionsTest, TheTwentyFirstCallInASecondWaitsForRoom) {
    auto plugin = paired_plugin();
    std::vector<std::chrono::steady_clock::duration> took;
    const auto start = std::chrono::steady_clock::now();
    int passed = 0;
    while (passed < 21) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = act("fake-music", "queue.list");
        // Going over the limit is not an error; the call is held back and then succeeds.
        ASSERT_TRUE(r) << r.error().message;
        took.push_back(std::chrono::steady_clock::now() - t0);
        ++passed;
    }
    // At most 20 in any second: 21 calls cannot all fit in the first one.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_GE(*std::ranges::max_element(took), std::chrono::milliseconds(100));
}

// One queue reply holds eight covers, one for each way a thumbnail can turn out, and is asked for
// twice to tell remembered results from those that are tried again.
TEST_F(ActionsTest, CoversAreFetchedOnceAndRememberedOrTriedAgainByTheirFailure) {
    auto plugin = paired_plugin();
    const std::string base = "http://127.0.0.1:" + std::to_string(plugin->port());
    // Sixteen bytes of HTML, the literal without its closing zero, are served below as image/png.
    // The type in the header alone must not make them an image.
    const std::string html = base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>("<html>not</html>"), 16));
    plugin->command({{"cmd", "route"}, {"path", "/kivo/v1/c/red.png"}, {"content_type", "image/png"}, {"body_base64", red_png_base64}});
    plugin->command({{"cmd", "route"}, {"path", "/kivo/v1/c/fake.png"}, {"content_type", "image/png"}, {"body_base64", html}});
    plugin->command({{"cmd", "route"}, {"path", "/kivo/v1/c/busy.png"}, {"status", 503}, {"body", json::object()}});
    plugin->command({{"cmd", "route"}, {"path", "/kivo/v1/c/gone.png"}, {"status", 404}, {"body", json::object()}});
    plugin->command({{"cmd", "route"}, {"path", "/kivo/v1/queue"}, {"status", 200}, {"body", {{"items", {
        {{"id", "a"}, {"thumbnail_url", base + "/kivo/v1/c/red.png"}},
        {{"id", "b"}, {"thumbnail_url", base + "/kivo/v1/c/red.png"}},
        {{"id", "c"}, {"thumbnail_url", base + "/kivo/v1/c/fake.png"}},
        {{"id", "d"}, {"thumbnail_url", base + "/kivo/v1/c/busy.png"}},
        {{"id", "e"}, {"thumbnail_url", base + "/kivo/v1/c/gone.png"}},
        {{"id", "f"}, {"thumbnail_url", "http://127.0.0.2:" + std::to_string(plugin->port()) + "/kivo/v1/c/red.png"}},
        {{"id", "g"}, {"thumbnail_url", "data:image/gif;base64,R0lGODlhAQABAAAAACw="}},
        {{"id", "h"}, {"thumbnail_url", "data:text/html,<b>x</b>"}},
    }}}}});
    json r0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto r = act("fake-music", "queue.list");
        ASSERT_TRUE(r) << r.error().message;
        r0 = *r;
        const json& items = r->at("items");
        EXPECT_EQ(items[0].at("thumbnail_url"), "data:image/png;base64," + red_png_base64);
        EXPECT_EQ(items[1].at("thumbnail_url"), items[0].at("thumbnail_url"));
        // In order: content that is no image, a 503, a 404, another host, and a data URL of type
        // text/html. They become null instead of keeping their address, and the call as a whole
        // still succeeds.
        for (int i : {2, 3, 4, 5, 7}) EXPECT_EQ(items[i].at("thumbnail_url"), nullptr) << i;
        // An image that is already a data URL goes through unchanged.
        EXPECT_EQ(items[6].at("thumbnail_url"), "data:image/gif;base64,R0lGODlhAQABAAAAACw=");
    }
    // The data URL, decoded by Node's Buffer, is the bytes the plugin served.
    const std::string node = testing::fake_plugin_argv(registry(), "/dev/null", {}).front();
    // The first argument of the fake plugin's command line is the Node binary, so the check runs
    // with the same one.
    const std::string url = r0.at("items")[0].at("thumbnail_url");
    // The URL is base64 behind a fixed prefix and holds no single quote, so quoting it this way
    // keeps the shell from splitting it. Hex output avoids raw bytes, zeros among them, in the
    // text read from the pipe.
    const std::string command = "'" + node + "' -e \"process.stdout.write(Buffer.from(process.argv[1].split(',')[1], 'base64').toString('hex'))\" '" + url + "'";
    std::string hex;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr) hex += buf;
        ::pclose(pipe);
    }
    const auto served = base::base64_decode(red_png_base64).value();
    EXPECT_EQ(hex, base::to_hex(served));

    // red, fake and gone were fetched once (then cached); busy (503) each time; nothing went elsewhere.
    EXPECT_EQ(requests_to(*plugin, "GET", "/kivo/v1/c/red.png").size(), 1u);
    // A wrong content type and a 404 are remembered as failures, so the second round asked for
    // neither again.
    EXPECT_EQ(requests_to(*plugin, "GET", "/kivo/v1/c/fake.png").size(), 1u);
    EXPECT_EQ(requests_to(*plugin, "GET", "/kivo/v1/c/gone.png").size(), 1u);
    // Two rounds, two requests: a 503 may pass, so it is not remembered.
    EXPECT_EQ(requests_to(*plugin, "GET", "/kivo/v1/c/busy.png").size(), 2u);
}

// Revoking is checked in every place that knew of the pairing: the plugin, the token store, the
// record, the file, the events and the audit log.
TEST_F(ActionsTest, RevokeTellsThePluginThenForgetsTokenAndRecord) {
    auto plugin = paired_plugin();
    // Copied beforehand, because the store no longer has it when the DELETE request is compared.
    const std::string token = *tokens->token("fake-music");
    // There must be a state to lose, otherwise no "state:none" could be expected below.
    ASSERT_TRUE(eventually([&] { return !broker->current_plugin_state("fake-music")->is_null(); }));
    EventLog events(*broker);
    ASSERT_TRUE(run_on_runtime(broker->revoke_plugin("fake-music")));
    const auto deletes = requests_to(*plugin, "DELETE", "/kivo/v1/pair");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].at("authorization"), "Bearer " + token);
    EXPECT_EQ(tokens->token("fake-music"), std::nullopt);
    EXPECT_EQ(broker->paired_record("fake-music"), std::nullopt);
    // The file is not removed but written again for an empty map, down to the same text.
    EXPECT_EQ(base::read_file(broker->paired_path()).value(), write_paired_file({}));
    // The plugin still runs and is still listed, so it falls back to Discovered and not to Absent.
    EXPECT_EQ(broker->status_of("fake-music"), PluginStatus::Discovered);
    EXPECT_TRUE(eventually([&] { return events.words("fake-music").size() >= 2; }));
    const auto words = events.words("fake-music");
    // The state is cleared before the new presence is told. Only the last two words are compared,
    // since the event log may hold earlier ones.
    EXPECT_EQ(std::vector<std::string>(words.end() - 2, words.end()), (std::vector<std::string>{"state:none", "presence:discovered"}));
    EXPECT_EQ(audit("fake-music").back().tool, "plugin:fake-music:revoke");
    EXPECT_TRUE(audit("fake-music").back().ok);

    // Again: still listed, no token, so no request; then neither paired nor listed once it is gone.
    ASSERT_TRUE(run_on_runtime(broker->revoke_plugin("fake-music")));
    EXPECT_EQ(requests_to(*plugin, "DELETE", "/kivo/v1/pair").size(), 1u);
    plugin->kill();
    pass(*broker);
    // A pass after the kill drops the listing. With neither a record nor a listing left, the id
    // counts as unknown.
    EXPECT_EQ(run_on_runtime(broker->revoke_plugin("fake-music")).error().message, "unknown plugin fake-music");
}

// Two failures at once: the plugin answers the DELETE with a 500 and the token store refuses to
// delete.
TEST_F(ActionsTest, RevokeIsLocalFirstWhenThePluginRefusesOrTheStoreFails) {
    auto plugin = paired_plugin();
    plugin->command({{"cmd", "route"}, {"path", "/kivo/v1/pair"}, {"status", 500}, {"body", json::object()}});
    tokens->fail_deletes = true;
    const auto r = run_on_runtime(broker->revoke_plugin("fake-music"));
    ASSERT_FALSE(r);
    // The code is the store's failure, not the plugin's 500, which does not show up in the result.
    EXPECT_EQ(r.error().code_name, "storage");
    // The record goes in spite of both failures, so the plugin no longer counts as paired here.
    EXPECT_EQ(broker->paired_record("fake-music"), std::nullopt);
    EXPECT_EQ(audit("fake-music").back().error, "storage");
    EXPECT_FALSE(audit("fake-music").back().ok);
}

TEST_F(ActionsTest, OptionsAreStoredOrPutBackWhenTheFileCannotBeWritten) {
    auto plugin = paired_plugin();
    // Checked in two places: the row shown to the UI and the file on disk.
    ASSERT_TRUE(run_on_runtime(broker->set_plugin_option("fake-music", "pauseOrvaneVideo", true)));
    EXPECT_EQ(json(row_of(*broker, "fake-music").at("options")), json({{"pauseOrvaneVideo", true}}));
    EXPECT_NE(base::read_file(broker->paired_path())->find("\"pauseOrvaneVideo\": true"), std::string::npos);

    // Option names are compared with their case, so a capital P makes it a different, unknown
    // option.
    EXPECT_EQ(run_on_runtime(broker->set_plugin_option("fake-music", "PauseOrvaneVideo", true)).error().detail,
              "unknown option PauseOrvaneVideo");
    // Values are not converted: the text "true", the number 1 and null are each refused, although
    // the first two could be read as a yes.
    for (const json& v : {json("true"), json(1), json(nullptr)})
        EXPECT_EQ(run_on_runtime(broker->set_plugin_option("fake-music", "pauseOrvaneVideo", v)).error().detail,
                  "pauseOrvaneVideo is a boolean");
    EXPECT_EQ(run_on_runtime(broker->set_plugin_option("nobody", "pauseOrvaneVideo", true)).error().code_name,
              "not_paired");

    // paired.json cannot be replaced: the answer is the error and the old value stays.
    fs::remove(broker->paired_path());
    // A directory with something in it stands where the file belongs, and a file cannot be put in
    // its place. This fails for any user, which taking away permissions would not.
    fs::create_directories(broker->paired_path() / "blocker");
    const auto failed = run_on_runtime(broker->set_plugin_option("fake-music", "pauseOrvaneVideo", false));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code_name, "storage");
    // The row must not show false, a value that never reached the disk.
    EXPECT_EQ(json(row_of(*broker, "fake-music").at("options")), json({{"pauseOrvaneVideo", true}}));
}

// Pairs once with a plugin that names the script as its executable, stops it, and then has a new
// broker start that script.
TEST_F(ActionsTest, LaunchStartsTheStoredExecutableWithoutOurSecrets) {
    // A launcher script stands for an installed plugin: it starts the fake with no commands on stdin.
    const fs::path dump = data.path() / "env.json";
    const fs::path log = data.path() / "launched.log";
    const fs::path exe = data.path() / "fake-player";
    FakePluginOptions launched;
    launched.exe = exe.string();
    launched.env_dump = dump;
    launched.take_commands = false;
    {
        std::string script = "#!/bin/sh\nexec";
        // Single quotes keep each argument whole, and exec puts the fake in the place of the
        // shell, so no shell is left between the broker and the plugin.
        for (const auto& arg : testing::fake_plugin_argv(registry(), log, launched)) script += " '" + arg + "'";
        // The stream is a temporary: it is closed at the end of this statement, before the script
        // is marked executable or started.
        std::ofstream(exe) << script << "\n";
        fs::permissions(exe, fs::perms::owner_all);
    }
    {
        FakePluginOptions first;
        // The path the plugin reports while it is being paired is what launch_plugin uses later.
        first.exe = exe.string();
        auto plugin = paired_plugin(first);
        EXPECT_EQ(run_on_runtime(broker->launch_plugin("fake-music")), PluginResult<void>{});  // running: nothing
        plugin->kill();
    }
    // The kill is noticed in a pass. Until the status is Absent a launch would count as already
    // running and start nothing.
    pass(*broker);
    ASSERT_EQ(broker->status_of("fake-music"), PluginStatus::Absent);
    // Counted now, so that the lines left by pairing do not blur the check at the end.
    const std::size_t audited = audit("fake-music").size();

    // The app gets what a desktop app needs, not our keys nor anything else of ours.
    const testing::ScopedEnv gateway("GATEWAY_API_KEY", "secret-gateway");
    const testing::ScopedEnv test_switch("ORVANE_TEST_SWITCH", "1");
    const testing::ScopedEnv other("ORVANE_OTHER", "ours");
    const testing::ScopedEnv display("DISPLAY", ":orvane-test");
    // Nothing is carried over in memory: the new broker finds the executable from what the first
    // one stored in the data directory.
    broker = Broker::create(config_in(data.path()), tokens, clock);
    ASSERT_TRUE(run_on_runtime(broker->launch_plugin("fake-music")));
    EXPECT_TRUE(run_on_runtime(broker->launch_plugin("fake-music")));  // one start at a time
    // Starting the process is not enough, the plugin must also register itself. Each try runs a
    // pass so that its new registry file is seen.
    ASSERT_TRUE(eventually([&] {
        pass(*broker);
        return broker->status_of("fake-music") != PluginStatus::Absent;
    }));
    // Written by the launched fake itself, so it shows what the child received and not what the
    // broker meant to give.
    const auto env = json::parse(base::read_file(dump).value());
    EXPECT_FALSE(env.contains("GATEWAY_API_KEY"));
    // One name alone could be on a list of exceptions; the second one with the same prefix shows
    // that neither gets through.
    EXPECT_FALSE(env.contains("ORVANE_TEST_SWITCH"));
    EXPECT_FALSE(env.contains("ORVANE_OTHER"));
    EXPECT_EQ(env.value("DISPLAY", ""), ":orvane-test");
    EXPECT_TRUE(env.contains("PATH"));
    const auto lines = audit("fake-music");
    ASSERT_EQ(lines.size(), audited + 1);  // the second click started nothing and left no line
    EXPECT_EQ(lines.back().tool, "plugin:fake-music:launch");
    EXPECT_TRUE(lines.back().ok);
    // The launched copy is ours to end.
    const auto entry = json::parse(base::read_file(registry() / "fake-music.json").value());
    ::kill(entry.at("pid").get<pid_t>(), SIGTERM);
}

// The lengths zero to six cover each remainder of three twice or more: "f" ends in two equals
// signs, "fo" in one and "foo" in none.
TEST(Covers, DataUrlsUseStandardBase64) {
    // RFC 4648, section 10.
    const std::pair<std::string, std::string> vectors[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, out] : vectors)
        EXPECT_EQ(base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size())), out) << in;
}

// Four paths that must not be started: a bare name, which would need a search through PATH, a
// directory, a file without the executable bit, and a path with nothing there.
TEST(LaunchExecutable, OnlyAnAbsoluteRegularExecutableFile) {
    TempDir dir;
    const fs::path plain = dir.path() / "plain";
    // A stream creates its file without the executable bit, so a valid first line does not help
    // it.
    std::ofstream(plain) << "#!/bin/sh\n";
    for (const std::string& exe : {std::string("fake-player"), dir.path().string(), plain.string(), (dir.path() / "none").string()}) {
        SCOPED_TRACE(exe);
        const auto r = launch_plugin_executable(exe);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code_name, "launch");
        EXPECT_EQ(r.error().message, exe + " is not an installed executable");
    }
}

// Builds log files around the edges of the reading window, audit_read_bytes long, and around the
// smallest and largest count that can be asked for.
TEST(AuditReading, NewestFirstFromTheLastMebibyte) {
    TempDir dir;
    const fs::path path = dir.path() / "audit.log";
    // A log that does not exist yet reads as empty, not as an error.
    EXPECT_TRUE(read_plugin_audit(path, "p", 50).empty());
    // Uses the real writer, so the lines have the form the broker logs.
    auto line = [](std::uint64_t ts, const std::string& plugin) {
        return write_audit_line(AuditLine{ts, plugin, "plugin:" + plugin + ":x", "ui", true, std::nullopt});
    };
    {
        std::ofstream out(path, std::ios::binary);
        out << line(1, "p");  // outside the last mebibyte
        // The filler is longer than the window, so reading starts somewhere inside it, most likely
        // in the middle of a line. The "p" line in front must not be found.
        std::string filler;
        while (filler.size() < audit_read_bytes + 1000) filler += line(2, "other");
        // Loses its newline and gets CR LF below, to show that such an ending still parses.
        const std::string crlf = line(3, "p");
        out << filler << "not json\n" << crlf.substr(0, crlf.size() - 1) << "\r\n";
        for (std::uint64_t ts = 4; ts < 100; ++ts) out << line(ts, "p");
    }
    const auto lines = read_plugin_audit(path, "p", 10000);
    // The line with ts 3 and the 96 lines from 4 to 99 make 97; the text that is not JSON is
    // skipped without ending the reading.
    ASSERT_EQ(lines.size(), 97u);
    EXPECT_EQ(lines.front().ts, 99u);
    EXPECT_EQ(lines.back().ts, 3u);
    // A count of zero is raised to one.
    EXPECT_EQ(read_plugin_audit(path, "p", 0).size(), 1u);
    EXPECT_EQ(read_plugin_audit(path, "p", 50).size(), 50u);
    EXPECT_TRUE(read_plugin_audit(path, "nobody", 50).empty());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::uint64_t ts = 0; ts < 600; ++ts) out << line(ts, "p");
    }
    // The file has 600 matching lines and 10000 were asked for, so 500 is the upper limit of the
    // count.
    EXPECT_EQ(read_plugin_audit(path, "p", 10000).size(), 500u);

    // Exactly one window long: read whole, the first line too.
    std::string exact = line(1, "p");
    while (exact.size() < audit_read_bytes) exact += std::string(std::min<std::size_t>(audit_read_bytes - exact.size(), 1000), ' ') + "\n";
    // The loop can end one byte over, as each piece is up to 1000 spaces and a newline. Cutting to
    // size may remove that newline, so the last byte is set to one again.
    exact.resize(audit_read_bytes);
    exact.back() = '\n';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << exact;
    // The stream above was a temporary and is closed by now, so the size on disk is final.
    ASSERT_EQ(fs::file_size(path), audit_read_bytes);
    EXPECT_EQ(read_plugin_audit(path, "p", 50).size(), 1u);
}

}  // namespace
}  // namespace orvane::plugins
