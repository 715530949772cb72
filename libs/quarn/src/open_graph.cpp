/*
 * Collects a page's Open Graph and related meta tags into one OgMeta. read_og_meta looks up each
 * field through first_of or the meta functions of page.h, then normalises it; a field with no
 * usable tag stays empty. Durations are read as whole seconds or, failing that, by
 * parse_iso_duration, which hands its date and time halves to duration_part. Prices use the amount
 * parser from offers.h.
 */
#include "quarn/open_graph.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/unicode.h"
#include "quarn/offers.h"

namespace quarn {

namespace {

// The order of the keys is their priority, whatever the order of the tags in the page.
std::optional<std::string> first_of(const ParsedPage& page, std::initializer_list<std::string_view> keys) {
    for (const auto key : keys)
        if (auto value = meta_first(page, key)) return value;
    return std::nullopt;
}

// Takes "90" and "+90". A fraction, a unit, a minus sign or a value too large for 64 bits gives
// nullopt.
std::optional<std::uint64_t> whole_seconds(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads number and unit pairs from one half of a duration and adds them to total, which both
// halves share. any records that at least one pair was read, since an empty half also returns
// true.
bool duration_part(std::string_view part, std::string_view units, std::uint64_t& total, bool& any) {
    std::size_t pos = 0;
    while (pos < part.size()) {
        const std::size_t start = pos;
        while (pos < part.size() && ((part[pos] >= '0' && part[pos] <= '9') || part[pos] == '.')) ++pos;
        // Fails on a unit without a number and on a number without a unit.
        if (pos == start || pos >= part.size()) return false;
        const char unit = part[pos];
        if (units.find(unit) == std::string_view::npos) return false;
        const auto number = parse_number_text(part.substr(start, pos - start));
        if (!number) return false;
        ++pos;
        double factor = 1;
        switch (unit) {
        case 'W': factor = 604800; break;
        case 'D': factor = 86400; break;
        case 'H': factor = 3600; break;
        case 'M': factor = 60; break;
        default: factor = 1; break;
        }
        // Each pair is rounded by itself, after scaling: "1.5H" is 5400 seconds.
        const double seconds = std::round(*number * factor);
        std::uint64_t add = 0;
        // The clamp keeps the cast in range, and the check after it refuses a sum that would wrap
        // around.
        if (seconds >= 18446744073709551615.0) add = std::numeric_limits<std::uint64_t>::max();
        else if (seconds > 0) add = static_cast<std::uint64_t>(seconds);
        if (add > std::numeric_limits<std::uint64_t>::max() - total) return false;
        total += add;
        any = true;
    }
    return true;
}

}  // namespace

// "P1DT12H" gives 86400 + 43200 = 129600 seconds. M is accepted only after the T, as minutes, so
// "P1M" gives nullopt. A bare "P" or "PT" does too, because no pair was read.
std::optional<std::uint64_t> parse_iso_duration(std::string_view text) {
    text = base::trim_white_space(text);
    if (!text.starts_with('P')) return std::nullopt;
    text.remove_prefix(1);
    const std::size_t t = text.find('T');
    const std::string_view date = text.substr(0, t);
    const std::string_view time = t == std::string_view::npos ? std::string_view() : text.substr(t + 1);
    std::uint64_t total = 0;
    bool any = false;
    if (!duration_part(date, "WD", total, any) || !duration_part(time, "HMS", total, any) || !any) return std::nullopt;
    return total;
}

OgMeta read_og_meta(const ParsedPage& page) {
    OgMeta og;
    og.og_type = meta_first(page, "og:type");
    if (og.og_type) og.og_type = base::to_ascii_lower(*og.og_type);
    og.title = meta_first(page, "og:title");
    og.description = meta_first(page, "og:description");
    // Any other URL, such as a relative one, leaves the field empty.
    if (auto url = meta_first(page, "og:url"); url && (url->starts_with("http://") || url->starts_with("https://")))
        og.url = std::move(url);
    og.site_name = meta_first(page, "og:site_name");
    og.image = first_of(page, {"og:image", "og:image:secure_url", "og:image:url"});
    if (auto locale = meta_first(page, "og:locale")) og.locale = normalize_language_tag(*locale);
    og.published = first_of(page, {"article:published_time", "og:article:published_time"});
    og.modified = first_of(page, {"article:modified_time", "og:updated_time"});
    og.author = first_of(page, {"article:author", "og:article:author"});
    og.section = first_of(page, {"article:section", "og:article:section"});
    // A tag value may hold a list: "a, b,,c" adds a, b and c. Duplicates are kept.
    for (const auto& value : meta_all(page, "article:tag")) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            std::string piece = collapse_whitespace(std::string_view(value).substr(start, comma - start));
            if (!piece.empty()) og.tags.push_back(std::move(piece));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    og.video_url = first_of(page, {"og:video:secure_url", "og:video:url", "og:video"});
    if (auto duration = first_of(page, {"og:video:duration", "video:duration"})) {
        og.duration_s = whole_seconds(*duration);
        if (!og.duration_s) og.duration_s = parse_iso_duration(*duration);
    }
    if (auto amount = first_of(page, {"product:price:amount", "og:price:amount"})) {
        auto value = parse_amount_text(*amount);
        auto currency = first_of(page, {"product:price:currency", "og:price:currency"});
        // A price needs both an amount that parses and a currency; one alone is dropped.
        if (value && currency) {
            for (char& c : *currency)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            og.price = QuarnPrice{*value, std::move(*currency)};
        }
    }
    return og;
}

}  // namespace quarn
