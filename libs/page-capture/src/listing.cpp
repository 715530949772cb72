#include "capture/listing.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/url.h"

namespace orvane::capture {
namespace {

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> whole_number(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

bool flag(const nlohmann::json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

std::uint64_t limit_of(const nlohmann::json* value) {
    const auto n = whole_number(value);
    if (!n) return 100;
    return std::clamp<std::uint64_t>(*n, 1, 500);
}

std::optional<std::uint16_t> parse_code(std::string_view text) {
    text = base::trim_white_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

double size_of(const NetEntry& entry) {
    if (!entry.timing) return 0;
    return entry.timing->transfer_size > 0 ? entry.timing->transfer_size : entry.timing->decoded_body_size;
}

std::string size_text(double size) {
    if (!(size > 0) || !std::isfinite(size)) return "-";
    if (size < 1024) return fmt::format("{}B", static_cast<std::int64_t>(std::nearbyint(size)));
    if (size < 1048576) return fmt::format("{:.1f}kB", size / 1024);
    return fmt::format("{:.1f}MB", size / 1048576);
}

std::string initiator_of(const NetEntry& entry) {
    if (entry.kind != NetKind::resource) return std::string(name_of(entry.kind));
    if (entry.timing && !entry.timing->initiator_type.empty()) return entry.timing->initiator_type;
    return "resource";
}

nlohmann::json headers_json(const HeaderList& headers) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [name, value] : headers) out.push_back(nlohmann::json::array({name, value}));
    return out;
}

}  // namespace

std::optional<StatusFilter> parse_status_filter(std::string_view raw) {
    const std::string text = base::to_ascii_lower(base::trim_white_space(raw));
    if (text == "error" || text == "errors" || text == "failed") return StatusFilter{StatusFilter::Kind::error};
    if (text == "ok" || text == "success") return StatusFilter{StatusFilter::Kind::ok};
    if (text.size() == 3 && text.ends_with("xx")) {
        if (text[0] < '1' || text[0] > '9') return std::nullopt;
        const auto base_code = static_cast<std::uint16_t>((text[0] - '0') * 100);
        return StatusFilter{StatusFilter::Kind::range, base_code, static_cast<std::uint16_t>(base_code + 99)};
    }
    if (const std::size_t dash = text.find('-'); dash != std::string::npos) {
        const auto lo = parse_code(std::string_view(text).substr(0, dash));
        const auto hi = parse_code(std::string_view(text).substr(dash + 1));
        if (!lo || !hi || *hi > 999 || *lo > *hi) return std::nullopt;
        return StatusFilter{StatusFilter::Kind::range, *lo, *hi};
    }
    const auto code = parse_code(text);
    if (!code || *code > 999) return std::nullopt;
    return StatusFilter{StatusFilter::Kind::range, *code, *code};
}

std::expected<ConsoleQuery, std::string> parse_console_args(const nlohmann::json& args) {
    ConsoleQuery out;
    const auto level_of = [](const nlohmann::json& value) -> std::optional<ConsoleLevel> {
        if (!value.is_string()) return std::nullopt;
        for (std::uint8_t i = 0; i < 5; ++i) {
            if (value == name_of(static_cast<ConsoleLevel>(i))) return static_cast<ConsoleLevel>(i);
        }
        return std::nullopt;
    };
    constexpr std::string_view bad_level = "level must be log, info, warn, error or debug (or an array of them)";
    if (const nlohmann::json* level = member(args, "level"); level != nullptr && !level->is_null()) {
        std::vector<ConsoleLevel> levels;
        if (level->is_array()) {
            for (const auto& element : *level) {
                const auto one = level_of(element);
                if (!one) return std::unexpected(std::string(bad_level));
                levels.push_back(*one);
            }
        } else if (const auto one = level_of(*level)) {
            levels.push_back(*one);
        } else {
            return std::unexpected(std::string(bad_level));
        }
        out.levels = std::move(levels);
    }
    out.since = whole_number(member(args, "since")).value_or(0);
    out.limit = limit_of(member(args, "limit"));
    out.seq = whole_number(member(args, "seq"));
    out.verbose = flag(member(args, "verbose"));
    return out;
}

std::expected<NetworkQuery, std::string> parse_network_args(const nlohmann::json& args) {
    NetworkQuery out;
    if (const nlohmann::json* kind = member(args, "kind"); kind != nullptr && kind->is_string()) {
        if (*kind == "fetch") out.kinds = std::vector{NetKind::fetch};
        else if (*kind == "xhr") out.kinds = std::vector{NetKind::xhr};
        else if (*kind == "resource") out.kinds = std::vector{NetKind::resource};
        else if (*kind == "api") out.kinds = std::vector{NetKind::fetch, NetKind::xhr};
        else return std::unexpected("kind must be fetch, xhr, resource or api");
    }
    if (const nlohmann::json* status = member(args, "status"); status != nullptr && !status->is_null()) {
        constexpr std::string_view code_sentence = "status must be a code from 0 to 999";
        if (status->is_string()) {
            const auto parsed = parse_status_filter(status->get_ref<const std::string&>());
            if (!parsed) return std::unexpected("status must be error, ok, a code (404), a class (5xx) or a range (400-499)");
            out.status = *parsed;
        } else if (status->is_number()) {
            const auto n = whole_number(status);
            if (!n || *n > 999) return std::unexpected(std::string(code_sentence));
            out.status = StatusFilter{StatusFilter::Kind::range, static_cast<std::uint16_t>(*n), static_cast<std::uint16_t>(*n)};
        } else {
            return std::unexpected("status must be a string or a number");
        }
    }
    if (const nlohmann::json* min = member(args, "minDurationMs"); min != nullptr && !min->is_null()) {
        if (!min->is_number() || !(min->get<double>() >= 0)) return std::unexpected("minDurationMs must be a non-negative number");
        out.min_duration_ms = min->get<double>();
    }
    if (const nlohmann::json* method = member(args, "method"); method != nullptr && method->is_string()) {
        const std::string& text = method->get_ref<const std::string&>();
        if (text.empty() || text.size() > 16 ||
            !std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
            return std::unexpected("method must be an HTTP method such as GET or POST");
        std::string upper = text;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        out.method = std::move(upper);
    }
    const nlohmann::json* url = member(args, "urlContains");
    if (url == nullptr || !url->is_string()) url = member(args, "filter");
    if (url != nullptr && url->is_string()) out.url_contains = std::string(base::truncate_chars(url->get_ref<const std::string&>(), 200));
    out.include_bodies = flag(member(args, "includeBodies"));
    const bool verbose = flag(member(args, "verbose"));
    if (verbose || out.include_bodies) {
        out.fields.kind = FieldSelection::Kind::full;
    } else if (const nlohmann::json* fields = member(args, "fields"); fields != nullptr) {
        if (!fields->is_array()) return std::unexpected("fields must be an array of field names");
        for (const auto& element : *fields) {
            const std::string name = element.is_string() ? element.get<std::string>() : std::string();
            if (std::ranges::find(selectable_fields, name) == std::end(selectable_fields)) {
                return std::unexpected(fmt::format(
                    "unknown field {}: use requestHeaders, responseHeaders, timing, requestBody, responseBody, bodyNote, ts",
                    quoted_debug(base::truncate_chars(name, 30))));
            }
            out.fields.names.push_back(name);
        }
        if (!out.fields.names.empty()) out.fields.kind = FieldSelection::Kind::named;
    }
    out.since = whole_number(member(args, "since")).value_or(0);
    out.limit = limit_of(member(args, "limit"));
    out.seq = whole_number(member(args, "seq"));
    if (const nlohmann::json* id = member(args, "id"); id != nullptr && id->is_string())
        out.id = std::string(base::truncate_chars(id->get_ref<const std::string&>(), 64));
    return out;
}

bool request_failed(const NetEntry& entry) {
    return entry.error || entry.status >= 400 || (entry.status == 0 && entry.kind != NetKind::resource);
}

bool console_query_matches(const ConsoleQuery& query, const ConsoleEntry& entry) {
    if (entry.seq <= query.since) return false;
    if (query.levels && std::ranges::find(*query.levels, entry.level) == query.levels->end()) return false;
    return !query.seq || *query.seq == entry.seq;
}

bool network_query_matches(const NetworkQuery& query, const std::optional<std::string>& url_lower, const NetEntry& entry) {
    if (entry.seq <= query.since) return false;
    if (query.kinds && std::ranges::find(*query.kinds, entry.kind) == query.kinds->end()) return false;
    if (url_lower && base::to_ascii_lower(entry.url).find(*url_lower) == std::string::npos) return false;
    switch (query.status.kind) {
    case StatusFilter::Kind::none: break;
    case StatusFilter::Kind::error:
        if (!request_failed(entry)) return false;
        break;
    case StatusFilter::Kind::ok:
        if (request_failed(entry)) return false;
        break;
    case StatusFilter::Kind::range:
        if (entry.status < query.status.lo || entry.status > query.status.hi) return false;
        break;
    }
    if (query.min_duration_ms && !(entry.duration_ms >= *query.min_duration_ms)) return false;
    if (query.method && entry.method.value_or("GET") != *query.method) return false;
    if (query.seq && *query.seq != entry.seq) return false;
    return !query.id || (entry.rid && *entry.rid == *query.id);
}

std::optional<std::string> page_origin(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    if (!parsed) return std::nullopt;
    const base::Origin origin = parsed->origin();
    if (origin.is_opaque()) return std::nullopt;
    return origin.serialize();
}

std::string quoted_debug(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const base::Utf8Char c = base::decode_utf8_at(text, pos);
        pos += c.length;
        switch (c.code) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (base::is_control(c.code) || (c.code >= 0x200b && c.code <= 0x200f) || (c.code >= 0x2028 && c.code <= 0x202e) ||
                (c.code >= 0x2066 && c.code <= 0x2069) || c.code == 0xfeff) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code));
            } else {
                base::append_utf8(out, c.code);
            }
        }
    }
    return out + "\"";
}

std::string format_console_line(const ConsoleEntry& entry) {
    std::string out = fmt::format("{} {}", entry.seq, name_of(entry.level));
    if (entry.kind) out += "/" + *entry.kind;
    const std::size_t feed = entry.text.find('\n');
    std::string_view line = std::string_view(entry.text).substr(0, feed);
    bool more = feed != std::string::npos && feed + 1 < entry.text.size();
    if (feed != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view cut = base::truncate_chars(line, 300);
    if (cut.size() < line.size()) more = true;
    out += " ";
    out += cut;
    if (more) out += "…";
    if (entry.source) {
        out += " @" + *entry.source;
        if (entry.line) {
            out += fmt::format(":{}", *entry.line);
            if (entry.column) out += fmt::format(":{}", *entry.column);
        }
    }
    return out;
}

std::string format_network_line(const NetEntry& entry, const std::optional<std::string>& origin) {
    std::string url = entry.url;
    if (origin) {
        if (const auto parsed = base::Url::parse(entry.url); parsed && !parsed->origin().is_opaque() &&
                                                              parsed->origin().serialize() == *origin) {
            url = parsed->pathname();
            if (parsed->query()) url += "?" + *parsed->query();
        }
    }
    if (base::count_chars(url) > 200) url = std::string(base::truncate_chars(url, 199)) + "…";
    std::string status = entry.status != 0 ? std::to_string(entry.status)
                                           : (entry.kind == NetKind::resource && !entry.error ? "-" : "ERR");
    std::string out = fmt::format("{} {} {} {} {}ms {} {}", entry.seq, entry.method.value_or("-"), url, status,
                                  static_cast<std::int64_t>(std::nearbyint(entry.duration_ms)), size_text(size_of(entry)),
                                  initiator_of(entry));
    if (entry.error) out += " error=" + quoted_debug(base::truncate_chars(*entry.error, 120));
    return out;
}

nlohmann::json console_entry_record(const ConsoleEntry& entry) {
    nlohmann::json out = nlohmann::json::object();
    out["seq"] = entry.seq;
    out["level"] = name_of(entry.level);
    if (entry.kind) out["kind"] = *entry.kind;
    out["text"] = entry.text;
    if (entry.source) out["source"] = *entry.source;
    if (entry.line) out["line"] = *entry.line;
    if (entry.column) out["column"] = *entry.column;
    if (entry.stack) out["stack"] = *entry.stack;
    out["ts"] = entry.ts;
    return out;
}

nlohmann::json console_entry_json(const ConsoleEntry& entry, bool verbose) {
    nlohmann::json out = console_entry_record(entry);
    if (!verbose) {
        out.erase("stack");
        out.erase("ts");
    }
    return out;
}

nlohmann::json network_entry_record(const NetEntry& entry) {
    nlohmann::json out = nlohmann::json::object();
    out["seq"] = entry.seq;
    out["kind"] = name_of(entry.kind);
    if (entry.method) out["method"] = *entry.method;
    out["url"] = entry.url;
    out["status"] = entry.status;
    out["ts"] = entry.ts;
    out["durationMs"] = entry.duration_ms;
    if (!entry.request_headers.empty()) out["requestHeaders"] = headers_json(entry.request_headers);
    if (!entry.response_headers.empty()) out["responseHeaders"] = headers_json(entry.response_headers);
    if (entry.request_body) out["requestBody"] = *entry.request_body;
    if (entry.response_body) out["responseBody"] = *entry.response_body;
    if (entry.body_note) out["bodyNote"] = *entry.body_note;
    if (entry.body_truncated) out["bodyTruncated"] = true;
    if (entry.error) out["error"] = *entry.error;
    if (entry.timing) {
        const ResourceTiming& t = *entry.timing;
        out["timing"] = {{"initiatorType", t.initiator_type}, {"dns", t.dns},
                         {"connect", t.connect},              {"tls", t.tls},
                         {"ttfb", t.ttfb},                    {"download", t.download},
                         {"queue", t.queue},                  {"transferSize", t.transfer_size},
                         {"encodedBodySize", t.encoded_body_size}, {"decodedBodySize", t.decoded_body_size},
                         {"nextHopProtocol", t.next_hop_protocol}, {"detailed", t.detailed}};
    }
    return out;
}

nlohmann::json network_entry_json(const NetEntry& entry, const FieldSelection& fields) {
    if (fields.kind == FieldSelection::Kind::full) return network_entry_record(entry);
    nlohmann::json out = nlohmann::json::object();
    out["seq"] = entry.seq;
    out["kind"] = name_of(entry.kind);
    out["method"] = entry.method ? nlohmann::json(*entry.method) : nlohmann::json();
    out["url"] = entry.url;
    out["status"] = entry.status;
    out["durationMs"] = std::round(entry.duration_ms * 10) / 10;
    out["size"] = size_of(entry);
    out["initiator"] = initiator_of(entry);
    out["failed"] = request_failed(entry);
    if (entry.error) out["error"] = *entry.error;
    if (fields.kind == FieldSelection::Kind::named) {
        const nlohmann::json record = network_entry_record(entry);
        for (const std::string& name : fields.names) {
            if (const auto it = record.find(name); it != record.end()) out[name] = *it;
        }
    }
    return out;
}

}  // namespace orvane::capture
