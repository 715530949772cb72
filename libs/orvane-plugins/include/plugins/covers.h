// Cover images in plugin documents: every "thumbnail_url" within five levels becomes an inline image
// (a data URL fetched from the plugin's own loopback server with its token) or null, so the page never
// loads a plugin's address itself. The cache is shared by every plugin of one broker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::plugins {

inline constexpr std::size_t cover_body_cap = 524288;
inline constexpr std::size_t inline_image_cap = 699114;  // the whole data URL
inline constexpr std::size_t cover_fetches_per_document = 64;
inline constexpr std::size_t cover_cache_entries = 512;
inline constexpr int cover_depth = 5;

// "data:" with one of the six image types (any case) and at most inline_image_cap bytes in all.
bool is_image_data_url(std::string_view text);
// The path of an http://127.0.0.1:<port>/kivo/v1/... (or localhost) address of this plugin, written
// with its port and without user, query or fragment; none for anything else.
std::optional<std::string> loopback_cover_path(std::string_view url, std::uint16_t port);
// The lower-cased image type of a Content-Type header, when it is one of the six.
std::optional<std::string> image_media_type(std::string_view content_type);
// Whether the bytes begin as that image type does, so a page that only claims to be one is refused.
bool image_bytes_match(std::string_view media_type, std::string_view bytes);

// The string values of "thumbnail_url" members within `depth` levels, in document order, repeats kept.
std::vector<std::string> collect_thumbnail_urls(const nlohmann::json& value, int depth);
// Sets each such member to what `results` holds for it, null when nothing; a non-string member stays.
// Keys and texts are only viewed: the caller keeps them alive for the call.
void replace_thumbnail_urls(nlohmann::json& value, int depth,
                            const std::map<std::string_view, std::optional<std::string_view>>& results);

// A finished data URL, shared by the cache and every reply that uses it and never changed, so a hit
// costs no copy of its own; null when the cover is known unusable.
using CoverText = std::shared_ptr<const std::string>;

// Key: the port in decimal followed by the path. Emptied whole when an insertion finds it full. Any
// thread; the lock is held for one lookup or insertion.
class CoverCache {
public:
    std::optional<CoverText> find(const std::string& key);
    // Stores the value (none: known unusable) and gives back the shared text it became.
    CoverText insert(std::string key, std::optional<std::string> value);
    std::size_t size();
    void clear();

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, CoverText> m_entries;
};

}  // namespace orvane::plugins
