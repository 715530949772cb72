/*
 * Checks who may play, the main window or the mini window, and where the mini window opens. The
 * first tests drive the ownership state machine and the geometry functions directly, with times
 * passed in by hand. The later ones send the same commands a page would send through a headless
 * desktop and read back events, window state and the saved geometry file. Playback passes from a
 * claim to a yield request, then to the holder's answer with the matching generation, and last to
 * a granted event for the new owner.
 */
#include "streaming/pip.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "headless_desktop.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::streaming {
namespace {

using nlohmann::json;
using app::testing_support::HeadlessDesktop;

TEST(PlaybackOwnership, Transitions) {
    PlaybackOwnership o;
    // The arguments are the claimant, whether the holder's window is open, and the time in
    // milliseconds. With no holder the claim is granted at once.
    auto c = o.claim(Surface::Main, false, 1000);
    EXPECT_TRUE(c.granted);
    EXPECT_EQ(o.owner(), Surface::Main);

    // The holder is open: the claimant waits, and asking again inside the limit keeps the generation.
    c = o.claim(Surface::Pip, true, 2000);
    EXPECT_EQ(claim_outcome_json(c).dump(), R"({"status":"awaiting_yield","from":"main","generation":0})");
    // 3499 is 1499 ms after the request at 2000, one short of the limit. The claim keeps waiting
    // under generation 0, so an answer the holder may already have sent still matches.
    c = o.claim(Surface::Pip, true, 3499);
    EXPECT_FALSE(c.granted);
    EXPECT_EQ(c.generation, 0U);
    EXPECT_EQ(o.yielded(Surface::Main, 1), std::nullopt);  // stale generation
    EXPECT_EQ(o.yielded(Surface::Pip, 0), std::nullopt);   // not the holder
    // A yield counts only from the present holder and with the generation of the waiting claim. It
    // returns the new owner, which is the surface to be told; the two refused calls above return
    // nothing and leave the claim waiting.
    EXPECT_EQ(o.yielded(Surface::Main, 0), Surface::Pip);
    EXPECT_EQ(o.owner(), Surface::Pip);
    EXPECT_FALSE(o.pending());

    // A silent holder loses playback to a claim repeated 1500 ms after the request.
    c = o.claim(Surface::Main, true, 10000);
    // A new waiting claim gets the next generation, so a late answer to the earlier request cannot
    // hand playback over.
    EXPECT_EQ(c.generation, 1U);
    // Exactly 1500 ms after the request is enough. The takeover happens on the repeated claim, so
    // a claimant has to ask again to get past a silent holder.
    c = o.claim(Surface::Main, true, 11500);
    EXPECT_TRUE(c.granted);
    EXPECT_TRUE(c.forced);
    EXPECT_EQ(c.from, Surface::Pip);
    // The page sees a plain grant: that it was forced, and from whom, stays in the outcome for the
    // native side.
    EXPECT_EQ(claim_outcome_json(c).dump(), R"({"status":"granted"})");

    // A holder whose window is gone is passed over at once; the clock running backwards counts as 0.
    c = o.claim(Surface::Pip, false, 500);
    EXPECT_TRUE(c.granted);
    c = o.claim(Surface::Main, true, 600);
    EXPECT_EQ(c.generation, 2U);
    // The request was made at 600 and the clock now says 100. Elapsed time is taken as 0 and not
    // as a negative or a huge unsigned value, so the claim is neither forced nor lost.
    c = o.claim(Surface::Main, true, 100);
    EXPECT_FALSE(c.granted);

    // Release by the claimant drops its waiting claim; release by the holder frees playback.
    o.release(Surface::Main);
    // Main was only waiting, so its release ends the claim and leaves the owner, Pip, as it was.
    EXPECT_FALSE(o.pending());
    EXPECT_EQ(o.owner(), Surface::Pip);
    o.release(Surface::Pip);
    EXPECT_EQ(o.owner(), std::nullopt);
}

TEST(PlaybackOwnership, SettlesWhenAWindowGoes) {
    PlaybackOwnership o;
    o.claim(Surface::Main, false, 0);
    o.claim(Surface::Pip, true, 0);
    EXPECT_EQ(o.surface_gone(Surface::Main), Surface::Pip);  // the holder went: the claimant is promoted
    EXPECT_EQ(o.owner(), Surface::Pip);
    // Nobody was waiting here: when the mini window goes while it holds playback, playback falls
    // back to the main window.
    EXPECT_EQ(o.surface_gone(Surface::Pip), Surface::Main);
    EXPECT_EQ(o.owner(), Surface::Main);

    PlaybackOwnership waiting;
    waiting.claim(Surface::Main, false, 0);
    waiting.claim(Surface::Pip, true, 0);
    // The return value names a new owner to be told. Main keeps playback and nothing changed
    // hands, so it is empty although there is an owner.
    EXPECT_EQ(waiting.surface_gone(Surface::Pip), std::nullopt);  // the claimant went
    EXPECT_FALSE(waiting.pending());
    EXPECT_EQ(waiting.owner(), Surface::Main);
    // The fallback works one way: when the main window goes and nobody waits, playback is free and
    // does not pass to the mini window.
    EXPECT_EQ(waiting.surface_gone(Surface::Main), std::nullopt);
    EXPECT_EQ(waiting.owner(), std::nullopt);
}

TEST(PipGeometryFile, ReadsOnlyWholeValidValues) {
    // Both an object and an array of four numbers are read. Key order, unknown keys, surrounding
    // whitespace and a negative x or y are fine. A size of zero or less, a number given as a
    // string, a missing or repeated key and text after the value each make the whole file invalid,
    // so no half-read place is used.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"x":100,"y":50,"width":640,"height":360})", true},
        {R"( {"height":360,"width":640.5,"y":-20,"x":100,"extra":"k"} )"
         "\n",
         true},
        {"[100,50,640,360]", true},
        {R"({"x":100,"y":50,"width":0,"height":360})", false},
        {R"({"x":100,"y":50,"width":640,"height":-1})", false},
        {R"({"x":"100","y":50,"width":640,"height":360})", false},
        {R"({"x":100,"y":50,"width":640})", false},
        {R"({"x":100,"x":100,"y":50,"width":640,"height":360})", false},
        {R"({"x":100,"y":50,"width":640,"height":360} x)", false},
        {"[100,50,640]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_pip_geometry(c.text).has_value(), c.ok);
    }
    // Whole numbers are written with ".0", so the tests that compare the saved file as text must
    // expect "100.0" and not "100".
    EXPECT_EQ(pip_geometry_json({100, 50, 640.5, 360}), R"({"x":100.0,"y":50.0,"width":640.5,"height":360.0})");
}

TEST(PipGeometryFile, PullsAPlaceOntoTheScreens) {
    // Monitors are given in physical pixels with a scale, the box in logical ones. The second
    // monitor starts at 3840 / 2 = 1920 and is 5120 / 2 = 2560 wide, so the box ends at 4480; its
    // height is 2880 / 2 = 1440.
    const std::vector<shell::Monitor> monitors = {{0, 0, 1920, 1080, 1}, {3840, 0, 2560 * 2, 1440 * 2, 2}};
    const PipGeometry box = virtual_desktop_box(monitors);
    EXPECT_EQ(pip_geometry_json(box), R"({"x":0.0,"y":0.0,"width":4480.0,"height":1440.0})");
    // With no monitors reported, a box of 1920 by 1080 stands in, so fitting still has something
    // to work with.
    EXPECT_EQ(pip_geometry_json(virtual_desktop_box({})), R"({"x":0.0,"y":0.0,"width":1920.0,"height":1080.0})");
    // Only x is out of range: it moves left until the right edge meets the box, 4480 - 640 = 3840,
    // and the size is kept.
    const PipGeometry far_right = fit_into_box({9000, 100, 640, 360}, box);
    EXPECT_EQ(far_right.x, 4480 - 640);
    EXPECT_EQ(far_right.y, 100);
    // Both sides are raised to the minimum of 240 by 135, the same one the window is opened with.
    const PipGeometry tiny = fit_into_box({10, 10, 100, 50}, box);
    EXPECT_EQ(tiny.width, 240);
    EXPECT_EQ(tiny.height, 135);
    // Larger than the box both ways: the size is cut to the box first, which leaves 0,0 as the one
    // place where it fits.
    const PipGeometry huge = fit_into_box({-50, -50, 9000, 9000}, PipGeometry{0, 0, 1920, 1080});
    EXPECT_EQ(pip_geometry_json(huge), R"({"x":0.0,"y":0.0,"width":1920.0,"height":1080.0})");
}

class PipWindow : public ::testing::Test {
protected:
    // The commands are registered while the desktop is being built. The main page's listeners are
    // set before a test sends its first command, so no early event is missed.
    PipWindow() {
        desktop = std::make_unique<HeadlessDesktop>([](app::Dispatcher& d) { ASSERT_TRUE(register_pip_commands(d)); });
        init_streaming_and_pip(desktop->app());
        for (const char* event : {"playback:yield", "playback:granted", "pip:closed"}) desktop->listen("main", event);
    }

    std::filesystem::path geometry_file() const { return data.path() / "orvane" / "pip-window.json"; }

    void open() {
        const auto opened = desktop->call("main", "pip_open", {{"snapshot", {{"v", 1}}}});
        ASSERT_TRUE(opened.ok) << opened.value;
        // The mini window's page does not exist until the command has succeeded, so its listeners
        // can only be added here.
        for (const char* event : {"playback:yield", "playback:granted"}) desktop->listen("pip", event);
    }

    // Dereferences the state unchecked, so call it only while the mini window is open. After a
    // close the lookup gives null.
    shell::headless::WindowState& pip() { return *shell::headless::window_state(desktop->app(), "pip"); }

    // The order of these members matters. The directory comes first because xdg takes its path,
    // and the variable is set before the constructor body builds the desktop. Destruction runs
    // backwards, so the desktop goes while the directory and the variable are still there.
    orvane::testing::TempDir data;
    orvane::testing::ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
    std::unique_ptr<HeadlessDesktop> desktop;
};

TEST_F(PipWindow, OpensFramelessOnTopAndHandsPlaybackOver) {
    orvane::testing::LogCapture logs;
    EXPECT_EQ(desktop->call("main", "playback_claim", {{"surface", "main"}}).value, json::parse(R"({"status":"granted"})"));
    EXPECT_EQ(desktop->page("main").events("playback:granted").back(), json::parse(R"({"owner":"main"})"));

    open();
    const auto& config = pip().config;
    EXPECT_EQ(config.title, "Orvane Mini TV");
    EXPECT_EQ(config.url, "pip.html");
    EXPECT_FALSE(config.decorations);
    EXPECT_TRUE(config.always_on_top && config.skip_taskbar && config.all_workspaces && config.resizable);
    EXPECT_EQ(config.min_width, 240);
    EXPECT_EQ(config.min_height, 135);
    // With no saved place the window is centred at its default size, 480 by 270, which is 16:9.
    EXPECT_TRUE(pip().centred);
    EXPECT_EQ(pip().width, 480);
    EXPECT_EQ(pip().height, 270);
    EXPECT_TRUE(logs.contains("PiP window opened width=480 height=270"));
    EXPECT_EQ(desktop->call("pip", "pip_handoff_take").value, json::parse(R"({"v":1})"));
    // Taking the snapshot empties it, so a page that asks twice gets null the second time and does
    // not resume from old data.
    EXPECT_EQ(desktop->call("pip", "pip_handoff_take").value, nullptr);

    // A second open shows the same window and replaces the snapshot.
    ASSERT_TRUE(desktop->call("main", "pip_open", {{"snapshot", {{"v", 2}}}}).ok);
    EXPECT_EQ(pip().presents, 1);
    EXPECT_EQ(desktop->call("pip", "pip_handoff_take").value, json::parse(R"({"v":2})"));

    // A page may only act for its own surface.
    EXPECT_EQ(desktop->call("main", "playback_claim", {{"surface", "pip"}}).value, "a window may only act for its own playback surface");

    EXPECT_EQ(desktop->call("pip", "playback_claim", {{"surface", "pip"}}).value,
              json::parse(R"({"status":"awaiting_yield","from":"main","generation":0})"));
    EXPECT_EQ(desktop->page("main").events("playback:yield").back(), json::parse(R"({"to":"pip","generation":0})"));
    // The main page answers with the generation it got in the yield event; this is what moves
    // playback and sends the granted event to the mini window.
    ASSERT_TRUE(desktop->call("main", "playback_yielded", {{"surface", "main"}, {"generation", 0}}).ok);
    EXPECT_EQ(desktop->page("pip").events("playback:granted").back(), json::parse(R"({"owner":"pip"})"));
    EXPECT_EQ(desktop->call("main", "playback_owner").value, "pip");

    // Closing the mini window gives playback back to the main window and tells it.
    ASSERT_TRUE(desktop->call("main", "pip_close").ok);
    EXPECT_EQ(shell::headless::window_state(desktop->app(), "pip"), nullptr);
    EXPECT_EQ(desktop->page("main").events("pip:closed").back(), nullptr);
    EXPECT_EQ(desktop->page("main").events("playback:granted").back(), json::parse(R"({"owner":"main"})"));
    EXPECT_EQ(desktop->call("main", "playback_owner").value, "main");
}

TEST_F(PipWindow, AspectRatioRules) {
    // The limits themselves are refused: 10 and 0.1 fail, while 9.99 and 0.11 below pass.
    for (const double bad : {10.0, 0.1, -1.0, 0.0}) {
        SCOPED_TRACE(bad);
        const auto reply = desktop->call("main", "pip_set_aspect", {{"ratio", bad}});
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value.get<std::string>().starts_with("not a usable aspect ratio: "));
    }
    EXPECT_EQ(desktop->call("main", "pip_set_aspect", {{"ratio", 10.0}}).value, "not a usable aspect ratio: 10");
    EXPECT_TRUE(desktop->call("main", "pip_set_aspect", {{"ratio", 9.99}}).ok);
    EXPECT_TRUE(desktop->call("main", "pip_set_aspect", {{"ratio", 0.11}}).ok);
    // No window is open yet. The ratio is kept and shapes the next one: 480 / 2 = 240 high.
    ASSERT_TRUE(desktop->call("main", "pip_set_aspect", {{"ratio", 2.0}}).ok);
    open();
    EXPECT_EQ(pip().width, 480);
    EXPECT_EQ(pip().height, 240);

    // The ratio 4 would make 480 wide 120 high; the minimum height wins.
    ASSERT_TRUE(desktop->call("main", "pip_set_aspect", {{"ratio", 4.0}}).ok);
    EXPECT_EQ(pip().height, 135);
    // The new size is saved as well; the loop is pumped until the file appears.
    ASSERT_TRUE(orvane::testing::pump_until([&] { return std::filesystem::exists(geometry_file()); }));
}

TEST_F(PipWindow, RemembersItsPlace) {
    std::filesystem::create_directories(geometry_file().parent_path());
    ASSERT_TRUE(base::write_file_atomic(geometry_file(), R"({"x":100,"y":50,"width":640,"height":360})"));
    open();
    EXPECT_FALSE(pip().centred);
    EXPECT_EQ(pip().config.x, 100);
    EXPECT_EQ(pip().config.y, 50);
    // A remembered place is applied by one move and one resize after the window is made. The exact
    // list also shows that nothing else was asked of it.
    EXPECT_EQ(pip().requests, (std::vector<std::string>{"move 100.000000,50.000000", "resize 640.000000x360.000000"}));

    // The user drags it 800 wide: 120 ms after the last resize the height follows 16:9 and is saved.
    shell::headless::user_resizes(desktop->app(), "pip", 700, 300);
    shell::headless::user_resizes(desktop->app(), "pip", 800, 300);
    // 800 * 9 / 16 = 450. The width the user chose is kept and the height gives way.
    ASSERT_TRUE(orvane::testing::pump_until([&] { return pip().height == 450; }));
    // The move and the resize from opening, plus one more. A correction for each of the two drag
    // steps would give four and would fight the user during the drag.
    EXPECT_EQ(pip().requests.size(), 3U);  // one re-apply for the run of resizes
    const auto saved_after = [&](const std::string& expected) {
        return orvane::testing::pump_until([&] {
            // The file may be absent or hold an older place while the save is pending, so either
            // means to keep waiting, not to fail.
            const auto text = base::read_file(geometry_file());
            return text && *text == expected;
        });
    };
    EXPECT_TRUE(saved_after(R"({"x":100.0,"y":50.0,"width":800.0,"height":450.0})"));
    shell::headless::user_moves(desktop->app(), "pip", 300, 200);
    EXPECT_TRUE(saved_after(R"({"x":300.0,"y":200.0,"width":800.0,"height":450.0})"));

    // Far off to the right of every monitor: pulled back in at the next open.
    ASSERT_TRUE(desktop->call("main", "pip_close").ok);
    // Written after the close, so the next open is what reads it. The array form is used here,
    // which the reader takes as well.
    ASSERT_TRUE(base::write_file_atomic(geometry_file(), "[5000,100,640,360]"));
    orvane::testing::LogCapture logs;
    open();
    // The headless screen is 1920 wide, so the window's left edge comes back from 5000 to 1280; y
    // was in range and stays at 100.
    EXPECT_EQ(pip().x, 1920 - 640);
    EXPECT_EQ(pip().y, 100);
    EXPECT_TRUE(logs.contains("remembered PiP position was off-screen; pulled back in from=5000, 100 to=1280, 100"));
}

TEST_F(PipWindow, ClosingTheMainWindowClosesTheMiniWindow) {
    open();
    // Nobody holds playback yet, so the mini window gets it at once without a yield.
    ASSERT_TRUE(desktop->call("pip", "playback_claim", {{"surface", "pip"}}).ok);
    EXPECT_EQ(desktop->call("pip", "playback_owner").value, "pip");
    desktop->app().window("main")->close();
    // Closing sets off further work on the event loop; pumping lets it finish before the state is
    // read.
    orvane::testing::pump();
    EXPECT_EQ(desktop->app().window("pip"), nullptr);
    const auto state = desktop->app().state<PipState>();
    // The ownership state is guarded by this mutex, so the test takes it before reading, too.
    const std::lock_guard lock(state->ownership_mutex);
    // The mini window went first (playback back to Main), then the main window's own settlement.
    EXPECT_EQ(state->ownership.owner(), std::nullopt);
}

}  // namespace
}  // namespace orvane::streaming
