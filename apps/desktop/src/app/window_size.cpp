/*
 * Carries the main window's content size from one run to the next through a small JSON file in the
 * data folder. Before the window exists, the saved text is parsed, checked against the configured
 * minimum and put into the window's configuration. Once it exists, a listener records the latest
 * size and restarts a timer on each resize; when the timer fires, the write goes to the blocking
 * pool. The listener and the timer share one state object, and without a data folder nothing is
 * read or saved.
 */
#include "app/window_size.h"

#include <glib.h>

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
#include "shell/work_area.h"

namespace orvane::app {
namespace {

namespace asio = boost::asio;

// Inclusive: a side of 16384 is accepted, while 16385 makes the whole saved size count as
// unreadable.
constexpr int max_side = 16384;
// A resize by dragging sends many sizes; the one it settles on is saved.
constexpr guint save_delay_ms = 400;
constexpr std::string_view file_name = "main-window.json";

auto log() { return base::log::logger("orvane_desktop::app"); }

// A side with no configured minimum counts as 1, so a saved zero or negative number is refused
// there too.
WindowSize configured_min(const shell::WindowConfig& window) {
    return {window.min_width.value_or(1), window.min_height.value_or(1)};
}

// What the listener keeps between the resizes it hears and the timer that saves the last one.
struct Remembering {
    std::filesystem::path path;
    // Empty before the first resize, and again when the window could not report its size; nothing
    // is saved then.
    std::optional<WindowSize> latest;
    // The waiting GLib source's id, or 0 when no save is due. It must go back to 0 whenever the
    // source ends, because an id that is gone must not be removed again.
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
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared before a later resize
        // or close can try to remove it.
        state.timer = 0;
        if (!state.latest) return;
        // The task takes its own path and text, so the pool thread never touches the state that
        // the main thread keeps changing.
        asio::post(base::shared_runtime().blocking_executor(),
                   [path = state.path, text = window_size_json(*state.latest)] { write_size(path, text); });
    });
    return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether it fired or was removed, so each timer's
// share of the state is given up once.
void release(gpointer data) { std::default_delete<Held>()(static_cast<Held*>(data)); }

}  // namespace

std::optional<WindowSize> parse_window_size(std::string_view text, WindowSize min) {
    const auto value = base::parse_json(text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!value || !value->is_object()) return std::nullopt;
    const auto side = [&](const char* key, int least) -> std::optional<int> {
        const auto it = value->find(key);
        if (it == value->end() || !it->is_number_integer()) return std::nullopt;
        // Read as 64 bits so the range check sees the real number: 4294968496 narrowed to int
        // first could pass as 1200.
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
        // A file that cannot be read, as on a first run, leaves the configured size without a
        // warning.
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
    shell::keep_inside_work_area(*window, min);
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
        // Each resize starts the wait again: sizes heard at 0, 100 and 200 ms lead to one save at
        // about 600 ms.
        if (state->timer != 0) g_source_remove(state->timer);
        // The timer holds the state itself: it may fire after the window has gone.
        state->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, save_delay_ms, save_latest,
                                          std::make_unique<Held>(state).release(), release);
    });
}

}  // namespace orvane::app
