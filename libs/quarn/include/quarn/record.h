#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/url.h"
#include "quarn/mark.h"

namespace quarn {
namespace base = orvane::base;

// The deriver's whole input. Built only by new_quarn_page; never changed afterwards.
struct QuarnPage {
    base::Url url;  // absolute http or https, with a host
    std::string html;
    std::uint64_t fetched_at = 0;  // Unix seconds
};

// Refuses anything but an absolute http(s) URL with a host: "not an absolute http(s) URL: <url as given>".
// Takes the HTML by value: a caller that keeps its text copies it, one that is done with it moves it in.
base::Result<QuarnPage> new_quarn_page(std::string_view url, std::string html, std::uint64_t fetched_at);

struct QuarnPerson {
    std::string id, display_name;
    std::optional<std::string> handle, avatar_url;
    bool operator==(const QuarnPerson&) const = default;
};

struct QuarnSite {
    std::string id, name;
    std::optional<std::string> domain;
    bool operator==(const QuarnSite&) const = default;
};

struct QuarnSeller {
    std::string id, name;
    bool operator==(const QuarnSeller&) const = default;
};

struct QuarnPrice {
    double value = 0;
    std::string currency;
    bool operator==(const QuarnPrice&) const = default;
};

struct QuarnVariant {
    std::optional<std::string> name, sku;
    std::optional<QuarnPrice> price;
    std::optional<bool> in_stock;
    bool operator==(const QuarnVariant&) const = default;
};

struct QuarnArticle {
    std::string title;
    std::optional<std::string> summary, body_md;
    std::optional<QuarnPerson> author;
    std::optional<std::int64_t> published_ts, updated_ts;
    std::optional<std::string> section;
    std::vector<std::string> tags;
    std::optional<std::uint64_t> read_time_s;
    std::optional<std::string> image_url;
    std::optional<QuarnSite> source;
};

struct QuarnProduct {
    std::string title;
    std::optional<std::string> description;
    std::optional<QuarnPrice> price;
    std::optional<QuarnSeller> seller;
    std::vector<std::string> images;
    std::optional<double> rating;
    std::optional<std::uint64_t> review_count;
    std::optional<bool> in_stock;
    std::vector<QuarnVariant> variants;
    std::vector<std::string> tags;
};

struct QuarnMediaItem {
    std::string title;
    std::optional<std::string> description;
    std::optional<QuarnPerson> creator;
    std::optional<std::uint64_t> duration_s;
    std::optional<std::string> thumbnail_url;
    std::optional<std::int64_t> release_ts;
    std::optional<std::string> embed_url;
    std::optional<double> rating;
};

struct QuarnPost {
    std::string body;
    std::optional<QuarnPerson> author;
    std::optional<std::uint64_t> likes, reposts, replies_count;
    std::vector<std::string> tags;
    std::optional<std::string> image_url;
};

struct QuarnWebPage {
    std::string url;
    std::optional<std::string> title, description, site_name, domain, image_url;
};

using QuarnBody = std::variant<QuarnArticle, QuarnProduct, QuarnMediaItem, QuarnPost, QuarnWebPage>;

// "kivo:article", "kivo:product", "kivo:media_item", "kivo:post" or "kivo:web_page".
std::string_view type_tag(const QuarnBody&);

struct QuarnRecord {
    QuarnBody body;
    std::string id;
    std::string label;
    std::string url;
    std::optional<std::string> lang;
    std::int64_t ts = 0;  // Unix seconds
    ProvenanceMark provenance;
};

QuarnRecord new_record(std::string url, std::int64_t ts, std::string_view title, std::optional<std::string> lang, QuarnBody body,
                       ProvenanceMark mark);
// Collapsed, and cut to 119 characters plus "…" when longer than 120.
std::string make_label(std::string_view title);
// Keys in ascending byte order; absent values and empty lists left out.
nlohmann::json record_to_json(const QuarnRecord&);

// RFC 3339, then "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%dT%H:%M" and "%Y-%m-%d" as UTC;
// whole Unix seconds.
std::optional<std::int64_t> parse_timestamp(std::string_view text);

}  // namespace quarn
