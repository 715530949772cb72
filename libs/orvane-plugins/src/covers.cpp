/*
 * Finds the cover addresses in a plugin's JSON, judges whether an address or a reply is an
 * acceptable image, and writes the results back into the JSON. The URL checks sort a text into an
 * inline image or a path on the local plugin's own port. A fetched reply can be judged twice:
 * image_media_type reduces its header to a known type, and image_bytes_match compares the leading
 * bytes with that type. CoverCache keeps finished texts behind a mutex, and remembers failures as
 * well as successes.
 */
#include "plugins/covers.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "base/url.h"

namespace orvane::plugins {
namespace {

using nlohmann::json;

// Lower case, because is_image_type compares exactly; callers lower their text first.
constexpr std::array<std::string_view, 6> image_types{"image/png", "image/gif", "image/jpeg", "image/webp", "image/avif", "image/svg+xml"};

bool is_image_type(std::string_view lower) { return std::ranges::find(image_types, lower) != image_types.end(); }

// The prefix must already be in lower case, since only the text is lowered.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && base::to_ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// An SVG document: after a byte-order mark, white space, an XML declaration, comments and a doctype
// that is not HTML's, the first element is <svg>.
bool looks_like_svg(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Each round removes one prolog item, so a text with a very long run of comments costs at most
    // 64 searches.
    for (int guard = 0; guard < 64; ++guard) {
        text = base::trim_ascii_white_space(text);
        std::string_view close;
        if (text.starts_with("<?")) close = "?>";
        else if (text.starts_with("<!--")) close = "-->";
        else if (starts_with_ci(text, "<!doctype")) {
            // The 9 is the length of "<!doctype"; what follows, after white space, is the
            // document's root name.
            if (starts_with_ci(base::trim_ascii_white_space(text.substr(9)), "html")) return false;
            close = ">";
        } else {
            break;
        }
        const std::size_t end = text.find(close);
        if (end == std::string_view::npos) return false;
        text.remove_prefix(end + close.size());
    }
    if (!text.starts_with("<svg")) return false;
    // text[4] is read next, so a text that ends right after "<svg" has to leave here. The
    // character after the name must end it: "<svg>" and "<svg width" pass, "<svgfoo" does not.
    if (text.size() == 4) return false;
    const char next = text[4];
    return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' || next == '\r';
}

// Appends in document order and keeps duplicates. Each array or object uses up one level of depth:
// with depth 1 only a thumbnail_url directly in the outer object is found, while one in an object
// inside an array inside that object needs depth 3.
void collect(const json& value, int depth, std::vector<std::string>& out) {
    if (depth <= 0) return;
    if (value.is_array()) {
        for (const auto& element : value) collect(element, depth - 1, out);
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (key == "thumbnail_url" && member.is_string()) out.push_back(member.get<std::string>());
            else collect(member, depth - 1, out);
        }
    }
}

// A URL with no entry in results, or with an empty one, becomes null, so an unresolved address
// does not stay in the document. The views in results must point to storage outside value, because
// the strings in value are overwritten during the walk.
void replace(json& value, int depth, const std::map<std::string_view, std::optional<std::string_view>>& results) {
    if (depth <= 0) return;
    if (value.is_array()) {
        for (auto& element : value) replace(element, depth - 1, results);
    } else if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (key != "thumbnail_url") {
                replace(member, depth - 1, results);
            } else if (member.is_string()) {
                auto& text = member.get_ref<std::string&>();
                const auto it = results.find(text);
                if (it == results.end() || !it->second) member = nullptr;
                else if (text != *it->second) text.assign(*it->second);  // the one copy a reply needs
            }
        }
    }
}

}  // namespace

// For "data:image/png;base64,AAAA" the type is the part between "data:" and the first ';' or ',',
// here "image/png". The size cap covers the whole text, prefix included, and "data:,x" fails for
// its empty type.
bool is_image_data_url(std::string_view text) {
    if (!text.starts_with("data:") || text.size() > inline_image_cap) return false;
    const std::string_view rest = text.substr(5);
    const std::string_view type = rest.substr(0, rest.find_first_of(";,"));
    return !type.empty() && is_image_type(base::to_ascii_lower(type));
}

// Returns the path alone, so the caller supplies host and port itself. With port 4100, a localhost
// URL on that port with the path "/kivo/v1/cover/7" gives "/kivo/v1/cover/7"; another port,
// credentials, a query or a fragment gives nothing.
std::optional<std::string> loopback_cover_path(std::string_view text, std::uint16_t port) {
    const auto url = base::Url::parse(text);
    if (!url || url->scheme() != "http") return std::nullopt;
    const std::string host = url->hostname();
    if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
    // The standard drops a written default port: "http://127.0.0.1:80/" has none and never matches.
    if (!url->port_number() || *url->port_number() != port) return std::nullopt;
    if (!url->username().empty() || !url->password().empty() || url->query() || url->fragment()) return std::nullopt;
    std::string path = url->pathname();
    if (path.size() < 9 || !path.starts_with("/kivo/v1/")) return std::nullopt;
    return path;
}

// The character check covers the parameters too, not just the type: "Image/PNG; q=1" gives
// "image/png", but a line break anywhere in the value refuses it.
std::optional<std::string> image_media_type(std::string_view content_type) {
    for (const unsigned char c : content_type)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    const std::string lower = base::to_ascii_lower(base::trim_ascii_white_space(content_type.substr(0, content_type.find(';'))));
    if (!is_image_type(lower)) return std::nullopt;
    return lower;
}

// Expects a type in the form image_media_type returns; any other spelling is false.
bool image_bytes_match(std::string_view type, std::string_view b) {
    if (type == "image/png") return b.starts_with("\x89PNG\r\n\x1a\n");
    if (type == "image/gif") return b.starts_with("GIF87a") || b.starts_with("GIF89a");
    if (type == "image/jpeg") return b.starts_with("\xFF\xD8\xFF");
    // The size test comes first because substr throws when its start lies past the end. Bytes 4 to
    // 7 hold the RIFF length and are not compared.
    if (type == "image/webp") return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
    if (type == "image/avif") return b.size() >= 12 && b.substr(4, 4) == "ftyp";
    if (type == "image/svg+xml") return looks_like_svg(b);
    return false;
}

std::vector<std::string> collect_thumbnail_urls(const json& value, int depth) {
    std::vector<std::string> out;
    collect(value, depth, out);
    return out;
}

void replace_thumbnail_urls(json& value, int depth,
                            const std::map<std::string_view, std::optional<std::string_view>>& results) {
    replace(value, depth, results);
}

// There are two levels of absence: nullopt means the key was never stored, while a null CoverText
// means it was stored as having no cover.
std::optional<CoverText> CoverCache::find(const std::string& key) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
}

CoverText CoverCache::insert(std::string key, std::optional<std::string> value) {
    // Made before the lock: the text moves into its shared home without a copy.
    CoverText text = value ? std::make_shared<const std::string>(std::move(*value)) : nullptr;
    const std::lock_guard lock(m_mutex);
    // A full cache is emptied as a whole, even when the key is already in it. Texts handed out
    // earlier stay valid, since their holders share ownership.
    if (m_entries.size() >= cover_cache_entries) m_entries.clear();
    m_entries.insert_or_assign(std::move(key), text);
    return text;
}

std::size_t CoverCache::size() {
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void CoverCache::clear() {
    const std::lock_guard lock(m_mutex);
    m_entries.clear();
}

}  // namespace orvane::plugins
