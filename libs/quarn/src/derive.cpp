#include "quarn/derive.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "quarn/mapping.h"
#include "quarn/video.h"

namespace quarn {

namespace {

constexpr std::array<std::string_view, 29> ambient_types = {
    "WebSite",  "WebPage",  "ItemPage",          "CollectionPage", "SearchResultsPage",     "BreadcrumbList", "ListItem",
    "ItemList", "SiteNavigationElement", "WPHeader", "WPFooter", "WPSideBar", "WPAdBlock", "Organization",
    "NewsMediaOrganization", "Corporation", "Brand", "Person", "ImageObject", "SearchAction", "ReadAction", "EntryPoint",
    "Offer", "AggregateOffer", "AggregateRating", "Rating", "PostalAddress", "ContactPoint", "Thing"};

std::string page_domain(const base::Url& url) {
    const std::string host = url.hostname();
    std::string_view rest = host;
    while (rest.starts_with("www.")) rest.remove_prefix(4);
    return base::to_ascii_lower(rest);
}

std::optional<std::string> host_of(std::string_view url_text) {
    auto url = base::Url::parse(url_text);
    if (!url || url->hostname().empty()) return std::nullopt;
    return url->hostname();
}

std::string without_fragment(const base::Url& url) {
    base::Url copy = url;
    copy.set_hash("");
    return copy.href();
}

}  // namespace

bool is_ambient_type(std::string_view type_name) {
    return std::find(ambient_types.begin(), ambient_types.end(), type_name) != ambient_types.end();
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_hash_parts(const std::vector<std::string>& parts) {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    for (const auto& part : parts) (part.starts_with('#') ? out.second : out.first).push_back(part);
    return out;
}

QuarnRecord finish_record(const QuarnPage& input, const ParsedPage& page, const OgMeta& og, QuarnCandidate candidate,
                          MarkMethod method, const std::vector<std::string>& signals, MarkBy by) {
    ProvenanceMark mark;
    mark.signals.push_back(candidate.primary_signal);
    for (const auto& signal : signals)
        if (signal != candidate.primary_signal) mark.signals.push_back(signal);
    mark.by = by;
    mark.from = input.url.href();
    mark.method = method;
    mark.ts = static_cast<std::int64_t>(input.fetched_at);

    if (auto* media = std::get_if<QuarnMediaItem>(&candidate.body); media != nullptr && !media->embed_url) {
        if (const auto page_url = base::Url::parse(input.url.href())) {
            if (const auto video = parse_video_url(*page_url)) {
                media->embed_url = build_embed_url(*video, EmbedOptions{});
                if (std::find(mark.synthesized.begin(), mark.synthesized.end(), "$.embed_url") == mark.synthesized.end())
                    mark.synthesized.emplace_back("$.embed_url");
            }
        }
    }

    std::int64_t ts = 0;
    if (candidate.ts) {
        ts = *candidate.ts;
    } else {
        ts = static_cast<std::int64_t>(input.fetched_at);
        const bool dated_kind = std::holds_alternative<QuarnArticle>(candidate.body) ||
                                std::holds_alternative<QuarnMediaItem>(candidate.body) ||
                                std::holds_alternative<QuarnPost>(candidate.body);
        if (dated_kind && std::find(mark.synthesized.begin(), mark.synthesized.end(), "$.ts") == mark.synthesized.end())
            mark.synthesized.emplace_back("$.ts");
    }

    std::optional<std::string> offered = canonical_url(page);
    if (!offered) offered = og.url;
    std::string record_url;
    if (offered && host_of(*offered) == std::optional<std::string>(input.url.hostname())) {
        record_url = *offered;
    } else {
        record_url = without_fragment(input.url);
    }
    return new_record(std::move(record_url), ts, candidate.title, std::move(candidate.lang), std::move(candidate.body), std::move(mark));
}

QuarnRecord derive_record(const QuarnPage& input, MarkBy by) {
    const ParsedPage page = read_head_meta(input.html);
    const OgMeta og = read_og_meta(page);
    const ArticleMarkup article = read_article_markup(page);
    const JsonLdBlocks json_ld = read_json_ld(page);
    const DeriveContext ctx{page_domain(input.url), page, og, article, json_ld, input};

    std::vector<std::string> signals;
    for (const auto& entity : json_ld.entities)
        for (const auto& type : entity.types) push_signal(signals, "json-ld", type);
    if (json_ld.unparseable != 0) push_signal(signals, "json-ld", "unparseable");
    if (og.og_type) push_signal(signals, "og", *og.og_type);
    if (og.price) push_signal(signals, "og", "price");
    if (og.video_url) push_signal(signals, "og", "video");
    if (article.has_article) push_signal(signals, "html", "article");
    if (article.has_main) push_signal(signals, "html", "main");
    if (article.has_h1) push_signal(signals, "html", "h1");
    if (article.has_time) push_signal(signals, "html", "time");
    if (page_language(page)) push_signal(signals, "html", "lang");
    if (meta_first(page, "description")) push_signal(signals, "meta", "description");
    if (meta_first(page, "author")) push_signal(signals, "meta", "author");
    if (canonical_url(page)) push_signal(signals, "link", "canonical");
    if (const auto page_url = base::Url::parse(input.url.href()))
        if (const auto video = parse_video_url(*page_url)) push_signal(signals, "url", video->provider().slug);

    auto finish = [&](QuarnCandidate candidate, MarkMethod method) {
        return finish_record(input, page, og, std::move(candidate), method, signals, by);
    };
    auto fallback_for = [&](const JsonLdEntity& entity) {
        const std::string signal = format_signal("json-ld", entity.types.empty() ? std::string("unknown") : entity.types.front());
        return finish(web_page_fallback(ctx, signal), MarkMethod::Declared);
    };

    if (const auto chosen = choose_main_entity(json_ld.entities, input.url.href())) {
        if (auto candidate = map_json_ld_entity(*chosen->first, chosen->second, ctx)) return finish(std::move(*candidate), MarkMethod::Declared);
        return fallback_for(*chosen->first);
    }
    for (const auto& entity : json_ld.entities) {
        if (entity.types.empty()) continue;
        if (std::all_of(entity.types.begin(), entity.types.end(), [](const std::string& t) { return is_ambient_type(t); })) continue;
        if (type_family(entity.types)) continue;
        return fallback_for(entity);
    }
    if (auto candidate = read_open_graph(ctx)) return finish(std::move(*candidate), MarkMethod::Declared);
    if (auto candidate = article_from_markup(ctx)) return finish(std::move(*candidate), MarkMethod::Structure);
    return finish(web_page_fallback(ctx, format_signal("html", "title")), MarkMethod::Declared);
}

}  // namespace quarn
