/*
 * Turns the JSON drained from a page into typed network, console, error, navigation and resource
 * entries, cutting, clamping and redacting on the way. The readers are templates over two views of
 * a JSON value, TreeRef and FastRef, so parse_page_drain can try simdjson first and fall back to
 * the strict parser under the same rules. An entry that lacks a required field is dropped alone,
 * while other bad fields fall back to a default or stay unset. The functions after the unnamed
 * namespace wrap these readers for callers that already hold a parsed tree; resource drains take
 * that way only.
 */
#include "capture/records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>
#include <simdjson.h>

#include "base/json.h"
#include "base/regex.h"
#include "base/unicode.h"
#include "base/url.h"
#include "pagedata/page_text.h"
#include "pagedata/redact.h"

namespace orvane::capture {
namespace {

// Thirty days in milliseconds, 30 × 86,400,000: how far back a page's timestamp may lie.
constexpr std::int64_t month_ms = 2'592'000'000;

// A drained value, or none, as the record readers see it: the same rules read the strict reader's
// tree and the fast reader's document. Asking an absent value or one of another kind gives false.
class TreeRef {
public:
    TreeRef() = default;
    // Only the address is kept, so the tree has to outlive the view and each view taken from it.
    TreeRef(const nlohmann::json& value) : m_value(&value) {}  // NOLINT(google-explicit-constructor): the readers' public form
    explicit TreeRef(const nlohmann::json* value) : m_value(value) {}
    // Tells presence, not kind: a JSON null that is there gives true, though each of the kind
    // tests below is false for it.
    explicit operator bool() const { return m_value != nullptr; }
    bool is_object() const { return m_value != nullptr && m_value->is_object(); }
    bool is_array() const { return m_value != nullptr && m_value->is_array(); }
    bool is_string() const { return m_value != nullptr && m_value->is_string(); }
    bool is_number() const { return m_value != nullptr && m_value->is_number(); }
    bool is_boolean() const { return m_value != nullptr && m_value->is_boolean(); }
    // Only for a value of that kind.
    std::string_view str() const { return m_value->get_ref<const std::string&>(); }
    double number() const { return m_value->get<double>(); }
    bool boolean() const { return m_value->get<bool>(); }
    const nlohmann::json& tree() const { return *m_value; }
    TreeRef member(std::string_view key) const {
        if (!is_object()) return {};
        const auto it = m_value->find(key);
        // A missing key gives an empty view rather than an error, so lookups can be chained and
        // only the last one tested.
        return it == m_value->end() ? TreeRef() : TreeRef(&*it);
    }
    // The first `limit` elements of an array.
    template <typename F>
    void each(std::size_t limit, F&& f) const {
        if (!is_array()) return;
        const std::size_t n = std::min(limit, m_value->size());
        for (std::size_t i = 0; i < n; ++i) f(TreeRef(&(*m_value)[i]));
    }

private:
    const nlohmann::json* m_value = nullptr;
};

// The same over simdjson's document. A key that repeats in an object reads as its last value, as
// the strict reader's tree keeps it.
class FastRef {
public:
    FastRef() = default;
    // The element points into the parser's own buffers, so it and the strings read from it hold
    // only until that parser parses again or is destroyed.
    explicit FastRef(simdjson::dom::element value) : m_value(value), m_present(true) {}
    explicit operator bool() const { return m_present; }
    bool is_object() const { return is(simdjson::dom::element_type::OBJECT); }
    bool is_array() const { return is(simdjson::dom::element_type::ARRAY); }
    bool is_string() const { return is(simdjson::dom::element_type::STRING); }
    bool is_number() const {
        // simdjson keeps three number types apart; get_double converts each of them, so the
        // readers see one kind of number as with the tree.
        return is(simdjson::dom::element_type::INT64) || is(simdjson::dom::element_type::UINT64) ||
               is(simdjson::dom::element_type::DOUBLE);
    }
    bool is_boolean() const { return is(simdjson::dom::element_type::BOOL); }
    // value_unsafe skips the error check, so the matching kind test must come first, here and in
    // the two readers below.
    std::string_view str() const { return m_value.get_string().value_unsafe(); }
    double number() const { return m_value.get_double().value_unsafe(); }
    bool boolean() const { return m_value.get_bool().value_unsafe(); }
    FastRef member(std::string_view key) const {
        if (!is_object()) return {};
        FastRef found;
        const simdjson::dom::object object = m_value.get_object().value_unsafe();
        for (const auto field : object) {
            if (field.key == key) found = FastRef(field.value);
        }
        return found;
    }
    template <typename F>
    void each(std::size_t limit, F&& f) const {
        if (!is_array()) return;
        std::size_t n = 0;
        const simdjson::dom::array array = m_value.get_array().value_unsafe();
        for (const simdjson::dom::element element : array) {
            // Compares before counting up, so exactly `limit` elements reach the callback: with 2,
            // elements 0 and 1 pass and the third ends the loop.
            if (n++ == limit) break;
            f(FastRef(element));
        }
    }

private:
    // Presence is tested first because a default-made element refers to no document and its type
    // must not be asked for.
    bool is(simdjson::dom::element_type type) const { return m_present && m_value.type() == type; }
    simdjson::dom::element m_value;
    bool m_present = false;
};

template <typename V>
V member(const V& object, std::string_view key) {
    return object.member(key);
}

// Gives a value only for a finite JSON number; a string such as "12" is not converted.
template <typename V>
std::optional<double> finite(const V& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.number();
    if (!std::isfinite(d)) return std::nullopt;
    // The fast reader reads "-0" as the integer 0; both readers give +0.
    return d == 0 ? 0.0 : d;
}

// A missing or unusable value gives 0 whatever the lower bound is; a usable one is pulled to the
// nearest bound, so a status of 1200 becomes 999.
template <typename V>
double clamped(const V& value, double lo, double hi) {
    const auto d = finite(value);
    return d ? std::clamp(*d, lo, hi) : 0.0;
}

// Rounds down after clamping: 3.9 gives 3 and -5 gives 0. The bound must itself fit the integer
// type, since it is what keeps the cast defined.
template <typename V>
std::uint64_t clamped_count(const V& value, double hi) {
    return static_cast<std::uint64_t>(std::floor(clamped(value, 0, hi)));
}

// False for empty text, so an empty method is refused like one with other characters.
bool all_ascii_letters(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

template <typename V>
std::optional<std::uint32_t> positive_u32(const V& value) {
    const auto d = finite(value);
    if (!d || *d <= 0) return std::nullopt;
    // The cap at 1e9 keeps the value inside 32 bits; casting a larger double would be undefined.
    return static_cast<std::uint32_t>(std::floor(std::min(*d, 1e9)));
}

// Compiled once, on first use. The groups are address, line and column: "…/a.js:10:5)" gives the
// address up to a.js, then 10 and 5. The address matches lazily, but the two numbers must be
// followed by a bracket, white space or the end, so a port followed by a path is not taken for a
// line number.
const base::Regex& stack_frame_re() {
    static const base::Regex re = *base::Regex::compile(R"re(((?:https?|file)://[^\s()@]+?):(\d+):(\d+)(?:\)|\s|$))re");
    return re;
}

// The whole text has to be digits that fit 32 bits: "12x", empty text and 4294967296 all give
// none.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The display URL of a request error's message: path and query of a parsed URL, else the text.
std::string display_url(const std::string& url) {
    const auto parsed = base::Url::parse(url);
    std::string out = parsed ? parsed->pathname() + (parsed->query() ? "?" + *parsed->query() : std::string()) : url;
    return pagedata::sanitize_page_text(out, 200, pagedata::LineBreaks::drop);
}

std::int64_t round_half_away(double d) { return static_cast<std::int64_t>(std::llround(d)); }

template <typename V>
std::optional<std::string> bounded_id(const V& value) {
    if (!value.is_string()) return std::nullopt;
    std::string id = pagedata::sanitize_page_text(value.str(), 64, pagedata::LineBreaks::drop);
    // Tested after the clean-up, on the text that is kept. One character outside the set drops the
    // whole id; stripping it could make two different ids equal.
    if (id.empty() || !std::ranges::all_of(id, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        }))
        return std::nullopt;
    return id;
}

// Accepts a time strictly between thirty days before now and one minute after it, and puts now in
// place of the rest. With now at 3,000,000,000 the window runs from 408,000,000 to 3,000,060,000.
// A missing time also becomes now, so callers always get a usable one.
template <typename V>
std::int64_t page_time_of(const V& value, std::int64_t now) {
    const auto d = finite(value);
    // Both tests run on the double, so a huge value is refused before the cast that it would
    // overflow.
    if (!d || !(*d > static_cast<double>(now - month_ms)) || !(*d < static_cast<double>(now + 60'000))) return now;
    return static_cast<std::int64_t>(std::trunc(*d));
}

// None means missing or not a string. An empty string still comes back as a value, which is why
// many callers test for empty as well.
template <typename V>
std::optional<std::string> text_field_of(const V& object, std::string_view key, std::size_t cap,
                                         pagedata::LineBreaks breaks) {
    const V value = member(object, key);
    if (!value.is_string()) return std::nullopt;
    return pagedata::sanitize_page_text(value.str(), cap, breaks);
}

template <typename V>
HeaderList header_list_field_of(const V& object, std::string_view key) {
    HeaderList out;
    member(object, key).each(std::numeric_limits<std::size_t>::max(), [&](const V& element) {
        // The cap counts pairs kept, not elements seen, so malformed elements do not use up the 64
        // places.
        if (out.size() == 64) return;
        std::optional<std::pair<std::string, std::string>> pair;
        // Has to be decided at compile time, because FastRef has no tree() to hand over.
        if constexpr (std::is_same_v<V, TreeRef>) {
            pair = pagedata::read_header_pair(element.tree());
        } else {
            // [name, value]: the same rule as the tree's, from the element's parts.
            std::optional<std::string_view> name;
            std::optional<std::string_view> value;
            std::size_t size = 0;
            element.each(2, [&](const V& part) {
                if (size == 0 && part.is_string()) name = part.str();
                // A second part that is there but is not a string becomes an empty value, while a
                // one-element array leaves the value unset; read_header_pair is given the two
                // cases apart.
                if (size == 1) value = part.is_string() ? part.str() : std::string_view();
                ++size;
            });
            if (element.is_array() && name) pair = pagedata::read_header_pair(*name, value);
        }
        if (pair) out.push_back(std::move(*pair));
    });
    return out;
}

// Reads the user action attached to an entry and keeps it only when it lies close enough in time
// to `reference` to belong to it. A missing action, an unknown kind or a time outside the window
// gives none.
template <typename V>
std::optional<PageAction> parse_error_action_of(const V& element, std::int64_t reference, std::int64_t now) {
    const V action = member(element, "action");
    if (!action.is_object()) return std::nullopt;
    const V kind = member(action, "kind");
    if (!kind.is_string()) return std::nullopt;
    PageAction out;
    const std::string_view name = kind.str();
    if (name == "click") out.kind = ActionKind::click;
    else if (name == "submit") out.kind = ActionKind::submit;
    else if (name == "key") out.kind = ActionKind::key;
    else if (name == "navigate") out.kind = ActionKind::navigate;
    else return std::nullopt;
    out.ts = page_time_of(member(action, "ts"), now);
    // With a reference of 10,000, actions from 5,050 to 10,050 are kept. The 50 ms after it leave
    // room for clocks and ordering; an action whose own time was unusable is tested as if it
    // happened now.
    if (out.ts < reference - 4950 || out.ts > reference + 50) return std::nullopt;
    // An odd role is left unset without losing the action.
    if (auto role = text_field_of(action, "role", 32, pagedata::LineBreaks::drop)) {
        if (!role->empty() && std::ranges::all_of(*role, [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            }))
            out.role = std::move(*role);
    }
    out.label = text_field_of(action, "label", 80, pagedata::LineBreaks::drop).value_or("");
    return out;
}

std::optional<SourcePosition> caller_frame_of_text(std::string_view at) {
    const auto frame = first_stack_frame(pagedata::sanitize_page_text(at, 2048, pagedata::LineBreaks::drop));
    if (!frame) return std::nullopt;
    // Redacted only after the match, when line and column are already split off the address.
    return SourcePosition{pagedata::redact_url(frame->url), frame->line, frame->col, std::nullopt};
}

// The caller frames of one drain, each distinct "at" text read once: a loop's console lines and
// requests share theirs, and reading one (clean-up, stack pattern, address redaction) costs more than
// the rest of the entry.
class FrameMemo {
public:
    template <typename V>
    std::optional<SourcePosition> read(const V& element) {
        const V at = member(element, "at");
        if (!at.is_string()) return std::nullopt;
        const std::string_view text = at.str();
        if (const auto it = m_frames.find(text); it != m_frames.end()) return it->second;
        auto frame = caller_frame_of_text(text);
        // A text without a readable frame is stored too, as none, so it is not parsed again. Past
        // the limit new texts are still read but no longer kept, which bounds the memory one drain
        // can take.
        if (m_frames.size() < max_frames) m_frames.emplace(std::string(text), frame);
        return frame;
    }

private:
    // Together with std::equal_to<> this lets find take the string_view as it is; a string is
    // built only when a text is stored.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    static constexpr std::size_t max_frames = 512;
    std::unordered_map<std::string, std::optional<SourcePosition>, Hash, std::equal_to<>> m_frames;
};

// Needs a known kind and a string URL; anything else that is missing or malformed leaves the entry
// standing with a default.
template <typename V>
std::optional<NetEntry> read_net_entry_of(const V& element, std::int64_t now, FrameMemo& frames) {
    const V kind = member(element, "kind");
    if (!kind.is_string()) return std::nullopt;
    NetEntry out;
    if (kind.str() == "fetch") out.kind = NetKind::fetch;
    else if (kind.str() == "xhr") out.kind = NetKind::xhr;
    else return std::nullopt;
    const V url = member(element, "url");
    if (!url.is_string()) return std::nullopt;

    // A missing method or one with other characters than letters becomes GET; "post" becomes
    // "POST".
    std::string method = "GET";
    if (const auto text = text_field_of(element, "method", 16, pagedata::LineBreaks::drop)) {
        if (all_ascii_letters(*text)) method = ascii_upper(*text);
    }
    out.method = std::move(method);
    out.url = pagedata::redact_url(url.str());
    out.status = static_cast<std::uint16_t>(std::trunc(clamped(member(element, "status"), 0, 999)));
    const V truncated = member(element, "responseBodyTruncated");
    out.body_truncated = truncated.is_boolean() && truncated.boolean();
    for (const auto& [key, field] : {std::pair{"requestBody", &out.request_body}, std::pair{"responseBody", &out.response_body}}) {
        const V body = member(element, key);
        if (!body.is_string()) continue;
        auto redacted = pagedata::redact_body(body.str());
        // One flag serves both bodies: it is set when the page says it cut the response or when
        // redact_body cut either one, and it is never cleared again.
        if (redacted.truncated) out.body_truncated = true;
        *field = std::move(redacted.text);
    }
    out.ts = page_time_of(member(element, "ts"), now);
    out.rid = bounded_id(member(element, "rid"));
    if (auto text = text_field_of(element, "statusText", 120, pagedata::LineBreaks::drop); text && !text->empty())
        out.status_text = std::move(*text);
    // Needs out.ts, read above, as its reference, so the time must be set first.
    out.action = parse_error_action_of(element, out.ts, now);
    if (const auto frame = frames.read(element)) out.at = fmt::format("{}:{}:{}", frame->url, frame->line, frame->col);
    // Durations are held between zero and one hour, 3,600,000 ms.
    out.duration_ms = clamped(member(element, "duration"), 0, 3'600'000);
    out.request_headers = header_list_field_of(element, "requestHeaders");
    out.response_headers = header_list_field_of(element, "responseHeaders");
    out.body_note = text_field_of(element, "responseBodyNote", 120, pagedata::LineBreaks::drop);
    out.error = text_field_of(element, "error", 300, pagedata::LineBreaks::drop);
    return out;
}

// Only a known level is required; an entry without text is kept with an empty one.
template <typename V>
std::optional<ConsoleEntry> read_console_entry_of(const V& element, std::int64_t now, FrameMemo& frames) {
    const V level = member(element, "level");
    if (!level.is_string()) return std::nullopt;
    ConsoleEntry out;
    const std::string_view name = level.str();
    bool known = false;
    // The bound has to match the number of ConsoleLevel names in name_of, which would be indexed
    // past its end by a higher one.
    for (std::uint8_t i = 0; i < 5; ++i) {
        if (name_of(static_cast<ConsoleLevel>(i)) == name) {
            out.level = static_cast<ConsoleLevel>(i);
            known = true;
        }
    }
    if (!known) return std::nullopt;
    // Only these two kinds are carried over; for other values the field stays unset and the line
    // is kept.
    if (auto kind = text_field_of(element, "kind", 32, pagedata::LineBreaks::drop);
        kind && (*kind == "uncaught" || *kind == "unhandledrejection"))
        out.kind = std::move(*kind);
    out.text = text_field_of(element, "text", 4096, pagedata::LineBreaks::keep).value_or("");
    if (const V source = member(element, "source"); source.is_string() && !source.str().empty())
        out.source = pagedata::redact_url(source.str());
    out.line = positive_u32(member(element, "line"));
    out.column = positive_u32(member(element, "column"));
    if (auto stack = text_field_of(element, "stack", 4096, pagedata::LineBreaks::keep); stack && !stack->empty())
        out.stack = std::move(*stack);
    out.ts = page_time_of(member(element, "ts"), now);
    out.at = frames.read(element);
    return out;
}

// Kind and URL are both required, since a mark without either says nothing; only the time has a
// fallback.
template <typename V>
std::optional<NavMark> read_nav_mark_of(const V& element, std::int64_t now) {
    const V kind = member(element, "kind");
    const V url = member(element, "url");
    if (!kind.is_string() || !url.is_string()) return std::nullopt;
    NavMark out;
    if (kind.str() == "load") out.kind = NavKind::load;
    else if (kind.str() == "reload") out.kind = NavKind::reload;
    else if (kind.str() == "spa") out.kind = NavKind::spa;
    else return std::nullopt;
    out.url = pagedata::redact_url(url.str());
    out.ts = page_time_of(member(element, "ts"), now);
    return out;
}

// Handles two shapes of error. Request kinds must carry a request object with a URL and get a
// message built here from its parts; the others use the page's own message and a source position.
// Both end with the action, measured from the reference time set on the way.
template <typename V>
std::optional<ErrorEvent> parse_error_event_of(const V& element, std::int64_t now) {
    const V kind_value = member(element, "kind");
    if (!kind_value.is_string()) return std::nullopt;
    const auto kind = parse_error_kind(kind_value.str());
    if (!kind) return std::nullopt;
    ErrorEvent out;
    out.kind = *kind;
    out.ts = page_time_of(member(element, "ts"), now);
    if (const V page = member(element, "pageUrl"); page.is_string()) out.page_url = pagedata::redact_url(page.str());
    // A stack of nothing but white space is left unset, so the search for a source further down
    // does not run on it.
    if (auto stack = text_field_of(element, "stack", 4096, pagedata::LineBreaks::keep);
        stack && !base::trim_white_space(*stack).empty())
        out.stack = std::move(*stack);
    // The event's own time to begin with. Request kinds move it to the start of the request below,
    // as the action comes before the start and perhaps long before the end: for a request from
    // 10,000 to 20,000, a click at 9,500 fits the first time and not the second.
    std::int64_t reference = out.ts;
    if (is_request_kind(*kind)) {
        const V request = member(element, "request");
        const V url = member(request, "url");
        if (!request.is_object() || !url.is_string()) return std::nullopt;
        ErrorRequest req;
        req.url = pagedata::redact_url(url.str());
        // A missing or odd method leaves the field as ErrorRequest sets it up.
        if (auto method = text_field_of(request, "method", 16, pagedata::LineBreaks::drop);
            method && all_ascii_letters(*method))
            req.method = ascii_upper(*method);
        if (const auto status = finite(member(request, "status"))) {
            const auto code = static_cast<std::uint16_t>(std::trunc(std::clamp(*status, 0.0, 999.0)));
            // Zero, or a value that truncates to it, means there is no status, so the field stays
            // unset; the http message below then prints 0.
            if (code != 0) req.status = code;
        }
        if (const auto duration = finite(member(request, "durationMs"))) req.duration_ms = std::clamp(*duration, 0.0, 3'600'000.0);
        req.response_headers = header_list_field_of(request, "responseHeaders");
        for (const auto& [name, value] : req.response_headers) {
            // Only the first header of this name is read, even if it yields no entries.
            if (name != "server-timing") continue;
            auto entries = parse_server_timing(value, 16);
            if (!entries.empty()) req.server_timing = std::move(entries);
            break;
        }
        if (*kind == ErrorKind::http) {
            if (const V preview = member(request, "bodyPreview"); preview.is_string()) {
                // Redaction sees the whole preview before the cut, as a value cut in half might no
                // longer be recognised.
                std::string body = pagedata::redact_body(preview.str()).text;
                // The limit is in bytes, so the cut steps back over UTF-8 continuation bytes to
                // the start of a character. If a three-byte character begins at byte 2047, byte
                // 2048 is a continuation, the cut moves to 2047 and the character is dropped
                // whole.
                std::size_t cut = std::min<std::size_t>(body.size(), 2048);
                while (cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
                body.resize(cut);
                req.body_preview = pagedata::sanitize_page_text(body, 2048, pagedata::LineBreaks::keep);
            }
        }
        req.request_headers = header_list_field_of(request, "requestHeaders");
        // Built from the redacted URL, so the message shows no more of the address than the entry
        // does.
        const std::string shown = display_url(req.url);
        switch (*kind) {
        case ErrorKind::http: {
            const auto text = text_field_of(request, "statusText", 60, pagedata::LineBreaks::drop);
            // Reads like "GET /items → 404 Not Found"; without a status text it ends at the
            // number.
            out.message = text && !text->empty()
                              ? fmt::format("{} {} → {} {}", req.method, shown, req.status.value_or(0), *text)
                              : fmt::format("{} {} → {}", req.method, shown, req.status.value_or(0));
            break;
        }
        case ErrorKind::network: {
            auto text = text_field_of(element, "message", 200, pagedata::LineBreaks::drop);
            out.message = fmt::format("{} {} failed: {}", req.method, shown,
                                      text && !text->empty() ? *text : std::string("network error"));
            break;
        }
        case ErrorKind::slow:
            out.message = fmt::format("{} {} took {} ms", req.method, shown, round_half_away(req.duration_ms.value_or(0)));
            break;
        // Takes the one request kind left, resource. The tag is lower-cased and falls back to
        // "resource" if anything but letters and digits is in it: "IMG" gives "<img> failed to
        // load: /a.png".
        default: {
            std::string tag = base::to_ascii_lower(
                text_field_of(element, "tag", 16, pagedata::LineBreaks::drop).value_or("resource"));
            if (!std::ranges::all_of(tag, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
                tag = "resource";
            out.message = fmt::format("<{}> failed to load: {}", tag, shown);
            break;
        }
        }
        // Any startTs that is present moves the reference, even an unusable one, which
        // page_time_of turns into now.
        if (const V start = member(request, "startTs")) reference = page_time_of(start, now);
        out.request = std::move(req);
    } else {
        auto message = text_field_of(element, "message", 1000, pagedata::LineBreaks::keep);
        // Blank messages give way to the name of the kind, so the event still says what it was.
        out.message = message && !base::trim_white_space(*message).empty() ? std::move(*message) : std::string(name_of(*kind));
        const V source = member(element, "source");
        const V url = member(source, "url");
        const auto line = finite(member(source, "line"));
        // The line is tested after rounding down, so 0.5 is refused and 12.7 becomes 12. A bad
        // column does not cost the position; it is set to 0.
        if (source.is_object() && url.is_string() && !url.str().empty() && line && *line >= 0 && std::floor(std::min(*line, 1e9)) >= 1) {
            SourcePosition pos;
            pos.url = pagedata::redact_url(url.str());
            pos.line = static_cast<std::uint32_t>(std::floor(std::min(*line, 1e9)));
            const auto col = finite(member(source, "col"));
            pos.col = col && *col >= 0 ? static_cast<std::uint32_t>(std::floor(std::min(*col, 1e9))) : 0;
            out.source = std::move(pos);
        } else if (out.stack) {
            if (const auto frame = first_stack_frame(*out.stack))
                out.source = SourcePosition{pagedata::redact_url(frame->url), frame->line, frame->col, std::nullopt};
        }
    }
    out.action = parse_error_action_of(element, reference, now);
    return out;
}

// Reads the parts of a drain independently, so a missing or malformed list costs only itself. A
// root that is no object gives an empty drain, not an error. It holds for both views and copies
// what it keeps, so the document can be let go afterwards.
template <typename V>
PageDrain read_page_drain(const V& root, std::int64_t now) {
    PageDrain out;
    if (!root.is_object()) return out;
    // Shared by the three lists that carry an "at" text and dropped with the call, so nothing is
    // remembered between drains.
    FrameMemo frames;
    // The limits count elements looked at, not entries kept: with 1000, element 1001 is ignored
    // even if earlier ones were refused.
    member(root, "net").each(1000, [&](const V& e) { if (auto x = read_net_entry_of(e, now, frames)) out.net.push_back(std::move(*x)); });
    member(root, "con").each(1000, [&](const V& e) { if (auto x = read_console_entry_of(e, now, frames)) out.con.push_back(std::move(*x)); });
    member(root, "errs").each(200, [&](const V& e) { if (auto x = parse_error_event_of(e, now)) out.errs.push_back(std::move(*x)); });
    // Pending requests have the same shape as finished ones and go through the same reader; only
    // the list they land in differs.
    member(root, "pend").each(1000, [&](const V& e) { if (auto x = read_net_entry_of(e, now, frames)) out.pend.push_back(std::move(*x)); });
    member(root, "navs").each(64, [&](const V& e) { if (auto x = read_nav_mark_of(e, now)) out.navs.push_back(std::move(*x)); });
    out.dropped_net = clamped_count(member(root, "droppedNet"), 1e9);
    out.dropped_con = clamped_count(member(root, "droppedCon"), 1e9);
    out.dropped_err = clamped_count(member(root, "droppedErr"), 1e9);
    out.inflight = static_cast<std::uint32_t>(clamped_count(member(root, "inflight"), 10'000));
    out.activity_age_ms = clamped_count(member(root, "lastActivityMsAgo"), 1e12);
    if (const auto batch = bounded_id(member(root, "batch"))) out.batch = *batch;
    return out;
}

// The fast reader for the drain's hot path. It refuses what the strict reader refuses (nesting past
// its cap, invalid UTF-8, lone surrogates, control characters) and also integers past 64 bits, which
// the strict reader reads as doubles: any text it refuses goes to the strict reader, which decides.
// One parser per thread keeps its buffers between the small drains of a quiet page; its buffers
// grow to several bytes per byte of text, so a larger drain's are let go after it.
std::optional<PageDrain> read_page_drain_fast(std::string_view text, std::int64_t now) {
    constexpr std::size_t kept_capacity = std::size_t{64} * 1024;
    thread_local std::unique_ptr<simdjson::dom::parser> parser;
    if (!parser) {
        parser = std::make_unique<simdjson::dom::parser>();
        // Allocated ahead so that the depth limit is the strict reader's. On failure the parser is
        // dropped, so the next call tries again while the strict reader takes this text.
        if (parser->allocate(kept_capacity, base::json_max_depth) != simdjson::SUCCESS) {
            parser.reset();
            return std::nullopt;
        }
    }
    simdjson::dom::element root;
    std::optional<PageDrain> out;
    // The drain is read out completely before the parser may be reset below, as the elements point
    // into its buffers.
    if (parser->parse(text.data(), text.size()).get(root) == simdjson::SUCCESS) out = read_page_drain(FastRef(root), now);
    if (parser->capacity() > kept_capacity) parser.reset();
    return out;
}

}  // namespace

// The names are indexed by the enum's value, here and in the overloads below, so their order must
// follow the enum and a new value needs its name in the same place. There is no range check.
std::string_view name_of(NetKind kind) {
    constexpr std::array<std::string_view, 3> names{"fetch", "xhr", "resource"};
    return names[static_cast<std::size_t>(kind)];
}
std::string_view name_of(ConsoleLevel level) {
    constexpr std::array<std::string_view, 5> names{"log", "info", "warn", "error", "debug"};
    return names[static_cast<std::size_t>(level)];
}
std::string_view name_of(ActionKind kind) {
    constexpr std::array<std::string_view, 4> names{"click", "submit", "key", "navigate"};
    return names[static_cast<std::size_t>(kind)];
}
std::string_view name_of(NavKind kind) {
    constexpr std::array<std::string_view, 3> names{"load", "reload", "spa"};
    return names[static_cast<std::size_t>(kind)];
}
std::string_view name_of(ErrorKind kind) {
    constexpr std::array<std::string_view, 7> names{"console", "exception", "rejection", "http",
                                                    "network", "slow",      "resource"};
    return names[static_cast<std::size_t>(kind)];
}

// Searches the same table name_of prints from, so the two directions cannot drift apart. The bound
// must grow with the table; an unknown name gives none.
std::optional<ErrorKind> parse_error_kind(std::string_view name) {
    for (std::uint8_t i = 0; i < 7; ++i) {
        if (name_of(static_cast<ErrorKind>(i)) == name) return static_cast<ErrorKind>(i);
    }
    return std::nullopt;
}

// Relies on the order of the enum: http, network, slow and resource come last. A new kind without
// a request has to go before http, and its name too.
bool is_request_kind(ErrorKind kind) { return kind >= ErrorKind::http; }

std::string DrainError::text() const {
    if (too_large) return fmt::format("drain too large ({} bytes)", bytes);
    return "drain is not valid JSON: " + message;
}

// A null pointer is allowed and reads as a missing time, which gives now.
std::int64_t page_time(const nlohmann::json* value, std::int64_t now) { return page_time_of(TreeRef(value), now); }

// Gives the number as it stands, without the clamping other readers apply; a missing or
// non-numeric field gives 0.
double number_field(const nlohmann::json& object, std::string_view key) {
    const TreeRef value = member(TreeRef(object), key);
    return value.is_number() ? value.number() : 0.0;
}

std::optional<std::string> text_field(const nlohmann::json& object, std::string_view key, std::size_t cap,
                                      pagedata::LineBreaks breaks) {
    return text_field_of(TreeRef(object), key, cap, breaks);
}

HeaderList header_list_field(const nlohmann::json& object, std::string_view key) {
    return header_list_field_of(TreeRef(object), key);
}
// Goes through the stack line by line and returns the first frame with an http, https or file
// address and usable numbers. Lines without one, such as the error message at the top, are passed
// over, and so is a match whose numbers do not fit 32 bits.
std::optional<StackFrame> first_stack_frame(std::string_view stack) {
    std::size_t start = 0;
    while (start <= stack.size()) {
        std::size_t end = stack.find('\n', start);
        if (end == std::string_view::npos) end = stack.size();
        std::string_view line = stack.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = base::trim_white_space(line);
        const auto found = stack_frame_re().find(line);
        if (found && *found) {
            const auto& m = **found;
            const auto row = parse_u32(*m.group(2));
            const auto col = parse_u32(*m.group(3));
            if (row && col && *row >= 1) return StackFrame{std::string(*m.group(1)), *row, *col};
        }
        if (end == stack.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<PageAction> parse_error_action(const nlohmann::json& element, std::int64_t reference, std::int64_t now) {
    return parse_error_action_of(TreeRef(element), reference, now);
}

std::optional<SourcePosition> read_caller_frame(const nlohmann::json& element) {
    const TreeRef at = member(TreeRef(element), "at");
    if (!at.is_string()) return std::nullopt;
    return caller_frame_of_text(at.str());
}

std::optional<NetEntry> read_net_entry(const nlohmann::json& element, std::int64_t now) {
    // Lives for this one entry only, so callers with many entries gain nothing from it;
    // read_page_drain shares one across its lists instead.
    FrameMemo frames;
    return read_net_entry_of(TreeRef(element), now, frames);
}

std::optional<ConsoleEntry> read_console_entry(const nlohmann::json& element, std::int64_t now) {
    FrameMemo frames;
    return read_console_entry_of(TreeRef(element), now, frames);
}

std::optional<NavMark> read_nav_mark(const nlohmann::json& element, std::int64_t now) {
    return read_nav_mark_of(TreeRef(element), now);
}

std::optional<ErrorEvent> parse_error_event(const nlohmann::json& element, std::int64_t now) {
    return parse_error_event_of(TreeRef(element), now);
}
// Reads one resource timing into the same entry type as requests, so both can be handled alike.
// Only the URL is required. It has a view of the tree alone, as resource drains do not go through
// the fast reader.
std::optional<NetEntry> read_resource_entry(const nlohmann::json& tree, std::int64_t now) {
    const TreeRef element(tree);
    const TreeRef url = member(element, "url");
    if (!url.is_string()) return std::nullopt;
    NetEntry out;
    out.kind = NetKind::resource;
    out.url = pagedata::redact_url(url.str());
    out.status = static_cast<std::uint16_t>(std::trunc(clamped(member(element, "responseStatus"), 0, 999)));
    out.ts = page_time_of(member(element, "ts"), now);
    out.duration_ms = clamped(member(element, "duration"), 0, 3'600'000);
    ResourceTiming timing;
    timing.initiator_type = text_field_of(element, "initiatorType", 32, pagedata::LineBreaks::drop).value_or("");
    timing.next_hop_protocol = text_field_of(element, "nextHopProtocol", 16, pagedata::LineBreaks::drop).value_or("");
    const TreeRef detailed = member(element, "detailedTiming");
    timing.detailed = detailed.is_boolean() && detailed.boolean();
    // Without the page's flag the phase times stay as ResourceTiming starts them, even if the
    // element carries numbers, so that zeros standing for withheld times are not taken as
    // measured.
    if (timing.detailed) {
        timing.dns = clamped(member(element, "dns"), 0, 3'600'000);
        timing.connect = clamped(member(element, "connect"), 0, 3'600'000);
        timing.tls = clamped(member(element, "tls"), 0, 3'600'000);
        timing.ttfb = clamped(member(element, "ttfb"), 0, 3'600'000);
        timing.download = clamped(member(element, "download"), 0, 3'600'000);
        timing.queue = clamped(member(element, "queue"), 0, 3'600'000);
    }
    timing.transfer_size = clamped(member(element, "transferSize"), 0, 1e12);
    timing.encoded_body_size = clamped(member(element, "encodedBodySize"), 0, 1e12);
    timing.decoded_body_size = clamped(member(element, "decodedBodySize"), 0, 1e12);
    out.timing = std::move(timing);
    return out;
}

// Splits the header at commas into entries and each entry at semicolons into a name and its
// parameters. From db;dur=53.2;desc="main", cache it makes two: db with 53.2 and main, then cache
// with neither. Other parameters are ignored.
std::vector<ServerTimingEntry> parse_server_timing(std::string_view header_value, std::size_t max_entries) {
    std::vector<ServerTimingEntry> out;
    std::size_t start = 0;
    while (start <= header_value.size() && out.size() < max_entries) {
        std::size_t end = header_value.find(',', start);
        if (end == std::string_view::npos) end = header_value.size();
        const std::string_view piece = header_value.substr(start, end - start);
        std::size_t part_start = 0;
        ServerTimingEntry entry;
        bool first = true;
        while (part_start <= piece.size()) {
            std::size_t part_end = piece.find(';', part_start);
            if (part_end == std::string_view::npos) part_end = piece.size();
            const std::string_view part = piece.substr(part_start, part_end - part_start);
            if (first) {
                entry.name = pagedata::sanitize_page_text(base::trim_white_space(part), 64, pagedata::LineBreaks::drop);
                first = false;
            } else if (const std::size_t eq = part.find('='); eq != std::string_view::npos) {
                const std::string key = base::to_ascii_lower(base::trim_white_space(part.substr(0, eq)));
                std::string_view value = base::trim_white_space(part.substr(eq + 1));
                // The length test keeps a single quote mark from counting as both the opening and
                // the closing one.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
                if (key == "desc") {
                    entry.desc = pagedata::sanitize_page_text(value, 120, pagedata::LineBreaks::drop);
                } else if (key == "dur") {
                    double d = 0;
                    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), d);
                    // The whole value must be a finite number, so "53ms" is refused and not read
                    // as 53.
                    if (ec == std::errc() && ptr == value.data() + value.size() && std::isfinite(d)) {
                        entry.dur = std::clamp(d, 0.0, 3'600'000.0);
                    } else {
                        // A later unusable dur cancels an earlier good one: dur=5;dur=x leaves
                        // none.
                        entry.dur.reset();
                    }
                }
            }
            if (part_end == piece.size()) break;
            part_start = part_end + 1;
        }
        // Pieces without a name, as between two commas in a row, are skipped and do not count
        // towards max_entries.
        if (!entry.name.empty()) out.push_back(std::move(entry));
        if (end == header_value.size()) break;
        start = end + 1;
    }
    return out;
}

// Returns either the drain or the reason it could not be read. Single bad entries never make it an
// error; only the size limit or text that is not valid JSON does.
std::variant<PageDrain, DrainError> parse_page_drain(std::string_view text, std::int64_t now) {
    // Tested before either parser runs, so oversized text costs no parsing or memory.
    if (text.size() > max_drain_bytes) return DrainError{true, text.size(), {}};
    // None from the fast reader does not mean the text is bad, only that it did not settle it; the
    // error reported comes from the strict parser.
    if (auto fast = read_page_drain_fast(text, now)) return std::move(*fast);
    auto read = base::parse_json(text);
    if (!read) return DrainError{false, text.size(), std::move(read.error().message)};
    return read_page_drain(TreeRef(*read), now);
}
// A tree that is no object gives an empty drain, since each lookup then yields an empty view and
// each field its default.
ResourceDrain parse_resource_drain(const nlohmann::json& tree, std::int64_t now) {
    const TreeRef value(tree);
    ResourceDrain out;
    member(value, "resources").each(1000, [&](const TreeRef& e) {
        if (auto entry = read_resource_entry(e.tree(), now)) out.resources.push_back(std::move(*entry));
    });
    out.dropped = clamped_count(member(value, "dropped"), 1e9);
    out.last_resource_age_ms = clamped_count(member(value, "lastResourceMsAgo"), 1e12);
    // Copied as raw JSON for another reader to interpret. A null counts as absent, and has to be
    // tested apart because a present null makes the view true.
    if (const TreeRef perf = member(value, "perf"); perf && !perf.tree().is_null()) out.perf = perf.tree();
    if (const auto batch = bounded_id(member(value, "batch"))) out.batch = *batch;
    // The bound of 1e15 is well inside 64 signed bits, so the cast keeps the value; a missing
    // origin gives 0.
    out.time_origin = static_cast<std::int64_t>(clamped_count(member(value, "timeOrigin"), 1e15));
    return out;
}

}  // namespace orvane::capture
