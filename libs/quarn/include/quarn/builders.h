#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/article.h"
#include "quarn/json_ld.h"
#include "quarn/open_graph.h"
#include "quarn/record.h"

namespace quarn {

// What every record builder reads; built once per derivation after the extractors ran.
struct DeriveContext {
    std::string domain;  // the page host without leading "www.", ASCII lower-cased
    const ParsedPage& page;
    const OgMeta& og;
    const ArticleMarkup& article;
    const JsonLdBlocks& json_ld;
    const QuarnPage& page_input;
};

// What one builder gives; finish_record completes it into the record.
struct QuarnCandidate {
    std::optional<std::int64_t> ts;
    QuarnBody body;
    std::string title;
    std::string primary_signal;
    std::optional<std::string> lang;
};

std::optional<QuarnCandidate> read_open_graph(const DeriveContext&);
std::optional<QuarnCandidate> article_from_markup(const DeriveContext&);
QuarnCandidate web_page_fallback(const DeriveContext&, std::string primary_signal);

std::optional<std::string> record_language(const DeriveContext&, JsonValue in_language);
QuarnSite record_source_site(const DeriveContext&, JsonValue publisher);
// Drops tags equal to a kept one after Unicode lower-casing; at most `limit`.
std::vector<std::string> dedup_tags(const std::vector<std::string>& tags, std::size_t limit);
// The label title of a product: "Title — 19.99 USD" with a price.
std::string product_label(const std::string& title, const std::optional<QuarnPrice>& price);

}  // namespace quarn
