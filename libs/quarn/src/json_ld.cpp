#include "quarn/json_ld.h"

#include <array>

#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"

namespace quarn {

namespace {

using nlohmann::json;

std::string_view strip_prefix_repeated(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

std::string_view strip_suffix_repeated(std::string_view text, std::string_view suffix) {
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

std::string_view clean_block(std::string_view text) {
    text = base::trim_white_space(text);
    text = strip_prefix_repeated(text, "<!--");
    text = strip_suffix_repeated(text, "-->");
    text = strip_prefix_repeated(text, "//<![CDATA[");
    text = strip_suffix_repeated(text, "//]]>");
    return base::trim_white_space(text);
}

std::vector<std::string> read_types(const json& object) {
    std::vector<std::string> types;
    const auto it = object.find("@type");
    if (it == object.end()) return types;
    if (it->is_string()) {
        if (auto name = normalize_type_name(it->get_ref<const std::string&>())) types.push_back(std::move(*name));
    } else if (it->is_array()) {
        for (const auto& element : *it)
            if (element.is_string())
                if (auto name = normalize_type_name(element.get_ref<const std::string&>())) types.push_back(std::move(*name));
    }
    return types;
}

// Flattens one parsed block. A parent comes before the members of its "@graph", and those before its
// followed "mainEntity"; the work list keeps that order without recursion.
void walk(json value, std::vector<JsonLdEntity>& out) {
    struct Work {
        json value;
        int depth;
    };
    std::vector<Work> work;
    work.push_back({std::move(value), 0});
    while (!work.empty()) {
        Work item = std::move(work.back());
        work.pop_back();
        if (item.value.is_array()) {
            for (auto it = item.value.rbegin(); it != item.value.rend(); ++it) work.push_back({std::move(*it), item.depth});
            continue;
        }
        if (!item.value.is_object()) continue;
        json& object = item.value;
        std::optional<json> graph;
        if (auto it = object.find("@graph"); it != object.end()) {
            graph = std::move(*it);
            object.erase(it);
        }
        std::optional<json> main_entity;
        if (item.depth <= 1)
            if (auto it = object.find("mainEntity"); it != object.end() && it->is_object()) main_entity = *it;
        std::vector<std::string> types = read_types(object);
        // Pushed in reverse: the main entity is walked last.
        if (main_entity) work.push_back({std::move(*main_entity), item.depth + 1});
        if (graph) work.push_back({std::move(*graph), item.depth});
        if (!object.empty()) out.push_back({std::move(types), std::move(object)});
    }
}

constexpr std::array<std::string_view, 16> article_names = {
    "Article",          "NewsArticle",        "BlogPosting",          "TechArticle",          "LiveBlogPosting",
    "ScholarlyArticle", "SatiricalArticle",   "ReviewNewsArticle",    "OpinionNewsArticle",   "AnalysisNewsArticle",
    "ReportageNewsArticle", "AskPublicNewsArticle", "BackgroundNewsArticle", "MedicalScholarlyArticle",
    "AdvertiserContentArticle", "Report"};
constexpr std::array<std::string_view, 7> product_names = {"Product",      "ProductGroup", "ProductModel", "IndividualProduct",
                                                           "SomeProducts", "Vehicle",      "Car"};
constexpr std::array<std::string_view, 3> media_names = {"VideoObject", "MusicVideoObject", "Clip"};
constexpr std::array<std::string_view, 2> post_names = {"SocialMediaPosting", "DiscussionForumPosting"};

template <std::size_t N>
bool any_in(const std::vector<std::string>& types, const std::array<std::string_view, N>& names) {
    for (const auto& type : types)
        for (const auto name : names)
            if (type == name) return true;
    return false;
}

std::string link_key(std::string_view link) {
    link = link.substr(0, link.find('#'));
    link = base::trim_white_space(link);
    while (link.ends_with('/')) link.remove_suffix(1);
    return base::to_ascii_lower(link);
}

}  // namespace

bool read_json_ld_block(std::string_view text, JsonLdBlocks& into) {
    auto value = base::parse_json(text);
    if (!value) return false;
    walk(std::move(*value), into.entities);
    return true;
}

JsonLdBlocks read_json_ld(const ParsedPage& page) {
    JsonLdBlocks blocks;
    for (const Node* script : select_all(page.document, selector("script[type=\"application/ld+json\"]"))) {
        const std::string text = raw_text(*script);
        const std::string_view cleaned = clean_block(text);
        if (cleaned.empty()) continue;
        if (!read_json_ld_block(cleaned, blocks)) ++blocks.unparseable;
    }
    return blocks;
}

std::optional<std::string> normalize_type_name(std::string_view text) {
    text = base::trim_white_space(text);
    text = strip_prefix_repeated(text, "https://schema.org/");
    text = strip_prefix_repeated(text, "http://schema.org/");
    text = strip_prefix_repeated(text, "schema:");
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<JsonLdFamily> type_family(const std::vector<std::string>& types) {
    if (any_in(types, article_names)) return JsonLdFamily::Article;
    if (any_in(types, product_names)) return JsonLdFamily::Product;
    if (any_in(types, media_names)) return JsonLdFamily::Media;
    if (any_in(types, post_names)) return JsonLdFamily::Post;
    return std::nullopt;
}

std::optional<std::pair<const JsonLdEntity*, JsonLdFamily>> choose_main_entity(const std::vector<JsonLdEntity>& entities,
                                                                              std::string_view page_url) {
    std::vector<std::pair<const JsonLdEntity*, JsonLdFamily>> candidates;
    for (const auto& entity : entities)
        if (auto family = type_family(entity.types)) candidates.emplace_back(&entity, *family);
    if (candidates.empty()) return std::nullopt;
    const std::string page_key = link_key(page_url);
    for (const auto& candidate : candidates) {
        for (const char* key : {"url", "@id", "mainEntityOfPage"}) {
            if (auto link = json_ld_url(member(candidate.first->properties, key)); link && link_key(*link) == page_key)
                return candidate;
        }
    }
    const std::pair<const JsonLdEntity*, JsonLdFamily>* best = &candidates.front();
    for (const auto& candidate : candidates)
        if (static_cast<int>(candidate.second) < static_cast<int>(best->second)) best = &candidate;
    return *best;
}

JsonValue member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

namespace {
std::optional<std::string> collapsed(const json& string_value) {
    std::string text = collapse_whitespace(string_value.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}
}  // namespace

std::optional<std::string> json_ld_text(JsonValue value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer()) return value->dump();
    if (value->is_number_float()) return base::format_json_double(value->get<double>());
    if (value->is_string()) return collapsed(*value);
    if (value->is_array()) {
        for (const auto& element : *value)
            if (auto text = json_ld_text(&element)) return text;
    }
    return std::nullopt;
}

std::optional<std::string> json_ld_name(JsonValue value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return collapsed(*value);
    if (value->is_array()) {
        for (const auto& element : *value)
            if (auto name = json_ld_name(&element)) return name;
        return std::nullopt;
    }
    if (value->is_object()) return json_ld_text(member(*value, "name"));
    return std::nullopt;
}

std::optional<std::string> json_ld_item_name(JsonValue value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return collapsed(*value);
    if (value->is_object()) return json_ld_text(member(*value, "name"));
    return std::nullopt;
}

std::vector<std::string> json_ld_names(const nlohmann::json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const auto& element : array)
        if (auto name = json_ld_item_name(&element)) out.push_back(std::move(*name));
    return out;
}

std::optional<std::string> json_ld_url(JsonValue value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) {
        auto text = collapsed(*value);
        if (text && has_scheme_separator(*text)) return text;
        return std::nullopt;
    }
    if (value->is_array()) {
        for (const auto& element : *value)
            if (auto link = json_ld_url(&element)) return link;
        return std::nullopt;
    }
    if (value->is_object()) {
        for (const char* key : {"url", "contentUrl", "@id"})
            if (auto link = json_ld_url(member(*value, key))) return link;
    }
    return std::nullopt;
}

std::vector<std::string> json_ld_urls(JsonValue value) {
    std::vector<std::string> out;
    if (value == nullptr) return out;
    if (value->is_array()) {
        for (const auto& element : *value)
            if (auto link = json_ld_url(&element)) out.push_back(std::move(*link));
        return out;
    }
    if (auto link = json_ld_url(value)) out.push_back(std::move(*link));
    return out;
}

bool has_scheme_separator(std::string_view text) { return text.find("://") != std::string_view::npos; }

}  // namespace quarn
