/*
 * Builds records and writes them as JSON, and parses the dates found in pages. new_record puts a
 * body, its label and its provenance together; record_to_json writes the shared fields and lets
 * the write_body overload for the body's type add its own to the same object. parse_timestamp
 * tries a fixed set of date formats, each reading through a Cursor, and turns the result into Unix
 * seconds by way of to_unix. Values that are absent are left out of the JSON.
 */
#include "quarn/record.h"

#include <cmath>

#include "base/unicode.h"
#include "quarn/html.h"

namespace quarn {

base::Result<QuarnPage> new_quarn_page(std::string_view url_text, std::string html, std::uint64_t fetched_at) {
    auto url = base::Url::parse(url_text);
    // A URL must parse, use http or https and have a host; otherwise the caller gets an
    // InvalidData error and no page.
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->hostname().empty())
        return base::fail(base::ErrorCode::InvalidData, "not an absolute http(s) URL: " + std::string(url_text));
    return QuarnPage{std::move(*url), std::move(html), fetched_at};
}

std::string_view type_tag(const QuarnBody& body) {
    // The numbers are the positions of the types in QuarnBody. Reordering its alternatives would
    // change the tags without a compile error, so both must change together.
    switch (body.index()) {
    case 0: return "kivo:article";
    case 1: return "kivo:product";
    case 2: return "kivo:media_item";
    case 3: return "kivo:post";
    default: return "kivo:web_page";
    }
}

// Labels hold at most 120 characters, counted as characters and not bytes. A longer title keeps
// 119 and gets the ellipsis as the 120th; trimming first avoids a space before it.
std::string make_label(std::string_view title) {
    std::string text = collapse_whitespace(title);
    if (base::count_chars(text) <= 120) return text;
    std::string label(base::trim_white_space_end(base::truncate_chars(text, 119)));
    label += "\u2026";
    return label;
}

QuarnRecord new_record(std::string url, std::int64_t ts, std::string_view title, std::optional<std::string> lang, QuarnBody body,
                       ProvenanceMark mark) {
    // The URL serves as both id and url. Braced initialisers run left to right, so the copy is
    // made before the later move empties the parameter.
    QuarnRecord record{std::move(body), url, make_label(title), std::move(url), std::move(lang), ts, std::move(mark)};
    return record;
}

namespace {

using nlohmann::json;

// JSON can't express infinity or NaN, yet the number parser accepts "inf" and "nan", so such
// values are written as null.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// An empty optional adds no key at all, so a reader sees a missing field and not a null.
template <typename T>
void put(json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

void put_list(json& out, const char* key, const std::vector<std::string>& list) {
    if (!list.empty()) out[key] = list;
}

json person_json(const QuarnPerson& p) {
    json out = {{"id", p.id}, {"display_name", p.display_name}};
    put(out, "handle", p.handle);
    put(out, "avatar_url", p.avatar_url);
    return out;
}

json price_json(const QuarnPrice& p) { return {{"value", number(p.value)}, {"currency", p.currency}}; }

void put_person(json& out, const char* key, const std::optional<QuarnPerson>& p) {
    if (p) out[key] = person_json(*p);
}

void write_body(json& out, const QuarnArticle& a) {
    out["title"] = a.title;
    put(out, "summary", a.summary);
    put(out, "body_md", a.body_md);
    put_person(out, "author", a.author);
    put(out, "published_ts", a.published_ts);
    put(out, "updated_ts", a.updated_ts);
    put(out, "section", a.section);
    put_list(out, "tags", a.tags);
    put(out, "read_time_s", a.read_time_s);
    put(out, "image_url", a.image_url);
    // The site is nested in its own object, where only the domain is optional.
    if (a.source) {
        json site = {{"id", a.source->id}, {"name", a.source->name}};
        put(site, "domain", a.source->domain);
        out["source"] = std::move(site);
    }
}

void write_body(json& out, const QuarnProduct& p) {
    out["title"] = p.title;
    put(out, "description", p.description);
    if (p.price) out["price"] = price_json(*p.price);
    if (p.seller) out["seller"] = {{"id", p.seller->id}, {"name", p.seller->name}};
    put_list(out, "images", p.images);
    // Goes through number and not put, so a rating that isn't finite becomes null.
    if (p.rating) out["rating"] = number(*p.rating);
    put(out, "review_count", p.review_count);
    put(out, "in_stock", p.in_stock);
    if (!p.variants.empty()) {
        json variants = json::array();
        for (const auto& v : p.variants) {
            // Starting from an object matters for a variant with no fields set: it is written as
            // {} where a default json value would be null.
            json item = json::object();
            put(item, "name", v.name);
            put(item, "sku", v.sku);
            if (v.price) item["price"] = price_json(*v.price);
            put(item, "in_stock", v.in_stock);
            variants.push_back(std::move(item));
        }
        out["variants"] = std::move(variants);
    }
    put_list(out, "tags", p.tags);
}

void write_body(json& out, const QuarnMediaItem& m) {
    out["title"] = m.title;
    put(out, "description", m.description);
    put_person(out, "creator", m.creator);
    put(out, "duration_s", m.duration_s);
    put(out, "thumbnail_url", m.thumbnail_url);
    put(out, "release_ts", m.release_ts);
    put(out, "embed_url", m.embed_url);
    if (m.rating) out["rating"] = number(*m.rating);
    out["type"] = "video";
}

void write_body(json& out, const QuarnPost& p) {
    out["body"] = p.body;
    put_person(out, "author", p.author);
    put(out, "likes", p.likes);
    put(out, "reposts", p.reposts);
    put(out, "replies_count", p.replies_count);
    put_list(out, "tags", p.tags);
    put(out, "image_url", p.image_url);
}

void write_body(json& out, const QuarnWebPage& w) {
    // The url is the one field written without a check; the rest appear only when known.
    out["url"] = w.url;
    put(out, "title", w.title);
    put(out, "description", w.description);
    put(out, "site_name", w.site_name);
    put(out, "domain", w.domain);
    put(out, "image_url", w.image_url);
}

}  // namespace

nlohmann::json record_to_json(const QuarnRecord& record) {
    json out = json::object();
    out["kivo_type"] = type_tag(record.body);
    out["kivo_version"] = "1.0";
    out["id"] = record.id;
    out["ts"] = record.ts;
    out["label"] = record.label;
    out["ext"] = json::object();
    put(out, "lang", record.lang);
    // The body's fields land beside the shared ones at the top level. A new body field must not
    // reuse a name such as "id", "ts" or "label", which it would overwrite, nor "links" or
    // "derived", which are written afterwards and would replace it.
    std::visit([&](const auto& body) { write_body(out, body); }, record.body);
    out["links"] = json::array({{{"rel", "canonical"}, {"href", record.url}}});
    out["derived"] = build_provenance_mark(record.provenance);
    return out;
}

// ---- dates

namespace {

// Walks over a text from left to right. digits, take and take_any move on only when they succeed,
// and a failed digits leaves its output alone as well.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}
    bool at_end() const { return m_pos == m_text.size(); }
    bool digits(std::size_t count, int& out) {
        // m_pos never passes the end, so this subtraction can't wrap around.
        if (m_text.size() - m_pos < count) return false;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        m_pos += count;
        out = value;
        return true;
    }
    bool take(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool take_any(std::string_view set, char& out) {
        if (m_pos < m_text.size() && set.find(m_text[m_pos]) != std::string_view::npos) {
            out = m_text[m_pos++];
            return true;
        }
        return false;
    }
    // An optional "." with at least one digit after it; the fraction itself is dropped.
    bool optional_fraction() {
        if (!take('.')) return true;
        std::size_t count = 0;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            ++m_pos;
            ++count;
        }
        return count > 0;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Counts days from 1970-01-01. The year is taken to start in March, which puts the leap day last,
// so month lengths follow one formula. An era is 400 years, or 146097 days. For 1970-01-01, y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    // Division truncates towards zero, so a negative year is shifted to round down: January of
    // year 0 has y = -1 and belongs to era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool valid_date(int y, int m, int d) {
    // The month is checked first because it indexes the table below.
    if (m < 1 || m > 12 || d < 1) return false;
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int length = lengths[m - 1] + (m == 2 && leap ? 1 : 0);
    return d <= length;
}

// Reads YYYY-MM-DD. A failure may leave the cursor partway through the date, so callers give up on
// it and start again with a new one.
bool read_date(Cursor& c, int& y, int& m, int& d) {
    return c.digits(4, y) && c.take('-') && c.digits(2, m) && c.take('-') && c.digits(2, d) && valid_date(y, m, d);
}

// Does no range checks and applies no offset; callers validate the parts first.
std::int64_t to_unix(int y, int m, int d, int hh, int mm, int ss) {
    return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 + std::int64_t{hh} * 3600 + std::int64_t{mm} * 60 + ss;
}

// A zone is required here, either Z or an offset such as +02:00. Text without one is left to
// parse_pattern.
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    Cursor c(text);
    int y = 0, mo = 0, d = 0, hh = 0, mm = 0, ss = 0;
    char sep = 0;
    if (!read_date(c, y, mo, d) || !c.take_any("Tt ", sep)) return std::nullopt;
    if (!c.digits(2, hh) || !c.take(':') || !c.digits(2, mm) || !c.take(':') || !c.digits(2, ss) || !c.optional_fraction())
        return std::nullopt;
    if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    int offset = 0;
    char zone = 0;
    if (c.take_any("Zz", zone)) {
        offset = 0;
    } else if (c.take_any("+-", zone)) {
        int oh = 0, om = 0;
        if (!c.digits(2, oh) || !c.take(':') || !c.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
        // The offset is how far local time runs ahead of UTC, so it is subtracted at the end:
        // 12:00 at +02:00 is 7200 seconds less, or 10:00 UTC.
        offset = (oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (!c.at_end()) return std::nullopt;
    // A leap second reads as the last second of its minute.
    return to_unix(y, mo, d, hh, mm, ss == 60 ? 59 : ss) - offset;
}

// Handles date and time without a zone, which is read as UTC. A fraction is allowed only after
// seconds.
std::optional<std::int64_t> parse_pattern(std::string_view text, char separator, bool with_seconds) {
    Cursor c(text);
    int y = 0, mo = 0, d = 0, hh = 0, mm = 0, ss = 0;
    if (!read_date(c, y, mo, d) || !c.take(separator)) return std::nullopt;
    if (!c.digits(2, hh) || !c.take(':') || !c.digits(2, mm)) return std::nullopt;
    if (with_seconds && (!c.take(':') || !c.digits(2, ss) || !c.optional_fraction())) return std::nullopt;
    if (!c.at_end() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    return to_unix(y, mo, d, hh, mm, ss == 60 ? 59 : ss);
}

}  // namespace

// Each attempt must use up the whole text, so a partial match, such as the date at the front of a
// longer text, is not accepted. A date alone gives midnight UTC.
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
    text = base::trim_white_space(text);
    if (text.empty()) return std::nullopt;
    if (auto t = parse_rfc3339(text)) return t;
    if (auto t = parse_pattern(text, 'T', true)) return t;
    if (auto t = parse_pattern(text, ' ', true)) return t;
    if (auto t = parse_pattern(text, 'T', false)) return t;
    Cursor c(text);
    int y = 0, mo = 0, d = 0;
    if (read_date(c, y, mo, d) && c.at_end()) return to_unix(y, mo, d, 0, 0, 0);
    return std::nullopt;
}

}  // namespace quarn
