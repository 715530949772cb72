/*
 * Runs the mini player window and settles which of two surfaces, main or mini, holds playback.
 * Commands that touch windows do so in lambdas awaited on the main thread; ownership and the
 * hand-off snapshot live in one shared PipState, each under its own mutex, and events go out after
 * the lock is released. A claim that is not granted at once sends playback:yield to the holder,
 * whose playback_yielded with the same generation leads to playback:granted. Window events feed
 * the same state: a resize schedules an aspect correction, a move saves the geometry, a destroyed
 * window settles ownership. init_streaming_and_pip has to run first, as it installs PipState.
 */
#include "streaming/pip.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "shell/main_thread.h"

namespace orvane::streaming {

namespace {

namespace asio = boost::asio;
using app::CallContext;
using app::command_error;
using app::CommandResult;

constexpr std::string_view pip_label = "pip";
constexpr std::string_view main_label = "main";
// These sizes are in logical units, that is window pixels divided by the scale factor: 960 pixels
// at scale 2 count as 480.
constexpr double min_width = 240;
constexpr double min_height = 135;
constexpr double default_width = 480;
// The quiet time after a resize before the ratio is put back, so a drag in progress is not fought
// at every step.
constexpr std::chrono::milliseconds reapply_delay{120};

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::pip"); }

std::string_view label_of(Surface s) { return s == Surface::Main ? main_label : pip_label; }

void emit_to_surface(shell::App& app, Surface target, std::string_view event, nlohmann::ordered_json payload) {
    app.emit_to(label_of(target), event, std::move(payload));
}

void send_playback_granted(shell::App& app, Surface owner) {
    nlohmann::ordered_json payload;
    payload["owner"] = surface_name(owner);
    emit_to_surface(app, owner, "playback:granted", std::move(payload));
}

// The page names its own surface; a page naming the other window's surface is refused.
std::optional<std::string> caller_mismatch(const CallContext& context, Surface surface) {
    // The surface is worked out from the label of the calling webview, so the argument a page
    // passes can only confirm it.
    if (surface_for_label(context.webview_label) == surface) return std::nullopt;
    return "a window may only act for its own playback surface";
}

// A null app and an app without the state both end as an empty pointer, which the commands answer
// with state_missing.
std::shared_ptr<PipState> pip_state(shell::App* app) { return app != nullptr ? app->state<PipState>() : nullptr; }

constexpr std::string_view state_missing = "the mini window's state is not set up";

// Callers divide by the result, so zero, NaN or an extreme ratio must not get through: 0 comes
// back as 16/9.
double ratio_or_default(double ratio) { return usable_aspect_ratio(ratio) ? ratio : 16.0 / 9.0; }

// The shortest decimal that reads back as the same double, as the error text shows it.
std::string shortest(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // to_chars writes no terminating zero, so the string is built from the start and end pointers.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

void save_geometry_later(PipGeometry geometry) {
    // The write is posted to the blocking executor, so window event handlers do not wait for the
    // disk. The geometry is copied into the task.
    asio::post(base::shared_runtime().blocking_executor(), [geometry] { save_pip_geometry(geometry); });
}

// Holds the window to the ratio (width stays, height follows) and remembers where it is.
void set_pip_aspect(shell::Window& window, double ratio, PipState& state) {
    const auto scale = window.scale_factor();
    const auto inner = window.inner_size();
    // Both divisions below need a positive scale; without one, nothing is resized or saved.
    if (!scale || !inner || *scale <= 0) return;
    const double w = inner->width / *scale;
    const double h = inner->height / *scale;
    const double target_w = std::max(w, min_width);
    // The minimum height wins over the ratio. At 16:9 a 480 by 300 window becomes 480 by 270; at
    // ratio 4 the height would be 120 and is raised to 135.
    const double target_h = std::max(target_w / ratio, min_height);
    // A difference of up to one unit is left alone, so rounding to whole pixels does not cause yet
    // another resize.
    if (std::abs(target_h - h) > 1 || std::abs(target_w - w) > 1) {
        // While this flag is up, on_pip_window_event ignores Resized, so an event delivered during
        // the call does not schedule a further correction.
        state.adjusting.store(true);
        window.resize_to(target_w, target_h);
        state.adjusting.store(false);
    }
    // Position and scale are read again because the resize may have changed them. The size saved
    // is the one asked for, not one measured afterwards.
    const auto position = window.outer_position();
    const auto scale_again = window.scale_factor();
    if (position && scale_again && *scale_again > 0)
        save_geometry_later(PipGeometry{position->x / *scale_again, position->y / *scale_again, target_w, target_h});
}

// Waits out the delay, then corrects the ratio only if no newer resize has come. With resizes at
// 0, 50 and 100 ms, the first two find a higher generation when they wake and stop; the third acts
// at about 220 ms.
asio::awaitable<void> reapply_pip_aspect(shell::App* app, std::weak_ptr<void> alive, std::shared_ptr<PipState> state,
                                         std::uint64_t generation) {
    asio::steady_timer timer(co_await asio::this_coro::executor, reapply_delay);
    boost::system::error_code ec;
    // The timer's error goes into ec instead of being thrown; the generation check below decides
    // whether to go on.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (state->resize_generation.load() != generation) co_return;
    shell::run_on_main([app, alive, state, generation] {
        // Checked again on the main thread: the app may have gone, or another resize may have
        // come, while this was queued. The raw app pointer must not be used before the liveness
        // check.
        if (alive.expired() || state->resize_generation.load() != generation) return;
        if (shell::Window* window = app->window(pip_label))
            set_pip_aspect(*window, ratio_or_default(state->aspect_ratio.load()), *state);
    });
}

void on_pip_window_event(shell::App& app, const shell::WindowEvent& event) {
    switch (event.kind) {
    case shell::WindowEvent::Kind::Resized: {
        const auto state = app.state<PipState>();
        if (!state || state->adjusting.load()) return;
        // Raising the number is what cancels the earlier pending corrections; they compare it with
        // the one they were started with.
        const std::uint64_t generation = ++state->resize_generation;
        asio::co_spawn(base::shared_runtime().executor(), reapply_pip_aspect(&app, app.liveness(), state, generation),
                       base::log_failure("PiP aspect re-apply"));
        return;
    }
    case shell::WindowEvent::Kind::Moved: {
        // The event carries only the position, so the size is read from the window to save a full
        // geometry. Both are divided by the scale, as in set_pip_aspect.
        shell::Window* window = app.window(pip_label);
        if (window == nullptr) return;
        const auto scale = window->scale_factor();
        const auto inner = window->inner_size();
        if (!scale || !inner || *scale <= 0) return;
        save_geometry_later(PipGeometry{event.x / *scale, event.y / *scale, inner->width / *scale, inner->height / *scale});
        return;
    }
    case shell::WindowEvent::Kind::Destroyed: on_pip_surface_gone(app, Surface::Pip); return;
    case shell::WindowEvent::Kind::Shown: return;
    }
}

void on_main_window_event(shell::App& app, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::Destroyed) return;
    // The mini window does not outlive the main one: it is asked to close before the main surface
    // is reported gone.
    close_pip_window(app);
    on_pip_surface_gone(app, Surface::Main);
}

// A missing path, an unreadable file and invalid content all give nothing, and open_pip_window
// then uses the default size, centred.
std::optional<PipGeometry> load_pip_geometry() {
    const auto path = pip_geometry_path();
    if (!path) return std::nullopt;
    const auto text = base::read_file(*path);
    if (!text) return std::nullopt;
    return parse_pip_geometry(*text);
}

// ---- commands ----

asio::awaitable<CommandResult> playback_claim(CallContext context, Surface surface) {
    if (auto refused = caller_mismatch(context, surface)) co_return command_error(*refused);
    const auto claim = [context, surface]() -> CommandResult {
        shell::App* app = context.live_app();
        // live_app may give null here, and pip_state turns that into the missing-state error, so
        // app can be used without a check after it.
        const auto state = pip_state(app);
        if (!state) return command_error(std::string(state_missing));
        const Surface peer = surface == Surface::Main ? Surface::Pip : Surface::Main;
        // A peer without a window cannot answer a yield request, so the ownership state is told
        // whether one exists.
        const bool peer_alive = app->window(label_of(peer)) != nullptr;
        ClaimOutcome outcome;
        {
            // The lock covers only the decision. Closing the mini window below can lead to
            // on_pip_surface_gone, which takes the same mutex and would block if it ran inside the
            // close call.
            const std::lock_guard lock(state->ownership_mutex);
            outcome = state->ownership.claim(surface, peer_alive, now_ms());
        }
        log()->info("playback claim{}", base::log::fields({{"surface", std::string(surface_log_name(surface)), false},
                                                            {"peer_alive", peer_alive ? "true" : "false", false},
                                                            {"claim", claim_outcome_log(outcome), false}}));
        if (!outcome.granted) {
            nlohmann::ordered_json payload;
            payload["to"] = surface_name(surface);
            // The holder has to send this number back in playback_yielded; it ties the answer to
            // this claim.
            payload["generation"] = outcome.generation;
            emit_to_surface(*app, outcome.from, "playback:yield", std::move(payload));
        } else {
            if (outcome.forced) {
                log()->warn("playback taken without a yield: the holder did not answer in time{}",
                            base::log::fields({{"surface", std::string(surface_log_name(outcome.from)), false}}));
                // A mini window that kept silent is closed, so it cannot go on playing beside the
                // new owner. A silent main window stays open.
                if (outcome.from == Surface::Pip) close_pip_window(*app);
            }
            send_playback_granted(*app, surface);
        }
        return claim_outcome_json(outcome);
    };
    co_return co_await shell::await_on_main(claim);
}

// The holder's answer to playback:yield. The generation must still match the pending claim; if the
// state names no new owner, nothing is transferred and the page still gets a plain null, not an
// error.
asio::awaitable<CommandResult> playback_yielded(CallContext context, Surface surface, std::uint64_t generation) {
    if (auto refused = caller_mismatch(context, surface)) co_return command_error(*refused);
    const auto confirm = [context, surface, generation]() -> CommandResult {
        shell::App* app = context.live_app();
        const auto state = pip_state(app);
        if (!state) return command_error(std::string(state_missing));
        std::optional<Surface> new_owner;
        {
            const std::lock_guard lock(state->ownership_mutex);
            new_owner = state->ownership.yielded(surface, generation);
        }
        if (!new_owner) {
            log()->debug("stale yield ignored{}", base::log::fields({{"surface", std::string(surface_log_name(surface)), false},
                                                                     {"generation", std::to_string(generation), false}}));
            return nullptr;
        }
        log()->info("playback transferred{}", base::log::fields({{"from", std::string(surface_log_name(surface)), false},
                                                                  {"to", std::string(surface_log_name(*new_owner)), false}}));
        // Sent to the surface that was waiting, not to the caller, which has just given playback
        // up.
        send_playback_granted(*app, *new_owner);
        return nullptr;
    };
    co_return co_await shell::await_on_main(confirm);
}

asio::awaitable<CommandResult> playback_release(CallContext context, Surface surface) {
    if (auto refused = caller_mismatch(context, surface)) co_return command_error(*refused);
    const auto state = pip_state(context.app);
    if (!state) co_return command_error(std::string(state_missing));
    // Held until the coroutine returns, which is fine only because there is no co_await after it;
    // adding one would suspend with the mutex locked.
    const std::lock_guard lock(state->ownership_mutex);
    state->ownership.release(surface);
    co_return nullptr;
}

CommandResult playback_owner(const CallContext& context) {
    const auto state = pip_state(context.app);
    if (!state) return command_error(std::string(state_missing));
    const std::lock_guard lock(state->ownership_mutex);
    const auto owner = state->ownership.owner();
    return nlohmann::ordered_json(owner ? surface_name(*owner) : "none");
}

CommandResult pip_handoff_put(const CallContext& context, nlohmann::json snapshot) {
    const auto state = pip_state(context.app);
    if (!state) return command_error(std::string(state_missing));
    const std::lock_guard lock(state->handoff_mutex);
    // There is one slot: a second put before a take replaces the first snapshot.
    state->handoff = std::move(snapshot);
    return nullptr;
}

CommandResult pip_handoff_take(const CallContext& context) {
    const auto state = pip_state(context.app);
    if (!state) return command_error(std::string(state_missing));
    std::optional<nlohmann::json> taken;
    {
        const std::lock_guard lock(state->handoff_mutex);
        // The swap empties the slot, so a snapshot is handed out once and a second take gets null.
        taken.swap(state->handoff);
    }
    // Null means either that nothing was stored or that the window was opened without a snapshot;
    // the page cannot tell the two apart.
    return taken ? nlohmann::ordered_json(*taken) : nlohmann::ordered_json(nullptr);
}

// Stores the snapshot, then opens the window or brings the existing one to the front. An existing
// window is not resized or reloaded here, and the new snapshot waits in the slot until a page
// takes it.
asio::awaitable<CommandResult> pip_open(CallContext context, std::optional<nlohmann::json> snapshot) {
    const auto state = pip_state(context.app);
    if (!state) co_return command_error(std::string(state_missing));
    {
        const std::lock_guard lock(state->handoff_mutex);
        // Done before the window exists, so its page finds the snapshot on its first take. Without
        // a snapshot a null is written, which clears a leftover from an earlier opening.
        state->handoff = snapshot ? std::move(*snapshot) : nlohmann::json(nullptr);
    }
    const double ratio = ratio_or_default(state->aspect_ratio.load());
    // Returns the error text, or nothing on success.
    const auto open = [context, ratio]() -> std::optional<std::string> {
        shell::App* app = context.live_app();
        if (app == nullptr) return "the main thread dropped the PiP window request";
        if (shell::Window* window = app->window(pip_label)) {
            window->present();
            return std::nullopt;
        }
        auto opened = open_pip_window(*app, ratio);
        if (!opened) return opened.error().message;
        return std::nullopt;
    };
    std::optional<std::string> failure;
    try {
        failure = co_await shell::await_on_main(open);
    } catch (const std::exception&) {
        // An exception from the wait gives the same message as a missing app, so the page receives
        // an ordinary command error.
        failure = "the main thread dropped the PiP window request";
    }
    if (failure) co_return command_error(*failure);
    co_return nullptr;
}

// Succeeds even when no mini window is open. Ownership is not touched here; that follows from the
// window's Destroyed event.
asio::awaitable<CommandResult> pip_close(CallContext context) {
    const auto close = [context] {
        if (shell::App* app = context.live_app()) close_pip_window(*app);
    };
    try {
        co_await shell::await_on_main(close);
    } catch (const std::exception&) {
        // the loop has ended: no window is left to close
    }
    co_return nullptr;
}

asio::awaitable<CommandResult> pip_set_aspect(CallContext context, double ratio) {
    if (!usable_aspect_ratio(ratio)) co_return command_error("not a usable aspect ratio: " + shortest(ratio));
    const auto state = pip_state(context.app);
    if (!state) co_return command_error(std::string(state_missing));
    // Stored before the window is looked up, so a later opening and a pending correction both use
    // the new ratio even if no window is open now.
    state->aspect_ratio.store(ratio);
    const auto apply = [context, state, ratio] {
        shell::App* app = context.live_app();
        if (app == nullptr) return;
        if (shell::Window* window = app->window(pip_label)) set_pip_aspect(*window, ratio, *state);
    };
    try {
        co_await shell::await_on_main(apply);
    } catch (const std::exception&) {
        // the loop has ended; the ratio applies to the next window, if any
    }
    co_return nullptr;
}

}  // namespace

// Negative positions are valid, since a monitor can lie left of or above the origin; only the size
// must be positive.
bool PipGeometry::valid() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

// Both bounds are exclusive, so 10 is refused. NaN and infinity fail the first test.
bool usable_aspect_ratio(double ratio) { return std::isfinite(ratio) && ratio > 0.1 && ratio < 10; }

// Takes either an array in the order x, y, width, height, such as [10, 20, 480, 270], or the
// object pip_geometry_json writes. Further object keys are ignored, while a repeated key, a
// missing one or a non-number rejects the whole text.
std::optional<PipGeometry> parse_pip_geometry(std::string_view text) {
    auto value = base::parse_json(text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!value) return std::nullopt;
    PipGeometry g;
    if (value->is_array()) {
        if (value->size() != 4) return std::nullopt;
        for (const auto& v : *value)
            if (!v.is_number()) return std::nullopt;
        g = {(*value)[0].get<double>(), (*value)[1].get<double>(), (*value)[2].get<double>(), (*value)[3].get<double>()};
    } else if (value->is_object()) {
        const auto number = [&](const char* key) -> std::optional<double> {
            const auto it = value->find(key);
            if (it == value->end() || !it->is_number()) return std::nullopt;
            return it->get<double>();
        };
        const auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
        if (!x || !y || !w || !h) return std::nullopt;
        g = {*x, *y, *w, *h};
    } else {
        return std::nullopt;
    }
    if (!g.valid()) return std::nullopt;
    return g;
}

// The key names must stay the same as those parse_pip_geometry looks up, or a saved position is no
// longer found.
std::string pip_geometry_json(const PipGeometry& g) {
    nlohmann::ordered_json out;
    out["x"] = g.x;
    out["y"] = g.y;
    out["width"] = g.width;
    out["height"] = g.height;
    return out.dump();
}

// Creates the data directory as a side effect, on loading as well as on saving.
std::optional<std::filesystem::path> pip_geometry_path() {
    const auto dir = base::data_dir();
    if (!dir) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::nullopt;
    return *dir / "pip-window.json";
}

// Failure is never reported to the caller: without a path the save is skipped silently, and a
// failed write leaves only a debug line.
void save_pip_geometry(const PipGeometry& geometry) {
    const auto path = pip_geometry_path();
    if (!path) return;
    if (auto written = base::write_file_atomic(*path, pip_geometry_json(geometry)); !written)
        log()->debug("could not remember the PiP window's position{}", base::log::fields({{"error", written.error().message}}));
}

// The smallest rectangle around all monitors, in logical units. A 1920 by 1080 monitor at 0,0 with
// scale 1 and a 3840 by 2160 one at x 3840 with scale 2 give 0, 0, 3840, 1080.
PipGeometry virtual_desktop_box(const std::vector<shell::Monitor>& monitors) {
    double left = std::numeric_limits<double>::infinity(), top = left;
    // The edges start inside out, so the first monitor sets all four.
    double right = -left, bottom = -left;
    for (const auto& m : monitors) {
        const double scale = m.scale > 0 ? m.scale : 1;
        left = std::min(left, m.x / scale);
        top = std::min(top, m.y / scale);
        right = std::max(right, (m.x + m.width) / scale);
        bottom = std::max(bottom, (m.y + m.height) / scale);
    }
    if (monitors.empty() || !(right > left) || !(bottom > top)) return PipGeometry{0, 0, 1920, 1080};
    return PipGeometry{left, top, right - left, bottom - top};
}

// Limits the size first, because the furthest allowed position depends on it. In a box of 1920 by
// 1080 at 0,0, a 480 by 270 window remembered at 2500,-50 moves to 1440,0.
PipGeometry fit_into_box(const PipGeometry& remembered, const PipGeometry& box) {
    PipGeometry out;
    out.width = std::min(std::max(remembered.width, min_width), box.width);
    out.height = std::min(std::max(remembered.height, min_height), box.height);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    out.x = std::clamp(remembered.x, box.x, std::max(box.x, box.x + box.width - out.width));
    out.y = std::clamp(remembered.y, box.y, std::max(box.y, box.y + box.height - out.height));
    return out;
}

// Creates the window from the remembered geometry, then corrects it, since the monitors are asked
// for through the window itself. The ratio must not be zero and is used only without a remembered
// size: 480 wide at 16:9 gives 270.
base::Result<void> open_pip_window(shell::App& app, double ratio) {
    const auto remembered = load_pip_geometry();
    shell::WindowConfig config;
    config.label = std::string(pip_label);
    config.url = "pip.html";
    config.title = "Orvane Mini TV";
    config.width = static_cast<int>(std::lround(remembered ? remembered->width : default_width));
    config.height = static_cast<int>(std::lround(remembered ? remembered->height : default_width / ratio));
    config.min_width = static_cast<int>(min_width);
    config.min_height = static_cast<int>(min_height);
    if (remembered) {
        config.x = static_cast<int>(std::lround(remembered->x));
        config.y = static_cast<int>(std::lround(remembered->y));
    } else {
        config.centred = true;
    }
    config.decorations = false;
    config.always_on_top = true;
    config.resizable = true;
    config.skip_taskbar = true;
    config.all_workspaces = true;
    config.drag_drop_enabled = false;
    config.create_at_start = false;
    auto created = app.create_window(config);
    if (!created) return base::fail(base::ErrorCode::Io, "could not open the Picture-in-Picture window: " + created.error().message);
    shell::Window& window = **created;
    if (remembered) {
        const PipGeometry fitted = fit_into_box(*remembered, virtual_desktop_box(window.monitors()));
        // Decides only about the log line; the move and resize below happen either way. Half a
        // unit of difference is not reported, nor is a change of size alone.
        if (std::abs(fitted.x - remembered->x) > 0.5 || std::abs(fitted.y - remembered->y) > 0.5) {
            log()->info("remembered PiP position was off-screen; pulled back in{}",
                        base::log::fields({{"from", shortest(remembered->x) + ", " + shortest(remembered->y), false},
                                           {"to", shortest(fitted.x) + ", " + shortest(fitted.y), false}}));
        }
        window.move_to(fitted.x, fitted.y);
        window.resize_to(fitted.width, fitted.height);
    }
    // Installed after the corrections, so events delivered during them neither save a geometry nor
    // schedule an aspect pass. The hook holds a reference to the app, which must outlive it.
    window.set_event_hook([&app](const shell::WindowEvent& event) { on_pip_window_event(app, event); });
    log()->info("PiP window opened{}", base::log::fields({{"width", std::to_string(config.width), false},
                                                          {"height", std::to_string(config.height), false}}));
    return {};
}

void close_pip_window(shell::App& app) {
    if (shell::Window* window = app.window(pip_label)) window->close();
}

// Takes the lost surface out of the ownership state and tells the other one if it was promoted.
// The main window hears pip:closed whenever the mini window goes, whether or not that one held
// playback.
void on_pip_surface_gone(shell::App& app, Surface gone) {
    const auto state = app.state<PipState>();
    if (!state) return;
    std::optional<Surface> promoted;
    {
        const std::lock_guard lock(state->ownership_mutex);
        promoted = state->ownership.surface_gone(gone);
    }
    log()->info("surface gone; playback ownership settled{}",
                base::log::fields({{"surface", std::string(surface_log_name(gone)), false},
                                   {"promoted", promoted ? std::optional<std::string>(surface_log_name(*promoted)) : std::nullopt, false}}));
    if (promoted) send_playback_granted(app, *promoted);
    if (gone == Surface::Pip) app.emit_to(main_label, "pip:closed", nullptr);
}

void init_streaming_and_pip(shell::App& app) {
    // Comes before the window lookup, so the commands have their state even when there is no main
    // window to hook.
    app.manage(std::make_shared<PipState>());
    shell::Window* main = app.window(main_label);
    if (main == nullptr) {
        log()->warn("no main window at PiP init; its close hook is not installed");
        return;
    }
    main->set_event_hook([&app](const shell::WindowEvent& event) { on_main_window_event(app, event); });
}

// playback_owner and the two hand-off commands are plain functions because they wait for nothing;
// the commands that need the main thread are coroutines.
base::Result<void> register_pip_commands(app::Dispatcher& d) {
    TRY(d.add("playback_claim", &playback_claim));
    TRY(d.add("playback_yielded", &playback_yielded));
    TRY(d.add("playback_release", &playback_release));
    TRY(d.add("playback_owner", &playback_owner));
    TRY(d.add("pip_open", &pip_open));
    TRY(d.add("pip_close", &pip_close));
    TRY(d.add("pip_set_aspect", &pip_set_aspect));
    TRY(d.add("pip_handoff_put", &pip_handoff_put));
    TRY(d.add("pip_handoff_take", &pip_handoff_take));
    return {};
}

}  // namespace orvane::streaming
