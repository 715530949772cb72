#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/url.h"

namespace quarn {
namespace base = orvane::base;

// Resolves a host name to its addresses (textual IPv4 or IPv6, no brackets). The fetch resolves each
// name once, checks every address and connects only to those.
using Resolver = std::function<base::Result<std::vector<std::string>>(const std::string& host)>;
Resolver system_resolver();

struct FetchOptions {
    Resolver resolver = system_resolver();
    std::chrono::milliseconds timeout{15000};
    // In place of the page's Accept and of the one built from the language: a KIVO document asks for
    // JSON, in the languages its service declares.
    std::optional<std::string> accept{};
    std::optional<std::string> accept_language{};
    // Tests only: lets a loopback fixture server through the address guard. Nothing else changes.
    bool allow_loopback_for_tests = false;
};

constexpr std::size_t max_fetch_body_bytes = std::size_t{5} * 1024 * 1024;
constexpr std::size_t max_fetch_redirects = 5;

// Where a checked request may connect: the host as the request names it, its port and the addresses that
// passed the guard (for an IP literal, the literal itself).
struct FetchTarget {
    base::Url url;
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;
    bool literal = false;  // the host is an address itself
    std::string resolve_error;  // why the name did not resolve; the fetch then fails as a connection would
};

// Refuses other schemes, local names and private, loopback, link-local and other special addresses,
// literal or resolved; on success names the addresses the request may use.
base::Result<FetchTarget> check_fetch_address(const base::Url&, const FetchOptions& = {});
// Why an address literal (no brackets) is refused, or none when it may be fetched.
bool is_refused_address(std::string_view address, bool allow_loopback = false);

std::string fetch_accept_language(std::optional<std::string_view> language);
std::vector<std::pair<std::string, std::string>> browser_like_headers(const std::string& accept_language);

// GET of one public page as a desktop browser would, redirects checked hop by hop (at most 5), the body
// capped at 5 MiB while reading and answered only when it is UTF-8. Blocks for up to the time-out: call
// it on the blocking pool. Every failure is a sentence for the user.
base::Result<std::string> fetch_url(std::string_view url, std::optional<std::string_view> language, const FetchOptions& = {});

// The same, with the language the reply says it is in (its Content-Language header, when it has one).
struct FetchedPage {
    std::string body;
    std::optional<std::string> content_language;
};
base::Result<FetchedPage> fetch_page(std::string_view url, std::optional<std::string_view> language,
                                     const FetchOptions& = {});

}  // namespace quarn
