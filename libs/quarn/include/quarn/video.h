#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/url.h"

// Video providers: which page addresses name one video, the id rules, and the provider's embeddable
// player address. Everything here is a constant or a pure function: any thread, no state.
namespace quarn {

enum class ProviderKind { YouTube, Vimeo, Dailymotion, Twitch, TwitchVod, SoundCloud, Odysee, PeerTube };

// The player API the loopback relay page speaks with the provider's frame.
enum class TimeApi { None, YouTube, Vimeo };

struct EmbedProvider {
    ProviderKind kind;
    std::string_view slug;
    std::string_view name;
    // Sized either by aspect ratio (both non-zero) or by a fixed height in CSS pixels.
    std::uint16_t aspect_width = 0;
    std::uint16_t aspect_height = 0;
    std::uint16_t fixed_height_px = 0;
    bool live_capable = false;
    bool audio_only = false;
    bool borrowed_player_id = false;
    std::string_view allow;
    TimeApi time_api = TimeApi::None;
    std::string_view frame_origin;  // empty when it depends on the video (the instance host)
    std::span<const std::string_view> id_parts;
    std::span<const std::string_view> id_patterns;
};

// The eight providers, in wire order.
std::span<const EmbedProvider> embed_providers();

// The provider table as the UI reads it (`video_embed_providers`).
nlohmann::ordered_json video_embed_providers_json();

const EmbedProvider* provider_by_slug(std::string_view slug);

// A provider and id parts that passed the id rules; only `validate_id_parts` makes one.
class VideoRef {
public:
    const EmbedProvider& provider() const { return *m_provider; }
    const std::vector<std::string>& parts() const { return m_parts; }
    bool operator==(const VideoRef& other) const { return m_provider == other.m_provider && m_parts == other.m_parts; }

private:
    friend std::optional<VideoRef> validate_id_parts(std::string_view slug, std::vector<std::string> parts);
    VideoRef(const EmbedProvider* provider, std::vector<std::string> parts) : m_provider(provider), m_parts(std::move(parts)) {}
    const EmbedProvider* m_provider;
    std::vector<std::string> m_parts;
};

std::optional<VideoRef> validate_id_parts(std::string_view slug, std::vector<std::string> parts);

// The video a provider's page address names, if it names exactly one.
std::optional<VideoRef> parse_video_url(const orvane::base::Url& url);

struct EmbedOptions {
    std::optional<std::uint32_t> start;
    std::optional<std::string> origin;  // the embedding page's origin (youtube)
    std::optional<std::string> parent;  // the embedding page's host name (twitch)
    bool autoplay = false;
    bool enable_js_api = false;
};

std::string build_embed_url(const VideoRef& video, const EmbedOptions& options);
std::string frame_origin_for(const VideoRef& video);
std::string video_id_path(const VideoRef& video);
std::string percent_encode_component(std::string_view text);
std::optional<std::string> first_query_value(const orvane::base::Url& url, std::string_view name);

}  // namespace quarn
