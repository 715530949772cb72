#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::browser {

// The web search engine of the address field: its home page and its query address (the home page,
// "/search?q=" and the encoded text).
inline constexpr std::string_view search_home = "https://www.google.com/";
inline constexpr std::string_view search_query_prefix = "https://www.google.com/search?q=";

// What the user typed into the address field, as the URL to load: empty gives the search home page;
// "http://" or "https://" in any letter case is an address; localhost, an IP literal ("[::1]") or a
// dotted name without blanks, each with an optional port and path, is an address (http for the
// first two, https otherwise); anything else is a search. Fails with "Invalid URL: " and the reason.
base::Result<std::string> normalize_address(std::string_view typed);

// The search query text, percent-encoded: letters, digits, "-", ".", "_" and "~" stay; every other
// byte becomes "%XX" (a blank "%20").
std::string encode_search_text(std::string_view text);

// The URL-bearing tab commands leave mounted streaming services alone: the refusal text for a tab id
// that begins with "streaming-app-" (also logged), else nothing.
std::optional<std::string> refuse_on_streaming_surface(std::string_view tab_id, std::string_view command);

// A page's request for a new window: http and https open in the engine's popup window (logged),
// every other scheme is refused (logged).
bool decide_popup(std::string_view url);

}  // namespace orvane::browser
