#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarn/page.h"

namespace quarn {

struct JsonLdEntity {
    std::vector<std::string> types;  // normalised, in "@type" order
    nlohmann::json properties;       // the object without its "@graph"
};

struct JsonLdBlocks {
    std::vector<JsonLdEntity> entities;  // walk order over all blocks
    std::uint64_t unparseable = 0;
};

// Record families in priority order.
enum class JsonLdFamily { Article, Product, Media, Post };

JsonLdBlocks read_json_ld(const ParsedPage&);
// Parses and flattens one block's text after cleaning; false when it does not parse.
bool read_json_ld_block(std::string_view text, JsonLdBlocks& into);

std::optional<std::string> normalize_type_name(std::string_view);
std::optional<JsonLdFamily> type_family(const std::vector<std::string>& types);
// The entity whose own link names the page, else the first of the highest-priority family.
std::optional<std::pair<const JsonLdEntity*, JsonLdFamily>> choose_main_entity(const std::vector<JsonLdEntity>&,
                                                                              std::string_view page_url);

// Property readers: a missing member is passed as nullptr.
using JsonValue = const nlohmann::json*;
JsonValue member(const nlohmann::json& object, const char* key);

std::optional<std::string> json_ld_text(JsonValue);
std::optional<std::string> json_ld_name(JsonValue);
std::optional<std::string> json_ld_item_name(JsonValue);
std::vector<std::string> json_ld_names(const nlohmann::json& array);
std::optional<std::string> json_ld_url(JsonValue);
std::vector<std::string> json_ld_urls(JsonValue);
bool has_scheme_separator(std::string_view);

}  // namespace quarn
