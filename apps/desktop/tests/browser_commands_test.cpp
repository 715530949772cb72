// The browser's commands through the page → authority → dispatcher path on the headless shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "testing/glib_pump.h"
#include "testing/runtime_task.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "base/files.h"
#include "browser/address.h"
#include "browser/profile_commands.h"
#include "browser/profiles.h"
#include "browser/session_probe.h"
#include "browser/site_data_commands.h"
#include "browser/tab_commands.h"
#include "browser/tab_hooks.h"
#include "browser/tab_registry.h"
#include "dispatch_test_support.h"
#include "headless_desktop.h"

namespace orvane::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing_support::HeadlessDesktop;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using nlohmann::json;

// The defaults x 10, y 20, w 300, h 200 are asserted by later tests: a refused reopen must leave x
// at 10, and a hidden tab must keep width 300. Without a url the key is left out entirely instead
// of being sent as null.
json open_args(std::string tab, std::optional<std::string> url, double x = 10, double y = 20, double w = 300,
               double h = 200) {
    json args = {{"tabId", std::move(tab)}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
    if (url) args["url"] = *url;
    return args;
}

// Fixture for the command tests. Member order matters: `data` makes the folder, `data_home` points
// XDG_DATA_HOME at it, and only then is `desktop` built, so profile files land under the temporary
// folder. Destruction runs the other way round, so the desktop is gone before the variable is
// restored and the folder removed.
class BrowserCommands : public ::testing::Test {
protected:
    // Closes tabs through the real command, so the webview, the profile record and the profile's
    // use are dropped together. It runs while `desktop` still exists, because gtest calls TearDown
    // before the fixture's members are destroyed.
    void TearDown() override {
        // The tables are the process's: leave none of this test's tabs behind.
        for (const auto& label : desktop.app().webview_labels()) {
            // The prefix "orvane-tab-" is 11 characters long, so "orvane-tab-t1" gives back the
            // tab id "t1" that the command expects.
            if (label.starts_with("orvane-tab-")) call("browser_tab_close", {{"tabId", label.substr(11)}});
        }
        // Hooks are process-wide too, and those the tests install capture locals by reference, so
        // an empty set takes their place before another test starts.
        set_tab_hooks({});
    }

    // Sends the command as the webview named by `from` and returns its reply. On success `value`
    // holds the result, and on refusal it holds the error message, which is why tests compare
    // `value` in both cases.
    shell::headless::ReplyRecord call(std::string_view command, json args = json::object(), std::string_view from = "main") {
        return desktop.call(from, command, std::move(args));
    }
    // Looks the page up by its webview label on every call, and gives null when no such webview
    // exists. Tests use that null to prove that a tab was closed or never created.
    shell::headless::Page* tab(std::string_view id) { return shell::headless::page(desktop.app(), "orvane-tab-" + std::string(id)); }
    fs::path profiles() { return data.path() / "orvane" / "browser-profiles"; }

    TempDir data;
    ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
    // The ASSERT macros work here because the lambda returns void. A failed one leaves only this
    // lambda, so the failure is recorded but the fixture still finishes building.
    HeadlessDesktop desktop{[](app::Dispatcher& d) {
        ASSERT_TRUE(register_tab_commands(d));
        ASSERT_TRUE(register_profile_commands(d));
        ASSERT_TRUE(register_site_data_commands(d));
        ASSERT_TRUE(register_session_commands(d));
    }};
};

// Follows one tab through its three kinds of open: the first creates the webview, later ones only
// move it while its page is alive, and one after the page ended loads the address again.
TEST_F(BrowserCommands, OpenCreatesATabWebviewThenPlacesItWithoutReloading) {
    ASSERT_TRUE(call("browser_tab_open", open_args("t1", std::nullopt)).ok);
    auto* page = tab("t1");
    ASSERT_NE(page, nullptr);
    // An open without an address lands on the search home page.
    EXPECT_EQ(page->url(), std::string(search_home));
    EXPECT_EQ(page->config().user_agent,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 Safari/605.1.15");
    EXPECT_EQ(page->config().data_dir, profiles() / "default");  // never the main window's own store
    EXPECT_EQ(page->bridge_kind(), shell::BridgeKind::None);
    // A default-constructed TabProfile stands for the default profile, which is what an open
    // without a `profile` argument gets.
    EXPECT_EQ(tab_profile_of("t1"), TabProfile{});

    // Makes the page differ from the address it was opened with, so that a reload or a reset by
    // the next open would show in the url or the title.
    page->load(shell::LoadPhase::Finished, "https://kept.test/typed");
    page->set_title("Kept");
    const json kept = {{"kept", true}, {"url", "https://kept.test/typed"}, {"title", "Kept"}};
    // Position and size are treated differently: -5 and -6 pass through unchanged, since a tab may
    // sit partly outside the window, while width 0 and height -3 are both raised to 1.
    const auto placed = call("browser_tab_open", open_args("t1", std::nullopt, -5, -6, 0, -3));
    ASSERT_TRUE(placed.ok);
    EXPECT_EQ(placed.value, kept);
    EXPECT_EQ(page->url(), "https://kept.test/typed");
    const auto b = page->bounds();
    EXPECT_EQ((std::array{b.x, b.y, b.width, b.height}), (std::array{-5.0, -6.0, 1.0, 1.0}));

    // A main window that got its page back opens its panels at their saved addresses: a tab whose page
    // is alive keeps it as it is, whatever address it is given.
    for (const char* saved : {"kept.test", "https://elsewhere.test/"}) {
        const auto reopened = call("browser_tab_open", open_args("t1", saved));
        ASSERT_TRUE(reopened.ok) << saved;
        EXPECT_EQ(reopened.value, kept) << saved;
        EXPECT_EQ(page->url(), "https://kept.test/typed") << saved;
    }
    // A tab whose own page ended loads the address again, and says nothing of a page it has not got.
    page->end_page();
    const auto reloaded = call("browser_tab_open", open_args("t1", "kept.test"));
    ASSERT_TRUE(reloaded.ok);
    EXPECT_EQ(reloaded.value, nullptr);
    EXPECT_EQ(page->url(), "https://kept.test/");
    EXPECT_FALSE(page->page_ended());

    ASSERT_TRUE(call("browser_tab_navigate", {{"tabId", "t1"}, {"url", "localhost:3000"}}).ok);
    EXPECT_EQ(page->url(), "http://localhost:3000/");
}

// A profile decides where a webview keeps its data, and that is fixed when the webview is created.
// Reopening with the same profile therefore only places the tab, and reopening with another one
// must fail without side effects.
TEST_F(BrowserCommands, AnOpenTabKeepsItsProfile) {
    ASSERT_TRUE(call("browser_tab_open", open_args("a", "https://a.test/")).ok);
    // Naming the default profile explicitly matches a tab that was opened without naming one. The
    // lambda is called on the spot, only to add one key to the arguments.
    EXPECT_TRUE(call("browser_tab_open", [] { auto a = open_args("a", std::nullopt); a["profile"] = {{"kind", "default"}}; return a; }()).ok);
    // Position 99, 99 differs from the original 10, 20, so the bounds check below would catch a
    // refused open that moved the tab before comparing profiles.
    auto ephemeral = open_args("a", std::nullopt, 99, 99);
    ephemeral["profile"] = {{"kind", "ephemeral"}};
    const auto refused = call("browser_tab_open", ephemeral);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "tab a is open on profile Default; a profile only applies when a tab is created, so close "
                             "it and open it again to use Ephemeral");
    EXPECT_EQ(tab("a")->bounds().x, 10);  // left where it was

    auto project = open_args("p", "https://p.test/");
    // Ids are trimmed and lower-cased before use: " Shop " becomes "shop", and the store folder is
    // named by the uuid derived from that form. The label is kept as given and plays no part in
    // the folder name.
    project["profile"] = {{"kind", "project"}, {"id", " Shop "}, {"label", "My shop"}};
    ASSERT_TRUE(call("browser_tab_open", project).ok);
    EXPECT_EQ(tab("p")->config().data_dir, profiles() / profile_uuid("shop"));
    EXPECT_TRUE(fs::is_directory(profiles() / profile_uuid("shop")));
    // The raw id " Shop " is normalised again before it is compared with the profile the tab
    // holds, so repeating the very same request counts as the same profile.
    EXPECT_TRUE(call("browser_tab_open", project).ok);
    project["profile"] = {{"kind", "ephemeral"}};
    EXPECT_EQ(call("browser_tab_open", project).value,
              "tab p is open on profile Project { id: \"shop\" }; a profile only applies when a tab is created, so "
              "close it and open it again to use Ephemeral");

    auto incognito = open_args("e", "https://e.test/");
    incognito["profile"] = {{"kind", "ephemeral"}};
    ASSERT_TRUE(call("browser_tab_open", incognito).ok);
    EXPECT_EQ(tab("e")->config().data_dir, std::nullopt);  // kept in memory only

    const auto listed = call("browser_profiles_list");
    ASSERT_TRUE(listed.ok) << listed.value;
    // Three tabs are open by now, on the default, a project and an ephemeral profile, but only the
    // project profile is listed.
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["id"], "shop");
    EXPECT_EQ(listed.value[0]["label"], "My shop");
    EXPECT_EQ(listed.value[0]["uuid"], profile_uuid("shop"));
    EXPECT_EQ(listed.value[0]["openTabs"], json::array({"p"}));
    EXPECT_EQ(listed.value[0]["inUse"], true);
    // Only the type is checked, because the size depends on what has been written into the store
    // by this moment.
    EXPECT_TRUE(listed.value[0]["sizeBytes"].is_number());
}

// Covers refusals that come from different stages: a reserved tab id, an address that does not
// parse, a profile id that breaks the rules, a missing field and a wrongly typed argument. None of
// them may leave a webview behind.
TEST_F(BrowserCommands, BadInputIsRefusedBeforeAnythingOpens) {
    struct Case {
        json args;
        std::string error;
    };
    auto with_profile = [](json profile) {
        auto a = open_args("x", "a.test");
        a["profile"] = std::move(profile);
        return a;
    };
    // Each `error` is compared as a prefix, so "Invalid URL: " holds whatever detail the parser
    // adds after it. The last case sends x as the string "1", which is refused and not converted
    // to a number.
    const Case cases[] = {
        {open_args("streaming-app-crunchyroll", "a.test"), "browser_tab_open refused: streaming-app-crunchyroll is a mounted streaming service"},
        {open_args("x", "http://"), "Invalid URL: "},
        {with_profile({{"kind", "project"}, {"id", "-no"}}), "a project profile id must start with a letter or a digit"},
        {with_profile({{"kind", "project"}}), "invalid args `profile` for command `browser_tab_open`: missing field `id`"},
        {{{"tabId", "x"}, {"x", "1"}, {"y", 0}, {"w", 1}, {"h", 1}}, "invalid args `x` for command `browser_tab_open`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto reply = call("browser_tab_open", c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.error)) << reply.value;
    }
    // Every case but the first used the id "x", so one lookup covers them all, and the next line
    // covers the reserved id.
    EXPECT_EQ(tab("x"), nullptr);
    EXPECT_EQ(tab("streaming-app-crunchyroll"), nullptr);
    EXPECT_EQ(call("browser_tab_navigate", {{"tabId", "nope"}, {"url", "a.test"}}).value, "Tab nope not found");
}

// A hidden tab is moved far off screen and not unloaded, so its page stays loaded and showing it
// again is only a matter of setting bounds.
TEST_F(BrowserCommands, HidingParksTabsOffScreenAndKeepsTheirSize) {
    ASSERT_TRUE(call("browser_tab_open", open_args("a", "https://a.test/")).ok);
    ASSERT_TRUE(call("browser_tab_open", open_args("b", "https://b.test/", 400, 0, 320, 240)).ok);
    ASSERT_TRUE(call("browser_tab_hide", {{"tabId", "a"}}).ok);
    // Hiding changes the position only. The width is still the 300 from open_args, so the page is
    // not laid out again for another size.
    EXPECT_EQ(tab("a")->bounds().x, -100000);
    EXPECT_EQ(tab("a")->bounds().width, 300);
    // Setting bounds brings a hidden tab back, with the same lower limit as opening: height -4
    // becomes 1.
    ASSERT_TRUE(call("browser_tab_set_bounds", {{"tabId", "a"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", -4}}).ok);
    EXPECT_EQ(tab("a")->bounds().y, 2);
    EXPECT_EQ(tab("a")->bounds().height, 1);

    ASSERT_TRUE(call("browser_tabs_hide_all").ok);
    EXPECT_EQ(tab("a")->bounds().y, -100000);
    EXPECT_EQ(tab("b")->bounds().x, -100000);
    EXPECT_EQ(tab("b")->bounds().height, 240);
    EXPECT_EQ(tab("b")->url(), "https://b.test/");  // still loaded

    // A surface in its mini mode only has its return bounds updated.
    std::vector<std::string> remembered;
    TabHooks hooks;
    // The hook's result decides what the command does next. True means the surface has taken the
    // bounds for later, so the webview is left alone; false lets the command move it. Here tab b
    // answers true and stays parked at -100000, while tab a answers false and moves to 5.
    hooks.remember_surface_bounds = [&](const std::string& label, double, double, std::optional<TabHooks::Size>) {
        remembered.push_back(label);
        return label == "orvane-tab-b";
    };
    set_tab_hooks(hooks);
    ASSERT_TRUE(call("browser_tab_set_bounds", {{"tabId", "b"}, {"x", 5}, {"y", 5}, {"w", 50}, {"h", 50}}).ok);
    EXPECT_EQ(tab("b")->bounds().x, -100000);
    ASSERT_TRUE(call("browser_tab_set_bounds", {{"tabId", "a"}, {"x", 5}, {"y", 5}, {"w", 50}, {"h", 50}}).ok);
    EXPECT_EQ(tab("a")->bounds().x, 5);

    // These commands succeed with a null value when the tab does not exist, unlike
    // browser_tab_navigate, which reports "Tab nope not found". A panel may thus hide or close a
    // tab that is already gone without handling an error.
    for (const auto* cmd : {"browser_tab_set_bounds", "browser_tab_hide", "browser_tab_toggle_devtools", "browser_tab_close"}) {
        SCOPED_TRACE(cmd);
        json args = {{"tabId", "none"}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}};
        // Only set_bounds takes a rectangle; the other three commands get the tab id alone.
        if (std::string_view(cmd) != "browser_tab_set_bounds") args = {{"tabId", "none"}};
        const auto reply = call(cmd, args);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.value, nullptr);
    }
}

// Checks that closing undoes everything opening recorded: the webview, the profile's list of users
// and the tab's own profile entry.
TEST_F(BrowserCommands, DevtoolsToggleAndCloseForgetsTheTab) {
    std::vector<std::string> heard;
    TabHooks hooks;
    hooks.opened = [&](const std::string& id) { heard.push_back("opened " + id); };
    hooks.closed = [&](const std::string& id) { heard.push_back("closed " + id); };
    hooks.forget_closed_tab_media = [&](const std::string& label) { heard.push_back("media " + label); };
    set_tab_hooks(hooks);
    auto project = open_args("t", "https://t.test/");
    project["profile"] = {{"kind", "project"}, {"id", "shop"}};
    ASSERT_TRUE(call("browser_tab_open", project).ok);
    ASSERT_TRUE(call("browser_tab_toggle_devtools", {{"tabId", "t"}}).ok);
    EXPECT_TRUE(tab("t")->devtools_open());
    ASSERT_TRUE(call("browser_tab_toggle_devtools", {{"tabId", "t"}}).ok);
    EXPECT_FALSE(tab("t")->devtools_open());

    EXPECT_EQ(profile_in_use("shop"), std::vector<std::string>{"t"});
    ASSERT_TRUE(call("browser_tab_close", {{"tabId", "t"}}).ok);
    // Closing twice is deliberate: the second call finds no webview, yet must still succeed.
    ASSERT_TRUE(call("browser_tab_close", {{"tabId", "t"}}).ok);
    EXPECT_EQ(tab("t"), nullptr);
    EXPECT_TRUE(profile_in_use("shop").empty());
    // A tab that is not known reports the default profile, so this shows that the "shop" entry has
    // been dropped.
    EXPECT_EQ(tab_profile_of("t"), TabProfile{});
    // The media hook runs before the closed hook and gets the webview label, while the others get
    // the bare tab id. Both run again on the second close, so code behind these hooks must accept
    // a tab it has already forgotten.
    EXPECT_EQ(heard, (std::vector<std::string>{"opened t", "media orvane-tab-t", "closed t", "media orvane-tab-t", "closed t"}));
}

TEST_F(BrowserCommands, PageLoadedReachesTheMainWindowOncePerFinishedLoad) {
    desktop.listen("main", "browser:page-loaded");
    std::vector<std::string> started;
    TabHooks hooks;
    hooks.page_started = [&](const std::string& id) { started.push_back(id); };
    set_tab_hooks(hooks);
    ASSERT_TRUE(call("browser_tab_open", open_args("t", "https://t.test/")).ok);
    auto* page = tab("t");
    // The load starts at one address and finishes at another, as after a redirect. The event below
    // carries the finishing address.
    page->load(shell::LoadPhase::Started, "https://t.test/");
    // Taken before the load is reported, so the measured time can only be longer than the real
    // delay. The 60ms check below therefore cannot fail from a late clock reading.
    const auto finished_at = std::chrono::steady_clock::now();
    page->load(shell::LoadPhase::Finished, "https://t.test/next");
    auto& main = desktop.page("main");
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !main.events("browser:page-loaded").empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - finished_at, 60ms);
    // Keeps the loop running after the first event, so that a second event for the same load would
    // have time to arrive before the exact comparison.
    orvane::testing::pump_for(150ms);
    // No title was set on the page, so the event has no `title` key at all, and the comparison
    // would fail on an empty or null one.
    EXPECT_EQ(main.events("browser:page-loaded"), (std::vector<json>{{{"tab_id", "t"}, {"url", "https://t.test/next"}}}));
    EXPECT_EQ(started, std::vector<std::string>{"t"});
    // A new window is accepted for a web address and turned down for a mailto: one.
    EXPECT_TRUE(page->request_new_window("https://popup.test/"));
    EXPECT_FALSE(page->request_new_window("mailto:x@y.z"));
}

// The engine can hear a page's title after the load finished: the event waits for it a while, and
// goes without it for a page that has none, or once the tab is on another page.
TEST_F(BrowserCommands, PageLoadedCarriesATitleThatCameLate) {
    desktop.listen("main", "browser:page-loaded");
    ASSERT_TRUE(call("browser_tab_open", open_args("t", "https://t.test/")).ok);
    auto* page = tab("t");
    auto& main = desktop.page("main");
    // Collects one entry for each event, in order of arrival, with "-" for an event that has no
    // `title` key. An untitled page can then be told apart from an event that has not come yet.
    const auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& e : main.events("browser:page-loaded")) out.push_back(e.value("title", std::string("-")));
        return out;
    };

    page->load(shell::LoadPhase::Started, "https://t.test/a");
    page->load(shell::LoadPhase::Finished, "https://t.test/a");
    // The title arrives 300ms after the load finished and must still be in the event, so the wait
    // for a title has to be longer than this pause.
    orvane::testing::pump_for(300ms);
    page->set_title("Page A");
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !titles().empty(); }));
    EXPECT_EQ(titles(), std::vector<std::string>{"Page A"});

    // The previous page was titled "Page A". Getting "-" here shows that an old title is not
    // carried over to a page that has none of its own.
    page->load(shell::LoadPhase::Started, "https://t.test/untitled");
    page->load(shell::LoadPhase::Finished, "https://t.test/untitled");
    ASSERT_TRUE(orvane::testing::pump_until([&] { return titles().size() == 2; }));
    EXPECT_EQ(titles().back(), "-");

    // The next page's title names the next page only.
    page->load(shell::LoadPhase::Started, "https://t.test/left");
    page->load(shell::LoadPhase::Finished, "https://t.test/left");
    // The tab starts its next load while the event for /left is still waiting for a title. That
    // event must then go out with the address /left and without "Next page", though both belong to
    // the same tab.
    page->load(shell::LoadPhase::Started, "https://t.test/next");
    page->set_title("Next page");
    ASSERT_TRUE(orvane::testing::pump_until([&] { return titles().size() == 3; }));
    EXPECT_EQ(titles().back(), "-");
    EXPECT_EQ(main.events("browser:page-loaded").back()["url"], "https://t.test/left");
}

// What the window keeps of a load for the next start (its panel's address and title) waits until the
// secrets to mask are known, then names the page as the tab shows it then, masked; a load the tab has
// left by then keeps nothing.
TEST_F(BrowserCommands, WhatIsKeptOfALoadWaitsUntilTheSecretsAreKnown) {
    desktop.listen("main", "browser:page-loaded");
    desktop.listen("main", "browser:page-saved");
    // Holds back the callbacks handed to once_saved_forms_known, so the test decides when the
    // secrets count as known by calling an entry.
    std::vector<std::function<void()>> waiting;
    // Stands in for the real masking by turning each "Lc3" into "***". The loop searches from the
    // start each time and ends because the replacement never contains "Lc3" again.
    const auto mask = [](std::string text) {
        for (std::size_t at = text.find("Lc3"); at != std::string::npos; at = text.find("Lc3"))
            text.replace(at, 3, "***");
        return text;
    };
    TabHooks hooks;
    hooks.saved_url = mask;
    hooks.saved_title = mask;
    hooks.once_saved_forms_known = [&](const std::string&, const std::string&, std::function<void()> run) {
        waiting.push_back(std::move(run));
    };
    set_tab_hooks(hooks);
    ASSERT_TRUE(call("browser_tab_open", open_args("t", "https://t.test/")).ok);
    auto* page = tab("t");
    auto& main = desktop.page("main");
    // Runs one full load and returns once its page-loaded event has arrived. The title is set
    // before the load finishes, so the event need not wait for it, and the event count is taken
    // first so that an earlier event is not mistaken for this one.
    const auto load = [&](const std::string& url, const std::string& title) {
        const std::size_t heard = main.events("browser:page-loaded").size();
        page->load(shell::LoadPhase::Started, url);
        page->set_title(title);
        page->load(shell::LoadPhase::Finished, url);
        ASSERT_TRUE(orvane::testing::pump_until([&] { return main.events("browser:page-loaded").size() > heard; }));
    };

    load("https://t.test/account?pw=Lc3", "Account Lc3");
    // The live event carries the real address and title; masking applies only to what is saved.
    EXPECT_EQ(main.events("browser:page-loaded").back(),
              (json{{"tab_id", "t"}, {"url", "https://t.test/account?pw=Lc3"}, {"title", "Account Lc3"}}));
    orvane::testing::pump_for(100ms);
    EXPECT_TRUE(main.events("browser:page-saved").empty());
    // One load hands over one callback, so entry 0 belongs to the load above, and entries 1 and 2
    // will belong to the next two.
    ASSERT_EQ(waiting.size(), 1U);
    waiting[0]();
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !main.events("browser:page-saved").empty(); }));
    // `url` stays unmasked and tells which load the event belongs to, while savedUrl and
    // savedTitle are the masked forms meant for keeping.
    EXPECT_EQ(main.events("browser:page-saved"), (std::vector<json>{{{"tab_id", "t"},
                                                                     {"url", "https://t.test/account?pw=Lc3"},
                                                                     {"savedUrl", "https://t.test/account?pw=***"},
                                                                     {"savedTitle", "Account ***"}}}));

    load("https://t.test/left", "Left");
    load("https://t.test/next", "Next");
    ASSERT_EQ(waiting.size(), 3U);
    // Entry 1 belongs to /left, but the tab is already on /next, so running it must send nothing.
    // Entry 2 belongs to the page still shown and sends the second event.
    waiting[1]();
    waiting[2]();
    ASSERT_TRUE(orvane::testing::pump_until([&] { return main.events("browser:page-saved").size() > 1; }));
    // Waiting on after the second event gives a wrongly sent one for /left time to show up in the
    // count of 2.
    orvane::testing::pump_for(100ms);
    ASSERT_EQ(main.events("browser:page-saved").size(), 2U);
    EXPECT_EQ(main.events("browser:page-saved").back()["url"], "https://t.test/next");
    EXPECT_EQ(main.events("browser:page-saved").back()["savedTitle"], "Next");
}

TEST_F(BrowserCommands, TwoFirstOpensOfOneTabMakeOneWebview) {
    auto& main = desktop.page("main");
    // Both opens are sent before the test waits for either reply, so the second cannot rely on the
    // first having finished. Both must succeed, and the tab must end up with a single page.
    const auto first = main.invoke("browser_tab_open", open_args("same", "https://one.test/"));
    const auto second = main.invoke("browser_tab_open", open_args("same", "https://two.test/"));
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !main.replies(first).empty() && !main.replies(second).empty(); }));
    EXPECT_TRUE(main.replies(first)[0].ok) << main.replies(first)[0].value;
    EXPECT_TRUE(main.replies(second)[0].ok) << main.replies(second)[0].value;
    // Whichever ran second found the first one's webview and kept its page.
    const auto url = tab("same")->url();
    // The order in which the two commands run is not fixed, so either address is right.
    EXPECT_TRUE(url == "https://one.test/" || url == "https://two.test/") << url;
}

// Walks a project profile through deletion: refused while tabs use it, refused to other windows,
// then carried out, and at last asked for an id that was never used.
TEST_F(BrowserCommands, DeletingAProfile) {
    auto project = [](std::string tab, std::string id) {
        auto a = open_args(std::move(tab), "https://p.test/");
        a["profile"] = {{"kind", "project"}, {"id", std::move(id)}};
        return a;
    };
    ASSERT_TRUE(call("browser_tab_open", project("t2", "shop")).ok);
    ASSERT_TRUE(call("browser_tab_open", project("t1", "shop")).ok);
    // Puts a file into the store, so the deletion has to remove a folder with contents.
    std::ofstream(profiles() / profile_uuid("shop") / "cookies.sqlite") << "data";
    // "SHOP" is normalised to "shop" before the lookup. The tabs were opened as t2 and then t1,
    // but the message names them in sorted order.
    auto refused = call("browser_profile_delete", {{"id", "SHOP"}});
    EXPECT_EQ(refused.value, "profile shop is in use by t1, t2 — close those tabs first");
    EXPECT_TRUE(fs::exists(profiles() / profile_uuid("shop")));
    for (const auto* command : {"browser_profile_delete", "browser_profiles_list"}) {
        // Builds the call by hand with "pip" as the calling webview and passes it to the
        // dispatcher directly, so the refusal comes from the command's own check of its caller.
        // The app pointer has to be filled in separately.
        auto from_pip = app::testing_support::make_call(command, json{{"id", "shop"}}, "pip");
        from_pip.call.caller.app = &desktop.app();
        ASSERT_TRUE(desktop.dispatcher().invoke(from_pip.call));
        orvane::testing::pump_until([&] { return from_pip.replies->count() > 0; });
        EXPECT_EQ(from_pip.replies->value(), "browser profile commands are only available to Orvane's main window");
    }

    call("browser_tab_close", {{"tabId", "t1"}});
    call("browser_tab_close", {{"tabId", "t2"}});
    const auto deleted = call("browser_profile_delete", {{"id", "shop"}});
    ASSERT_TRUE(deleted.ok) << deleted.value;
    // With both tabs closed the store can go at once, so nothing is left pending and `wiped` is
    // true.
    EXPECT_EQ(deleted.value, (json{{"id", "shop"}, {"removedStore", true}, {"removalPendingRestart", false}, {"wiped", true}}));
    EXPECT_FALSE(fs::exists(profiles() / profile_uuid("shop")));
    EXPECT_EQ(call("browser_profiles_list").value, json::array());

    // Deleting an id that was never used is not an error; the flags say that there was nothing to
    // remove.
    const auto never = call("browser_profile_delete", {{"id", "never"}});
    EXPECT_EQ(never.value, (json{{"id", "never"}, {"removedStore", false}, {"removalPendingRestart", false}, {"wiped", false}}));
    // Only outer spaces are trimmed, as with " Shop " earlier. A space inside the id is refused,
    // and the message quotes the offending character.
    EXPECT_EQ(call("browser_profile_delete", {{"id", "a b"}}).value,
              "a project profile id may only contain letters, digits, '.', '_' and '-' (found ' ')");
}

// The two holds keep a store from being removed while a tab is being opened on it. Each lasts as
// long as the returned object, so the inner braces matter: they release one hold before the next
// part begins.
TEST(ProfileHolds, ADeletionAndANewTabExcludeEachOther) {
    {
        auto deleting = begin_profile_delete("held");
        ASSERT_TRUE(deleting);
        EXPECT_EQ(hold_profile_for_open("held", "t").error().message,
                  "profile held is being deleted; open the tab again once the deletion has finished");
        // A second deletion of the same profile is refused as well while the first is under way.
        EXPECT_FALSE(begin_profile_delete("held"));
    }
    {
        // A profile counts as in use from the moment an open takes its hold, with no webview
        // needed: t9 is never opened here.
        auto opening = hold_profile_for_open("held", "t9");
        ASSERT_TRUE(opening);
        EXPECT_EQ(begin_profile_delete("held").error().message, "profile held is in use by t9 — close those tabs first");
    }
    // Succeeds only if both scopes above gave their holds back. This hold is a temporary and is
    // released at the end of the statement.
    EXPECT_TRUE(begin_profile_delete("held"));
}

TEST_F(BrowserCommands, PendingDeletionsFinishAtALaterLaunch) {
    const auto index = data.path() / "orvane" / "browser-profiles.json";
    // The last field marks a removal left over from an earlier run: "done" has it set and must go,
    // while "kept" does not and must survive.
    ASSERT_TRUE(save_profile_index(index, {{"kept", "kept", 1, false}, {"done", "done", 2, true}}));
    fs::create_directories(*profile_dir("done") / "data");
    // The work runs in the background, so the test pumps the loop until the index has shrunk to
    // one entry before it looks at the files.
    start_deferred_profile_deletes(desktop.app());
    ASSERT_TRUE(orvane::testing::pump_until([&] { return load_profile_index(index).size() == 1; }));
    EXPECT_EQ(load_profile_index(index)[0].id, "kept");
    EXPECT_FALSE(fs::exists(*profile_dir("done")));
    // The background run releases its hold last; the process must not exit under it, since exit
    // destroys the hold table first.
    EXPECT_TRUE(orvane::testing::pump_until([] { return begin_profile_delete("done").has_value(); }));
}

// Takes a deletion that fails halfway through all its states: asked for, marked as pending, tried
// again in vain, and finished once the folder can be written to.
TEST_F(BrowserCommands, ABusyFolderIsDeletedAtALaterLaunch) {
    const auto index = data.path() / "orvane" / "browser-profiles.json";
    ASSERT_TRUE(save_profile_index(index, {{"busy", "busy", 1, false}, {"done", "done", 2, true}}));
    fs::create_directories(*profile_dir("done") / "data");
    const auto busy = *profile_dir("busy");
    fs::create_directories(busy / "data");
    std::ofstream(busy / "data" / "f") << "x";
    // Removing a file needs write permission on the folder that holds it. With read and execute
    // only, the file `f` can be found but not deleted, which makes the removal fail.
    fs::permissions(busy / "data", fs::perms::owner_read | fs::perms::owner_exec);
    // Some users, root among them, may write despite the permission bits, and the removal would
    // then succeed. The permissions are put back before skipping, so the folder is left as it was.
    if (::access((busy / "data").c_str(), W_OK) == 0) {
        fs::permissions(busy / "data", fs::perms::owner_all);
        GTEST_SKIP() << "running as a user who writes anywhere";
    }
    const auto deferred = call("browser_profile_delete", {{"id", "busy"}});
    ASSERT_TRUE(deferred.ok) << deferred.value;
    EXPECT_EQ(deferred.value["removalPendingRestart"], true);
    EXPECT_EQ(deferred.value["wiped"], false);
    // Only the start is compared, because the text after the bracket is the reason for the failure
    // and can vary.
    EXPECT_TRUE(deferred.value["warning"].get<std::string>().starts_with(
        "the profile's data could not be proven deleted until Orvane restarts: the profile directory is busy ("));
    // The profile disappears from the list at once, although its entry stays in the index file as
    // the record of work still to do.
    EXPECT_EQ(call("browser_profiles_list").value, json::array());

    // One profile that fails must not stop the others: "busy" comes first and is refused, yet
    // "done" is still removed.
    run_deferred_profile_deletes({"busy", "done"});  // busy still refuses; done goes
    auto entries = load_profile_index(index);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "busy");
    // The entry was saved with this flag false, so it was the failed deletion that set it. The
    // entry stays until the folder is really gone, or a later launch would not know to try again.
    EXPECT_TRUE(entries[0].pending_removal);
    EXPECT_FALSE(fs::exists(*profile_dir("done")));

    // Once the folder can be written to, the same call removes both the store and its index entry.
    fs::permissions(busy / "data", fs::perms::owner_all);
    run_deferred_profile_deletes({"busy"});
    EXPECT_TRUE(load_profile_index(index).empty());
    EXPECT_FALSE(fs::exists(busy));
}

TEST_F(BrowserCommands, ClearingSiteDataIsForTheMainWindowAndWebPages) {
    EXPECT_EQ(call("browser_tab_clear_site_data", {{"tabId", "x"}}).value, "Tab x not found");
    EXPECT_EQ(call("browser_tab_hard_reload", {{"tabId", "x"}}).value, "Tab x not found");
    // The kinds are parsed before the tab is looked up: no tab x is open, yet the error is about
    // `kinds`. Names are case-sensitive, so "cookies" passes and "Cookies" is refused.
    const auto bad_kind = call("browser_tab_clear_site_data", {{"tabId", "x"}, {"kinds", {"cookies", "Cookies"}}});
    EXPECT_EQ(bad_kind.value,
              "invalid args `kinds` for command `browser_tab_clear_site_data`: unknown variant `Cookies`, expected one of "
              "`cookies`, `localStorage`, `sessionStorage`, `indexedDB`, `cache`, `serviceWorkers`, `all`");
    ASSERT_TRUE(call("browser_tab_open", open_args("f", "http://f.test/")).ok);
    // The tab is opened on a web page first and then moved to a file: address, which shows that
    // the check looks at the page shown now.
    tab("f")->navigate("file:///etc/hosts");
    EXPECT_EQ(call("browser_tab_clear_site_data", {{"tabId", "f"}}).value,
              "this tab is not on a web page (file:), so it has no site data to clear");

    using engine::SiteDataKind;
    using K = std::vector<SiteDataKind>;
    // Leaving the kinds out, giving an empty list, or naming All among others each comes to All
    // alone. Otherwise duplicates are dropped and the first occurrence keeps its place: Cache,
    // Cookies, Cache becomes Cache, Cookies.
    EXPECT_EQ(normalize_site_data_kinds(std::nullopt), K{SiteDataKind::All});
    EXPECT_EQ(normalize_site_data_kinds(K{}), K{SiteDataKind::All});
    EXPECT_EQ(normalize_site_data_kinds(K{SiteDataKind::Cookies, SiteDataKind::All}), K{SiteDataKind::All});
    EXPECT_EQ(normalize_site_data_kinds(K{SiteDataKind::Cache, SiteDataKind::Cookies, SiteDataKind::Cache}),
              (K{SiteDataKind::Cache, SiteDataKind::Cookies}));
}

TEST_F(BrowserCommands, SessionProbeAnswersEverySiteWithoutAStore) {
    const auto before = now_unix_ms();
    // Six inputs of varying quality must give six probes in the same order, so a caller can match
    // answers to questions by position, even for entries that are not usable domains.
    const auto reply = call("browser_session_probe", {{"domains", {" HTTPS://user:pw@WWW.Crunchyroll.com:443/a?b#c ", "crunchyroll.com",
                                                                    "[::1]:80", "...", "com", "notcrunchyroll.com"}}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["store"], "unavailable");
    EXPECT_EQ(reply.value["cookie_names_read"], false);
    EXPECT_GE(reply.value["probed_at_ms"].get<std::int64_t>(), before);
    const auto& probes = reply.value["probes"];
    ASSERT_EQ(probes.size(), 6u);
    EXPECT_EQ(probes[0], (json{{"domain", "www.crunchyroll.com"}, {"has_data", nullptr}, {"signed_in", nullptr},
                               {"evidence", "unsupported_platform"}, {"data_types", json::array()},
                               {"auth_cookie_known", true}}));
    // The expected answers for inputs 1 to 5, hence the i + 1 below. "..." is reduced to an empty
    // domain but keeps its place, and "notcrunchyroll.com" is not known although it ends in the
    // same letters as a known site.
    const std::pair<std::string, bool> rest[] = {{"crunchyroll.com", true}, {"[::1]:80", false}, {"", false},
                                                 {"com", true}, {"notcrunchyroll.com", false}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(probes[i + 1]["domain"], rest[i].first);
        EXPECT_EQ(probes[i + 1]["auth_cookie_known"], rest[i].second);
    }
    EXPECT_EQ(call("browser_session_probe", {{"domains", json::array()}}).value["probes"], json::array());
}

// Tests build several apps in one process: a command still waiting for its tab when the app is
// destroyed finds no tab instead of reading the freed app.
TEST(TabCommandsAfterTheirApp, FindNoTabOnceTheAppIsGone) {
    // Held by pointer so that the test can destroy the app partway through, while the commands are
    // still waiting.
    auto desktop = std::make_unique<HeadlessDesktop>([](app::Dispatcher& d) { ASSERT_TRUE(register_tab_commands(d)); });
    // The app pointer dangles once the desktop is reset. The separate `app_alive` token is what
    // lets a waiting command find that out without touching the app.
    const app::CallContext context{
        .webview_label = "main", .window_label = "main", .app = &desktop->app(), .app_alive = desktop->app().liveness()};
    // Takes the lock of tab "late" first, so each of the four commands below has to wait for it.
    std::optional<TabLock> held(orvane::testing::run_on_runtime(lock_tab("late")));
    // Starts a command on the shared runtime at once and returns a future, so all four can be
    // waiting at the same time.
    const auto spawn = [](asio::awaitable<app::CommandResult> command) {
        return asio::co_spawn(base::shared_runtime().executor(), std::move(command), asio::use_future);
    };
    auto navigated = spawn(browser_tab_navigate(context, "late", "https://t.test/"));
    auto placed = spawn(browser_tab_set_bounds(context, "late", 1, 2, 3, 4));
    auto hidden = spawn(browser_tab_hide(context, "late"));
    auto closed = spawn(browser_tab_close(context, "late"));
    // The order of these two resets is the point of the test: the app goes first and the lock
    // after it, so the commands resume only when there is no app left.
    desktop.reset();
    held.reset();

    // Navigating reports the missing tab, while placing, hiding and closing succeed quietly, the
    // same split as for an unknown tab in a running app.
    const auto navigate_result = orvane::testing::wait_pumping(std::move(navigated));
    ASSERT_FALSE(navigate_result);
    EXPECT_EQ(navigate_result.error(), "Tab late not found");
    EXPECT_TRUE(orvane::testing::wait_pumping(std::move(placed)));
    EXPECT_TRUE(orvane::testing::wait_pumping(std::move(hidden)));
    EXPECT_TRUE(orvane::testing::wait_pumping(std::move(closed)));
}

}  // namespace
}  // namespace orvane::browser
