#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "streaming/services.h"

// What plays in the streaming surfaces: each surface's cleaned media report, the one the main
// window shows as now playing, one audible source at a time, and what goes to the OS media hook.
// The registry decides under its lock and hands back an outcome; the caller carries it out after
// the lock is released (scripts in webviews, events, the OS hook). Thread-safe.
namespace orvane::streaming {

inline constexpr double max_media_seconds = 604800;
inline constexpr std::size_t max_media_text = 200;
inline constexpr std::size_t max_artwork_bytes = 2048;

// Bidirectional marks and controls out, whitespace runs folded to one space, trimmed, 200 characters.
std::string clean_media_text(std::string_view text);
// The unread-count prefix "(3) " and a trailing " | Service" (or " - ", " – ", " — ", " · ") go;
// empty becomes the service's name. Takes a cleaned title.
std::string apply_title_rule(std::string_view title, std::string_view service_name);
// An https artwork address on a public domain name, normalised; nothing otherwise.
std::optional<std::string> sanitize_artwork_url(std::string_view text);
// The hosts a report is taken from: the service's own, shared sign-in hosts replaced by its home.
std::vector<std::string> service_own_hosts(const StreamingService& service);
// Whether a page at `url` may report for the service; the comparable host (or "?") is given back
// for the log line.
bool report_host_allowed(const StreamingService& service, const base::Url& url, std::string& host_out);

// A number in a probe call: plain decimal, shortest round trip, no exponent ("90", "12.5", "-10").
std::string probe_number(double value);
// "(function(){var m=window.__orvaneMedia;if(m){m.<call>;}})();"
std::string probe_call(std::string_view call);

struct SurfaceMedia {
    const StreamingService* service = nullptr;
    SurfaceKind kind = SurfaceKind::Mounted;
    std::string title, artist;
    std::optional<std::string> artwork;
    std::optional<double> position, duration;
    bool playing = false, muted = false, live = false, has_video = false;
    std::optional<std::int64_t> started_ms;
    std::int64_t updated_ms = 0;
};

// The record the main window shows (streaming:nowplaying), keys in their declared order.
struct NowPlaying {
    std::string service_id, service_name;
    std::optional<std::string> tab_id;
    SurfaceKind surface = SurfaceKind::Mounted;
    std::string title, artist;
    std::optional<std::string> artwork;
    bool playing = false, muted = false;
    std::optional<double> position, duration;
    bool live = false, has_video = false;
    bool operator==(const NowPlaying&) const = default;
};
nlohmann::ordered_json to_json(const NowPlaying&);

struct LocalMediaState {
    bool present = false, playing = false;
    std::optional<std::string> title, artist, artwork;
    std::optional<double> position, duration;
    bool operator==(const LocalMediaState&) const = default;
};
LocalMediaState local_state_from_json(const nlohmann::json&);

struct OsNowPlaying {
    std::string title, artist;
    std::optional<std::string> artwork;
    std::optional<double> position, duration;
    bool playing = false;
};

struct MediaOutcome {
    std::vector<std::string> pause_labels;
    std::optional<nlohmann::ordered_json> source_started;
    std::optional<nlohmann::ordered_json> nowplaying_payload;  // a NowPlaying or null
    bool os_update = false;
    bool empty() const { return pause_labels.empty() && !source_started && !nowplaying_payload && !os_update; }
};

// The fields of a report that says there is media, cleaned and clamped; nothing when it has none.
std::optional<SurfaceMedia> normalise_report(const nlohmann::json& report, const StreamingService& service,
                                             SurfaceKind kind);

class NowPlayingRegistry {
public:
    // An accepted report of the surface `label` (already checked to be an object from the
    // service's own page). Reports of one label closer than 100 ms are dropped.
    MediaOutcome report(const std::string& label, const SurfaceOf& surface, const nlohmann::json& report,
                        std::int64_t now_ms);
    // The surface closed or loads another page.
    MediaOutcome forget(const std::string& label, std::int64_t now_ms);
    // The web UI's own player.
    MediaOutcome local_state(const LocalMediaState& state);
    std::optional<NowPlaying> current() const;
    // The label a control of the service goes to first: the current surface when it is the
    // service's, else its most recently updated one.
    std::optional<std::string> control_target(std::string_view service_id) const;
    // What the OS hook is given; nothing when there is no source.
    std::optional<OsNowPlaying> os_now_playing() const;

private:
    enum class OsSource { None, Local, Surface };
    MediaOutcome remove_locked(const std::string& label, std::int64_t now_ms);
    bool changes_playback_locked(const std::string& label, const nlohmann::json& report) const;
    void decide_event_locked(MediaOutcome& outcome, std::int64_t now_ms);
    std::optional<NowPlaying> current_locked() const;

    mutable std::mutex m_mutex;
    std::optional<NowPlaying> m_last_published;
    std::int64_t m_last_published_ms = 0;
    std::optional<LocalMediaState> m_local;
    std::optional<std::string> m_current;
    OsSource m_os = OsSource::None;
    std::string m_os_label;
    std::map<std::string, SurfaceMedia, std::less<>> m_surfaces;
    std::map<std::string, std::int64_t, std::less<>> m_last_report_ms;
    struct ChangeBudget {
        std::int64_t credit_ms = 0;
        std::int64_t at_ms = 0;
    };
    std::map<std::string, ChangeBudget, std::less<>> m_change_budget;
};

// The process's registry: reports arrive from any webview's command and the tab commands forget
// surfaces from their own tasks, without a handle they share.
NowPlayingRegistry& now_playing_registry();

}  // namespace orvane::streaming
