#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane::browser {

// The web search engine of the address field: its home page and its query address (the home page,
// "/search?q=" and the encoded text).
inline constexpr std::string_view search_home = "https://www.google.com/";
inline constexpr std::string_view search_query_prefix = "https://www.google.com/search?q=";

// What the user typed into the address field, as the URL to load: empty gives the search home page;
// "http://" or "https://" in any letter case is an address; localhost, an IP literal ("[::1]") or a
// dotted name without blanks, each with an optional port and path, is an address (http for the
// first two, https otherwise); anything else is a search. A "file:" address is taken only for a
// file inside one of the viewable file folders. Fails with "Invalid URL: " and the reason.
base::Result<std::string> normalize_address(std::string_view typed);

// The folders whose files a tab may show from a "file:" address (the reports and recordings of test
// runs, for a system with no program to open them). None until start-up sets them; safe from any
// thread.
void set_viewable_file_folders(std::vector<std::filesystem::path> folders);

// The search query text, percent-encoded: letters, digits, "-", ".", "_" and "~" stay; every other
// byte becomes "%XX" (a blank "%20").
std::string encode_search_text(std::string_view text);

// The URL-bearing tab commands leave mounted streaming services alone: the refusal text for a tab id
// that begins with "streaming-app-" (also logged), else nothing.
std::optional<std::string> refuse_on_streaming_surface(std::string_view tab_id, std::string_view command);

// A page's request for a new window: http and https open in the engine's popup window (logged),
// every other scheme is refused (logged).
bool decide_popup(std::string_view url);

// A popup window's title: the page's title and its site ("Sign in — example.com"), so that a page
// cannot pass for another in its window's frame; the site alone while the page has no title. The
// site is the address's host (with a port that is not the scheme's own), else the address. The title
// is cut at most_popup_title_chars characters, so that a window manager that shortens a long title
// still shows the site, and loses the direction marks and controls that could set the site apart from
// where it is written. Every held secret is masked, as in every answer about a tab.
inline constexpr std::size_t most_popup_title_chars = 80;
std::string popup_window_title(std::string_view title, std::string_view url);

}  // namespace orvane::browser
