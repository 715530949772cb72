#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/url.h"

namespace kivo {
namespace base = orvane::base;

// Endpoint paths come from manifests, cache files and plugins; these rules keep every URL built from
// one on the service's own origin. Pure functions, safe on any thread.

// A path that passed check_endpoint_path, held exactly as given.
class EndpointPath {
public:
    EndpointPath() = default;
    const std::string& str() const { return m_path; }
    bool operator==(const EndpointPath&) const = default;

private:
    friend struct EndpointPathAccess;
    explicit EndpointPath(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

enum class PathReason { Empty, TooLong, NotAbsolute, DoubleSlash, Backslash, QueryOrFragment, At, WhiteSpaceOrControl, DotSegment };
enum class BaseUrlReason { NotAUrl, Scheme, Userinfo, NoHost };

struct InvalidPath {
    std::string path;
    PathReason reason;
};
struct UnusableBaseUrl {
    std::string url;
    BaseUrlReason reason;
};
struct OffOrigin {
    std::string endpoint, resolved, origin;
};
using EndpointError = std::variant<InvalidPath, UnusableBaseUrl, OffOrigin>;

std::string_view reason_text(PathReason);
std::string_view reason_text(BaseUrlReason);

template <typename T>
using EndpointResult = std::expected<T, EndpointError>;

EndpointResult<EndpointPath> check_endpoint_path(std::string_view path);
EndpointResult<base::Url> check_base_url(std::string_view base_url, const EndpointPath& path);
EndpointResult<base::Url> join_endpoint_url(std::string_view base_url, std::string_view path);
std::string endpoint_error_text(const EndpointError&);

// A text between double quotes with \" \\ \t \r \n \0 escapes and \u{hex} for other non-printables, as
// error messages quote what they refuse.
std::string debug_quoted(std::string_view text);

}  // namespace kivo
