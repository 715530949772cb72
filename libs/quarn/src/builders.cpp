#include "quarn/builders.h"

#include <cmath>

#include <fmt/format.h>

#include "base/unicode.h"
#include "quarn/offers.h"

namespace quarn {

std::optional<std::string> record_language(const DeriveContext& ctx, JsonValue in_language) {
    if (auto text = json_ld_text(in_language))
        if (auto tag = normalize_language_tag(*text)) return tag;
    if (auto tag = page_language(ctx.page)) return tag;
    return ctx.og.locale;
}

QuarnSite record_source_site(const DeriveContext& ctx, JsonValue publisher) {
    std::string name;
    if (auto from_json = json_ld_name(publisher)) name = std::move(*from_json);
    else if (ctx.og.site_name) name = *ctx.og.site_name;
    else name = ctx.domain;
    return QuarnSite{ctx.domain, std::move(name), ctx.domain};
}

std::vector<std::string> dedup_tags(const std::vector<std::string>& tags, std::size_t limit) {
    std::vector<std::string> kept;
    std::vector<std::string> folded;
    for (const auto& tag : tags) {
        if (kept.size() >= limit) break;
        std::string lower = base::to_lower(tag);
        if (std::find(folded.begin(), folded.end(), lower) != folded.end()) continue;
        folded.push_back(std::move(lower));
        kept.push_back(tag);
    }
    return kept;
}

std::string product_label(const std::string& title, const std::optional<QuarnPrice>& price) {
    if (!price) return title;
    const double value = price->value;
    const bool whole = std::isfinite(value) && std::trunc(value) == value;
    const std::string amount = whole ? fmt::format("{:.0f}", value) : fmt::format("{:.2f}", value);
    return fmt::format("{} \u2014 {} {}", title, amount, price->currency);
}

namespace {

QuarnCandidate og_article(const DeriveContext& ctx, std::string title) {
    const OgMeta& og = ctx.og;
    const ArticleMarkup& markup = ctx.article;
    QuarnArticle a;
    a.title = title;
    std::optional<std::int64_t> published;
    if (og.published) published = parse_timestamp(*og.published);
    if (!published && markup.published) published = parse_timestamp(*markup.published);
    a.published_ts = published;

    std::optional<std::string> display;
    if (markup.author) display = markup.author;
    else if (og.author && !has_scheme_separator(*og.author)) display = og.author;
    if (display) {
        std::string id = og.author && has_scheme_separator(*og.author) ? *og.author : name_slug_id(*display);
        a.author = QuarnPerson{std::move(id), *display, std::nullopt, std::nullopt};
    }
    if (markup.body_md && markup.paragraphs >= 1) {
        a.body_md = markup.body_md;
        a.read_time_s = reading_time_seconds(*a.body_md);
    }
    a.summary = og.description;
    if (og.modified) a.updated_ts = parse_timestamp(*og.modified);
    a.section = og.section;
    a.tags = dedup_tags(og.tags, 20);
    a.image_url = og.image;
    a.source = record_source_site(ctx, nullptr);
    return QuarnCandidate{published, std::move(a), std::move(title), {}, {}};
}

}  // namespace

std::optional<QuarnCandidate> read_open_graph(const DeriveContext& ctx) {
    const OgMeta& og = ctx.og;
    std::string primary = format_signal("og", og.og_type.value_or("unknown"));
    const std::string type = og.og_type.value_or("");
    std::optional<QuarnCandidate> candidate;
    if (type == "article") {
        std::optional<std::string> title = og.title;
        if (!title) title = ctx.article.h1;
        if (!title) title = page_title(ctx.page);
        if (!title) return std::nullopt;
        candidate = og_article(ctx, std::move(*title));
    } else if (type == "video" || type.starts_with("video.")) {
        if (!og.title) return std::nullopt;
        QuarnMediaItem m;
        m.title = *og.title;
        m.description = og.description;
        m.duration_s = og.duration_s;
        m.thumbnail_url = og.image;
        m.embed_url = og.video_url;
        candidate = QuarnCandidate{std::nullopt, std::move(m), *og.title, {}, {}};
    } else if (type == "product" || type.starts_with("product.")) {
        if (!og.title) return std::nullopt;
        QuarnProduct p;
        p.title = *og.title;
        p.description = og.description;
        p.price = og.price;
        if (og.image) p.images.push_back(*og.image);
        if (auto availability = meta_first(ctx.page, "product:availability")) {
            std::string norm;
            for (char c : base::to_ascii_lower(*availability))
                if (c != ' ' && c != '_') norm.push_back(c);
            if (norm == "instock" || norm == "available" || norm == "preorder" || norm == "backorder") p.in_stock = true;
            else if (norm == "oos" || norm == "outofstock" || norm == "soldout" || norm == "discontinued") p.in_stock = false;
        }
        std::string label = product_label(p.title, p.price);
        candidate = QuarnCandidate{std::nullopt, std::move(p), std::move(label), {}, {}};
    } else {
        return std::nullopt;
    }
    candidate->primary_signal = std::move(primary);
    candidate->lang = record_language(ctx, nullptr);
    return candidate;
}

std::optional<QuarnCandidate> article_from_markup(const DeriveContext& ctx) {
    const ArticleMarkup& markup = ctx.article;
    if (!markup.container || !markup.h1 || !markup.body_md || markup.paragraphs < 3 || markup.paragraph_chars < 500)
        return std::nullopt;
    QuarnArticle a;
    a.title = *markup.h1;
    a.summary = meta_first(ctx.page, "description");
    if (!a.summary) a.summary = ctx.og.description;
    a.body_md = markup.body_md;
    a.read_time_s = reading_time_seconds(*markup.body_md);
    if (markup.author) a.author = QuarnPerson{name_slug_id(*markup.author), *markup.author, std::nullopt, std::nullopt};
    if (markup.published) a.published_ts = parse_timestamp(*markup.published);
    a.image_url = ctx.og.image;
    a.source = record_source_site(ctx, nullptr);
    const auto ts = a.published_ts;
    return QuarnCandidate{ts, std::move(a), *markup.h1, format_signal("html", *markup.container), record_language(ctx, nullptr)};
}

QuarnCandidate web_page_fallback(const DeriveContext& ctx, std::string primary_signal) {
    std::optional<std::string> title = ctx.og.title;
    if (!title) title = page_title(ctx.page);
    if (!title) title = ctx.article.h1;
    QuarnWebPage w;
    w.url = ctx.page_input.url.href();
    w.title = title;
    w.description = meta_first(ctx.page, "description");
    if (!w.description) w.description = ctx.og.description;
    w.site_name = ctx.og.site_name;
    w.domain = ctx.domain;
    w.image_url = ctx.og.image;
    return QuarnCandidate{std::nullopt, std::move(w), title.value_or(ctx.domain), std::move(primary_signal), record_language(ctx, nullptr)};
}

}  // namespace quarn
