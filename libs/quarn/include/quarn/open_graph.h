#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/page.h"
#include "quarn/record.h"

namespace quarn {

// OpenGraph, product and article meta values of a page.
struct OgMeta {
    std::optional<std::string> og_type;  // ASCII lower-cased
    std::optional<std::string> title, description;
    std::optional<std::string> url;  // only absolute http(s)
    std::optional<std::string> site_name, image;
    std::optional<std::string> locale;  // normalised language tag
    std::optional<std::string> published, modified, author, section;
    std::vector<std::string> tags;
    std::optional<std::string> video_url;
    std::optional<std::uint64_t> duration_s;
    std::optional<QuarnPrice> price;
};

OgMeta read_og_meta(const ParsedPage&);
// ISO 8601 durations of weeks, days, hours, minutes and seconds ("PT5M30S"), in whole seconds.
std::optional<std::uint64_t> parse_iso_duration(std::string_view);

}  // namespace quarn
