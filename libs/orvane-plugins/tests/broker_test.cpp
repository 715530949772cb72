/*
 * Runs a Broker against a fake plugin process and checks the statuses, stored pairings, events,
 * audit lines and retry waits that come out. Most tests put a FakePlugin in the registry folder,
 * call pass so the broker finds it, pair with the code the plugin prints, then steer the plugin
 * with commands and wait with eventually for the broker's task to react. The order matters: a
 * plugin must be found before it can be paired, and a changed answer is set before the stream is
 * closed, so that the reconnecting task meets it. The fixture's folder, token store and clock are
 * shared by the brokers that make_broker builds in a test, so a second one finds what the first
 * left.
 */
#include "plugins/broker.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "broker_test_support.h"
#include "plugins/audit.h"
#include "plugins/client.h"
#include "plugins/ids.h"
#include "plugins/paired_store.h"
#include "testing/log_capture.h"

namespace orvane::plugins {
namespace {

using namespace test_support;
using nlohmann::json;
using testing::FakePlugin;
using testing::FakePluginOptions;
using testing::run_on_runtime;
using testing::TempDir;
namespace fs = std::filesystem;

// Starts from the defaults and lets the lambda change just the fields a test cares about;
// returning the options by value lets the call stand inside a FakePlugin constructor.
template <typename F>
FakePluginOptions options(F adjust) {
    FakePluginOptions o;
    adjust(o);
    return o;
}

// GoogleTest builds a new fixture for each test, so no pairing, token or recorded wait carries
// over from one test to the next.
class BrokerTest : public ::testing::Test {
protected:
    // Each call gives a new broker over the same folder, token store and clock; calling it twice
    // in one test stands for a restart of the app.
    std::shared_ptr<Broker> make_broker() { return Broker::create(config_in(data.path()), tokens, clock); }
    // Taken from the same config as make_broker, so the fake plugin registers where the broker
    // looks.
    fs::path registry() const { return config_in(data.path()).registry_dir; }

    // Begins and completes a pairing with the plugin's printed code; the completion's answer.
    PluginResult<nlohmann::ordered_json> pair(Broker& broker, FakePlugin& plugin,
                                              std::optional<std::vector<std::string>> scopes = std::nullopt,
                                              std::optional<std::vector<std::string>> approve = std::nullopt) {
        // A nullopt for scopes is passed on as it is and leaves the choice to the broker. An error
        // here is returned unchanged, so the caller sees a refusal of either step through one
        // result.
        auto begun = run_on_runtime(broker.begin_pairing(plugin.id(), scopes));
        if (!begun) return std::unexpected(begun.error());
        // Must follow begin_pairing, because the code belongs to the pairing that call started.
        const std::string code = plugin.take_code();
        // An explicit approve list wins, then the requested scopes, then the row's defaultScopes.
        // With scopes {"player:read"} and no approve, player:read is approved.
        const auto approved = approve ? *approve : scopes ? *scopes : default_scopes(broker, plugin.id());
        // The blanks around the code are deliberate: each pairing made through this helper also
        // checks that they are tolerated.
        return run_on_runtime(broker.complete_pairing(plugin.id(), begun->pairing_id, " " + code + " ", approved));
    }
    std::vector<std::string> default_scopes(Broker& broker, const std::string& id) {
        return row_of(broker, id).at("defaultScopes").get<std::vector<std::string>>();
    }
    // A file that cannot be read gives an empty list and not a failure, so callers check the size
    // before they index.
    std::vector<AuditLine> audit(Broker& broker, const std::string& id) {
        const auto text = base::read_file(broker.audit_path());
        return text ? audit_lines_for(*text, id) : std::vector<AuditLine>{};
    }

    TempDir data;
    // Held by shared_ptr so that a test keeps a handle on the very store its brokers use, to read
    // a token or make writes fail.
    std::shared_ptr<MemoryTokens> tokens = std::make_shared<MemoryTokens>();
    // Records the waits the broker's tasks ask for; the back-off tests compare that list instead
    // of measuring time.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST_F(BrokerTest, DiscoversListsAndForgetsAPlugin) {
    auto broker = make_broker();
    // Must exist before the first pass, or the presence:discovered event would be missed.
    EventLog events(*broker);
    EXPECT_EQ(json(broker->list_plugin_summaries()), json::array());
    {
        // The block around this plugin is part of the test: leaving it ends the plugin while the
        // broker lives on.
        FakePlugin plugin(registry(), options([](FakePluginOptions& o) { o.version = "2.5.0"; }));
        pass(*broker);
        const json row = row_of(*broker, "fake-music");
        EXPECT_EQ(row.at("status"), "discovered");
        EXPECT_EQ(row.at("type"), "music");
        EXPECT_EQ(row.at("declaredType"), "music");
        EXPECT_EQ(row.at("version"), "2.5.0");
        EXPECT_EQ(row.at("name"), "Fake Music");
        EXPECT_EQ(row.at("paired"), false);
        EXPECT_EQ(row.at("pairedAt"), nullptr);
        EXPECT_EQ(row.at("accent"), "#1DB954");
        EXPECT_EQ(row.at("offeredScopes"), json({"player:read", "player:control", "queue:write", "library:read"}));
        EXPECT_EQ(row.at("defaultScopes"), json({"player:read", "player:control", "queue:write", "library:read"}));
        EXPECT_EQ(row.at("actions"), json({"playback.state", "playback.control", "queue.list", "queue.add", "queue.play", "queue.remove",
                                           "library.list", "search.catalog", "playlist.list"}));
        // An endpoint is listed before pairing, but nothing has been granted yet.
        EXPECT_EQ(row.at("endpoints").at(0).at("granted"), false);
        EXPECT_FALSE(row.contains("message"));
        // Keys in the order the UI reads them.
        std::vector<std::string> keys;
        // The key order can be checked only on the snapshot, which is an ordered_json; the row
        // above is a plain json, which sorts its keys.
        const auto ordered = broker->plugin_state_snapshot("fake-music");
        ASSERT_TRUE(ordered);
        for (auto it = ordered->begin(); it != ordered->end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "type", "declaredType", "version", "status", "paired", "scopes",
                                                  "offeredScopes", "defaultScopes", "actions", "endpoints", "gaps", "pairedAt",
                                                  "accent", "canLaunch", "options"}));
        pass(*broker);  // nothing changed: no event, no second manifest fetch
        // Events arrive later than the pass that causes them, so wait for the first and then
        // compare the whole list; a repeated word would make it unequal.
        EXPECT_TRUE(eventually([&] { return !events.words("fake-music").empty(); }));
        EXPECT_EQ(events.words("fake-music"), std::vector<std::string>{"presence:discovered"});
        EXPECT_TRUE(plugin.wait_requests("GET", "/.well-known/kivo.json", 1));
        // One request after two passes: the manifest of an unchanged plugin is not fetched again.
        EXPECT_EQ(plugin.requests().size(), 1u);
        EXPECT_EQ(plugin.requests()[0].at("user_agent"), "Orvane/0.2.1 orvane-plugin/1");
    }
    // The process is gone and its file stays behind: the next pass deletes it and forgets the plugin.
    EXPECT_TRUE(fs::exists(registry() / "fake-music.json"));
    pass(*broker);
    EXPECT_FALSE(fs::exists(registry() / "fake-music.json"));
    EXPECT_EQ(json(broker->list_plugin_summaries()), json::array());
    EXPECT_TRUE(eventually([&] { return events.words("fake-music").size() == 2; }));
    EXPECT_EQ(events.words("fake-music"), (std::vector<std::string>{"presence:discovered", "presence:absent"}));
}

// A registry folder can hold things that are not files. One such entry must neither block the pass
// nor hide the good plugin beside it.
TEST_F(BrokerTest, AFifoInTheRegistryDoesNotStopThePass) {
    fs::create_directories(registry());
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does here.
    ASSERT_EQ(::mkfifo((registry() / "stuck.json").c_str(), 0600), 0);
    FakePlugin plugin(registry());
    auto broker = make_broker();
    pass(*broker);  // would wait forever on the FIFO if it were opened blindly
    EXPECT_EQ(row_of(*broker, "fake-music").at("status"), "discovered");
    // Refused, and shown with its reason; nothing can be done with it.
    const json stuck = row_of(*broker, "stuck");
    EXPECT_EQ(stuck.at("status"), "unreachable");
    EXPECT_EQ(stuck.at("message"), "registry file " + (registry() / "stuck.json").string() + ": not a regular file");
    // The row's status says unreachable, but the pairing call answers not_running: a refused file
    // does not count as a running plugin.
    EXPECT_EQ(run_on_runtime(broker->begin_pairing("stuck", std::nullopt)).error().code_name, "not_running");
    fs::remove(registry() / "stuck.json");
    pass(*broker);
    // For an id that is no longer listed row_of gives a null json, so the entry vanished with its
    // file.
    EXPECT_EQ(row_of(*broker, "stuck"), nullptr);
}

// A registry file whose port another user's socket holds: the app is neither asked for its manifest
// nor offered for pairing, and it is listed with the reason; each refusal is logged once, not every pass.
TEST_F(BrokerTest, AnotherUsersAppIsNotAskedNorOfferedAndRefusalsAreLoggedOnce) {
    // The test needs a socket owned by a different user, which an ordinary account cannot create;
    // such a run is skipped and not failed.
    if (::getuid() != 0) GTEST_SKIP() << "another user's socket needs root";
    const Listener other(INADDR_LOOPBACK, 65534);
    ASSERT_NE(other.port(), 0);
    fs::create_directories(registry());
    // Writes an entry that is sound apart from its port, then lays extra over it, so a test can
    // add or replace a single field. The pid is the test's own, so it names a live process.
    const auto write_entry = [&](const std::string& id, const json& extra) {
        json entry = {{"orvane_plugin", 1}, {"id", id},          {"type", "music"},      {"name", id},
                      {"version", "1.0.0"}, {"pid", ::getpid()}, {"port", other.port()}, {"started_at", 1}};
        entry.update(extra);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a pass reads it.
        std::ofstream(registry() / (id + ".json")) << entry.dump();
    };
    write_entry("other-app", json::object());
    // This entry names the held port too, yet the reason expected below is its relative exe: a
    // fault in the file itself is reported ahead of the port.
    write_entry("bad-app", {{"exe", "relative/player"}});
    auto broker = make_broker();
    // Opened before both passes, so a count of one below means the second pass stayed quiet.
    const testing::LogCapture log;
    pass(*broker);
    pass(*broker);

    const std::string held = "port " + std::to_string(other.port()) + " is held by another user";
    const json row = row_of(*broker, "other-app");
    EXPECT_EQ(row.at("status"), "unreachable");
    EXPECT_EQ(row.at("message"), held);
    const auto begun = run_on_runtime(broker->begin_pairing("other-app", std::nullopt));
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().message, held);
    // Covers the two passes and the pairing attempt: none of them opened a connection to the other
    // user's socket.
    EXPECT_FALSE(other.was_connected());
    EXPECT_EQ(log.count("plugins: manifest check failed"), 1u);

    const json bad = row_of(*broker, "bad-app");
    EXPECT_EQ(bad.at("status"), "unreachable");
    EXPECT_EQ(bad.at("message"),
              "registry file " + (registry() / "bad-app.json").string() + ": exe is not an absolute path");
    EXPECT_EQ(log.count("plugins: registry file ignored"), 1u);
}

// One pairing followed from end to end: scopes, record and token on disk, requests sent, events,
// audit, and a second broker that picks it all up again.
TEST_F(BrokerTest, PairsFollowsStateAndSurvivesARestart) {
    FakePlugin plugin(registry(), options([](FakePluginOptions& o) { o.exe = "/opt/fake/player"; }));
    {
        auto broker = make_broker();
        EventLog events(*broker);
        pass(*broker);
        // The plugin grants less than was approved: only what both sides agree on is kept.
        plugin.command({{"cmd", "grant"}, {"scopes", {"player:read", "library:read"}}});
        // Three scopes are requested, two approved, and the plugin grants player:read and
        // library:read. queue:write drops out because it was not granted, library:read because it
        // was not approved, which leaves player:read.
        const auto row = pair(*broker, plugin, std::vector<std::string>{"player:read", "player:control", "queue:write"},
                              std::vector<std::string>{"player:read", "queue:write"});
        ASSERT_TRUE(row) << row.error().message;
        EXPECT_EQ(json(row->at("scopes")), json({"player:read"}));
        EXPECT_EQ(row->at("paired"), true);
        // The registry file gave an exe, and that makes the plugin launchable; a paired record
        // without one reports false in the last test.
        EXPECT_EQ(row->at("canLaunch"), true);

        const auto record = broker->paired_record("fake-music");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->scopes, std::vector<std::string>{"player:read"});
        EXPECT_EQ(record->instance_id, "fake-music-instance");
        EXPECT_EQ(record->exe, "/opt/fake/player");
        // Compares the whole text of the file with the record in memory, so a field that is kept
        // but not saved shows up here.
        EXPECT_EQ(base::read_file(broker->paired_path()).value(), write_paired_file({{"fake-music", *record}}));
        const auto token = tokens->token("fake-music");
        ASSERT_TRUE(token);
        EXPECT_TRUE(is_usable_token(*token).has_value());

        // The pairing requests: begin without a code or token, completion with the code only.
        const auto requests = plugin.requests();
        // find_if stops at the first pairing request, which is the begin. Its body must carry the
        // three requested scopes, not the two approved later. The requests stay in a named
        // variable because the iterator points into them.
        const auto begin = std::ranges::find_if(requests, [](const json& r) { return r.at("path") == "/kivo/v1/pair"; });
        ASSERT_NE(begin, requests.end());
        EXPECT_EQ(json::parse(begin->at("body").get<std::string>()),
                  json({{"client", "orvane"}, {"client_version", "0.2.1"}, {"scopes", {"player:read", "player:control", "queue:write"}}}));
        EXPECT_EQ(begin->at("authorization"), nullptr);

        // The event task reads the state and follows the stream: "ready" connects, the state event
        // (sent in two pieces) is stored, a cover on another port is not passed on.
        EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));
        EXPECT_TRUE(eventually([&] { return !broker->current_plugin_state("fake-music")->is_null(); }));
        const json state = *broker->current_plugin_state("fake-music");
        EXPECT_EQ(state.at("kivo_type"), "kivo:playback_state");
        EXPECT_EQ(state.at("item").at("thumbnail_url"), nullptr);
        EXPECT_TRUE(plugin.wait_requests("GET", "/kivo/v1/events", 1));
        // Once paired, the state reads and the event stream must each carry the stored token.
        for (const auto& r : plugin.requests())
            if (r.at("path") == "/kivo/v1/events" || r.at("path") == "/kivo/v1/state") {
                EXPECT_EQ(r.at("authorization"), "Bearer " + *token);
            }

        plugin.command({{"cmd", "state"}, {"state", {{"kivo_type", "kivo:playback_state"}, {"playing", true}}}});
        EXPECT_TRUE(eventually([&] { return broker->current_plugin_state("fake-music")->value("playing", false); }));
        plugin.command({{"cmd", "state"}, {"state", {{"kivo_type", "kivo:playback_state"}, {"playing", true}}}});  // the same again
        // Sent after both state changes, so the queue word serves as a marker that the broker has
        // got past them.
        plugin.command({{"cmd", "queue"}, {"queue", {{"items", json::array()}}}});
        // Neither data that is not JSON nor a comment line may end the stream: presence:connected
        // is still counted once below.
        plugin.command({{"cmd", "send"}, {"text", "event: playback_state\ndata: not json\n\n: keep-alive\n\n"}});
        EXPECT_TRUE(eventually([&] {
            const auto w = events.words("fake-music");
            return !w.empty() && w.back() == "queue";
        }));
        const auto words = events.words("fake-music");
        // A queue change reaches listeners as a single event, and the one connection is announced
        // once.
        EXPECT_EQ(std::ranges::count(words, "queue"), 1);
        EXPECT_EQ(words.front(), "presence:discovered");
        EXPECT_EQ(std::ranges::count(words, "presence:connected"), 1);

        const auto lines = audit(*broker, "fake-music");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].tool, "plugin:fake-music:pair.begin");
        EXPECT_EQ(lines[1].tool, "plugin:fake-music:pair.complete");
        EXPECT_TRUE(lines[0].ok && lines[1].ok);
        // The token must not appear anywhere in the audit file, neither for the begin nor for the
        // completion that received it.
        EXPECT_EQ(base::read_file(broker->audit_path())->find(*token), std::string::npos);
        // Ends the event task before a second broker takes over the same folder and token store.
        broker->stop_plugin_tasks();
    }
    // A new broker reads the pairing back and follows the plugin again.
    auto broker = make_broker();
    // No pass has run yet, so this row comes from the saved pairing alone: paired, but absent
    // until the registry is read.
    EXPECT_EQ(row_of(*broker, "fake-music").at("status"), "absent");
    EXPECT_EQ(row_of(*broker, "fake-music").at("paired"), true);
    pass(*broker);
    // There is no second pairing here; the stored token is enough to connect again.
    EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));
}

// A pairing holds for the type it was made with. The same id coming back as a video plugin must
// not inherit what was approved for the music one.
TEST_F(BrokerTest, APluginThatComesBackWithAnotherTypeNeedsReconnecting) {
    auto broker = make_broker();
    {
        FakePlugin plugin(registry());
        pass(*broker);
        ASSERT_TRUE(pair(*broker, plugin));
        EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));
    }
    // This pass notices that the first plugin is gone, so the next one meets the id as a fresh
    // arrival.
    pass(*broker);
    EXPECT_EQ(broker->status_of("fake-music"), PluginStatus::Absent);
    FakePlugin video(registry(), options([](FakePluginOptions& o) { o.type = "video"; }));
    pass(*broker);
    const json row = row_of(*broker, "fake-music");
    EXPECT_EQ(row.at("status"), "unauthorized");
    EXPECT_EQ(row.at("message"), "the plugin changed its type or scopes since it was paired; reconnect it");
    // No event task: the plugin is never asked for its state.
    EXPECT_FALSE(video.wait_requests("GET", "/kivo/v1/state", 1, std::chrono::milliseconds(300)));
}

// One plugin and one broker go through all the steps, and the audit list at the end depends on
// their order. A step added or moved here changes that list.
TEST_F(BrokerTest, PairingRefusalsAndWhatTheyLeave) {
    FakePlugin plugin(registry());
    auto broker = make_broker();
    pass(*broker);
    const auto begin = [&](std::optional<std::vector<std::string>> scopes) {
        return run_on_runtime(broker->begin_pairing("fake-music", std::move(scopes)));
    };
    const auto complete = [&](const std::string& pairing, const std::string& code, std::vector<std::string> approved) {
        return run_on_runtime(broker->complete_pairing("fake-music", pairing, code, std::move(approved)));
    };

    // Scopes the plugin does not offer, or none at all, are refused before anything is sent.
    for (const auto& scopes : {std::vector<std::string>{}, std::vector<std::string>{"mail:read"}}) {
        const auto r = begin(scopes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "invalid parameters: request at least one scope the plugin offers");
    }
    // Confirms that the two refusals above came from the broker alone, without a pairing request.
    EXPECT_FALSE(plugin.wait_requests("POST", "/kivo/v1/pair", 1, std::chrono::milliseconds(100)));

    auto first = begin(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->expires_in, 300u);
    const std::string code = plugin.take_code();
    // The status changes as soon as a pairing begins, and goes back only when that pairing ends.
    EXPECT_EQ(broker->status_of("fake-music"), PluginStatus::Pairing);
    const std::vector<std::string> read{"player:read"};

    struct Case {
        const char* what;
        std::string code;
        std::vector<std::string> approved;
        std::string error_code;
        std::string message;
    };
    // The first case sends the right code, so only the scope can be the reason for its refusal.
    // The wrong code is picked against the real one: 000000, or 111111 if the plugin happened to
    // print 000000, so it never matches by chance.
    const Case cases[] = {
        {"approves a scope not asked for", code, {"mail:read"}, "invalid_params", "invalid parameters: approve at least one of the requested scopes"},
        {"five digits", "12345", read, "pairing", "the code is six digits"},
        {"a letter", "12345a", read, "pairing", "the code is six digits"},
        {"wrong code, tries left", code == "000000" ? "111111" : "000000", read, "code_invalid", "that code is not right"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = complete(first->pairing_id, c.code, c.approved);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code_name, c.error_code);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(broker->status_of("fake-music"), PluginStatus::Pairing);  // the pairing stays
    }
    // The second wrong code leaves one try, so the first pairing is still open when the right code
    // is sent below.
    const auto wrong = complete(first->pairing_id, code == "000000" ? "111111" : "000000", read);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(json(plugin_command_error(wrong.error())).at("attempts_left"), 1);

    // The token the plugin issues must be usable; the pairing then stays for another try.
    plugin.command({{"cmd", "token"}, {"token", "short-token-15c"}});
    // The code is right this time, so the refusal is about the token the plugin answers with.
    const auto unusable = complete(first->pairing_id, code, read);
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().message, "fake-music: the plugin issued an unusable token");

    // A second begin replaces the first; the first id then matches nothing.
    plugin.command({{"cmd", "expires_in"}, {"value", 0}});
    // A lifetime of zero makes this pairing run out at once, so the test need not wait for it.
    const auto second = begin(read);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->expires_in, 0u);
    (void)plugin.take_code();
    // The code was right for the first pairing, so the refusal is about the replaced id.
    EXPECT_EQ(complete(first->pairing_id, code, read).error().message, "no such pairing in progress; start again");
    // Six well-formed digits get past the format check, so what is reported is the expiry. The
    // expired pairing is then dropped, and the status falls back to Discovered.
    EXPECT_EQ(complete(second->pairing_id, "123456", read).error().message, "the pairing expired; start again");
    EXPECT_EQ(broker->status_of("fake-music"), PluginStatus::Discovered);

    plugin.command({{"cmd", "expires_in"}, {"value", 86400}});
    // The plugin's own lifetime is capped: 86400 seconds become 600.
    EXPECT_EQ(begin(read)->expires_in, 600u);
    (void)plugin.take_code();

    // Audit: one line per exchange with the plugin, none for refusals found before it.
    std::vector<std::string> codes;
    for (const auto& line : audit(*broker, "fake-music")) codes.push_back(line.error.value_or("ok"));
    // In order: the first begin, the two malformed codes, the two wrong ones, the unusable token,
    // then the second and third begin. The refused scopes, the replaced id and the expired pairing
    // leave no line.
    EXPECT_EQ(codes, (std::vector<std::string>{"ok", "pairing", "pairing", "code_invalid", "code_invalid", "contract", "ok", "ok"}));
    EXPECT_FALSE(broker->paired_record("fake-music"));
}

// By the time storing fails the plugin has already issued a token, so undoing means clearing both
// sides: nothing kept here, and a DELETE to the plugin.
TEST_F(BrokerTest, APairingThatCannotBeStoredIsUndone) {
    FakePlugin plugin(registry());
    auto broker = make_broker();
    pass(*broker);

    // The credential store refuses the token.
    tokens->fail_writes = true;
    auto refused = pair(*broker, plugin);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code_name, "storage");
    EXPECT_TRUE(plugin.wait_requests("DELETE", "/kivo/v1/pair", 1));
    // Without this reset the second half would fail at the token store again and never reach the
    // file.
    tokens->fail_writes = false;

    // paired.json cannot be written: the record and the token go again, and the plugin forgets it.
    fs::create_directories(broker->paired_path());  // a folder where the file should go
    auto unsaved = pair(*broker, plugin);
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().code_name, "storage");
    EXPECT_FALSE(broker->paired_record("fake-music"));
    EXPECT_FALSE(tokens->token("fake-music"));
    // The count runs over the whole test: one DELETE for each of the two failed pairings.
    EXPECT_TRUE(plugin.wait_requests("DELETE", "/kivo/v1/pair", 2));
    EXPECT_EQ(row_of(*broker, "fake-music").at("paired"), false);
    EXPECT_EQ(broker->status_of("fake-music"), PluginStatus::Discovered);
    const auto lines = audit(*broker, "fake-music");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().error, "storage");
}

// Pairing again when paired.json cannot be written keeps the pairing that works: its token, its
// record, and the file as it was.
TEST_F(BrokerTest, ARePairingThatCannotBeStoredKeepsTheOldPairing) {
    FakePlugin plugin(registry());
    auto broker = make_broker();
    pass(*broker);
    ASSERT_TRUE(pair(*broker, plugin));
    const auto old_record = broker->paired_record("fake-music");
    const auto old_token = tokens->token("fake-music");
    // These are the values to compare with after the failed attempt, so both must exist; two empty
    // ones would be equal and prove nothing.
    ASSERT_TRUE(old_record && old_token);

    // The file is put aside and a folder takes its place: the save cannot replace it.
    const fs::path aside = broker->paired_path().string() + ".aside";
    fs::rename(broker->paired_path(), aside);
    // The inner folder keeps the obstacle non-empty, so it can be neither renamed over nor taken
    // away by a plain remove.
    fs::create_directories(broker->paired_path() / "in-the-way");
    // Asks for a single scope so that the new record would differ from the old one; if it were
    // kept by mistake, the comparison below would show it.
    const auto unsaved = pair(*broker, plugin, std::vector<std::string>{"player:read"});
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().code_name, "storage");
    EXPECT_EQ(broker->paired_record("fake-music"), old_record);
    EXPECT_EQ(tokens->token("fake-music"), old_token);
    EXPECT_EQ(row_of(*broker, "fake-music").at("paired"), true);

    // After a restart the old pairing is whole: its record with its token.
    fs::remove_all(broker->paired_path());
    fs::rename(aside, broker->paired_path());
    broker->stop_plugin_tasks();
    const auto restarted = make_broker();
    EXPECT_EQ(restarted->paired_record("fake-music"), old_record);
    EXPECT_EQ(tokens->token("fake-music"), old_token);
    // The plugin was told to forget only the new token.
    std::vector<json> deletes;
    for (const auto& r : plugin.requests())
        if (r.at("method") == "DELETE") deletes.push_back(r);
    // Exactly one DELETE, and it carries a token other than the old one. Sending the old token
    // would make the plugin drop the pairing that is kept here.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_NE(deletes[0].at("authorization"), "Bearer " + *old_token);
}

// The task itself finds out that its token is refused, so it has to end its own run with no
// outside call to stop it.
TEST_F(BrokerTest, TokenRefusedByThePluginStopsTheTaskFromInside) {
    FakePlugin plugin(registry());
    auto broker = make_broker();
    pass(*broker);
    ASSERT_TRUE(pair(*broker, plugin));
    EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));
    // The stream drops and the next state read is refused: the task ends itself mid-run.
    plugin.command({{"cmd", "route"}, {"path", "/kivo/v1/state"}, {"status", 401}, {"body", {{"error", "token_invalid"}}}});
    // The route above must be in place first; otherwise the task could reconnect with a good
    // answer and never see the 401.
    plugin.command({{"cmd", "close_streams"}});
    EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Unauthorized; }));
    EXPECT_EQ(row_of(*broker, "fake-music").at("message"), "the plugin no longer accepts Orvane's token");
    const auto reads = std::ranges::count_if(plugin.requests(), [](const json& r) { return r.at("path") == "/kivo/v1/state"; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The number of state reads stands still over the pause, which shows that no task goes on
    // asking with a refused token.
    EXPECT_EQ(std::ranges::count_if(plugin.requests(), [](const json& r) { return r.at("path") == "/kivo/v1/state"; }), reads);
}

// A plugin that says goodbye is treated as gone at once: no pass is run between the command and
// the Absent status.
TEST_F(BrokerTest, ByeClearsTheStateAndEndsTheTask) {
    FakePlugin plugin(registry());
    auto broker = make_broker();
    EventLog events(*broker);
    pass(*broker);
    ASSERT_TRUE(pair(*broker, plugin));
    EXPECT_TRUE(eventually([&] { return !broker->current_plugin_state("fake-music")->is_null(); }));
    EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));  // the stream is open
    plugin.command({{"cmd", "bye"}});
    EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Absent; }));
    EXPECT_TRUE(broker->current_plugin_state("fake-music")->is_null());
    // The order is part of the check: listeners are told that the state is gone before they are
    // told that the plugin is.
    EXPECT_TRUE(eventually([&] {
        const auto w = events.words("fake-music");
        return w.size() >= 2 && w[w.size() - 2] == "state:none" && w.back() == "presence:absent";
    }));
}

TEST_F(BrokerTest, BacksOffOneTwoFourUpToThirtySecondsAndTurnsUnreachable) {
    // Without an event stream the broker polls the state, so one failing route is enough to drive
    // the back-off.
    FakePlugin plugin(registry(), options([](FakePluginOptions& o) { o.sse = false; }));
    auto broker = make_broker();
    pass(*broker);
    ASSERT_TRUE(pair(*broker, plugin));
    EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));
    ASSERT_TRUE(eventually([&] { return !clock->sleeps().empty(); }));
    EXPECT_EQ(clock->sleeps().front(), std::chrono::seconds(2));  // polling

    // Polls already under way may still see success: the back-off is the run that starts at the first 1 s.
    const auto start = clock->sleeps().size();
    plugin.command({{"cmd", "route"}, {"path", "/kivo/v1/state"}, {"status", 500}, {"body", json::object()}});
    std::vector<std::chrono::milliseconds> waits;
    ASSERT_TRUE(eventually([&] {
        const auto all = clock->sleeps();
        // Polls wait 2 s, so a leftover one cannot be taken for the start of the back-off, which
        // is 1 s.
        const auto first = std::find(all.begin() + static_cast<std::ptrdiff_t>(start), all.end(), std::chrono::seconds(1));
        // If no 1 s wait is there yet, first equals end and the distance is 0, so this one test
        // covers both not started and too few.
        if (all.end() - first < 7) return false;
        waits.assign(first, first + 7);
        return true;
    }));
    using std::chrono::seconds;
    // Each wait doubles the one before; after 16 s the next would be 32 s, which is cut to 30 s
    // and stays there.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30), seconds(30)}));
    EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Unreachable; }));

    // The next good read connects it again.
    plugin.command({{"cmd", "clear"}});
    // Unreachable is not final: clearing the route makes the state readable again, and the same
    // task recovers without a new pass or pairing.
    EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));
}

// Runs the same plugin twice, without keep-alives and with one every 250 ms, against an idle limit
// of 1 s.
TEST_F(BrokerTest, ASilentStreamIsReopenedAndKeepAlivesKeepItOpen) {
    for (const int keepalive_ms : {0, 250}) {
        SCOPED_TRACE(keepalive_ms);
        // A folder of its own for each round, so the second does not start with the first one's
        // pairing.
        TempDir folder;
        auto config = config_in(folder.path());
        config.stream_idle_timeout = std::chrono::seconds(1);
        FakePlugin plugin(config.registry_dir, options([&](FakePluginOptions& o) { o.keepalive_ms = keepalive_ms; }));
        auto broker = Broker::create(config, tokens, clock);
        pass(*broker);
        ASSERT_TRUE(pair(*broker, plugin));
        ASSERT_TRUE(plugin.wait_requests("GET", "/kivo/v1/events", 1));
        // Longer than two idle limits: a silent stream has been reopened at least once by then,
        // while one fed four times a second never reaches the limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const auto opened = std::ranges::count_if(plugin.requests(), [](const json& r) { return r.at("path") == "/kivo/v1/events"; });
        if (keepalive_ms == 0) EXPECT_GE(opened, 2);
        else EXPECT_EQ(opened, 1);
        // Stops the task while its plugin and folder still exist, before the next round builds new
        // ones.
        broker->stop_plugin_tasks();
    }
}

// A refused stream is judged by its head: a 401 is the token's end however long or slow its body, and
// any refusal's body is read only up to its cap.
TEST_F(BrokerTest, AStreamRefusalIsDecidedByItsHeadAndItsBodyCap) {
    struct Case {
        const char* what;
        int status;
        const char* mode;
        bool rejected;
    };
    const Case cases[] = {
        {"401 with an endless body", 401, "endless", true},
        {"401 whose body never finishes", 401, "drip", true},
        {"403 with an endless body", 403, "endless", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const auto config = config_in(folder.path());
        FakePlugin plugin(config.registry_dir);
        auto broker = Broker::create(config, tokens, clock);
        pass(*broker);
        ASSERT_TRUE(pair(*broker, plugin));
        ASSERT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));
        // Opened once the plugin is connected, so what it holds comes from the refusal and not
        // from the pairing.
        const testing::LogCapture log("debug");
        plugin.command({{"cmd", "route"}, {"path", "/kivo/v1/events"}, {"status", c.status}, {"mode", c.mode}});
        plugin.command({{"cmd", "close_streams"}});
        if (c.rejected) {
            EXPECT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Unauthorized; },
                                   std::chrono::seconds(20)));
            EXPECT_EQ(row_of(*broker, "fake-music").at("message"), "the plugin no longer accepts Orvane's token");
            // No timeout in the log means the 401 was acted on from its status, without waiting
            // for a body that does not end.
            EXPECT_FALSE(log.contains("timed out"));
        } else {
            EXPECT_TRUE(
                eventually([&] { return log.contains("plugins: stream did not open") && log.contains("http_403"); }));
            // A 403 refuses this stream but says nothing against the token, so the pairing must
            // not be marked as unauthorized.
            EXPECT_NE(broker->status_of("fake-music"), PluginStatus::Unauthorized);
        }
        broker->stop_plugin_tasks();
    }
}

// The `count` waits the task slept after the first `start`; empty when they never came.
std::vector<std::chrono::milliseconds> next_waits(FakeClock& clock, std::size_t start, std::size_t count) {
    std::vector<std::chrono::milliseconds> waits;
    // The result of eventually is not needed: on a timeout waits stays empty, and the caller's
    // comparison then fails.
    eventually(
        [&] {
            const auto all = clock.sleeps();
            // With start 3 and count 4 the list needs seven entries, and entries 3 to 6 are
            // copied. The caller reads start before the step that causes the waits, or the first
            // of them could be missed.
            if (all.size() < start + count) return false;
            waits.assign(all.begin() + static_cast<std::ptrdiff_t>(start),
                         all.begin() + static_cast<std::ptrdiff_t>(start + count));
            return true;
        },
        std::chrono::seconds(30));
    return waits;
}

// An event over the parser's limit ends the stream with a log line, and the reopenings back off as
// after any other failure, although each new stream says "ready" first.
TEST_F(BrokerTest, AnOversizedEventClosesTheStreamAndBacksOff) {
    FakePlugin plugin(registry());
    auto broker = make_broker();
    pass(*broker);
    ASSERT_TRUE(pair(*broker, plugin));
    ASSERT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));
    const testing::LogCapture log;
    // The data is 1048577 characters long, one more than the 1048576 bytes named in the log line
    // below.
    const std::string huge = "event: playback_state\ndata: " + std::string((std::size_t{1} << 20) + 1, 'x') + "\n\n";
    plugin.command({{"cmd", "open_text"}, {"text", huge}});
    // Read before the streams are closed, so that the wait after the dropped stream is the first
    // one counted.
    const auto start = clock->sleeps().size();
    plugin.command({{"cmd", "close_streams"}});
    const auto waits = next_waits(*clock, start, 4);
    using std::chrono::seconds;
    // The first wait follows the dropped stream; each refused one doubles it.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{seconds(1), seconds(2), seconds(4), seconds(8)}));
    // Of the four waits the first follows the closed stream and the other three each follow an
    // oversized event. More may have come in by now, hence at least three.
    EXPECT_GE(log.count("plugins: event stream closed"), 3u);
    EXPECT_TRUE(log.contains("an event is larger than 1048576 bytes"));
    broker->stop_plugin_tasks();
}

// A stream that says "ready" and ends at once is no recovery: its reopenings back off too.
TEST_F(BrokerTest, AStreamThatEndsRightAfterReadyBacksOff) {
    FakePlugin plugin(registry());
    auto broker = make_broker();
    pass(*broker);
    ASSERT_TRUE(pair(*broker, plugin));
    ASSERT_TRUE(eventually([&] { return broker->status_of("fake-music") == PluginStatus::Connected; }));
    // "event: ready\ndata: {}\n\n", and the body ends.
    plugin.command({{"cmd", "route"},
                    {"path", "/kivo/v1/events"},
                    {"status", 200},
                    {"content_type", "text/event-stream"},
                    {"body_base64", "ZXZlbnQ6IHJlYWR5CmRhdGE6IHt9Cgo="}});
    const auto start = clock->sleeps().size();
    plugin.command({{"cmd", "close_streams"}});
    const auto waits = next_waits(*clock, start, 4);
    using std::chrono::seconds;
    // If ready alone reset the back-off, each wait would be 1 s again and the plugin would be
    // asked without pause.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{seconds(1), seconds(2), seconds(4), seconds(8)}));
    // It did connect each time, so it is never called unreachable for it.
    EXPECT_EQ(broker->status_of("fake-music"), PluginStatus::Connected);
    broker->stop_plugin_tasks();
}

TEST_F(BrokerTest, RateWindowAdmitsTwentyCallsASecond) {
    FakePlugin plugin(registry());
    auto broker = make_broker();
    // The limit applies to plugins the broker knows; without this pass the calls would be answered
    // with not_running, as for nobody below.
    pass(*broker);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(broker->check_rate_limit("fake-music", 20)) << i;
    // The twenty-first call in the window is the first to be refused, and its message names the
    // plugin.
    EXPECT_EQ(broker->check_rate_limit("fake-music", 20).error().message,
              "too many requests to fake-music; try again in a moment");
    EXPECT_EQ(broker->check_rate_limit("nobody", 20).error().code_name, "not_running");
}

TEST(Backoff, DoublesToTheCap) {
    using std::chrono::milliseconds;
    // Empty stands for no failure so far; the first call then gives the base of 1000 ms.
    std::optional<milliseconds> last;
    std::vector<long> got;
    for (int i = 0; i < 8; ++i) {
        // Each result is fed back as the previous wait, the way a retry loop uses it: 16000
        // doubles to 32000 and is cut to 30000, and from there it stays at the cap.
        last = next_backoff(last, milliseconds(1000), milliseconds(30000));
        got.push_back(static_cast<long>(last->count() / 1000));
    }
    EXPECT_EQ(got, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
}

// No plugin runs and no pass is made: the rows come from paired.json alone, so the file has to be
// written before the broker is created.
TEST_F(BrokerTest, APairedPluginStaysListedWhileItIsNotRunning) {
    PairedRecord record;
    record.id = "notes-app";
    record.name = "Notes";
    record.plugin_type = "notes";
    record.scopes = {"notes:read"};
    record.paired_at = 1704067200;
    record.options = {{"pauseOrvaneVideo", true}};
    // Takes over the scopes, time and options, then changes what needs a fallback: a type the
    // broker does not know, an empty name, and an exe the first record lacks.
    PairedRecord odd = record;
    odd.id = "odd";
    odd.plugin_type = "spreadsheet";
    odd.name = "";
    odd.exe = "/opt/odd";
    // An ofstream does not create folders; without this the file would not be written and the list
    // would be empty.
    fs::create_directories(config_in(data.path()).data_dir);
    std::ofstream(config_in(data.path()).data_dir / "paired.json") << write_paired_file({{"notes-app", record}, {"odd", odd}});
    auto broker = make_broker();
    const json rows = broker->list_plugin_summaries();
    // Stops the test here if a row is missing, because the lines below index both.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("id"), "notes-app");
    EXPECT_EQ(rows[0].at("status"), "absent");
    EXPECT_EQ(rows[0].at("type"), "notes");
    // The record keeps seconds and the row gives milliseconds: 1704067200 times 1000.
    EXPECT_EQ(rows[0].at("pairedAt"), 1704067200000);
    EXPECT_EQ(rows[0].at("canLaunch"), false);
    EXPECT_EQ(rows[0].at("options"), json({{"pauseOrvaneVideo", true}}));
    // An unknown type is shown as generic, while declaredType keeps the plugin's own word; an
    // empty name falls back to the id.
    EXPECT_EQ(rows[1].at("type"), "generic");
    EXPECT_EQ(rows[1].at("name"), "odd");
    EXPECT_EQ(rows[1].at("declaredType"), "spreadsheet");
    EXPECT_EQ(rows[1].at("canLaunch"), true);
    // A known plugin that is not running has a null state, which is a success; only an id that is
    // in no list gives an error.
    EXPECT_TRUE(broker->current_plugin_state("odd")->is_null());
    EXPECT_EQ(broker->current_plugin_state("nobody").error().message, "unknown plugin nobody");
}

}  // namespace
}  // namespace orvane::plugins
