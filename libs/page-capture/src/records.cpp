#include "capture/records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/json.h"
#include "base/regex.h"
#include "base/unicode.h"
#include "base/url.h"
#include "pagedata/page_text.h"
#include "pagedata/redact.h"

namespace orvane::capture {
namespace {

constexpr std::int64_t month_ms = 2'592'000'000;

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> finite(const nlohmann::json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double d = value->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

double clamped(const nlohmann::json* value, double lo, double hi) {
    const auto d = finite(value);
    return d ? std::clamp(*d, lo, hi) : 0.0;
}

std::uint64_t clamped_count(const nlohmann::json* value, double hi) {
    return static_cast<std::uint64_t>(std::floor(clamped(value, 0, hi)));
}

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

std::optional<std::uint32_t> positive_u32(const nlohmann::json* value) {
    const auto d = finite(value);
    if (!d || *d <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::floor(std::min(*d, 1e9)));
}

const base::Regex& stack_frame_re() {
    static const base::Regex re = *base::Regex::compile(R"re(((?:https?|file)://[^\s()@]+?):(\d+):(\d+)(?:\)|\s|$))re");
    return re;
}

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
    return pagedata::sanitize_page_text(out, 200, false);
}

std::int64_t round_half_away(double d) { return static_cast<std::int64_t>(std::llround(d)); }

std::optional<std::string> bounded_id(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    std::string id = pagedata::sanitize_page_text(value->get_ref<const std::string&>(), 64, false);
    if (id.empty() || !std::ranges::all_of(id, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        }))
        return std::nullopt;
    return id;
}

}  // namespace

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

std::optional<ErrorKind> parse_error_kind(std::string_view name) {
    for (std::uint8_t i = 0; i < 7; ++i) {
        if (name_of(static_cast<ErrorKind>(i)) == name) return static_cast<ErrorKind>(i);
    }
    return std::nullopt;
}

bool is_request_kind(ErrorKind kind) { return kind >= ErrorKind::http; }

std::string DrainError::text() const {
    if (too_large) return fmt::format("drain too large ({} bytes)", bytes);
    return "drain is not valid JSON: " + message;
}

std::int64_t page_time(const nlohmann::json* value, std::int64_t now) {
    const auto d = finite(value);
    if (!d || !(*d > static_cast<double>(now - month_ms)) || !(*d < static_cast<double>(now + 60'000))) return now;
    return static_cast<std::int64_t>(std::trunc(*d));
}

double number_field(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

std::optional<std::string> text_field(const nlohmann::json& object, std::string_view key, std::size_t cap,
                                      bool keep_breaks) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return pagedata::sanitize_page_text(value->get_ref<const std::string&>(), cap, keep_breaks);
}

HeaderList header_list_field(const nlohmann::json& object, std::string_view key) {
    HeaderList out;
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || !value->is_array()) return out;
    for (const auto& element : *value) {
        if (out.size() == 64) break;
        if (auto pair = pagedata::read_header_pair(element)) out.push_back(std::move(*pair));
    }
    return out;
}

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
    const nlohmann::json* action = member(element, "action");
    if (action == nullptr || !action->is_object()) return std::nullopt;
    const nlohmann::json* kind = member(*action, "kind");
    if (kind == nullptr || !kind->is_string()) return std::nullopt;
    PageAction out;
    const std::string& name = kind->get_ref<const std::string&>();
    if (name == "click") out.kind = ActionKind::click;
    else if (name == "submit") out.kind = ActionKind::submit;
    else if (name == "key") out.kind = ActionKind::key;
    else if (name == "navigate") out.kind = ActionKind::navigate;
    else return std::nullopt;
    out.ts = page_time(member(*action, "ts"), now);
    if (out.ts < reference - 4950 || out.ts > reference + 50) return std::nullopt;
    if (auto role = text_field(*action, "role", 32, false)) {
        if (!role->empty() && std::ranges::all_of(*role, [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            }))
            out.role = std::move(*role);
    }
    out.label = text_field(*action, "label", 80, false).value_or("");
    return out;
}

std::optional<SourcePosition> read_caller_frame(const nlohmann::json& element) {
    const nlohmann::json* at = member(element, "at");
    if (at == nullptr || !at->is_string()) return std::nullopt;
    const auto frame = first_stack_frame(pagedata::sanitize_page_text(at->get_ref<const std::string&>(), 2048, false));
    if (!frame) return std::nullopt;
    return SourcePosition{pagedata::redact_url(frame->url), frame->line, frame->col, std::nullopt};
}

std::optional<NetEntry> read_net_entry(const nlohmann::json& element, std::int64_t now) {
    const nlohmann::json* kind = member(element, "kind");
    if (kind == nullptr || !kind->is_string()) return std::nullopt;
    NetEntry out;
    if (*kind == "fetch") out.kind = NetKind::fetch;
    else if (*kind == "xhr") out.kind = NetKind::xhr;
    else return std::nullopt;
    const nlohmann::json* url = member(element, "url");
    if (url == nullptr || !url->is_string()) return std::nullopt;

    std::string method = "GET";
    if (const auto text = text_field(element, "method", 16, false)) {
        if (all_ascii_letters(*text)) method = ascii_upper(*text);
    }
    out.method = std::move(method);
    out.url = pagedata::redact_url(url->get_ref<const std::string&>());
    out.status = static_cast<std::uint16_t>(std::trunc(clamped(member(element, "status"), 0, 999)));
    const nlohmann::json* truncated = member(element, "responseBodyTruncated");
    out.body_truncated = truncated != nullptr && truncated->is_boolean() && truncated->get<bool>();
    for (const auto& [key, field] : {std::pair{"requestBody", &out.request_body}, std::pair{"responseBody", &out.response_body}}) {
        const nlohmann::json* body = member(element, key);
        if (body == nullptr || !body->is_string()) continue;
        auto redacted = pagedata::redact_body(body->get_ref<const std::string&>());
        if (redacted.cut) out.body_truncated = true;
        *field = std::move(redacted.text);
    }
    out.ts = page_time(member(element, "ts"), now);
    out.rid = bounded_id(member(element, "rid"));
    if (auto text = text_field(element, "statusText", 120, false); text && !text->empty()) out.status_text = std::move(*text);
    out.action = parse_error_action(element, out.ts, now);
    if (const auto frame = read_caller_frame(element)) out.at = fmt::format("{}:{}:{}", frame->url, frame->line, frame->col);
    out.duration_ms = clamped(member(element, "duration"), 0, 3'600'000);
    out.request_headers = header_list_field(element, "requestHeaders");
    out.response_headers = header_list_field(element, "responseHeaders");
    out.body_note = text_field(element, "responseBodyNote", 120, false);
    out.error = text_field(element, "error", 300, false);
    return out;
}

std::optional<ConsoleEntry> read_console_entry(const nlohmann::json& element, std::int64_t now) {
    const nlohmann::json* level = member(element, "level");
    if (level == nullptr || !level->is_string()) return std::nullopt;
    ConsoleEntry out;
    const std::string& name = level->get_ref<const std::string&>();
    bool known = false;
    for (std::uint8_t i = 0; i < 5; ++i) {
        if (name_of(static_cast<ConsoleLevel>(i)) == name) {
            out.level = static_cast<ConsoleLevel>(i);
            known = true;
        }
    }
    if (!known) return std::nullopt;
    if (auto kind = text_field(element, "kind", 32, false); kind && (*kind == "uncaught" || *kind == "unhandledrejection"))
        out.kind = std::move(*kind);
    out.text = text_field(element, "text", 4096, true).value_or("");
    if (const nlohmann::json* source = member(element, "source");
        source != nullptr && source->is_string() && !source->get_ref<const std::string&>().empty())
        out.source = pagedata::redact_url(source->get_ref<const std::string&>());
    out.line = positive_u32(member(element, "line"));
    out.column = positive_u32(member(element, "column"));
    if (auto stack = text_field(element, "stack", 4096, true); stack && !stack->empty()) out.stack = std::move(*stack);
    out.ts = page_time(member(element, "ts"), now);
    out.at = read_caller_frame(element);
    return out;
}

std::optional<NavMark> read_nav_mark(const nlohmann::json& element, std::int64_t now) {
    const nlohmann::json* kind = member(element, "kind");
    const nlohmann::json* url = member(element, "url");
    if (kind == nullptr || !kind->is_string() || url == nullptr || !url->is_string()) return std::nullopt;
    NavMark out;
    if (*kind == "load") out.kind = NavKind::load;
    else if (*kind == "reload") out.kind = NavKind::reload;
    else if (*kind == "spa") out.kind = NavKind::spa;
    else return std::nullopt;
    out.url = pagedata::redact_url(url->get_ref<const std::string&>());
    out.ts = page_time(member(element, "ts"), now);
    return out;
}

std::optional<NetEntry> read_resource_entry(const nlohmann::json& element, std::int64_t now) {
    const nlohmann::json* url = member(element, "url");
    if (url == nullptr || !url->is_string()) return std::nullopt;
    NetEntry out;
    out.kind = NetKind::resource;
    out.url = pagedata::redact_url(url->get_ref<const std::string&>());
    out.status = static_cast<std::uint16_t>(std::trunc(clamped(member(element, "responseStatus"), 0, 999)));
    out.ts = page_time(member(element, "ts"), now);
    out.duration_ms = clamped(member(element, "duration"), 0, 3'600'000);
    ResourceTiming timing;
    timing.initiator_type = text_field(element, "initiatorType", 32, false).value_or("");
    timing.next_hop_protocol = text_field(element, "nextHopProtocol", 16, false).value_or("");
    const nlohmann::json* detailed = member(element, "detailedTiming");
    timing.detailed = detailed != nullptr && detailed->is_boolean() && detailed->get<bool>();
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
                entry.name = pagedata::sanitize_page_text(base::trim_white_space(part), 64, false);
                first = false;
            } else if (const std::size_t eq = part.find('='); eq != std::string_view::npos) {
                const std::string key = base::to_ascii_lower(base::trim_white_space(part.substr(0, eq)));
                std::string_view value = base::trim_white_space(part.substr(eq + 1));
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
                if (key == "desc") {
                    entry.desc = pagedata::sanitize_page_text(value, 120, false);
                } else if (key == "dur") {
                    double d = 0;
                    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), d);
                    if (ec == std::errc() && ptr == value.data() + value.size() && std::isfinite(d)) {
                        entry.dur = std::clamp(d, 0.0, 3'600'000.0);
                    } else {
                        entry.dur.reset();
                    }
                }
            }
            if (part_end == piece.size()) break;
            part_start = part_end + 1;
        }
        if (!entry.name.empty()) out.push_back(std::move(entry));
        if (end == header_value.size()) break;
        start = end + 1;
    }
    return out;
}

std::optional<ErrorEvent> parse_error_event(const nlohmann::json& element, std::int64_t now) {
    const nlohmann::json* kind_value = member(element, "kind");
    if (kind_value == nullptr || !kind_value->is_string()) return std::nullopt;
    const auto kind = parse_error_kind(kind_value->get_ref<const std::string&>());
    if (!kind) return std::nullopt;
    ErrorEvent out;
    out.kind = *kind;
    out.ts = page_time(member(element, "ts"), now);
    if (const nlohmann::json* page = member(element, "pageUrl"); page != nullptr && page->is_string())
        out.page_url = pagedata::redact_url(page->get_ref<const std::string&>());
    if (auto stack = text_field(element, "stack", 4096, true); stack && !base::trim_white_space(*stack).empty())
        out.stack = std::move(*stack);
    std::int64_t reference = out.ts;
    if (is_request_kind(*kind)) {
        const nlohmann::json* request = member(element, "request");
        const nlohmann::json* url = request != nullptr ? member(*request, "url") : nullptr;
        if (request == nullptr || !request->is_object() || url == nullptr || !url->is_string()) return std::nullopt;
        ErrorRequest req;
        req.url = pagedata::redact_url(url->get_ref<const std::string&>());
        if (auto method = text_field(*request, "method", 16, false); method && all_ascii_letters(*method))
            req.method = ascii_upper(*method);
        if (const auto status = finite(member(*request, "status"))) {
            const auto code = static_cast<std::uint16_t>(std::trunc(std::clamp(*status, 0.0, 999.0)));
            if (code != 0) req.status = code;
        }
        if (const auto duration = finite(member(*request, "durationMs"))) req.duration_ms = std::clamp(*duration, 0.0, 3'600'000.0);
        req.response_headers = header_list_field(*request, "responseHeaders");
        for (const auto& [name, value] : req.response_headers) {
            if (name != "server-timing") continue;
            auto entries = parse_server_timing(value, 16);
            if (!entries.empty()) req.server_timing = std::move(entries);
            break;
        }
        if (*kind == ErrorKind::http) {
            if (const nlohmann::json* preview = member(*request, "bodyPreview"); preview != nullptr && preview->is_string()) {
                std::string body = pagedata::redact_body(preview->get_ref<const std::string&>()).text;
                std::size_t cut = std::min<std::size_t>(body.size(), 2048);
                while (cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
                body.resize(cut);
                req.body_preview = pagedata::sanitize_page_text(body, 2048, true);
            }
        }
        req.request_headers = header_list_field(*request, "requestHeaders");
        const std::string shown = display_url(req.url);
        switch (*kind) {
        case ErrorKind::http: {
            const auto text = text_field(*request, "statusText", 60, false);
            out.message = text && !text->empty()
                              ? fmt::format("{} {} → {} {}", req.method, shown, req.status.value_or(0), *text)
                              : fmt::format("{} {} → {}", req.method, shown, req.status.value_or(0));
            break;
        }
        case ErrorKind::network: {
            auto text = text_field(element, "message", 200, false);
            out.message = fmt::format("{} {} failed: {}", req.method, shown,
                                      text && !text->empty() ? *text : std::string("network error"));
            break;
        }
        case ErrorKind::slow:
            out.message = fmt::format("{} {} took {} ms", req.method, shown, round_half_away(req.duration_ms.value_or(0)));
            break;
        default: {
            std::string tag = base::to_ascii_lower(text_field(element, "tag", 16, false).value_or("resource"));
            if (!std::ranges::all_of(tag, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
                tag = "resource";
            out.message = fmt::format("<{}> failed to load: {}", tag, shown);
            break;
        }
        }
        if (const nlohmann::json* start = member(*request, "startTs")) reference = page_time(start, now);
        out.request = std::move(req);
    } else {
        auto message = text_field(element, "message", 1000, true);
        out.message = message && !base::trim_white_space(*message).empty() ? std::move(*message) : std::string(name_of(*kind));
        const nlohmann::json* source = member(element, "source");
        const nlohmann::json* url = source != nullptr ? member(*source, "url") : nullptr;
        const auto line = source != nullptr ? finite(member(*source, "line")) : std::nullopt;
        if (source != nullptr && source->is_object() && url != nullptr && url->is_string() &&
            !url->get_ref<const std::string&>().empty() && line && *line >= 0 && std::floor(std::min(*line, 1e9)) >= 1) {
            SourcePosition pos;
            pos.url = pagedata::redact_url(url->get_ref<const std::string&>());
            pos.line = static_cast<std::uint32_t>(std::floor(std::min(*line, 1e9)));
            const auto col = finite(member(*source, "col"));
            pos.col = col && *col >= 0 ? static_cast<std::uint32_t>(std::floor(std::min(*col, 1e9))) : 0;
            out.source = std::move(pos);
        } else if (out.stack) {
            if (const auto frame = first_stack_frame(*out.stack))
                out.source = SourcePosition{pagedata::redact_url(frame->url), frame->line, frame->col, std::nullopt};
        }
    }
    out.action = parse_error_action(element, reference, now);
    return out;
}

std::variant<PageDrain, DrainError> parse_page_drain(std::string_view text, std::int64_t now) {
    if (text.size() > max_drain_bytes) return DrainError{true, text.size(), {}};
    auto read = base::parse_json(text);
    if (!read) return DrainError{false, text.size(), std::move(read.error().message)};
    const nlohmann::json root = std::move(*read);
    PageDrain out;
    if (!root.is_object()) return out;
    const auto each = [&](std::string_view key, std::size_t limit, const auto& read) {
        const nlohmann::json* list = member(root, key);
        if (list == nullptr || !list->is_array()) return;
        const std::size_t n = std::min(limit, list->size());
        for (std::size_t i = 0; i < n; ++i) read((*list)[i]);
    };
    each("net", 1000, [&](const nlohmann::json& e) { if (auto x = read_net_entry(e, now)) out.net.push_back(std::move(*x)); });
    each("con", 1000, [&](const nlohmann::json& e) { if (auto x = read_console_entry(e, now)) out.con.push_back(std::move(*x)); });
    each("errs", 200, [&](const nlohmann::json& e) { if (auto x = parse_error_event(e, now)) out.errs.push_back(std::move(*x)); });
    each("pend", 1000, [&](const nlohmann::json& e) { if (auto x = read_net_entry(e, now)) out.pend.push_back(std::move(*x)); });
    each("navs", 64, [&](const nlohmann::json& e) { if (auto x = read_nav_mark(e, now)) out.navs.push_back(std::move(*x)); });
    out.dropped_net = clamped_count(member(root, "droppedNet"), 1e9);
    out.dropped_con = clamped_count(member(root, "droppedCon"), 1e9);
    out.dropped_err = clamped_count(member(root, "droppedErr"), 1e9);
    out.inflight = static_cast<std::uint32_t>(clamped_count(member(root, "inflight"), 10'000));
    out.activity_age_ms = clamped_count(member(root, "lastActivityMsAgo"), 1e12);
    if (const auto batch = bounded_id(member(root, "batch"))) out.batch = *batch;
    return out;
}

ResourceDrain parse_resource_drain(const nlohmann::json& value, std::int64_t now) {
    ResourceDrain out;
    if (const nlohmann::json* list = member(value, "resources"); list != nullptr && list->is_array()) {
        const std::size_t n = std::min<std::size_t>(1000, list->size());
        for (std::size_t i = 0; i < n; ++i) {
            if (auto entry = read_resource_entry((*list)[i], now)) out.resources.push_back(std::move(*entry));
        }
    }
    out.dropped = clamped_count(member(value, "dropped"), 1e9);
    out.last_resource_age_ms = clamped_count(member(value, "lastResourceMsAgo"), 1e12);
    if (const nlohmann::json* perf = member(value, "perf"); perf != nullptr && !perf->is_null()) out.perf = *perf;
    if (const auto batch = bounded_id(member(value, "batch"))) out.batch = *batch;
    return out;
}

}  // namespace orvane::capture
