#include "app/window_size.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "context/labels.h"
#include "shell/app.h"
#include "shell/c_boundary.h"

namespace orvane::app {
namespace {

namespace asio = boost::asio;

constexpr int max_side = 16384;
// A resize by dragging sends many sizes; the one it settles on is saved.
constexpr guint save_delay_ms = 400;
constexpr std::string_view file_name = "main-window.json";

auto log() { return base::log::logger("orvane_desktop::app"); }

WindowSize configured_min(const shell::WindowConfig& window) {
    return {window.min_width.value_or(1), window.min_height.value_or(1)};
}

// What the listener keeps between the resizes it hears and the timer that saves the last one.
struct Remembering {
    std::filesystem::path path;
    std::optional<WindowSize> latest;
    guint timer = 0;
};
using Held = std::shared_ptr<Remembering>;

std::optional<WindowSize> current_size(shell::Window& window) {
    const auto scale = window.scale_factor();
    const auto inner = window.inner_size();
    if (!scale || !inner || *scale <= 0) return std::nullopt;
    return WindowSize{static_cast<int>(std::lround(inner->width / *scale)),
                      static_cast<int>(std::lround(inner->height / *scale))};
}

void write_size(const std::filesystem::path& path, const std::string& text) {
    if (auto written = base::write_file_atomic(path, text); !written) {
        log()->debug("could not remember the window's size{}", base::log::fields({{"error", written.error().message}}));
    }
}

gboolean save_latest(gpointer data) {
    shell::at_c_boundary("app: window size saved", [&] {
        auto& state = **static_cast<Held*>(data);
        state.timer = 0;
        if (!state.latest) return;
        asio::post(base::shared_runtime().blocking_executor(),
                   [path = state.path, text = window_size_json(*state.latest)] { write_size(path, text); });
    });
    return G_SOURCE_REMOVE;
}

void release(gpointer data) { std::default_delete<Held>()(static_cast<Held*>(data)); }

// The widest title bar and borders a window manager is taken to draw round a window, on either axis.
constexpr double most_frame_edge = 200;
// How long the window manager's framing and placing of a new window, and its answer to a fit, are
// taken to last.
constexpr auto settling_time = std::chrono::seconds(2);

// "WxH at X,Y", for the log.
std::string describe(double x, double y, double width, double height) {
    const auto n = [](double v) { return std::to_string(std::lround(v)); };
    return n(width) + "x" + n(height) + " at " + n(x) + "," + n(y);
}

// What one look at the window found.
enum class Fit { Unknown, Fitted, Inside };

// Fits the window when it can tell where it is.
Fit fit_once(shell::Window& window, WindowSize min) {
    const auto placement = window.placement();
    if (!placement) return Fit::Unknown;
    const auto& frame = placement->frame;
    const auto content = WindowSize{static_cast<int>(std::lround(placement->content.width)),
                                    static_cast<int>(std::lround(placement->content.height))};
    const auto place = fit_into_work_area(frame, content, placement->work_area, min);
    if (!place) return Fit::Unknown;
    if (*place == WindowPlace{frame.x, frame.y, content}) return Fit::Inside;
    log()->info("the window did not fit the screen's work area; fitted{}",
                base::log::fields({{"from", describe(frame.x, frame.y, content.width, content.height)},
                                   {"to", describe(place->x, place->y, place->size.width, place->size.height)},
                                   {"work_area", describe(placement->work_area.x, placement->work_area.y,
                                                          placement->work_area.width, placement->work_area.height)}}));
    if (place->size != content) window.resize_to(place->size.width, place->size.height);
    if (place->x != frame.x || place->y != frame.y) window.move_to(place->x, place->y);
    return Fit::Fitted;
}

}  // namespace

std::optional<WindowPlace> fit_into_work_area(const shell::Bounds& frame, WindowSize content, const shell::Bounds& work,
                                              WindowSize min) {
    WindowPlace place{frame.x, frame.y, content};
    if (!(work.width > 0) || !(work.height > 0)) return std::nullopt;
    // What the window manager adds round the content keeps its size.
    const auto edge_x = std::max(0.0, frame.width - content.width),
               edge_y = std::max(0.0, frame.height - content.height);
    // A frame is a title bar and borders: more than that is a frame read before it caught up with a
    // resize of the content, and tells nothing yet.
    if (edge_x > most_frame_edge || edge_y > most_frame_edge) return std::nullopt;
    const auto side = [](int wanted, double room, int least) {
        return std::max(least, std::min(wanted, static_cast<int>(std::floor(room))));
    };
    place.size = {side(content.width, work.width - edge_x, min.width),
                  side(content.height, work.height - edge_y, min.height)};
    // Into the area from whichever side it stuck out of; the top left wins when it cannot fit at all.
    const auto into = [](double at, double length, double start, double room) {
        return std::max(start, std::min(at, start + room - length));
    };
    place.x = into(frame.x, place.size.width + edge_x, work.x, work.width);
    place.y = into(frame.y, place.size.height + edge_y, work.y, work.height);
    return place;
}


std::optional<WindowSize> parse_window_size(std::string_view text, WindowSize min) {
    const auto value = base::parse_json(text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!value || !value->is_object()) return std::nullopt;
    const auto side = [&](const char* key, int least) -> std::optional<int> {
        const auto it = value->find(key);
        if (it == value->end() || !it->is_number_integer()) return std::nullopt;
        const auto n = it->get<std::int64_t>();
        if (n < least || n > max_side) return std::nullopt;
        return static_cast<int>(n);
    };
    const auto width = side("width", min.width), height = side("height", min.height);
    if (!width || !height) return std::nullopt;
    return WindowSize{*width, *height};
}

std::string window_size_json(WindowSize size) {
    nlohmann::ordered_json out;
    out["width"] = size.width;
    out["height"] = size.height;
    return out.dump();
}

void apply_remembered_window_size(shell::AppConfig& config, const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return;
    for (auto& window : config.windows) {
        if (window.label != context::main_label) continue;
        const auto text = base::read_file(*data_dir / file_name);
        if (!text) return;
        if (const auto size = parse_window_size(*text, configured_min(window))) {
            window.width = size->width;
            window.height = size->height;
        } else {
            log()->warn("the saved window size is unreadable; the default size is used");
        }
    }
}

void fit_window_to_work_area(shell::App& app) {
    shell::Window* window = app.window(context::main_label);
    if (window == nullptr) return;
    WindowSize min{1, 1};
    for (const auto& config : app.context().config.windows) {
        if (config.label == context::main_label) min = configured_min(config);
    }
    // The window manager frames and places a new window over several events, and a busy machine can
    // hand over a reading taken halfway (not framed yet, or a frame still of the old size), or frame
    // the window only after a fit: it is looked at again at each move and resize until the window has
    // been left alone for a moment, since it showed or since the last fit. A move after that is the
    // user's own.
    using clock = std::chrono::steady_clock;
    struct Fitting {
        std::optional<clock::time_point> since;
        bool done = false;
    };
    auto fitting = std::make_shared<Fitting>();
    const auto look = [window, min](Fitting& f) {
        const Fit fit = fit_once(*window, min);
        if (fit == Fit::Fitted || (fit == Fit::Inside && !f.since)) f.since = clock::now();
    };
    look(*fitting);
    window->add_event_listener([fitting, look](const shell::WindowEvent& event) {
        if (fitting->done || event.kind == shell::WindowEvent::Kind::Destroyed) return;
        if (event.kind == shell::WindowEvent::Kind::Shown && !fitting->since) fitting->since = clock::now();
        if (fitting->since && clock::now() - *fitting->since > settling_time) {
            fitting->done = true;
            return;
        }
        look(*fitting);
    });
}

void remember_window_size(shell::App& app, const std::optional<std::filesystem::path>& data_dir) {
    shell::Window* window = app.window(context::main_label);
    if (window == nullptr || !data_dir) return;
    auto state = std::make_shared<Remembering>();
    state->path = *data_dir / file_name;
    window->add_event_listener([state, window](const shell::WindowEvent& event) {
        if (event.kind == shell::WindowEvent::Kind::Destroyed) {
            // Closed before the last size was saved (the window manager resized it and the user closed it
            // at once): the program ends with the window and would drop a save left to the pool, so this
            // small file is written here.
            if (state->timer == 0 || !state->latest) return;
            g_source_remove(state->timer);
            state->timer = 0;
            write_size(state->path, window_size_json(*state->latest));
            return;
        }
        if (event.kind != shell::WindowEvent::Kind::Resized) return;
        state->latest = current_size(*window);
        if (state->timer != 0) g_source_remove(state->timer);
        // The timer holds the state itself: it may fire after the window has gone.
        state->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, save_delay_ms, save_latest,
                                          std::make_unique<Held>(state).release(), release);
    });
}

}  // namespace orvane::app
