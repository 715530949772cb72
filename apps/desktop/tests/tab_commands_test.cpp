// Sharing a tab with coding agents: the command from the main page of the headless shell, the
// shared set it changes and the event the main window hears.
#include "devhost/devmode_commands.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "devhost/host.h"
#include "devhost/kept_secrets.h"
#include "devhost/settings_file.h"
#include "devtools/capture_drains.h"
#include "devtools/devtools_commands.h"
#include "headless_desktop.h"
#include "pagedata/secret_scope.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/memory_credentials.h"
#include "testing/glib_pump.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <fstream>

namespace orvane::devhost {
namespace {

// A keyring whose reads fail as a locked one's do until it is unlocked.
class LockedKeyring final : public platform::CredentialBackend {
public:
    // Atomic, so the test can unlock it while another thread may be reading.
    std::atomic<bool> locked{true};
    // A locked read is an error, not an empty answer: a caller can tell "cannot know yet" from
    // "nothing kept". The code is the one the drawer's lists are expected to pass on.
    base::Result<platform::FoundCredential> get(const platform::CredentialEntry& entry,
                                                const platform::KeyringPlace& place) override {
        if (locked) return base::fail(platform::errors::keyring_unreadable, "the keyring is locked");
        return m_memory.get(entry, place);
    }
    // Writing and removing ignore the lock; only reads fail.
    base::Result<std::string> set(const platform::CredentialEntry& entry, std::string_view secret,
                                  const platform::KeyringPlace& place) override {
        return m_memory.set(entry, secret, place);
    }
    base::Result<void> remove(const platform::CredentialEntry& entry, const platform::KeyringPlace& place) override {
        return m_memory.remove(entry, place);
    }

private:
    platform::MemoryCredentials m_memory;
};

using nlohmann::json;

using RegisterFamily = base::Result<void> (*)(app::Dispatcher&, std::function<std::shared_ptr<DevModeHost>()>);
using RegisterDrawer = base::Result<void> (*)(app::Dispatcher&, std::function<std::shared_ptr<devtools::CaptureDrains>()>);

// A host with its capture drains over a fresh folder, its tabs those of a headless desktop whose
// dispatcher holds one family.
struct HostedDesktop {
    // The two constructors differ in the type of the registration function alone, so the function
    // passed in picks the overload and whether the commands get the host or its drains. The lambda
    // copies the shared pointer, which is already set because desktop is the last member.
    // ASSERT_TRUE sits in a lambda returning void, as a constructor cannot hold it.
    explicit HostedDesktop(RegisterFamily register_family)
        : desktop([&](app::Dispatcher& d) { ASSERT_TRUE(register_family(d, [h = host] { return h; })); }) {
        attach();
    }
    explicit HostedDesktop(RegisterDrawer register_drawer)
        : desktop([&](app::Dispatcher& d) { ASSERT_TRUE(register_drawer(d, [c = drains] { return c; })); }) {
        attach();
    }
    // Called from the constructor bodies, because the host reaches its tabs through the app of a
    // finished desktop.
    void attach() {
        desktop.dispatcher().set_host_check([] { return true; });
        host->attach_tabs(shell_tab_access(desktop.app()), nullptr);
    }

    // The members' order matters: the host needs the folder's paths, the drains need the host and
    // desktop's initialiser reads both. Destruction runs the other way, so the folder goes last.
    const orvane::testing::TempDir dir;
    std::shared_ptr<DevModeHost> host = DevModeHost::create({dir.path() / "settings.json", dir.path() / "audit.log"});
    std::shared_ptr<devtools::CaptureDrains> drains = devtools::attach_capture_drains(*host);
    app::testing_support::HeadlessDesktop desktop;
};

TEST(TabSharingCommand, SharesAndUnsharesAndTellsTheMainWindow) {
    HostedDesktop hosted(register_devmode_commands);
    auto& host = hosted.host;
    auto& desktop = hosted.desktop;
    // Listening starts before the first call, so the list of events is complete.
    desktop.listen("main", "devmcp:tab-shared");

    // Both arguments are plain json so that a wrong type, such as "yes" for shared, can be sent
    // through the same helper.
    const auto share = [&](json tab_id, json shared) {
        return desktop.call("main", "devmcp_set_tab_shared", {{"tabId", std::move(tab_id)}, {"shared", std::move(shared)}});
    };
    const auto shared = share("t1", true);
    EXPECT_TRUE(shared.ok);
    EXPECT_EQ(shared.value, nullptr);
    EXPECT_TRUE(host->is_shared_tab("t1"));
    // Sharing twice, and unsharing what is not shared, are no errors and still tell the window.
    EXPECT_TRUE(share("t1", true).ok);
    EXPECT_TRUE(share("t1", false).ok);
    EXPECT_FALSE(host->is_shared_tab("t1"));
    EXPECT_TRUE(share("never-shared", false).ok);
    EXPECT_TRUE(host->shared_tabs().empty());

    // All four calls are here in call order, including the two that changed nothing, and without a
    // pump between: each event was sent by the time its command had answered.
    const json events = desktop.page("main").events("devmcp:tab-shared");
    const json expected = json::array({json{{"tabId", "t1"}, {"shared", true}}, json{{"tabId", "t1"}, {"shared", true}},
                                       json{{"tabId", "t1"}, {"shared", false}},
                                       json{{"tabId", "never-shared"}, {"shared", false}}});
    EXPECT_EQ(events, expected);

    // Ids without a webview label are refused with the id in the text; bad arguments by the decoder.
    const std::pair<std::string, std::string> not_tabs[] = {{"", " is not a tab"},
                                                             {"orvane-app-nosuchservice", "orvane-app-nosuchservice is not a tab"}};
    // With the empty id nothing stands before the text, so that message starts with a space.
    for (const auto& [id, text] : not_tabs) {
        const auto refused = share(id, true);
        EXPECT_FALSE(refused.ok) << id;
        EXPECT_EQ(refused.value, text) << id;
    }
    EXPECT_TRUE(host->shared_tabs().empty());
    // A streaming app window is a tab by its own label.
    EXPECT_TRUE(share("orvane-app-youtube", true).ok);
    EXPECT_TRUE(share("orvane-app-youtube", false).ok);
    // A string is not taken for a boolean, and the next call shows that a missing shared has no
    // default.
    EXPECT_FALSE(share("t2", "yes").ok);
    EXPECT_FALSE(desktop.call("main", "devmcp_set_tab_shared", {{"tabId", "t2"}}).ok);
    EXPECT_FALSE(host->is_shared_tab("t2"));
    // The four events from before and two for the app window make 6; the four refused calls sent
    // none.
    EXPECT_EQ(desktop.page("main").events("devmcp:tab-shared").size(), expected.size() + 2);
}

// Registration succeeds while the provider still has no host, and the refusal comes only when the
// command is called. The host check answers true, so the text below is not the check's doing.
TEST(TabSharingCommand, WaitsForTheHost) {
    app::testing_support::HeadlessDesktop desktop([](app::Dispatcher& d) {
        ASSERT_TRUE(register_devmode_commands(d, [] { return std::shared_ptr<DevModeHost>(); }));
    });
    desktop.dispatcher().set_host_check([] { return true; });
    const auto refused = desktop.call("main", "devmcp_set_tab_shared", {{"tabId", "t1"}, {"shared", true}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Developer mode is not initialised yet");
}

// The DevTools drawer's performance commands, over records the host ingested from drained snapshots.
TEST(DevtoolsPerfCommands, ListRecordsSinceASequenceAndThePagesHistory) {
    HostedDesktop hosted(devtools::register_devtools_commands);
    auto& drains = hosted.drains;
    auto& desktop = hosted.desktop;
    desktop.listen("main", "devtools:activity");

    // A fixed time in milliseconds; the snapshots are placed around it, so no result depends on
    // the clock.
    const std::int64_t now = 1'760'000'000'000;
    // In these braces a lone string becomes a one-element array, as in types, while a list of
    // pairs becomes an object, as in nav.
    const auto snapshot = [&](const char* doc, const char* url, std::int64_t origin, const char* phase) {
        return json{{"doc", doc}, {"url", url}, {"timeOrigin", origin}, {"phase", phase}, {"types", {"navigation"}},
                    {"nav", {{"ttfb", 120}, {"load", 300}}}};
    };
    // Five snapshots make four changes and three records. d1 appears, its repeat changes nothing,
    // its "loaded" updates the same record, and then d9 and d2 appear.
    drains->ingest_perf_snapshot("t1", snapshot("d1", "http://shop.test/a?x=1", now - 5000, "loading"), now);
    drains->ingest_perf_snapshot("t1", snapshot("d1", "http://shop.test/a?x=1", now - 5000, "loading"), now + 250);  // unchanged
    drains->ingest_perf_snapshot("t1", snapshot("d1", "http://shop.test/a?x=1", now - 5000, "loaded"), now + 500);
    drains->ingest_perf_snapshot("t2", snapshot("d9", "http://shop.test/a", now - 1000, "loaded"), now);
    drains->ingest_perf_snapshot("t1", snapshot("d2", "http://shop.test/b", now, "loading"), now);

    auto listed = desktop.call("main", "devtools_perf_list", {{"tabId", "t1"}});
    ASSERT_TRUE(listed.ok) << listed.value;
    // t1 has d1 and d2 only; d9 belongs to t2. The navigation ids count up within the tab, 1 and
    // then 2.
    ASSERT_EQ(listed.value["records"].size(), 2u);
    EXPECT_EQ(listed.value["records"][0]["id"], "d1");
    EXPECT_EQ(listed.value["records"][0]["phase"], "loaded");
    EXPECT_EQ(listed.value["records"][0]["navId"], 1);
    EXPECT_EQ(listed.value["records"][1]["navId"], 2);
    const json last_seq = listed.value["lastSeq"];
    EXPECT_EQ(last_seq, listed.value["records"][1]["seq"]);
    // The sequence is exclusive: asking since the last one seen gives no records and the same
    // lastSeq, so a reader can poll with the value it was given.
    listed = desktop.call("main", "devtools_perf_list", {{"tabId", "t1"}, {"sinceSeq", last_seq}});
    EXPECT_EQ(listed.value, (json{{"records", json::array()}, {"lastSeq", last_seq}}));
    // A tab nobody has heard of is an empty list at sequence 0, not an error.
    listed = desktop.call("main", "devtools_perf_list", {{"tabId", "nobody"}});
    EXPECT_EQ(listed.value, (json{{"records", json::array()}, {"lastSeq", 0}}));

    // The history of a page from every tab, newest first.
    auto history = desktop.call("main", "devtools_perf_history", {{"url", "http://shop.test/a#top"}});
    ASSERT_TRUE(history.ok) << history.value;
    // The query and the fragment do not tell pages apart: asking for "/a#top" finds d1 at "/a?x=1"
    // as well as d9 at "/a", but not d2 at "/b".
    ASSERT_EQ(history.value.size(), 2u);
    // d9 began at now - 1000 and d1 at now - 5000, so t2 comes first, although d1's last snapshot
    // was taken in with the later time, now + 500.
    EXPECT_EQ(history.value[0]["tabId"], "t2");
    EXPECT_EQ(history.value[1]["tabId"], "t1");
    EXPECT_EQ(history.value[1]["phase"], "loaded");
    // A limit of 0 is raised to 1, whereas the negative one below is refused.
    EXPECT_EQ(desktop.call("main", "devtools_perf_history", {{"url", "http://shop.test/a"}, {"limit", 0}}).value.size(), 1u);
    EXPECT_EQ(desktop.call("main", "devtools_perf_history", {{"url", "about:blank"}}).value, json::array());
    EXPECT_FALSE(desktop.call("main", "devtools_perf_history", {{"url", "http://shop.test/a"}, {"limit", -1}}).ok);

    // Four changes reached the drawer as activity, each with its record (sent once the tab's address
    // is looked up).
    orvane::testing::pump_until([&] { return desktop.page("main").events("devtools:activity").size() >= 4; });
    const json events = desktop.page("main").events("devtools:activity");
    // The wait ends at four or more, so it is this exact count that shows the unchanged snapshot
    // sent nothing.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["tabId"], "t1");
    EXPECT_EQ(events[0]["perf"][0]["id"], "d1");
}

// What a script typed into a tab comes back masked in the drawer too, in its events and its lists, for
// every tab (another page of the site can show it), and is no longer held once the tab closes after
// the hold.
TEST(DevtoolsCommands, EchoedSecretsAreMaskedInEveryTabUntilTheirTabCloses) {
    HostedDesktop hosted(devtools::register_devtools_commands);
    auto& desktop = hosted.desktop;
    desktop.listen("main", "devtools:activity");
    const std::string secret = "Kx9#Tq2$Lm";
    // The secret belongs to t-login alone; t-profile never had it typed, and its page is masked
    // all the same.
    auto scope = pagedata::open_secret_scope();
    scope->add("t-login", secret);
    // A hold of zero seconds is over at once, so the closing of the tab is all that can release
    // the secret below. The test then gives up its own pointer to the scope.
    pagedata::retain_secret_scope(scope, std::chrono::seconds(0));
    scope.reset();
    const std::int64_t now = 1'760'000'000'000;
    for (const auto& [tab, doc] : {std::pair{"t-login", "d1"}, std::pair{"t-profile", "d2"}}) {
        SCOPED_TRACE(tab);
        // The q parameter has the secret percent-encoded, "#" as %23 and "$" as %24, so a search
        // for the plain text alone would not find it.
        const json snapshot = {{"doc", doc},
                               {"url", "http://shop.test/a?q=Kx9%23Tq2%24Lm&b=S3g5I1RxMiRMbQ"},
                               {"timeOrigin", now},
                               {"phase", "loaded"},
                               {"types", {"navigation"}},
                               {"nav", {{"ttfb", 120}, {"load", 300}}}};
        // Counted before the snapshot goes in, since the event comes later and the second tab's
        // round starts with the first one's event in the list.
        const std::size_t before = desktop.page("main").events("devtools:activity").size();
        hosted.drains->ingest_perf_snapshot(tab, snapshot, now + 500);
        orvane::testing::pump_until([&] { return desktop.page("main").events("devtools:activity").size() > before; });
        const json events = desktop.page("main").events("devtools:activity");
        ASSERT_GT(events.size(), before);
        // The mask is six dots whatever it covers, so it does not give away the secret's length of
        // ten. The parameter names stay readable.
        EXPECT_EQ(events.back()["perf"][0]["url"], "http://shop.test/a?q=••••••&b=••••••");
        const auto listed = desktop.call("main", "devtools_perf_list", {{"tabId", tab}});
        ASSERT_TRUE(listed.ok) << listed.value;
        EXPECT_EQ(listed.value["records"][0]["url"], "http://shop.test/a?q=••••••&b=••••••");
    }
    // History is a third way out for the same address, and it is found by the page without its
    // query.
    EXPECT_EQ(desktop.call("main", "devtools_perf_history", {{"url", "http://shop.test/a"}}).value[0]["url"],
              "http://shop.test/a?q=••••••&b=••••••");
    const auto held = [&] { return std::ranges::count(pagedata::held_typed_secrets(), secret); };
    // Held once, although it has turned up in two tabs by now.
    EXPECT_EQ(held(), 1);
    // Closing a tab that merely showed the secret releases nothing; it goes with the tab it was
    // typed into.
    hosted.host->on_tab_closed("t-profile");
    EXPECT_EQ(held(), 1);
    hosted.host->on_tab_closed("t-login");
    EXPECT_EQ(held(), 0);
}

// The page and resource halves of a drain are separate calls, so a reload can be measured before its
// navigation mark is drained: it first takes the previous navigation's id, and its mark renumbers it.
TEST(DevtoolsPerfCommands, AMarkDrainedAfterItsDocumentGivesItItsOwnNavigation) {
    const orvane::testing::TempDir dir;
    auto host = DevModeHost::create({dir.path() / "settings.json", dir.path() / "audit.log"});
    auto drains = devtools::attach_capture_drains(*host);
    // The same arrangement as HostedDesktop, written out: folder, host, drains and then the
    // desktop, whose command provider keeps its own copy of the drains pointer.
    app::testing_support::HeadlessDesktop desktop(
        [&](app::Dispatcher& d) { ASSERT_TRUE(devtools::register_devtools_commands(d, [drains] { return drains; })); });
    desktop.dispatcher().set_host_check([] { return true; });
    host->attach_tabs(shell_tab_access(desktop.app()), nullptr);
    desktop.listen("main", "devtools:activity");

    using capture::NavKind;
    const std::int64_t now = 1'760'000'000'000;
    const auto snapshot = [&](const char* doc, std::int64_t origin) {
        return json{{"doc", doc}, {"url", "http://shop.test/a"}, {"timeOrigin", origin}, {"phase", "loaded"},
                    {"types", {"navigation"}}, {"nav", {{"ttfb", 120}, {"load", 300}}}};
    };
    // Reads the ids through the command, oldest record first, so the checks see what the drawer
    // would.
    const auto nav_ids = [&] {
        std::vector<int> out;
        const auto listed = desktop.call("main", "devtools_perf_list", {{"tabId", "t1"}});
        EXPECT_TRUE(listed.ok) << listed.value;
        for (const json& r : listed.value["records"]) out.push_back(r["navId"].get<int>());
        return out;
    };
    // A mark holds the address, the page's own number for it, its time and its kind.
    drains->ingest_nav_marks("t1", {{"http://shop.test/a", 1, now - 5000, NavKind::load}});
    drains->ingest_perf_snapshot("t1", snapshot("d1", now - 5000), now - 4000);
    // d2 began at now, but the newest mark known is the one from now - 5000, so it takes that
    // navigation's id and both records read 1.
    drains->ingest_perf_snapshot("t1", snapshot("d2", now), now + 500);
    EXPECT_EQ(nav_ids(), (std::vector<int>{1, 1}));
    // Taken before the late mark, so that asking since this value shows just what the mark
    // changes.
    const json before = desktop.call("main", "devtools_perf_list", {{"tabId", "t1"}}).value["lastSeq"];

    // The mark is 1 ms later than d2's start and still claims it, while d1, five seconds older,
    // keeps its id. The new id is 2, the tab's next one, and not the page's own 7.
    drains->ingest_nav_marks("t1", {{"http://shop.test/a", 7, now + 1, NavKind::reload}});
    EXPECT_EQ(nav_ids(), (std::vector<int>{1, 2}));
    // Readers that follow the sequence see the renumbered record again; the history and the drawer too.
    const json since = desktop.call("main", "devtools_perf_list", {{"tabId", "t1"}, {"sinceSeq", before}}).value["records"];
    // Only the renumbered record gets a new sequence; d1 is not sent again.
    ASSERT_EQ(since.size(), 1u);
    EXPECT_EQ(since[0]["id"], "d2");
    const json history = desktop.call("main", "devtools_perf_history", {{"url", "http://shop.test/a"}}).value;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["navId"], 2);
    EXPECT_EQ(history[1]["navId"], 1);
    const json events = desktop.page("main").events("devtools:activity");
    // Fatal when empty, because back() on an empty list is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["perf"][0]["navId"], 2);
    // A mark that changes nothing sends nothing.
    drains->ingest_nav_marks("t1", {{"http://shop.test/a#top", 9, now + 9000, NavKind::spa}});
    EXPECT_EQ(desktop.page("main").events("devtools:activity").size(), events.size());
}

// The drawer's other commands over an empty capture hub: their refusals and empty answers.
TEST(DevtoolsCommands, RefuseBadArgumentsAndAnswerEmptyForUnknownTabs) {
    HostedDesktop hosted(devtools::register_devtools_commands);
    auto& desktop = hosted.desktop;

    // The value has a quote and a line break in it: the refusal repeats it escaped, so the message
    // stays on one line and shows where the value ends.
    const auto cleared = desktop.call("main", "devtools_activity_clear", {{"tabId", "t1"}, {"what", "Net\"work\n"}});
    EXPECT_FALSE(cleared.ok);
    EXPECT_EQ(cleared.value, "what must be 'network', 'console', 'perf' or 'all', not \"Net\\\"work\\n\"");
    // Clearing a tab that has nothing is no error, and neither is ending a watch that was never
    // started, two calls below.
    EXPECT_TRUE(desktop.call("main", "devtools_activity_clear", {{"tabId", "nobody"}, {"what", "all"}}).ok);
    // An empty id is refused with the same text as in the sharing command.
    EXPECT_EQ(desktop.call("main", "devtools_watch", {{"tabId", ""}, {"on", true}}).value, " is not a tab");
    EXPECT_TRUE(desktop.call("main", "devtools_watch", {{"tabId", "t1"}, {"on", false}}).ok);
    EXPECT_EQ(desktop.call("main", "devtools_network_list", {{"tabId", "nobody"}}).value,
              (json{{"requests", json::array()}, {"lastSeq", 0}}));
    // The sequence asked for is not echoed: a caller at 3 gets 0 back when the tab has no entries.
    EXPECT_EQ(desktop.call("main", "devtools_console_list", {{"tabId", "nobody"}, {"sinceSeq", 3}}).value,
              (json{{"entries", json::array()}, {"lastSeq", 0}}));
    // This list names its tab and its counter is nextSeq, unlike the lastSeq of the others.
    EXPECT_EQ(desktop.call("main", "devtools_errors_list", {{"tabId", "t9"}}).value,
              (json{{"tabId", "t9"}, {"groups", json::array()}, {"nextSeq", 0}}));
    EXPECT_EQ(desktop.call("main", "devtools_errors_summary", json::object()).value, (json{{"tabs", json::array()}}));
    EXPECT_FALSE(desktop.call("main", "devtools_console_list", {{"tabId", "t1"}, {"limit", -1}}).ok);
}

// The drawer's lists show a tab's page data, masked as the tools' answers are: like the tools, they
// wait for the secrets kept for restored tabs and, while those are not known, refuse with the
// keyring's code; once known they answer.
TEST(DevtoolsCommands, ListsWaitForTheSecretsKeptForRestoredTabs) {
    const orvane::testing::TempDir data;
    // Set before anything below looks for the data folder. It is declared after the folder, so the
    // variable is restored before the folder is removed.
    const orvane::testing::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
    // The data folder notes an entry (of a release that did not name its tabs: every tab waits).
    std::filesystem::create_directories(data.path() / "orvane");
    // The temporary stream is closed at the end of this statement, so the note is complete on disk
    // before the secrets are set up.
    std::ofstream(data.path() / "orvane" / "kept-secrets-entry") << "written";
    // The test keeps its own pointer because the store shares the keyring and it has to be
    // unlocked later.
    const auto keyring = std::make_shared<LockedKeyring>();
    // The store must be in place before the next call, which sets up the kept secrets over it.
    platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
    devhost::keep_tab_secrets_across_restarts();
    devhost::kept_tabs_came_back({"t1"});
    HostedDesktop hosted(devtools::register_devtools_commands);
    auto& desktop = hosted.desktop;
    // Five of the lists ask for the restored tab. The history asks for an address and names no
    // tab, and it has to wait too, as it draws on every tab.
    const std::pair<std::string, json> lists[] = {
        {"devtools_network_list", {{"tabId", "t1"}}},     {"devtools_console_list", {{"tabId", "t1"}}},
        {"devtools_navigations_list", {{"tabId", "t1"}}}, {"devtools_errors_list", {{"tabId", "t1"}}},
        {"devtools_perf_list", {{"tabId", "t1"}}},        {"devtools_perf_history", {{"url", "http://127.0.0.1:9/"}}},
    };
    for (const auto& [name, args] : lists) {
        SCOPED_TRACE(name);
        const auto refused = desktop.call("main", name, args);
        EXPECT_FALSE(refused.ok);
        // This refusal is an object with a code, not plain text like the others in these tests;
        // value() throws on anything but an object.
        EXPECT_EQ(refused.value.value("error", ""), "keyring_unreadable") << refused.value;
    }
    // The rows the page sends meanwhile are held back, and the drawer is told so: it says why it is
    // empty instead of keeping the lines it had.
    desktop.listen("main", "devtools:activity");
    const std::int64_t now = 1'760'000'000'000;
    // Taking the snapshot in works while the keyring is locked; only showing it waits.
    hosted.drains->ingest_perf_snapshot("t1",
                                        {{"doc", "d1"},
                                         {"url", "http://127.0.0.1:9/a"},
                                         {"timeOrigin", now},
                                         {"phase", "loaded"},
                                         {"types", {"navigation"}},
                                         {"nav", {{"ttfb", 120}, {"load", 300}}}},
                                        now + 500);
    orvane::testing::pump_until([&] { return !desktop.page("main").events("devtools:activity").empty(); });
    // Comparing the whole list shows that the notice came once and that no perf row came with it.
    EXPECT_EQ(desktop.page("main").events("devtools:activity"), (std::vector<json>{json{{"tabId", "t1"}, {"held", true}}}));
    // Unlocked: the next call reads again, and the lists answer.
    keyring->locked = false;
    // The same calls with the same arguments now succeed, with no step between but the unlocking:
    // a failed read is not remembered as the answer.
    for (const auto& [name, args] : lists) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(desktop.call("main", name, args).ok);
    }
    // The listener is set for the whole process, so it is emptied here and does not reach into the
    // tests that follow.
    pagedata::set_tab_secrets_listener({});
}

}  // namespace
}  // namespace orvane::devhost

namespace orvane::devhost {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Takes ordered_json on purpose: plain json sorts its keys, and the order these tests check would
// be lost.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The desktop is built with the fixture, while host is still null, and registers a provider that
// reads the member at each call. SetUp fills it in before a test body runs, so the commands find
// the host although they were registered first.
class DevmodeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        host = DevModeHost::create({dir.path() / "devmcp-settings.json", dir.path() / "devmcp-audit.log"});
        host->attach_tabs(shell_tab_access(desktop.app()), nullptr);
        // All four events are listened to before the body starts, so counts in the tests are
        // totals from the first call on.
        for (const char* event : {"devmcp:status", "devmcp:client", "devmcp:activity", "devmcp:tab-shared"}) {
            desktop.listen("main", event);
        }
    }
    std::vector<ordered_json> events(std::string_view name) { return desktop.page("main").ordered_events(name); }

    const orvane::testing::TempDir dir;
    // Short: the socket path inside it must fit a sockaddr_un.
    const orvane::testing::TempDir dev{"ovd"};
    // Set while the fixture is built, ahead of SetUp, so the host is created with the variable
    // already pointing at the short folder.
    const orvane::testing::ScopedEnv dev_dir{"ORVANE_DEV_DIR", dev.path().string()};
    std::shared_ptr<DevModeHost> host;
    app::testing_support::HeadlessDesktop desktop{[this](app::Dispatcher& d) {
        ASSERT_TRUE(register_devmode_commands(d, [this] { return host; }));
        d.set_host_check([] { return true; });
    }};
};

TEST_F(DevmodeCommands, StatusKeepsItsKeyOrderAndListsSharedTabsInByteOrder) {
    // Shared out of order on purpose. Bytes decide, not numbers: "a10" comes before "a9" because
    // '1' is less than '9', and "b" is last.
    for (const char* id : {"b", "a9", "a10"}) ASSERT_TRUE(desktop.call("main", "devmcp_set_tab_shared", {{"tabId", id}, {"shared", true}}).ok);
    const auto status = events("devmcp:status");
    ASSERT_EQ(status.size(), 3u);  // one per sharing change
    const auto& last = status.back();
    std::vector<std::string> expected{"settings", "listening", "platformSupported", "socketPath", "auditLogPath"};
    // The two bridge keys may be absent, so they are expected only when present, but then in
    // exactly this place between auditLogPath and connectCommand.
    if (last.contains("bridgePath")) expected.emplace_back("bridgePath");
    if (last.contains("bridgeWarning")) expected.emplace_back("bridgeWarning");
    for (const char* key : {"connectCommand", "clients", "sharedTabs"}) expected.emplace_back(key);
    EXPECT_EQ(keys_of(last), expected);
    EXPECT_EQ(last["sharedTabs"], ordered_json({"a10", "a9", "b"}));
    EXPECT_EQ(last["platformSupported"], true);
    EXPECT_EQ(last["auditLogPath"], (dir.path() / "devmcp-audit.log").string());
    EXPECT_TRUE(last["connectCommand"].get<std::string>().starts_with("claude mcp add --scope user orvane -- "));
    // The command answers the same snapshot and emits nothing.
    const auto answered = desktop.call("main", "devmcp_status");
    ASSERT_TRUE(answered.ok);
    // Converting to plain json drops the key order, so this compares contents only; the order was
    // checked on the event.
    EXPECT_EQ(answered.value, json(last));
    EXPECT_EQ(events("devmcp:status").size(), 3u);
}

TEST_F(DevmodeCommands, SettingsAreSavedAppliedAndAnnouncedOnce) {
    const json wanted = {{"enabled", false}, {"scope", "browser"}, {"slowApiMs", 300}, {"groups", {{"evaluate", true}}}};
    const auto changed = desktop.call("main", "devmcp_set_settings", {{"settings", wanted}});
    ASSERT_TRUE(changed.ok) << changed.value;
    EXPECT_EQ(changed.value["settings"]["scope"], "browser");
    EXPECT_EQ(changed.value["settings"]["groups"]["evaluate"], true);
    // Three places must agree: the running host here, the file read back on the next line, and the
    // get command further down. The single status event between them shows that one call announces
    // once, however many settings it changes.
    EXPECT_EQ(host->settings_snapshot().slowApiMs, 300u);
    EXPECT_EQ(load_settings_file(dir.path() / "devmcp-settings.json"), host->settings_snapshot());
    EXPECT_EQ(events("devmcp:status").size(), 1u);
    EXPECT_EQ(desktop.call("main", "devmcp_get_settings").value, json(settings_to_json(host->settings_snapshot())));

    // A malformed record changes nothing and announces nothing.
    const auto refused = desktop.call("main", "devmcp_set_settings", {{"settings", {{"scope", "everything"}}}});
    EXPECT_FALSE(refused.ok);
    // The unknown scope was refused as a whole: the earlier value still holds, and the event count
    // on the next line has not moved.
    EXPECT_EQ(host->settings_snapshot().scope, devmcp::SharingScope::browser);
    EXPECT_EQ(events("devmcp:status").size(), 1u);

    // Without a running socket a disconnect only empties the client list and says so.
    const auto disconnected = desktop.call("main", "devmcp_disconnect");
    EXPECT_TRUE(disconnected.ok);
    EXPECT_EQ(disconnected.value, nullptr);
    // One from the settings change and one from the disconnect, which is announced even though no
    // client was connected.
    EXPECT_EQ(events("devmcp:status").size(), 2u);
}

TEST_F(DevmodeCommands, ClientAndActivityEventsCarryTheirMembersInOrder) {
    SessionStatus& status = host->session_status();
    // An id of 2 to the 40th does not fit in 32 bits, so one cut short on the way would show.
    status.note_inprocess_client(1ULL << 40);
    // Noting a client again sends a second event but does not list it twice. With the one
    // disconnect that makes the three client events awaited below.
    status.note_inprocess_client(1ULL << 40);
    status.forget_inprocess_client(7);  // not listed: no event
    EXPECT_EQ(status.build()["clients"].size(), 1u);
    status.forget_inprocess_client(1ULL << 40);
    // Has a tab and an error and an overlong tool name; the next call has neither tab nor error,
    // so the two show which members are left out.
    host->activity_recorder().record_activity(1ULL << 40, std::string(100, 'x'), "t1", "boom");
    host->activity_recorder().record_activity(3, "list_tabs", std::nullopt, std::nullopt);
    orvane::testing::pump_until([&] { return events("devmcp:activity").size() == 2 && events("devmcp:client").size() == 3; });

    const auto clients = events("devmcp:client");
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(keys_of(clients[0]), (std::vector<std::string>{"sessionId", "state", "clientName", "ts"}));
    EXPECT_EQ(clients[0]["clientName"], "Orvane chat");
    // A disconnect carries no clientName; the key is absent and not null.
    EXPECT_EQ(keys_of(clients[2]), (std::vector<std::string>{"sessionId", "state", "ts"}));
    EXPECT_EQ(clients[2]["state"], "disconnected");

    const auto activity = events("devmcp:activity");
    EXPECT_EQ(keys_of(activity[0]), (std::vector<std::string>{"sessionId", "tool", "tabId", "ok", "ts"}));
    // A name of 100 characters is cut to 64 and an ellipsis is added.
    EXPECT_EQ(activity[0]["tool"], std::string(64, 'x') + "…");
    // The error text turns into ok being false; the event's keys have no member for the text
    // itself.
    EXPECT_EQ(activity[0]["ok"], false);
    EXPECT_EQ(keys_of(activity[1]), (std::vector<std::string>{"sessionId", "tool", "ok", "ts"}));

    // The audit line has the error the event leaves out; an unknown session has no client name.
    std::ifstream in(dir.path() / "devmcp-audit.log");
    std::string first;
    std::string second;
    // The log has one JSON object per line, in the order recorded, so the first line is the failed
    // call and the second is list_tabs.
    std::getline(in, first);
    std::getline(in, second);
    const auto line = ordered_json::parse(first);
    // The audit line has its own names and order: session where the event has sessionId, ts near
    // the front, and error last.
    EXPECT_EQ(keys_of(line), (std::vector<std::string>{"ts", "session", "tool", "tabId", "ok", "error"}));
    EXPECT_EQ(line["error"], "boom");
    EXPECT_EQ(ordered_json::parse(second)["session"], 3);
}

}  // namespace
}  // namespace orvane::devhost
