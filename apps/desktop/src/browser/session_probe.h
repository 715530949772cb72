#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ipc/dispatcher.h"

namespace orvane::browser {

// The one site whose authentication cookie's name is known: the crunchyroll streaming service's.
inline constexpr std::string_view known_cookie_site = "crunchyroll.com";

// A requested site as a bare lower-case host: no scheme, user, path, query, fragment, single port or
// surrounding dots.
std::string normalize_probe_domain(std::string_view requested);
// The known-cookie site itself, one of its subdomains or one of its parent domains.
bool auth_cookie_known(std::string_view domain);

// `browser_session_probe`: one probe per requested site, in order. No cookie store is read here, so
// every answer rests on "unsupported_platform" and leaves the session questions open.
boost::asio::awaitable<app::CommandResult> browser_session_probe(std::vector<std::string> domains);

base::Result<void> register_session_commands(app::Dispatcher&);

}  // namespace orvane::browser
