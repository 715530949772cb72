#include "quarn/mapping.h"

#include <cmath>
#include <limits>

#include "quarn/offers.h"

namespace quarn {

namespace {

using nlohmann::json;

std::optional<std::int64_t> date_of(JsonValue value) {
    if (auto text = json_ld_text(value)) return parse_timestamp(*text);
    return std::nullopt;
}

std::optional<std::uint64_t> duration_of(JsonValue value) {
    if (auto text = json_ld_text(value)) return parse_iso_duration(*text);
    return std::nullopt;
}

template <typename T>
void fill(std::optional<T>& field, std::optional<T> value) {
    if (!field) field = std::move(value);
}

std::optional<QuarnCandidate> map_article(const JsonLdEntity& entity, const DeriveContext& ctx) {
    const json& p = entity.properties;
    QuarnArticle a;
    std::optional<std::string> title = json_ld_text(member(p, "headline"));
    fill(title, json_ld_text(member(p, "name")));
    fill(title, ctx.og.title);
    fill(title, ctx.article.h1);
    fill(title, page_title(ctx.page));
    if (!title) return std::nullopt;
    a.title = *title;

    if (auto body = json_ld_text(member(p, "articleBody"))) a.body_md = join_paragraphs(*body);
    else if (ctx.article.body_md && ctx.article.paragraphs >= 1) a.body_md = ctx.article.body_md;

    a.published_ts = date_of(member(p, "datePublished"));
    if (!a.published_ts && ctx.og.published) a.published_ts = parse_timestamp(*ctx.og.published);
    if (!a.published_ts && ctx.article.published) a.published_ts = parse_timestamp(*ctx.article.published);
    a.updated_ts = date_of(member(p, "dateModified"));
    a.summary = json_ld_text(member(p, "description"));
    fill(a.summary, ctx.og.description);
    if (a.body_md) a.read_time_s = reading_time_seconds(*a.body_md);
    a.author = person_of(member(p, "author"), false);
    a.section = json_ld_text(member(p, "articleSection"));
    fill(a.section, ctx.og.section);
    std::vector<std::string> tags = keyword_list(member(p, "keywords"));
    tags.insert(tags.end(), ctx.og.tags.begin(), ctx.og.tags.end());
    a.tags = dedup_tags(tags, 20);
    a.image_url = json_ld_url(member(p, "image"));
    fill(a.image_url, ctx.og.image);
    fill(a.image_url, json_ld_url(member(p, "thumbnailUrl")));
    a.source = record_source_site(ctx, member(p, "publisher"));
    const auto ts = a.published_ts;
    return QuarnCandidate{ts, std::move(a), std::move(*title), {}, {}};
}

std::optional<QuarnCandidate> map_media(const JsonLdEntity& entity, const DeriveContext& ctx) {
    const json& p = entity.properties;
    QuarnMediaItem m;
    std::optional<std::string> title = json_ld_text(member(p, "name"));
    fill(title, ctx.og.title);
    if (!title) return std::nullopt;
    m.title = *title;
    // The choice is made on the text: an upload date that does not parse leaves the field absent.
    if (auto upload = json_ld_text(member(p, "uploadDate"))) m.release_ts = parse_timestamp(*upload);
    else m.release_ts = date_of(member(p, "datePublished"));
    m.description = json_ld_text(member(p, "description"));
    fill(m.description, ctx.og.description);
    m.creator = person_of(member(p, "author"), false);
    m.duration_s = duration_of(member(p, "duration"));
    fill(m.duration_s, ctx.og.duration_s);
    m.thumbnail_url = json_ld_url(member(p, "thumbnailUrl"));
    fill(m.thumbnail_url, ctx.og.image);
    m.embed_url = json_ld_url(member(p, "embedUrl"));
    fill(m.embed_url, ctx.og.video_url);
    if (const JsonValue rating = member(p, "aggregateRating"); rating != nullptr && rating->is_object())
        m.rating = number_of(member(*rating, "ratingValue"));
    const auto ts = m.release_ts;
    return QuarnCandidate{ts, std::move(m), std::move(*title), {}, {}};
}

const json* first_offer(JsonValue offers) {
    if (offers == nullptr) return nullptr;
    if (offers->is_object()) return offers;
    if (offers->is_array())
        for (const auto& element : *offers)
            if (element.is_object()) return &element;
    return nullptr;
}

const json* find_aggregate_rating(const JsonLdEntity& entity, const DeriveContext& ctx) {
    if (const JsonValue own = member(entity.properties, "aggregateRating"); own != nullptr && own->is_object()) return own;
    for (const auto& other : ctx.json_ld.entities)
        if (const JsonValue rating = member(other.properties, "aggregateRating"); rating != nullptr && rating->is_object())
            return rating;
    return nullptr;
}

std::optional<QuarnCandidate> map_product(const JsonLdEntity& entity, const DeriveContext& ctx) {
    const json& p = entity.properties;
    auto title = json_ld_text(member(p, "name"));
    if (!title) return std::nullopt;
    QuarnProduct product;
    product.title = *title;

    if (const JsonValue has_variant = member(p, "hasVariant")) {
        if (has_variant->is_object()) {
            product.variants.push_back(read_variant(*has_variant));
        } else if (has_variant->is_array()) {
            for (const auto& element : *has_variant) {
                if (!element.is_object()) continue;
                if (product.variants.size() >= 50) break;
                product.variants.push_back(read_variant(element));
            }
        }
    }

    const json* offer = first_offer(member(p, "offers"));
    if (offer != nullptr) product.price = price_of(*offer);
    if (!product.price)
        for (const auto& variant : product.variants)
            if (variant.price) {
                product.price = variant.price;
                break;
            }
    fill(product.price, ctx.og.price);

    if (offer != nullptr) product.in_stock = availability_of(member(*offer, "availability"));
    if (!product.in_stock) {
        bool any = false, any_true = false;
        for (const auto& variant : product.variants)
            if (variant.in_stock) {
                any = true;
                any_true = any_true || *variant.in_stock;
            }
        if (any) product.in_stock = any_true;
    }

    product.images = json_ld_urls(member(p, "image"));
    if (product.images.size() > 10) product.images.resize(10);
    if (product.images.empty() && ctx.og.image) product.images.push_back(*ctx.og.image);

    std::vector<std::string> tags = keyword_list(member(p, "keywords"));
    if (auto category = json_ld_text(member(p, "category"))) tags.push_back(std::move(*category));
    product.tags = dedup_tags(tags, 20);

    product.description = json_ld_text(member(p, "description"));
    fill(product.description, ctx.og.description);

    if (offer != nullptr)
        if (const JsonValue seller = member(*offer, "seller"))
            if (auto name = json_ld_name(seller)) {
                std::string id = json_ld_url(seller).value_or(name_slug_id(*name));
                product.seller = QuarnSeller{std::move(id), std::move(*name)};
            }

    if (const json* rating = find_aggregate_rating(entity, ctx)) {
        product.rating = number_of(member(*rating, "ratingValue"));
        if (const JsonValue reviews = member(*rating, "reviewCount")) product.review_count = count_of(reviews);
        else product.review_count = count_of(member(*rating, "ratingCount"));
    }
    std::string label = product_label(product.title, product.price);
    return QuarnCandidate{std::nullopt, std::move(product), std::move(label), {}, {}};
}

struct Interactions {
    std::optional<std::uint64_t> likes, reposts, replies;
};

Interactions classify_interaction(JsonValue statistics) {
    Interactions out;
    std::vector<const json*> entries;
    if (statistics != nullptr) {
        if (statistics->is_object()) entries.push_back(statistics);
        else if (statistics->is_array())
            for (const auto& element : *statistics)
                if (element.is_object()) entries.push_back(&element);
    }
    for (const json* entry : entries) {
        std::string type;
        if (const JsonValue kind = member(*entry, "interactionType")) {
            if (kind->is_string()) type = kind->get<std::string>();
            else if (kind->is_object()) type = json_ld_text(member(*kind, "@type")).value_or("");
        }
        std::optional<std::uint64_t> count;
        if (auto number = number_of(member(*entry, "userInteractionCount"));
            number && !std::isnan(*number) && *number >= 0 && std::trunc(*number) == *number) {
            count = *number >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(*number);
        }
        const std::string_view t = type;
        if (t.ends_with("LikeAction")) out.likes = count;
        else if (t.ends_with("ShareAction")) out.reposts = count;
        else if (t.ends_with("CommentAction") || t.ends_with("ReplyAction")) out.replies = count;
    }
    return out;
}

std::optional<QuarnCandidate> map_post(const JsonLdEntity& entity, const DeriveContext& ctx) {
    const json& p = entity.properties;
    std::optional<std::string> text;
    for (const char* key : {"text", "articleBody", "headline"}) {
        text = json_ld_text(member(p, key));
        if (text) break;
    }
    if (!text) return std::nullopt;
    auto body = post_body_text(*text);
    if (!body) return std::nullopt;
    QuarnPost post;
    post.body = *body;
    post.author = person_of(member(p, "author"), true);
    const Interactions stats = classify_interaction(member(p, "interactionStatistic"));
    post.likes = stats.likes;
    post.reposts = stats.reposts;
    post.replies_count = stats.replies ? stats.replies : count_of(member(p, "commentCount"));
    post.tags = dedup_tags(keyword_list(member(p, "keywords")), 20);
    post.image_url = json_ld_url(member(p, "image"));
    fill(post.image_url, ctx.og.image);
    return QuarnCandidate{date_of(member(p, "datePublished")), std::move(post), std::move(*body), {}, {}};
}

}  // namespace

std::vector<std::string> split_list_text(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        std::string piece = collapse_whitespace(text.substr(start, at - start));
        if (!piece.empty()) out.push_back(std::move(piece));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

std::string join_paragraphs(std::string_view text) {
    std::string out;
    for (const auto& piece : split_list_text(text, '\n')) {
        if (!out.empty()) out += "\n\n";
        out += piece;
    }
    return out;
}

std::vector<std::string> keyword_list(JsonValue keywords) {
    if (keywords == nullptr) return {};
    if (keywords->is_string()) return split_list_text(keywords->get_ref<const std::string&>(), ',');
    if (keywords->is_array()) return json_ld_names(*keywords);
    return {};
}

QuarnVariant read_variant(const nlohmann::json& properties) {
    QuarnVariant v;
    v.name = json_ld_text(member(properties, "name"));
    v.sku = json_ld_text(member(properties, "sku"));
    if (const json* offer = first_offer(member(properties, "offers"))) {
        v.price = price_of(*offer);
        v.in_stock = availability_of(member(*offer, "availability"));
    }
    return v;
}

std::optional<std::string> post_body_text(std::string_view text) {
    std::string body;
    if (text.find('<') != std::string_view::npos) {
        const HtmlDocument fragment = HtmlDocument::parse_fragment(text);
        for (const Node* paragraph : select_all(*fragment.root(), selector("p"))) {
            auto paragraph_text = element_text(*paragraph);
            if (!paragraph_text) continue;
            if (!body.empty()) body += "\n\n";
            body += *paragraph_text;
        }
        if (body.empty()) body = collapse_whitespace(raw_text(*fragment.root()));
    } else {
        body = join_paragraphs(text);
    }
    if (body.empty()) return std::nullopt;
    return body;
}

std::optional<QuarnCandidate> map_json_ld_entity(const JsonLdEntity& entity, JsonLdFamily family, const DeriveContext& ctx) {
    std::string primary = format_signal("json-ld", "unknown");
    for (const auto& type : entity.types)
        if (type_family({type}) == family) {
            primary = format_signal("json-ld", type);
            break;
        }
    std::optional<QuarnCandidate> candidate;
    switch (family) {
    case JsonLdFamily::Article: candidate = map_article(entity, ctx); break;
    case JsonLdFamily::Product: candidate = map_product(entity, ctx); break;
    case JsonLdFamily::Media: candidate = map_media(entity, ctx); break;
    case JsonLdFamily::Post: candidate = map_post(entity, ctx); break;
    }
    if (!candidate) return std::nullopt;
    candidate->primary_signal = std::move(primary);
    candidate->lang = record_language(ctx, member(entity.properties, "inLanguage"));
    return candidate;
}

}  // namespace quarn
