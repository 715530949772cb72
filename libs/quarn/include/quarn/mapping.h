#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/builders.h"

namespace quarn {

// Maps the page's main structured-data entity onto a record of its family; none when the entity lacks
// what the family needs (a title, a name, a post body).
std::optional<QuarnCandidate> map_json_ld_entity(const JsonLdEntity&, JsonLdFamily, const DeriveContext&);

std::vector<std::string> split_list_text(std::string_view text, char separator);
std::string join_paragraphs(std::string_view text);
std::vector<std::string> keyword_list(JsonValue keywords);
QuarnVariant read_variant(const nlohmann::json& properties);
std::optional<std::string> post_body_text(std::string_view text);

}  // namespace quarn
