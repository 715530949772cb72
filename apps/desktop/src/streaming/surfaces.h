#pragma once
#include <optional>
#include <string>

#include "base/result.h"
#include "ipc/arg_decoder.h"
#include "ipc/dispatcher.h"
#include "shell/app.h"
#include "streaming/now_playing.h"
#include "streaming/services.h"

// The streaming surfaces: a service shown inside the main window (a tab surface, which can also sit
// in the now-playing popover: mini mode) or in a window of its own, each with the media probe and the
// navigation guard, in the one streaming profile. And the media commands that read and drive them.
namespace orvane::streaming {

// Installs the tab commands' streaming hooks (mini-mode bounds, forgetting a closed surface). Main
// thread, once at set-up, before developer mode adds its own hooks.
void init_streaming_surfaces(shell::App& app);

// Where a tab surface was before mini mode (logical pixels of the main window).
struct SurfaceBounds {
    double x = 0, y = 0, w = 1, h = 1;
};
// While the label is in mini mode: records where it should return to and answers true (the caller
// must not move it). Without a size only the position changes.
bool remember_surface_bounds(const std::string& label, double x, double y, std::optional<std::pair<double, double>> size);
std::optional<SurfaceBounds> take_surface_bounds(const std::string& label);
bool surface_in_mini_mode(const std::string& label);

// Starts a script in the top frame of the webview `label`, when it exists (fire and forget). Main thread.
void eval_in_media_probe(shell::App& app, const std::string& label, const std::string& script);
// Carries out what a registry change asks for. Main thread.
void publish_media_outcome(shell::App& app, const MediaOutcome& outcome);
// The surface `label` closed or loads another page: its media goes. Any thread.
void forget_closed_tab_media(const std::string& label);

// The folder every surface keeps its website data in ("streaming-profile" in the data folder).
std::optional<std::filesystem::path> streaming_profile_dir();

// Opens the service's window, or brings the open one to the front (the body of streaming_app_open,
// which start-up registers). Main thread.
base::Result<void> open_streaming_app(shell::App* app, const std::string& service_id);

enum class MediaAction { Toggle, Play, Pause, Next, Prev, Seek, SeekBy };

// streaming_app_mount, streaming_media_mini_enter/exit, streaming_media_report,
// streaming_media_control, streaming_media_current and media_local_state.
base::Result<void> register_streaming_commands(app::Dispatcher&);

}  // namespace orvane::streaming

namespace orvane::app {
template <>
struct ArgDecoder<streaming::MediaAction> {
    static constexpr ArgKind kind = ArgKind::Choice;
    static base::Result<streaming::MediaAction> decode(const nlohmann::json&);
};
template <>
struct ArgDecoder<streaming::LocalMediaState> {
    static constexpr ArgKind kind = ArgKind::Record;
    static base::Result<streaming::LocalMediaState> decode(const nlohmann::json&);
};
}  // namespace orvane::app
