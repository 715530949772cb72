/*
 * Recognises addresses of video and audio hosts, reduces them to a provider plus its id parts, and
 * builds player addresses back from those parts. parse_video_url picks a branch by host, pulls out
 * candidate parts and hands them to validate_id_parts, the one place here that creates a VideoRef.
 * The providers table drives slug lookup, part counts and the JSON listing, while valid_part holds
 * the character rules as code. build_embed_url pastes most parts into the address unescaped, so it
 * depends on those checks having run.
 */
#include "quarn/video.h"

#include <algorithm>

#include "base/unicode.h"
#include "quarn/derive.h"

namespace quarn {

namespace {

namespace base = orvane::base;

constexpr std::string_view youtube_host = "youtube.com";
constexpr std::string_view youtube_music_host = "music.youtube.com";
constexpr std::string_view youtube_short_host = "youtu.be";
constexpr std::string_view youtube_embed_host = "youtube-nocookie.com";
constexpr std::string_view youtube_embed_build_host = "www.youtube-nocookie.com";
constexpr std::string_view vimeo_host = "vimeo.com";
constexpr std::string_view vimeo_player_host = "player.vimeo.com";
constexpr std::string_view dailymotion_host = "dailymotion.com";
constexpr std::string_view dailymotion_short_host = "dai.ly";
constexpr std::string_view dailymotion_player_host = "geo.dailymotion.com";
constexpr std::string_view twitch_host = "twitch.tv";
constexpr std::string_view twitch_player_host = "player.twitch.tv";
constexpr std::string_view soundcloud_host = "soundcloud.com";
constexpr std::string_view soundcloud_widget_host = "w.soundcloud.com";
constexpr std::string_view soundcloud_api_host = "api.soundcloud.com";
constexpr std::string_view odysee_host = "odysee.com";
constexpr std::string_view archive_host = "archive.org";

// These follow the syntax of an iframe's allow attribute, with entries separated by semicolons.
constexpr std::string_view allow_youtube = "autoplay; encrypted-media; fullscreen; picture-in-picture";
constexpr std::string_view allow_vimeo = "autoplay; fullscreen; picture-in-picture; clipboard-write; encrypted-media";
constexpr std::string_view allow_dailymotion = "autoplay; fullscreen; picture-in-picture; web-share";
constexpr std::string_view allow_soundcloud = "autoplay; encrypted-media; picture-in-picture";
constexpr std::string_view allow_plain = "autoplay; fullscreen; picture-in-picture";

// The number of names sets how many parts validate_id_parts demands, and their order is the order
// in which build_embed_url indexes the parts.
constexpr std::array<std::string_view, 1> parts_video_id = {"video_id"};
constexpr std::array<std::string_view, 1> parts_channel = {"channel"};
constexpr std::array<std::string_view, 2> parts_soundcloud = {"owner", "slug"};
constexpr std::array<std::string_view, 2> parts_odysee = {"claim_name", "claim_id"};
constexpr std::array<std::string_view, 2> parts_peertube = {"instance_host", "uuid"};

// Patterns are listed in the same order as the part names and go out through
// video_embed_providers_json. Parsing here does not run them: valid_part decides what is accepted,
// so a change to an id format has to be made in both places.
constexpr std::array<std::string_view, 1> patterns_youtube = {"^[A-Za-z0-9_-]{11}$"};
constexpr std::array<std::string_view, 1> patterns_vimeo = {"^[0-9]{1,12}$"};
constexpr std::array<std::string_view, 1> patterns_dailymotion = {"^[a-z0-9]{4,16}$"};
constexpr std::array<std::string_view, 1> patterns_twitch = {"^[A-Za-z0-9_]{3,25}$"};
constexpr std::array<std::string_view, 1> patterns_twitch_vod = {"^[0-9]{1,15}$"};
constexpr std::array<std::string_view, 2> patterns_soundcloud = {"^[a-z0-9_-]{1,60}$", "^[a-z0-9_-]{1,60}$"};
constexpr std::array<std::string_view, 2> patterns_odysee = {"^[A-Za-z0-9\\-_.,@]{1,100}$", "^[0-9a-fA-F]{1,40}$"};
constexpr std::array<std::string_view, 2> patterns_peertube = {
    "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$",
    "^([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|[1-9A-HJ-NP-Za-km-z]{20,24})$"};

// Rows are filled by position, so their order must follow the fields of EmbedProvider. A row has
// either an aspect ratio such as 16 by 9 or, with both of those zero, a fixed height such as 400.
// PeerTube has an empty origin because each instance has its own host; frame_origin_for fills it
// in.
const std::array<EmbedProvider, 8> providers = {{
    {ProviderKind::YouTube, "youtube", "YouTube", 16, 9, 0, true, false, false, allow_youtube, TimeApi::YouTube,
     "https://www.youtube-nocookie.com", parts_video_id, patterns_youtube},
    {ProviderKind::Vimeo, "vimeo", "Vimeo", 16, 9, 0, false, false, false, allow_vimeo, TimeApi::Vimeo, "https://player.vimeo.com",
     parts_video_id, patterns_vimeo},
    {ProviderKind::Dailymotion, "dailymotion", "Dailymotion", 16, 9, 0, false, false, true, allow_dailymotion, TimeApi::None,
     "https://geo.dailymotion.com", parts_video_id, patterns_dailymotion},
    {ProviderKind::Twitch, "twitch", "Twitch", 16, 9, 0, true, false, false, allow_plain, TimeApi::None, "https://player.twitch.tv",
     parts_channel, patterns_twitch},
    {ProviderKind::TwitchVod, "twitch_vod", "Twitch VOD", 16, 9, 0, false, false, false, allow_plain, TimeApi::None,
     "https://player.twitch.tv", parts_video_id, patterns_twitch_vod},
    {ProviderKind::SoundCloud, "soundcloud", "SoundCloud", 0, 0, 400, false, true, false, allow_soundcloud, TimeApi::None,
     "https://w.soundcloud.com", parts_soundcloud, patterns_soundcloud},
    {ProviderKind::Odysee, "odysee", "Odysee", 16, 9, 0, false, false, false, allow_plain, TimeApi::None, "https://odysee.com",
     parts_odysee, patterns_odysee},
    {ProviderKind::PeerTube, "peertube", "PeerTube", 16, 9, 0, true, false, false, allow_plain, TimeApi::None, "", parts_peertube,
     patterns_peertube},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Both bounds are inclusive and count bytes. An empty string passes only if min is 0, since all_of
// is true for an empty range.
template <typename Pred>
bool all_of_length(std::string_view s, std::size_t min, std::size_t max, Pred pred) {
    return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), pred);
}

// First path segments that belong to the site itself. Without this list, an address such as
// /search/sounds would read as owner "search" and slug "sounds".
constexpr std::array<std::string_view, 22> soundcloud_reserved = {
    "you",      "pro",     "tags",     "feed",     "jobs",     "pages",      "terms",     "stream",
    "charts",   "search",  "upload",   "groups",   "people",   "mobile",     "popular",   "imports",
    "privacy",  "discover", "settings", "messages", "developers", "notifications"};

// Names that only resolve inside a home or company network; a page must not make the app frame them.
constexpr std::array<std::string_view, 5> private_suffixes = {".local", ".localhost", ".internal", ".lan", ".home.arpa"};

// Accepts a lower-case public DNS name, because this host comes from page data and ends up in a
// frame address. Upper case, ports and bracketed IPv6 literals fail on their characters.
bool valid_instance_host(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.ends_with('.')) return false;
    std::size_t labels = 0;
    std::string_view last;
    // Walks the labels: "a.example.org" is read at offsets 0, 2 and 10. The loop ends at the label
    // that has no dot after it.
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        const auto ok = [](char c) { return is_lower(c) || is_digit(c) || c == '-'; };
        // The minimum length of 1 also refuses the empty label in "a..org".
        if (!all_of_length(label, 1, 63, ok) || label.front() == '-' || label.back() == '-') return false;
        ++labels;
        last = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A single label such as "localhost" is a local name, not a public host.
    if (labels < 2) return false;
    // A numeric last label is an IPv4 literal (no top-level domain is numeric).
    if (std::all_of(last.begin(), last.end(), is_digit)) return false;
    // The added leading dot lets a suffix match the bare name too: "home.arpa" becomes
    // ".home.arpa" and is refused, while "myhome.arpa" is not caught.
    const std::string dotted = "." + std::string(host);
    return std::none_of(private_suffixes.begin(), private_suffixes.end(), [&](std::string_view s) { return dotted.ends_with(s); });
}

// Takes two forms, told apart by length: 36 characters must be a UUID with dashes at offsets 8,
// 13, 18 and 23, and anything else must be a 20 to 24 character short id.
bool valid_peertube_id(std::string_view id) {
    if (id.size() == 36) {
        for (std::size_t i = 0; i < id.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
        }
        return true;
    }
    const auto base58 = [](char c) { return (is_digit(c) && c != '0') || (is_letter(c) && c != 'I' && c != 'O' && c != 'l'); };
    return all_of_length(id, 20, 24, base58);
}

// Checks one part against the rules of its provider. index is the part's position, and first is
// always part 0, which SoundCloud needs because its second part depends on the first.
bool valid_part(ProviderKind kind, std::size_t index, std::string_view part, std::string_view first) {
    switch (kind) {
    case ProviderKind::YouTube:
        return all_of_length(part, 11, 11, [](char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '_'; });
    case ProviderKind::Vimeo: return all_of_length(part, 1, 12, is_digit);
    case ProviderKind::Dailymotion: return all_of_length(part, 4, 16, [](char c) { return is_lower(c) || is_digit(c); });
    case ProviderKind::Twitch: return all_of_length(part, 3, 25, [](char c) { return is_letter(c) || is_digit(c) || c == '_'; });
    case ProviderKind::TwitchVod: return all_of_length(part, 1, 15, is_digit);
    case ProviderKind::SoundCloud: {
        // The owner "tracks" marks a track named by number, as the API host does, so the second
        // part must be digits instead of a slug.
        if (first == "tracks") return index == 0 || all_of_length(part, 1, 15, is_digit);
        const auto ok = [](char c) { return is_lower(c) || is_digit(c) || c == '-' || c == '_'; };
        if (!all_of_length(part, 2, 60, ok)) return false;
        // The reserved list applies to the owner only; a track may well have the slug "popular".
        return index != 0 || std::find(soundcloud_reserved.begin(), soundcloud_reserved.end(), part) == soundcloud_reserved.end();
    }
    case ProviderKind::Odysee:
        if (index == 0)
            return all_of_length(part, 1, 100, [](char c) {
                return is_letter(c) || is_digit(c) || c == ',' || c == '-' || c == '.' || c == '@' || c == '_';
            });
        return all_of_length(part, 1, 40, is_hex);
    case ProviderKind::PeerTube: return index == 0 ? valid_instance_host(part) : valid_peertube_id(part);
    }
    return false;
}

// Empty segments are dropped, so "/a//b/" gives "a" and "b" and a trailing slash makes no
// difference. Segments are not percent-decoded here.
std::vector<std::string> path_segments(const base::Url& url) {
    std::vector<std::string> out;
    const std::string path = url.pathname();
    // After the last segment start becomes size + 1, which ends the loop; an empty path takes one
    // pass and adds nothing.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// Shorthand for providers with a single id part.
std::optional<VideoRef> one(std::string_view slug, std::string id) { return validate_id_parts(slug, {std::move(id)}); }

// First segments that are site pages, not channels. "videos" is left out because parse_twitch
// reads it as the start of a recording's address.
constexpr std::array<std::string_view, 20> twitch_reserved = {
    "p",         "u",        "jobs",      "team",      "prime",     "turbo",     "store",     "drops",     "popout",    "wallet",
    "search",    "friends",  "settings",  "products",  "payments",  "directory", "downloads", "moderator", "following", "subscriptions"};

// Gives an empty string for a missing segment, so callers need no length test: valid_part refuses
// an empty part for every provider. The result may refer into s, so s must outlive it.
const std::string& segment_at(const std::vector<std::string>& s, std::size_t i) {
    static const std::string empty;
    return i < s.size() ? s[i] : empty;
}

// Handles "/videos/123" and "/name/v/123" as recordings and takes any other unreserved first
// segment as a channel. The recording forms must be tried first, or "videos" would pass as a
// channel name.
std::optional<VideoRef> parse_twitch(const std::vector<std::string>& s) {
    if (s.empty()) return std::nullopt;
    if (std::find(twitch_reserved.begin(), twitch_reserved.end(), s[0]) != twitch_reserved.end()) return std::nullopt;
    if (s[0] == "videos") return one("twitch_vod", segment_at(s, 1));
    if (segment_at(s, 1) == "v") return one("twitch_vod", segment_at(s, 2));
    return one("twitch", s[0]);
}

// Dispatches on the host, and every known host returns from its own branch. Only unknown hosts
// reach the path tests at the end, which look for a PeerTube instance. depth counts the SoundCloud
// widget addresses already unwrapped.
std::optional<VideoRef> parse_at_depth(const base::Url& url, int depth) {
    if (url.scheme() != "http" && url.scheme() != "https") return std::nullopt;
    std::string host = base::to_ascii_lower(url.hostname());
    if (host.empty()) return std::nullopt;
    if (host.starts_with("www.")) host.erase(0, 4);
    else if (host.starts_with("m.")) host.erase(0, 2);
    const std::vector<std::string> s = path_segments(url);
    const auto at = [&](std::size_t i) -> const std::string& { return segment_at(s, i); };

    if (host == youtube_host || host == youtube_music_host || host == youtube_embed_host) {
        if (at(0) == "watch") {
            auto v = first_query_value(url, "v");
            return v ? one("youtube", std::move(*v)) : std::nullopt;
        }
        if (at(0) == "embed" || at(0) == "shorts" || at(0) == "live" || at(0) == "v") return one("youtube", at(1));
        return std::nullopt;
    }
    if (host == youtube_short_host) return one("youtube", at(0));
    // The id is taken from the last segment, so "/123456" and "/channels/name/123456" give the
    // same video. An empty path must be caught first because back() needs an element.
    if (host == vimeo_host) return s.empty() ? std::nullopt : one("vimeo", s.back());
    if (host == vimeo_player_host) return at(0) == "video" ? one("vimeo", at(1)) : std::nullopt;
    if (host == dailymotion_host) return at(0) == "video" ? one("dailymotion", at(1)) : std::nullopt;
    if (host == dailymotion_short_host) return one("dailymotion", at(0));
    if (host == dailymotion_player_host) {
        auto v = first_query_value(url, "video");
        return v ? one("dailymotion", std::move(*v)) : std::nullopt;
    }
    if (host == twitch_host) return parse_twitch(s);
    if (host == twitch_player_host) {
        if (auto v = first_query_value(url, "video")) {
            // Skips the leading "v" that build_embed_url writes, so "v123" gives "123". A value
            // that is empty or all "v" becomes an empty id, which validation refuses.
            const std::size_t digits = v->find_first_not_of('v');
            return one("twitch_vod", digits == std::string::npos ? std::string() : v->substr(digits));
        }
        if (auto c = first_query_value(url, "channel")) return one("twitch", std::move(*c));
        return std::nullopt;
    }
    if (host == soundcloud_host) return validate_id_parts("soundcloud", {at(0), at(1)});
    // The literal "tracks" takes the owner's place, which tells valid_part and build_embed_url
    // that the second part is a track number.
    if (host == soundcloud_api_host) return at(0) == "tracks" ? validate_id_parts("soundcloud", {"tracks", at(1)}) : std::nullopt;
    if (host == soundcloud_widget_host) {
        // A widget names its track by a full address. Page data could nest widget addresses thousands
        // deep; a real one never nests, so a few levels bound the recursion.
        if (depth >= 4) return std::nullopt;
        // The query parser has already undone the escaping, so this is a full address that can be
        // parsed on its own. It goes through the whole host dispatch again. Widgets at depths 0 to
        // 3 are unwrapped, and at depth 4 only a non-widget address can still succeed.
        const auto inner_text = first_query_value(url, "url");
        if (!inner_text) return std::nullopt;
        const auto inner = base::Url::parse(*inner_text);
        return inner ? parse_at_depth(*inner, depth + 1) : std::nullopt;
    }
    if (host == odysee_host) {
        if (at(0) == "$" && at(1) == "embed") return validate_id_parts("odysee", {at(2), at(3)});
        if (s.empty()) return std::nullopt;
        // The last segment has the form name:id, so "/@channel:a/clip:b2" gives "clip" and "b2".
        // Without a colon there is no claim id and the address is not taken as a video.
        const std::size_t colon = s.back().find(':');
        if (colon == std::string::npos) return std::nullopt;
        return validate_id_parts("odysee", {s.back().substr(0, colon), s.back().substr(colon + 1)});
    }
    // Returns before the path tests below, so a path on this host that starts with "w" or "videos"
    // is not mistaken for a PeerTube video.
    if (host == archive_host) return std::nullopt;
    // No host list is possible for PeerTube, so the path shape selects it, and valid_instance_host
    // and valid_peertube_id then have to confirm the host and the id.
    if (at(0) == "videos" && (at(1) == "watch" || at(1) == "embed")) return validate_id_parts("peertube", {host, at(2)});
    if (at(0) == "w") return validate_id_parts("peertube", {host, at(1)});
    return std::nullopt;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += separator;
        out += items[i];
    }
    return out;
}

// address must not already have a query, as a "?" is added whenever there are parameters. Items
// are joined as they are, so callers escape values beforehand.
std::string with_query(std::string address, const std::vector<std::string>& params) {
    if (!params.empty()) address += "?" + join(params, "&");
    return address;
}

// Shared by channels and recordings, which use the same player host and differ only in the
// parameter the caller pushes first.
void add_twitch_params(std::vector<std::string>& params, const EmbedOptions& o) {
    if (o.parent) params.push_back("parent=" + *o.parent);
    if (o.autoplay) params.emplace_back("autoplay=true");
    if (o.start) {
        const std::uint32_t t = *o.start;
        // Splits seconds into hours, minutes and seconds: 3725 gives 1h2m5s.
        params.push_back("time=" + std::to_string(t / 3600) + "h" + std::to_string((t % 3600) / 60) + "m" + std::to_string(t % 60) + "s");
    }
}

}  // namespace

// The span views the static table, so it stays valid for the life of the program.
std::span<const EmbedProvider> embed_providers() { return providers; }

// Ordered JSON keeps the keys in the order they are set here. Keys that do not apply are left out
// rather than set to null, so a reader must allow for their absence.
nlohmann::ordered_json video_embed_providers_json() {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& p : providers) {
        nlohmann::ordered_json row;
        row["slug"] = p.slug;
        row["name"] = p.name;
        // Both sides must be non-zero, which also keeps the division from seeing a zero height. 16
        // by 9 comes out as about 1.78.
        if (p.aspect_width != 0 && p.aspect_height != 0)
            row["aspect_ratio"] = static_cast<double>(p.aspect_width) / static_cast<double>(p.aspect_height);
        else row["fixed_height_px"] = p.fixed_height_px;
        row["live_capable"] = p.live_capable;
        row["audio_only"] = p.audio_only;
        row["allow"] = p.allow;
        if (p.time_api == TimeApi::YouTube) row["time_api"] = "youtube-iframe-api";
        else if (p.time_api == TimeApi::Vimeo) row["time_api"] = "vimeo-player-js";
        // Left out for PeerTube, whose origin depends on the video.
        if (!p.frame_origin.empty()) row["frame_origin"] = p.frame_origin;
        row["id_parts"] = nlohmann::ordered_json::array();
        for (const auto part : p.id_parts) row["id_parts"].push_back(part);
        row["id_patterns"] = nlohmann::ordered_json::array();
        for (const auto pattern : p.id_patterns) row["id_patterns"].push_back(pattern);
        row["borrowed_player_id"] = p.borrowed_player_id;
        out.push_back(std::move(row));
    }
    return out;
}

// An exact, case-sensitive match. The pointer refers to the static table and is null for an
// unknown slug.
const EmbedProvider* provider_by_slug(std::string_view slug) {
    for (const auto& p : providers)
        if (p.slug == slug) return &p;
    return nullptr;
}

// The gate between raw text and a VideoRef: the slug must be known, the count must fit and each
// part must pass valid_part. parts is moved only after all checks succeed.
std::optional<VideoRef> validate_id_parts(std::string_view slug, std::vector<std::string> parts) {
    const EmbedProvider* p = provider_by_slug(slug);
    // The count test also protects parts[0] below: every provider has at least one part, so an
    // empty list stops here.
    if (p == nullptr || parts.size() != p->id_parts.size()) return std::nullopt;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!valid_part(p->kind, i, parts[i], parts[0])) return std::nullopt;
    return VideoRef(p, std::move(parts));
}

std::optional<VideoRef> parse_video_url(const base::Url& url) { return parse_at_depth(url, 0); }

// Options a provider's branch does not read have no effect; the SoundCloud branch, for example,
// adds no start time.
std::string build_embed_url(const VideoRef& video, const EmbedOptions& o) {
    const auto& parts = video.parts();
    const std::string start = o.start ? std::to_string(*o.start) : std::string();
    std::vector<std::string> params;
    switch (video.provider().kind) {
    case ProviderKind::YouTube: {
        // Each option is added with a leading "&", and the first one is cut off when the "?" goes
        // in. With only a start of 90 the address ends in "?start=90".
        std::string query;
        if (o.autoplay) query += "&autoplay=1&rel=0&modestbranding=1&playsinline=1";
        if (o.enable_js_api) query += "&enablejsapi=1";
        if (o.origin) query += "&origin=" + percent_encode_component(*o.origin);
        if (o.start) query += "&start=" + start;
        std::string address = "https://" + std::string(youtube_embed_build_host) + "/embed/" + parts[0];
        if (!query.empty()) address += "?" + query.substr(1);
        return address;
    }
    case ProviderKind::Vimeo: {
        if (o.autoplay) params.emplace_back("autoplay=1");
        // Vimeo takes the start time in the fragment, which must follow the query. It is therefore
        // split off again below and appended last, giving "?autoplay=1#t=90s" for a start of 90
        // with autoplay.
        if (o.start) params.push_back("#t=" + start + "s");
        const auto [plain, hashed] = split_hash_parts(params);
        std::string address = with_query("https://" + std::string(vimeo_player_host) + "/video/" + parts[0], plain);
        for (const auto& h : hashed) address += h;
        return address;
    }
    case ProviderKind::Dailymotion:
        params.push_back("video=" + parts[0]);
        if (o.autoplay) params.emplace_back("autoplay=true");
        if (o.start) params.push_back("startTime=" + start);
        return with_query("https://" + std::string(dailymotion_player_host) + "/player/x8lr5.html", params);
    case ProviderKind::Twitch:
        params.push_back("channel=" + parts[0]);
        add_twitch_params(params, o);
        return with_query("https://" + std::string(twitch_player_host) + "/", params);
    case ProviderKind::TwitchVod:
        // The stored id is digits only, so the "v" is put back here.
        params.push_back("video=v" + parts[0]);
        add_twitch_params(params, o);
        return with_query("https://" + std::string(twitch_player_host) + "/", params);
    case ProviderKind::SoundCloud: {
        // A numbered track is addressed through the API host, other tracks through the public
        // owner and slug path.
        const std::string track = parts[0] == "tracks" ? "https://" + std::string(soundcloud_api_host) + "/tracks/" + parts[1]
                                                       : "https://" + std::string(soundcloud_host) + "/" + parts[0] + "/" + parts[1];
        // The track address is itself a parameter value, so its ":" and "/" are escaped to %3A and
        // %2F.
        params.push_back("url=" + percent_encode_component(track));
        params.emplace_back("visual=true");
        if (o.autoplay) params.emplace_back("auto_play=true");
        return with_query("https://" + std::string(soundcloud_widget_host) + "/player/", params);
    }
    case ProviderKind::Odysee:
        if (o.autoplay) params.emplace_back("autoplay=1");
        if (o.start) params.push_back("t=" + start);
        // A claim name may contain "@" and ",", which are escaped here; the claim id is plain hex
        // and needs no escaping.
        return with_query("https://" + std::string(odysee_host) + "/$/embed/" + percent_encode_component(parts[0]) + "/" + parts[1], params);
    case ProviderKind::PeerTube:
        if (o.autoplay) params.emplace_back("autoplay=1");
        if (o.start) params.push_back("start=" + start + "s");
        return with_query("https://" + parts[0] + "/videos/embed/" + parts[1], params);
    }
    return {};
}

// Falls back to the first part, which is the instance host for PeerTube, the only row with an
// empty origin.
std::string frame_origin_for(const VideoRef& video) {
    if (!video.provider().frame_origin.empty()) return std::string(video.provider().frame_origin);
    return "https://" + video.parts().front();
}

std::string video_id_path(const VideoRef& video) { return join(video.parts(), "/"); }

// Works byte by byte and keeps only letters, digits and "-", ".", "_" and "~". A space becomes
// %20, and a UTF-8 character gives one escape per byte, such as %C3%A9 for é.
std::string percent_encode_component(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative, and shifting them directly would
        // index outside the hex table.
        const auto c = static_cast<unsigned char>(ch);
        if (is_letter(ch) || is_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// The first of several equal names wins, and the match is case-sensitive. A parameter that is
// present but empty gives an empty string, while a missing one gives nullopt.
std::optional<std::string> first_query_value(const base::Url& url, std::string_view name) {
    if (!url.query()) return std::nullopt;
    // Moving the value out is fine because the parsed list is a temporary that nobody reads
    // afterwards.
    for (auto& [key, value] : base::form_urlencoded_parse(*url.query()))
        if (key == name) return std::move(value);
    return std::nullopt;
}

}  // namespace quarn
