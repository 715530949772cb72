/*
 * Reads prices, counts, stock states and people out of loosely written JSON-LD values, giving
 * nullopt when a value can't be understood. Number text inside JSON goes through
 * parse_amount_text, which tries a strict parse first and looser readings after it. number_of puts
 * that behind a check of the JSON type, and count_of and price_of build on number_of. person_of
 * takes a string, an object or an array and falls back on name_slug_id for an id. Nothing is kept
 * between calls.
 */
#include "quarn/offers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/unicode.h"

namespace quarn {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The standard float text, whole; from_chars takes no "+", so it is checked and dropped here.
std::optional<double> parse_plain(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const std::string lower = base::to_ascii_lower(body);
    if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    // The shape is checked by hand before from_chars runs. One digit on either side of the point
    // is enough, so "5." and ".5" pass, while "." and "1e" fail.
    std::size_t pos = 0, int_digits = 0, frac_digits = 0;
    while (pos < body.size() && is_digit(body[pos])) ++pos, ++int_digits;
    if (pos < body.size() && body[pos] == '.') {
        ++pos;
        while (pos < body.size() && is_digit(body[pos])) ++pos, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
        ++pos;
        if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
        std::size_t exp_digits = 0;
        while (pos < body.size() && is_digit(body[pos])) ++pos, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Text left over is a failure, not a partial result; parse_amount_text relies on this to move
    // on to its looser readings of "19,99" or "5 €".
    if (pos != body.size()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as zero, too large as infinity, as the usual float parsers give them.
        const std::size_t e = lower.find('e');
        value = e != std::string::npos && e + 1 < lower.size() && lower[e + 1] == '-' ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// A comma is a decimal comma when the text shows it: it comes after the last point ("1.299,00"), or it
// is the only comma and is not followed by exactly three digits ("19,99"). Otherwise commas group
// thousands ("1,299.00", "1,299").
std::string normalise_commas(std::string_view text) {
    // The text must hold a comma, which parse_amount_text checks first. With none, last_comma
    // would be npos, which compares greater than any point position, and the points would be
    // dropped.
    const std::size_t last_comma = text.rfind(',');
    const std::size_t last_point = text.rfind('.');
    bool decimal_comma = false;
    if (last_point != std::string_view::npos) {
        decimal_comma = last_comma > last_point;
    } else if (text.find(',') == last_comma) {
        std::size_t digits = 0;
        for (std::size_t i = last_comma + 1; i < text.size() && is_digit(text[i]); ++i) ++digits;
        decimal_comma = digits != 3;
    }
    std::string out;
    for (const char c : text) {
        if (c == ',') {
            if (decimal_comma) out.push_back('.');
        } else if (c == '.' && decimal_comma) {
            // points group thousands before a decimal comma
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A currency sign after the amount ("19,99 €") is how many shops write prices; it is dropped.
std::string_view drop_trailing_currency(std::string_view text) {
    // The text is decoded from the front to find the byte where its last character starts, as a
    // sign may take several bytes. In "19,99 €" that is byte 6, and trimming what comes before it
    // leaves "19,99".
    std::size_t pos = 0, last_start = std::string_view::npos;
    char32_t last = 0;
    while (pos < text.size()) {
        const auto c = base::decode_utf8_at(text, pos);
        last_start = pos;
        last = c.code;
        pos += c.length;
    }
    const bool currency_sign = last == U'€' || last == U'£' || last == U'¥' || last == U'$' || last == U'₹' || last == U'₽' ||
                               last == U'₩' || last == U'₺' || last == U'₫' || last == U'₪' || last == U'₴' || last == U'₱';
    if (!currency_sign || last_start == std::string_view::npos) return text;
    return base::trim_white_space_end(text.substr(0, last_start));
}

}  // namespace

// Strict form: no trimming, no currency sign and no commas.
std::optional<double> parse_number_text(std::string_view text) { return parse_plain(text); }

// The order decides how unclear text reads. The plain parse comes first, so "1.299" is 1.299 and
// not 1299; a point is taken as grouping only when a decimal comma follows it, as in "1.299,00".
std::optional<double> parse_amount_text(std::string_view text) {
    text = base::trim_white_space(text);
    if (auto value = parse_plain(text)) return value;
    const std::string_view amount = drop_trailing_currency(text);
    // An unchanged size means no sign was dropped, and the plain parse has already failed on that
    // same text.
    if (amount.size() != text.size())
        if (auto value = parse_plain(amount)) return value;
    if (amount.find(',') == std::string_view::npos) return std::nullopt;
    return parse_plain(normalise_commas(amount));
}

std::optional<double> number_of(JsonValue value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return parse_amount_text(value->get_ref<const std::string&>());
    return std::nullopt;
}

// Gives whole, non-negative numbers only: "1,299" is 1299, while "4.5" and "-1" give nullopt.
std::optional<std::uint64_t> count_of(JsonValue value) {
    const auto number = number_of(value);
    if (!number || std::isnan(*number) || *number < 0 || std::trunc(*number) != *number) return std::nullopt;
    // The bound is two to the power 64, one above the largest result. Larger values, infinity
    // included, are clamped before the cast, which would be undefined for them.
    if (*number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*number);
}

std::optional<QuarnPrice> price_of(const nlohmann::json& offer) {
    std::optional<double> value;
    const JsonValue spec = member(offer, "priceSpecification");
    // lowPrice is looked at only when there is no price member. A price that is there but can't be
    // read goes on to priceSpecification instead.
    if (const JsonValue price = member(offer, "price")) value = number_of(price);
    else if (const JsonValue low = member(offer, "lowPrice")) value = number_of(low);
    if (!value) {
        if (spec == nullptr || !spec->is_object()) return std::nullopt;
        value = number_of(member(*spec, "price"));
        if (!value) return std::nullopt;
    }
    // The currency is looked up apart from the amount, so an offer with its own price may still
    // take the currency from priceSpecification. Without a currency there is no price at all.
    auto currency = json_ld_text(member(offer, "priceCurrency"));
    if (!currency) {
        if (spec == nullptr || !spec->is_object()) return std::nullopt;
        currency = json_ld_text(member(*spec, "priceCurrency"));
        if (!currency) return std::nullopt;
    }
    for (char& c : *currency)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return QuarnPrice{*value, std::move(*currency)};
}

std::optional<bool> availability_of(JsonValue value) {
    const auto text = json_ld_text(value);
    if (!text) return std::nullopt;
    const std::size_t slash = text->rfind('/');
    // Both a bare "InStock" and a schema.org URL ending in "/InStock" give the name "InStock". The
    // comparison below is case-sensitive.
    const std::string_view name = slash == std::string::npos ? std::string_view(*text) : std::string_view(*text).substr(slash + 1);
    for (const std::string_view yes : {"InStock", "InStoreOnly", "OnlineOnly", "LimitedAvailability", "PreOrder", "PreSale", "BackOrder"})
        if (name == yes) return true;
    for (const std::string_view no : {"OutOfStock", "SoldOut", "Discontinued"})
        if (name == no) return false;
    // An unlisted name means the state is unknown, which callers can tell apart from out of stock.
    return std::nullopt;
}

// An array gives its first element that reads as a person, and an object without a name gives
// nobody. The handle is filled in only when read_handle is set.
std::optional<QuarnPerson> person_of(JsonValue value, bool read_handle) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) {
        std::string name = collapse_whitespace(value->get_ref<const std::string&>());
        if (name.empty()) return std::nullopt;
        std::string id = name_slug_id(name);
        return QuarnPerson{std::move(id), std::move(name), std::nullopt, std::nullopt};
    }
    if (value->is_array()) {
        for (const auto& element : *value)
            if (auto person = person_of(&element, read_handle)) return person;
        return std::nullopt;
    }
    if (!value->is_object()) return std::nullopt;
    auto name = json_ld_text(member(*value, "name"));
    if (!name) return std::nullopt;
    QuarnPerson person;
    // The id is the url, then "@id", then a slug of the name. This has to come before the name is
    // moved into display_name.
    if (auto id = json_ld_url(member(*value, "url"))) person.id = std::move(*id);
    else if (auto at_id = json_ld_url(member(*value, "@id"))) person.id = std::move(*at_id);
    else person.id = name_slug_id(*name);
    person.display_name = std::move(*name);
    if (read_handle) {
        person.handle = json_ld_text(member(*value, "alternateName"));
        if (!person.handle) person.handle = json_ld_text(member(*value, "identifier"));
    }
    person.avatar_url = json_ld_url(member(*value, "image"));
    return person;
}

// Each run of other characters becomes one "-", and none is kept at either end: "Ana  de-Souza!"
// gives "name:ana-de-souza". Names that differ only in case or punctuation therefore share an id,
// and a name with no letters or digits gives "name:unknown".
std::string name_slug_id(std::string_view display_name) {
    std::string slug;
    bool separated = false;
    std::size_t pos = 0;
    while (pos < display_name.size()) {
        const auto c = base::decode_utf8_at(display_name, pos);
        pos += c.length;
        if (c.valid && base::is_alphanumeric(c.code)) {
            slug += base::lower_char(c.code);
            separated = false;
        } else if (!slug.empty() && !separated) {
            slug += '-';
            separated = true;
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? "name:unknown" : "name:" + slug;
}

}  // namespace quarn
