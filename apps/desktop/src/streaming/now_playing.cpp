/*
 * Turns the media reports of streaming surfaces and of the local player into cleaned entries, and
 * works out from them which surface is current, which ones to pause and what the operating system
 * is shown. A surface's report passes a throttle, is cleaned by normalise_report, replaces the
 * entry stored under its label and is then compared with what was last published. The local
 * player's state comes in separately and competes only for the system display. The registry
 * performs no effects itself: a MediaOutcome tells the caller what to pause, emit or refresh. Its
 * state sits behind one mutex, which the public methods take and the "_locked" helpers expect to
 * be held.
 */
#include "streaming/now_playing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <tuple>

#include "base/unicode.h"

namespace orvane::streaming {
namespace {

// Reports under one label that come closer together than this are dropped, unless they change
// playback and the budget below still has credit.
constexpr std::int64_t report_interval_ms = 100;
// A close report that changes playback passes the interval (see changes_playback_locked), but from a
// budget: a few in a row, then one an interval, so a page that flips on every report is held to it.
constexpr std::int64_t change_burst_ms = 4 * report_interval_ms;
// Least gap between two published events that differ in nothing but the position.
constexpr std::int64_t position_event_interval_ms = 1000;
// How far a reported position may stray from the one expected by the clock before it counts as a
// seek.
constexpr double drift_seconds = 3;

// A clock that steps back yields 0 instead of a negative time, so a report stamped earlier than
// the last one counts as close and is throttled.
std::int64_t since(std::int64_t now, std::int64_t then) { return now > then ? now - then : 0; }

// Invisible direction marks, embeddings, overrides and isolates. Left in a title, they could
// reorder the text shown around it.
bool dropped_mark(char32_t c) {
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string_view trim(std::string_view text) { return base::trim_white_space(text); }

// A value that is not an object has no keys to find, so a malformed report reads as one with every
// field missing. Infinities and NaN are refused here, which lets clamp_seconds compare its input
// without a NaN case.
std::optional<double> finite_number(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}
bool is_true(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}
// The pointer borrows from the JSON value, so it is good only while that value lives unchanged.
const std::string* text_of(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// What a report says about its playback, read once for both the throttle and the cleaned entry.
struct Playback {
    bool has = false, playing = false, muted = false;
};
Playback playback_of(const nlohmann::json& report) {
    return {is_true(report, "has"), is_true(report, "playing"), is_true(report, "muted")};
}

// A missing value stays missing rather than becoming 0; a present one is forced into range, so -5
// becomes 0.
std::optional<double> clamp_seconds(std::optional<double> v, double low = 0) {
    if (!v) return std::nullopt;
    return std::clamp(*v, low, max_media_seconds);
}

// The registry looks for the change from not audible to audible, so unmuting a playing surface
// counts as a start just as pressing play does.
bool audible(const SurfaceMedia& m) { return m.playing && !m.muted; }
// Whether a surface is paused when another source starts. A report cannot tell a pause from an
// element that waits for data (a stall, a looping clip at its seam): both say it does not play. The
// waiting one goes on as soon as its data comes, beside the new source, so every unmuted surface is
// paused; pausing a paused element changes nothing.
bool may_be_heard(const SurfaceMedia& m) { return !m.muted; }

// Needs a non-null m.service. The tab id is left empty for every kind but Mounted.
NowPlaying now_playing_of(const std::string&, const SurfaceMedia& m) {
    NowPlaying np;
    np.service_id = std::string(m.service->id);
    np.service_name = std::string(m.service->name);
    if (m.kind == SurfaceKind::Mounted) np.tab_id = surface_tab_id(m.service->id);
    np.surface = m.kind;
    np.title = m.title;
    np.artist = m.artist;
    np.artwork = m.artwork;
    np.playing = m.playing;
    np.muted = m.muted;
    np.position = m.position;
    np.duration = m.duration;
    np.live = m.live;
    np.has_video = m.has_video;
    return np;
}

bool sign_in_host(std::string_view host) {
    return std::ranges::any_of(shared_sign_in_hosts(), [&](std::string_view s) { return host_under(host, s); });
}

// The service name stands in for an empty artist, so the system display still says where the sound
// comes from.
OsNowPlaying os_of(const SurfaceMedia& m) {
    return {m.title, m.artist.empty() ? std::string(m.service->name) : m.artist, m.artwork, m.position, m.duration,
            m.playing};
}
OsNowPlaying os_of(const LocalMediaState& s) {
    return {s.title.value_or(""), s.artist.value_or(""), s.artwork, s.position, s.duration, s.playing};
}

}  // namespace

// Builds the text so that it never begins with a space or holds two in a row: "  A  B " becomes "A
// B". The limit max_media_text counts code points, not bytes, so a cut never splits a character.
std::string clean_media_text(std::string_view text) {
    std::string out;
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < text.size() && written < max_media_text;) {
        const auto ch = base::decode_utf8_at(text, pos);
        // Advances before the tests below, since their "continue" would otherwise meet the same
        // character again for ever.
        pos += ch.length;
        if (dropped_mark(ch.code)) continue;
        if (base::is_white_space(ch.code)) {
            if (out.empty() || out.back() == ' ') continue;
            out.push_back(' ');
            ++written;
            continue;
        }
        // Comes after the white space test, so a control character that counts as white space
        // separates words instead of joining them.
        if (ch.code <= 0x1F || (ch.code >= 0x7F && ch.code <= 0x9F)) continue;
        base::append_utf8(out, ch.code);
        ++written;
    }
    // At most one space can be left at the end, when the text ends in white space or the limit
    // falls right after a space.
    return std::string(trim(out));
}

// Takes off a leading counter and one trailing service name: with the service "Acme", "(3) Song -
// Acme" becomes "Song". A step that would leave nothing is not taken, so "(3)" alone stays as it
// is, and an empty title becomes the service name.
std::string apply_title_rule(std::string_view title, std::string_view service_name) {
    std::string_view t = trim(title);
    if (t.starts_with('(')) {
        const auto close = t.find(')');
        // A close of 1 means "()", which holds no counter; all_of would accept the empty text
        // inside.
        if (close != std::string_view::npos && close > 1) {
            const auto inside = t.substr(1, close - 1);
            const auto rest = trim(t.substr(close + 1));
            if (std::ranges::all_of(inside, [](char c) { return (c >= '0' && c <= '9') || c == '+'; }) && !rest.empty()) {
                t = rest;
            }
        }
    }
    static constexpr std::array<std::string_view, 5> separators{" - ", " | ", " \u2013 ", " \u2014 ", " \u00B7 "};
    for (const auto separator : separators) {
        const std::string ending = std::string(separator) + std::string(service_name);
        // The match is exact in bytes and case, and the title must be longer than the ending. The
        // first separator that matches ends the search, so a name repeated twice loses only its
        // last copy.
        if (t.size() > ending.size() && t.ends_with(ending)) {
            const auto rest = trim(t.substr(0, t.size() - ending.size()));
            if (!rest.empty()) return std::string(rest);
        }
    }
    return t.empty() ? std::string(service_name) : std::string(t);
}

// Accepts an https URL without user name or password whose host is a dotted name, not a number, an
// IPv6 literal or a local name. The test looks at the name only and resolves nothing. What is
// returned is the parser's own spelling, not the text that came in.
std::optional<std::string> sanitize_artwork_url(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty() || trimmed.size() > max_artwork_bytes) return std::nullopt;
    const auto url = base::Url::parse(trimmed);
    if (!url || url->scheme() != "https" || !url->username().empty() || !url->password().empty()) return std::nullopt;
    const std::string raw = url->hostname();
    // The URL parser has made any host that ends in a number an IPv4 address, and IPv6 is bracketed.
    if (raw.empty() || raw.starts_with('[') ||
        std::ranges::all_of(raw, [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return std::nullopt;
    }
    const std::string host = comparable_host(raw);
    if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
        host.find('.') == std::string::npos) {
        return std::nullopt;
    }
    std::string href = url->href();
    // Checked again because serialising can lengthen a URL, for instance by percent-encoding
    // characters.
    if (href.size() > max_artwork_bytes) return std::nullopt;
    return href;
}

// Lists the host suffixes that count as the service's own, without duplicates and in the order of
// service.hosts. A suffix that is a shared sign-in host is not listed itself. The list can be
// empty, and report_host_allowed then refuses every host.
std::vector<std::string> service_own_hosts(const StreamingService& service) {
    std::vector<std::string> out;
    const auto add = [&out](std::string host) {
        if (std::ranges::find(out, host) == out.end()) out.push_back(std::move(host));
    };
    for (const auto suffix : service.hosts) {
        const std::string s = comparable_host(suffix);
        if (!sign_in_host(s)) {
            add(s);
            continue;
        }
        const auto home = base::Url::parse(service.home);
        if (!home) continue;
        const std::string h = comparable_host(home->hostname());
        if (host_under(h, s) && !sign_in_host(h)) add(h);
    }
    return out;
}

// Sets host_out on every path, also when it refuses, so the caller has a name for the host; "?"
// stands for a URL without one. The sign-in test comes before the service's own hosts and wins
// over them.
bool report_host_allowed(const StreamingService& service, const base::Url& url, std::string& host_out) {
    const std::string raw = url.hostname();
    host_out = raw.empty() ? "?" : comparable_host(raw);
    if (url.scheme() != "https" || raw.empty()) return false;
    const std::string host = host_out;
    if (sign_in_host(host)) return false;
    const auto own = service_own_hosts(service);
    return std::ranges::any_of(own, [&](const std::string& s) { return host_under(host, s); });
}

// Writes a number as script text in plain decimal form, never with an exponent: 12.5 gives "12.5"
// and 1e21 gives a 1 with 21 zeros. The largest double needs 309 digits that way, which is why the
// buffer is so large. What cannot be written becomes "0".
std::string probe_number(double value) {
    if (!std::isfinite(value)) return "0";
    if (value == 0) return "0";  // -0 too
    std::array<char, 400> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (ec != std::errc{}) return "0";
    return std::string(buffer.data(), end);
}

// The call is pasted in as it stands, so it must already be a complete member call: "seek(12.5)"
// runs m.seek(12.5). On a page without the __orvaneMedia object the script does nothing.
std::string probe_call(std::string_view call) {
    return "(function(){var m=window.__orvaneMedia;if(m){m." + std::string(call) + ";}})();";
}

// Every key is written each time, with null for a missing optional, so a reader need not tell an
// absent key from an empty value.
nlohmann::ordered_json to_json(const NowPlaying& np) {
    const auto opt = [](const auto& v) -> nlohmann::ordered_json { return v ? nlohmann::ordered_json(*v) : nullptr; };
    nlohmann::ordered_json out;
    out["serviceId"] = np.service_id;
    out["serviceName"] = np.service_name;
    out["tabId"] = opt(np.tab_id);
    out["surface"] = std::string(surface_kind_text(np.surface));
    out["title"] = np.title;
    out["artist"] = np.artist;
    out["artwork"] = opt(np.artwork);
    out["playing"] = np.playing;
    out["muted"] = np.muted;
    out["position"] = opt(np.position);
    out["duration"] = opt(np.duration);
    out["live"] = np.live;
    out["hasVideo"] = np.has_video;
    return out;
}

// Input that is not an object gives the default state. Playing is accepted only together with
// present, so a player that is gone cannot claim the system display.
LocalMediaState local_state_from_json(const nlohmann::json& in) {
    LocalMediaState s;
    if (!in.is_object()) return s;
    s.present = is_true(in, "present");
    s.playing = is_true(in, "playing") && s.present;
    if (const auto* t = text_of(in, "title")) s.title = clean_media_text(*t);
    if (const auto* a = text_of(in, "artist")) s.artist = clean_media_text(*a);
    if (const auto* w = text_of(in, "artwork")) s.artwork = sanitize_artwork_url(*w);
    s.position = clamp_seconds(finite_number(in, "position"));
    s.duration = clamp_seconds(finite_number(in, "duration"));
    return s;
}

// An empty result means the surface has no media, and report() then removes its entry. The entry
// keeps a pointer to the service, which must outlive it. The two time stamps are left for report()
// to fill in, as they depend on the previous entry.
std::optional<SurfaceMedia> normalise_report(const nlohmann::json& report, const StreamingService& service,
                                             SurfaceKind kind) {
    const Playback playback = playback_of(report);
    if (!playback.has) return std::nullopt;
    SurfaceMedia m;
    m.service = &service;
    m.kind = kind;
    const auto duration = clamp_seconds(finite_number(report, "duration"));
    auto position = clamp_seconds(finite_number(report, "position"));
    // A position past the end is pulled back: 130 of 120 seconds becomes 120. A duration of 0 is
    // taken as unknown and caps nothing.
    if (position && duration && *duration > 0) position = std::min(*position, *duration);
    m.position = position;
    m.live = is_true(report, "live");
    // A live stream keeps its position but shows no duration.
    if (duration && *duration > 0 && !m.live) m.duration = duration;
    const auto* title = text_of(report, "title");
    m.title = apply_title_rule(title != nullptr ? clean_media_text(*title) : std::string(), service.name);
    if (const auto* artist = text_of(report, "artist")) m.artist = clean_media_text(*artist);
    if (const auto* artwork = text_of(report, "artwork")) m.artwork = sanitize_artwork_url(*artwork);
    m.playing = playback.playing;
    m.muted = playback.muted;
    m.has_video = is_true(report, "hasVideo");
    return m;
}

// A page reports a pause or an end once and then falls quiet, so a close report that changes
// whether the surface plays or is heard is never dropped: the registry would keep the old state.
bool NowPlayingRegistry::changes_playback_locked(const std::string& label, const nlohmann::json& report) const {
    // A label without an entry counts as changed only if the report has media; without any, there
    // is nothing to remove.
    const Playback playback = playback_of(report);
    const auto it = m_surfaces.find(label);
    if (it == m_surfaces.end()) return playback.has;
    return !playback.has || playback.playing != it->second.playing || playback.muted != it->second.muted;
}

// Throttles, cleans, compares with the stored entry, stores, then settles who is current and who
// holds the system display. A dropped report returns an empty outcome and leaves the entry as it
// was.
MediaOutcome NowPlayingRegistry::report(const std::string& label, const SurfaceOf& surface, const nlohmann::json& report,
                                        std::int64_t now_ms) {
    const std::lock_guard lock(m_mutex);
    if (const auto last = m_last_report_ms.find(label);
        last != m_last_report_ms.end() && since(now_ms, last->second) < report_interval_ms) {
        if (!changes_playback_locked(label, report)) return {};
        // Credit is milliseconds: a change costs 100, and waiting earns them back up to 400. With
        // a last report at 0 and a flip every 10 ms from 10 on, those at 10, 20, 30 and 40 pass
        // and leave 300, 210, 120 and 30. The next passes at 110, when the credit is back to 100.
        auto [budget, fresh] = m_change_budget.try_emplace(label, ChangeBudget{change_burst_ms, now_ms});
        if (!fresh) {
            budget->second.credit_ms = std::min(change_burst_ms,
                                                budget->second.credit_ms + since(now_ms, budget->second.at_ms));
            // Moved on even when the report is then refused, since the time up to now has already
            // been credited.
            budget->second.at_ms = now_ms;
        }
        if (budget->second.credit_ms < report_interval_ms) return {};
        budget->second.credit_ms -= report_interval_ms;
    }
    // Stamped only for accepted reports. If dropped ones counted too, a page reporting every 50 ms
    // would never get another ordinary report through.
    m_last_report_ms[label] = now_ms;
    auto media = normalise_report(report, *surface.service, surface.kind);
    if (!media) return remove_locked(label, now_ms);

    MediaOutcome outcome;
    const auto previous_it = m_surfaces.find(label);
    // Points into the map, so everything that needs the old state must be worked out before the
    // entry is overwritten below.
    const SurfaceMedia* previous = previous_it != m_surfaces.end() ? &previous_it->second : nullptr;
    const bool audible_start = audible(*media) && (previous == nullptr || !audible(*previous));
    bool significant = previous == nullptr;
    if (previous != nullptr) {
        if (previous->position) {
            // Where playback should be by now: at 10 s and playing, 2 s later it is 12 s. A report
            // of 12.4 is then ordinary progress, while 40 is a seek and significant. A paused
            // surface is expected to stay put.
            double expected = *previous->position;
            if (previous->playing) expected += static_cast<double>(since(now_ms, previous->updated_ms)) / 1000.0;
            significant |= !media->position || std::abs(*media->position - expected) > drift_seconds;
        } else {
            significant |= media->position.has_value();
        }
        significant |= media->title != previous->title || media->artist != previous->artist ||
                       media->artwork != previous->artwork || media->playing != previous->playing ||
                       media->duration != previous->duration;
    }
    // The last audible start is kept through a pause or mute, because remove_locked ranks surfaces
    // by it.
    media->started_ms = audible_start ? std::optional(now_ms) : (previous != nullptr ? previous->started_ms : std::nullopt);
    media->updated_ms = now_ms;
    m_surfaces[label] = std::move(*media);

    // A start takes both the current place and the system display. The others are only named for
    // pausing; their entries change when their own reports say so.
    if (audible_start) {
        m_current = label;
        m_os = OsSource::Surface;
        m_os_label = label;
        for (const auto& [other, entry] : m_surfaces) {
            if (other != label && may_be_heard(entry)) outcome.pause_labels.push_back(other);
        }
        // Read back from the map because media has been moved from.
        const auto& entry = m_surfaces.at(label);
        outcome.source_started = nlohmann::ordered_json{
            {"source", "streaming"},
            {"serviceId", std::string(entry.service->id)},
            {"tabId", entry.kind == SurfaceKind::Mounted ? nlohmann::ordered_json(surface_tab_id(entry.service->id))
                                                         : nlohmann::ordered_json(nullptr)}};
        outcome.os_update = true;
    } else if (!m_current) {
        // A silent surface becomes current only when there is none, so it never displaces another.
        m_current = label;
    }
    // Changes on a surface that does not hold the system display need no refresh there.
    if (significant && m_os == OsSource::Surface && m_os_label == label) outcome.os_update = true;
    if (m_os == OsSource::None) {
        m_os = OsSource::Surface;
        m_os_label = label;
        outcome.os_update = true;
    }
    // Must come last, as it publishes whatever is current by now.
    decide_event_locked(outcome, now_ms);
    return outcome;
}

// Also clears the throttle and the budget, so a label used again starts fresh. A report without
// media removes the entry but keeps both.
MediaOutcome NowPlayingRegistry::forget(const std::string& label, std::int64_t now_ms) {
    const std::lock_guard lock(m_mutex);
    m_last_report_ms.erase(label);
    m_change_budget.erase(label);
    return remove_locked(label, now_ms);
}

// Picks a successor if the current surface goes, then passes on the system display. An unknown
// label changes nothing.
MediaOutcome NowPlayingRegistry::remove_locked(const std::string& label, std::int64_t now_ms) {
    MediaOutcome outcome;
    if (m_surfaces.erase(label) == 0) return outcome;
    if (m_current == label) {
        m_current.reset();
        // Audible first, then the latest audible start, then the latest report.
        const auto rank = [](const SurfaceMedia& m) {
            // Tuples compare from left to right: an audible surface started at 500 beats an
            // audible one started at 300, and both beat a paused one started at 900.
            return std::tuple(audible(m) && m.started_ms.has_value(), m.started_ms.value_or(0), m.updated_ms);
        };
        const SurfaceMedia* best = nullptr;
        for (const auto& [other, entry] : m_surfaces) {
            if (best == nullptr || rank(entry) > rank(*best)) {
                best = &entry;
                m_current = other;
            }
        }
    }
    // Runs after the new current surface is chosen, because that one inherits the display first,
    // then a present local player, then nobody.
    if (m_os == OsSource::Surface && m_os_label == label) {
        if (m_current) {
            m_os_label = *m_current;
        } else if (m_local && m_local->present) {
            m_os = OsSource::Local;
            m_os_label.clear();
        } else {
            m_os = OsSource::None;
            m_os_label.clear();
        }
        outcome.os_update = true;
    }
    decide_event_locked(outcome, now_ms);
    return outcome;
}

// The mutex is not recursive, so this takes no lock and the caller must hold it. The result is a
// copy and stays good after the unlock.
std::optional<NowPlaying> NowPlayingRegistry::current_locked() const {
    if (!m_current) return std::nullopt;
    const auto it = m_surfaces.find(*m_current);
    if (it == m_surfaces.end()) return std::nullopt;
    return now_playing_of(it->first, it->second);
}

// Publishes only what differs from the last published state. After a position of 10 s is
// published, a move to 10.5 s half a second later is held back, while a new title goes out at
// once. When the last surface goes, the payload is a JSON null, sent once.
void NowPlayingRegistry::decide_event_locked(MediaOutcome& outcome, std::int64_t now_ms) {
    auto current = current_locked();
    if (!current && !m_last_published) return;
    if (current == m_last_published) return;
    if (current && m_last_published) {
        NowPlaying without_position = *current;
        // Borrowing the old position makes the comparison below ignore it.
        without_position.position = m_last_published->position;
        if (without_position == *m_last_published && since(now_ms, m_last_published_ms) < position_event_interval_ms) {
            return;
        }
    }
    // A held-back position is not recorded, so the next report is still measured against what was
    // really sent.
    m_last_published = current;
    m_last_published_ms = now_ms;
    outcome.nowplaying_payload = current ? to_json(*current) : nlohmann::ordered_json(nullptr);
}

// Moves only the system display: the current surface stays the same and no now-playing event is
// decided here. A local start takes the display and names every unmuted surface for pausing.
MediaOutcome NowPlayingRegistry::local_state(const LocalMediaState& state) {
    const std::lock_guard lock(m_mutex);
    MediaOutcome outcome;
    const bool local_start = state.playing && (!m_local || !m_local->playing);
    if (local_start) {
        m_os = OsSource::Local;
        m_os_label.clear();
        for (const auto& [label, entry] : m_surfaces) {
            if (may_be_heard(entry)) outcome.pause_labels.push_back(label);
        }
    }
    // Compared before the assignment below, which would make the two equal.
    const bool changed = !m_local || !(*m_local == state);
    m_local = state;
    // A local player that is gone gives the display back to the current surface, if there is one.
    if (!state.present && m_os == OsSource::Local) {
        if (m_current) {
            m_os = OsSource::Surface;
            m_os_label = *m_current;
        } else {
            m_os = OsSource::None;
        }
    }
    if (changed && (!state.present || m_os == OsSource::Local)) outcome.os_update = true;
    // A player that is present but paused takes the display only when nobody holds it.
    if (state.present && m_os == OsSource::None) {
        m_os = OsSource::Local;
        outcome.os_update = true;
    }
    return outcome;
}

std::optional<NowPlaying> NowPlayingRegistry::current() const {
    const std::lock_guard lock(m_mutex);
    return current_locked();
}

// Chooses the surface that a command for this service should go to: the current one if it belongs
// to the service, otherwise the service's most recently reported one. Empty if the service has no
// surface.
std::optional<std::string> NowPlayingRegistry::control_target(std::string_view service_id) const {
    const std::lock_guard lock(m_mutex);
    if (m_current) {
        const auto it = m_surfaces.find(*m_current);
        if (it != m_surfaces.end() && it->second.service->id == service_id) return *m_current;
    }
    const std::pair<const std::string, SurfaceMedia>* best = nullptr;
    for (const auto& entry : m_surfaces) {
        if (entry.second.service->id != service_id) continue;
        if (best == nullptr || entry.second.updated_ms > best->second.updated_ms) best = &entry;
    }
    return best != nullptr ? std::optional(best->first) : std::nullopt;
}

// Answers for the holder of the display first. If that holder has nothing to show, the current
// surface and then a present local player are tried.
std::optional<OsNowPlaying> NowPlayingRegistry::os_now_playing() const {
    const std::lock_guard lock(m_mutex);
    if (m_os == OsSource::Local && m_local && m_local->present) return os_of(*m_local);
    if (m_os == OsSource::Surface) {
        if (const auto it = m_surfaces.find(m_os_label); it != m_surfaces.end()) return os_of(it->second);
    }
    if (m_current) {
        const auto it = m_surfaces.find(*m_current);
        return it != m_surfaces.end() ? std::optional(os_of(it->second)) : std::nullopt;
    }
    if (m_local && m_local->present) return os_of(*m_local);
    return std::nullopt;
}

// Created at the first call and shared by the whole process; the language makes that first call
// thread-safe.
NowPlayingRegistry& now_playing_registry() {
    static NowPlayingRegistry registry;
    return registry;
}

}  // namespace orvane::streaming
