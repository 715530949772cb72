#include "kivo/endpoint.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace kivo {

struct EndpointPathAccess {
    static EndpointPath make(std::string path) { return EndpointPath(std::move(path)); }
};

namespace {

constexpr std::size_t max_path_bytes = 2048;

bool is_dot_segment(std::string_view segment) {
    if (segment.empty()) return false;
    int units = 0;
    std::size_t i = 0;
    while (i < segment.size()) {
        if (segment[i] == '.') {
            ++i;
        } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' && (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
            i += 3;
        } else {
            return false;
        }
        if (++units > 2) return false;
    }
    return true;
}

std::optional<PathReason> path_problem(std::string_view path) {
    if (path.empty()) return PathReason::Empty;
    if (path.size() > max_path_bytes) return PathReason::TooLong;
    if (path[0] != '/') return PathReason::NotAbsolute;
    if (path.size() > 1 && path[1] == '/') return PathReason::DoubleSlash;
    if (path.find('\\') != std::string_view::npos) return PathReason::Backslash;
    if (path.find_first_of("?#") != std::string_view::npos) return PathReason::QueryOrFragment;
    if (path.find('@') != std::string_view::npos) return PathReason::At;
    for (std::size_t pos = 0; pos < path.size();) {
        const auto c = base::decode_utf8_at(path, pos);
        if (!c.valid) {
            pos += c.length == 0 ? 1 : c.length;
            continue;
        }
        if (base::is_white_space(c.code) || base::is_control(c.code)) return PathReason::WhiteSpaceOrControl;
        pos += c.length;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (is_dot_segment(path.substr(start, slash - start))) return PathReason::DotSegment;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::nullopt;
}

std::uint16_t effective_port(const base::Url& url) {
    if (url.port_number()) return *url.port_number();
    if (url.scheme() == "http") return 80;
    if (url.scheme() == "https") return 443;
    return 0;
}

std::string origin_text(const base::Url& url) {
    // Appended piece by piece: g++ 12 at -O3 misreads a chain of + on these strings as an overlapping copy.
    std::string out = url.scheme();
    out.append("://").append(url.hostname());
    if (url.port_number()) out.append(":").append(std::to_string(*url.port_number()));
    return out;
}

}  // namespace

std::string_view reason_text(PathReason r) {
    switch (r) {
    case PathReason::Empty: return "empty";
    case PathReason::TooLong: return "longer than 2048 characters";
    case PathReason::NotAbsolute: return "does not start with '/', so it can name another host";
    case PathReason::DoubleSlash: return "starts with '//', which is an origin, not a path";
    case PathReason::Backslash: return "contains '\\', which the URL parser reads as a separator";
    case PathReason::QueryOrFragment: return "contains a query or a fragment";
    case PathReason::At: return "contains '@', which can become userinfo and retarget the host";
    case PathReason::WhiteSpaceOrControl: return "contains whitespace or a control character";
    case PathReason::DotSegment: return "contains a '.' or '..' segment";
    }
    return "";
}

std::string_view reason_text(BaseUrlReason r) {
    switch (r) {
    case BaseUrlReason::NotAUrl: return "not a URL";
    case BaseUrlReason::Scheme: return "scheme is not http or https";
    case BaseUrlReason::Userinfo: return "carries userinfo, so its host is not what it reads as";
    case BaseUrlReason::NoHost: return "has no host";
    }
    return "";
}

EndpointResult<EndpointPath> check_endpoint_path(std::string_view path) {
    if (const auto problem = path_problem(path)) return std::unexpected(InvalidPath{std::string(path), *problem});
    return EndpointPathAccess::make(std::string(path));
}

EndpointResult<base::Url> check_base_url(std::string_view base_url, const EndpointPath& path) {
    const auto unusable = [&](BaseUrlReason r) { return std::unexpected(EndpointError(UnusableBaseUrl{std::string(base_url), r})); };
    auto base = base::Url::parse(base_url);
    if (!base) return unusable(BaseUrlReason::NotAUrl);
    if (base->scheme() != "http" && base->scheme() != "https") return unusable(BaseUrlReason::Scheme);
    if (base->includes_credentials()) return unusable(BaseUrlReason::Userinfo);
    if (base->hostname().empty()) return unusable(BaseUrlReason::NoHost);

    base::Url joined = *base;
    joined.set_search("");
    joined.set_hash("");
    std::string new_path = base->pathname();
    while (!new_path.empty() && new_path.back() == '/') new_path.pop_back();
    new_path += path.str();
    joined.set_pathname(new_path);

    const bool same = joined.scheme() == base->scheme() && joined.hostname() == base->hostname() &&
                      effective_port(joined) == effective_port(*base) && !joined.includes_credentials();
    if (!same) return std::unexpected(OffOrigin{path.str(), joined.href(), origin_text(*base)});
    return joined;
}

EndpointResult<base::Url> join_endpoint_url(std::string_view base_url, std::string_view path) {
    auto checked = check_endpoint_path(path);
    if (!checked) return std::unexpected(checked.error());
    return check_base_url(base_url, *checked);
}

std::string endpoint_error_text(const EndpointError& error) {
    if (const auto* e = std::get_if<InvalidPath>(&error))
        return fmt::format("endpoint {} is not an absolute path on the service: {}", debug_quoted(e->path), reason_text(e->reason));
    if (const auto* e = std::get_if<UnusableBaseUrl>(&error))
        return fmt::format("service base URL {} is unusable: {}", debug_quoted(e->url), reason_text(e->reason));
    const auto& e = std::get<OffOrigin>(error);
    return fmt::format("endpoint {} resolved to {} \u2014 off the service origin {}", debug_quoted(e.endpoint), e.resolved, e.origin);
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = base::decode_utf8_at(text, pos);
        if (!c.valid) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
            ++pos;
            continue;
        }
        switch (c.code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (base::is_control(c.code) || (c.code != ' ' && base::is_white_space(c.code))) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code));
            else out.append(text.substr(pos, c.length));
        }
        pos += c.length;
    }
    out += '"';
    return out;
}

}  // namespace kivo
