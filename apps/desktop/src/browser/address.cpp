/*
 * Turns the text of the address field into one URL to load, and decides on popups, popup titles
 * and commands aimed at streaming tabs. normalize_address tries its readings in a fixed order:
 * file address, empty text, explicit http or https, local host, dotted name, then search. Apart
 * from a file address, the chosen reading must also parse as a URL before it is answered. File
 * addresses are checked against a process-wide folder list behind a mutex, which
 * set_viewable_file_folders replaces and viewable_file_address copies. The popup and streaming
 * functions do not use that list.
 */
#include "browser/address.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <glib.h>

#include "base/ip_address.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/url.h"
#include "context/labels.h"
#include "pagedata/secret_scope.h"

namespace orvane::browser {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::browser"); }

// Only the text is lowered, so the prefix has to be passed in lower case or nothing matches.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && base::to_ascii_lower(std::string(text.substr(0, prefix.size()))) == prefix;
}

struct ViewableFolders {
    std::mutex mutex;
    std::vector<std::filesystem::path> folders;
};
// Start-up sets them and every tab command reads them, wherever it runs.
ViewableFolders& viewable_folders() {
    // Built on the first call, which the language makes safe when several threads arrive together.
    // Until folders are set the list is empty and no file address passes.
    static ViewableFolders v;
    return v;
}

// The file's own address when it is a regular file inside a viewable folder (links resolved first).
std::optional<std::string> viewable_file_address(const std::string& address) {
    GError* error = nullptr;
    gchar* name = g_filename_from_uri(address.c_str(), nullptr, &error);
    if (error != nullptr) g_error_free(error);
    if (name == nullptr) return std::nullopt;
    std::error_code ec;
    // Resolving links before the folder test means a link inside a viewable folder is judged by
    // where it points. canonical also fails for a path that does not exist, which ends here as a
    // refusal.
    const std::filesystem::path file = std::filesystem::canonical(name, ec);
    g_free(name);
    if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::vector<std::filesystem::path> folders;
    {
        // The list is copied so that the file system calls below run without the lock; a slow disk
        // then cannot hold up the other users of the list.
        const std::lock_guard lock(viewable_folders().mutex);
        folders = viewable_folders().folders;
    }
    const bool inside = std::ranges::any_of(folders, [&](const std::filesystem::path& folder) {
        const std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
        if (ec || root.empty()) return false;
        // Paths are compared component by component, not as text: with root /t/run, the file
        // /t/run2/a.html stops at "run" against "run2" and is outside, while /t/run/a.html uses up
        // the whole root and is inside. A plain string prefix test would accept both.
        const auto [end, _] = std::ranges::mismatch(root, file);
        return end == root.end() && file != root;
    });
    if (!inside) return std::nullopt;
    // The answer is built from the resolved path, so the tab loads the very file that was checked
    // and not the spelling that was typed.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::nullopt;
    std::string out(uri);
    g_free(uri);
    return out;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// localhost, an IPv4 literal or a bracketed IPv6 literal, with an optional port and then a path,
// query or fragment: a local address, which is served over plain http far more often than not.
bool is_local_address(std::string_view text) {
    // "localhost:3000/x?y" gives the authority "localhost:3000", then the host "localhost" and the
    // port "3000". Cutting at the first of the three marks keeps a colon in the path or query from
    // being read as a port.
    const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host is split at its closing bracket, because the colons inside belong to the
    // address: "[::1]:8080" gives "[::1]" and "8080".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        port = rest.empty() ? rest : rest.substr(1);
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // This also turns away an IPv6 address without brackets: "::1" splits into an empty host and
    // the port ":1", which is not all digits. The port's range is not checked here.
    if (!port.empty() && !all_digits(port)) return false;
    if (authority.find(':') != std::string_view::npos && port.empty() && !authority.starts_with('[')) return false;
    return base::is_loopback_host(base::to_ascii_lower(std::string(host))) || base::IpAddress::parse(host).has_value();
}

}  // namespace

std::string encode_search_text(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The unsigned value is needed twice: isalnum must not be given a negative char, and the
        // shifts below must give a table index from 0 to 15. The 0x80 test keeps the locale from
        // counting bytes of a multi-byte character as letters, so "é" (C3 A9) becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(ch);
        const bool unreserved = (byte < 0x80 && std::isalnum(byte) != 0) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        }
    }
    return out;
}

base::Result<std::string> normalize_address(std::string_view typed) {
    const std::string_view text = base::trim_white_space(typed);
    std::string candidate;
    // Handled first and answered on its own: a refused file address fails here and does not fall
    // through to become a search. From the next step on, each candidate begins with http or https.
    if (starts_with_ascii_nocase(text, "file:")) {
        if (auto file = viewable_file_address(std::string(text))) return *file;
        return base::fail(base::ErrorCode::InvalidData,
                          "Invalid URL: " + std::string(text) + " is not a report or recording of a test run");
    }
    if (text.empty()) {
        candidate = search_home;
    } else if (starts_with_ascii_nocase(text, "http://") || starts_with_ascii_nocase(text, "https://")) {
        // The address is taken as typed, without the blank test of the branches below; whether it
        // is valid is left to the parse at the end.
        candidate = text;
    } else if (text.find(' ') == std::string_view::npos && is_local_address(text)) {
        candidate = "http://" + std::string(text);
    } else if (text.find('.') != std::string_view::npos && text.find(' ') == std::string_view::npos) {
        candidate = "https://" + std::string(text);
    } else {
        candidate = std::string(search_query_prefix) + encode_search_text(text);
    }
    const auto parsed = base::Url::parse(candidate);
    if (!parsed) return base::fail(base::ErrorCode::InvalidData, "Invalid URL: " + candidate + " is not a valid address");
    // The parser's own spelling is returned rather than the candidate, so callers get the
    // serialized URL.
    return parsed->href();
}

void set_viewable_file_folders(std::vector<std::filesystem::path> folders) {
    // Replaces the whole list instead of adding to it; a check that has already copied the old
    // list finishes with that one.
    const std::lock_guard lock(viewable_folders().mutex);
    viewable_folders().folders = std::move(folders);
}

std::optional<std::string> refuse_on_streaming_surface(std::string_view tab_id, std::string_view command) {
    // The prefix alone decides; whether such a tab exists is not looked up. An empty result means
    // the command may go on.
    if (!tab_id.starts_with(context::streaming_tab_id_prefix)) return std::nullopt;
    log()->warn("refused a URL-bearing browser command on a mounted service{}",
                base::log::fields({{"tab_id", std::string(tab_id)}, {"command", std::string(command)}}));
    return std::string(command) + " refused: " + std::string(tab_id) +
           " is a mounted streaming service, and the URL of a mounted service is owned by the core's streaming-app "
           "commands: use streaming_app_mount with a serviceId to open or change it. browser_tab_set_bounds, "
           "browser_tab_hide, browser_tabs_hide_all, browser_tab_close and browser_tab_toggle_devtools all work on it "
           "as they do on a panel.";
}

bool decide_popup(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    // When the URL does not parse, the text before the first colon stands in as the scheme, so the
    // log line still has something to show. Without a colon that is the whole text.
    const std::string scheme = parsed ? parsed->scheme() : std::string(url.substr(0, url.find(':')));
    if (scheme == "https" || scheme == "http") {
        log()->info("browser: opening popup window for {}", url);
        return true;
    }
    log()->warn("browser: refused popup with scheme {}", scheme);
    return false;
}

namespace {

// Marks that turn the direction of the text after them, and controls: in a title they could show the
// site elsewhere than where it is written.
bool hides_in_title(char32_t c) {
    // Besides controls, these are Unicode's direction marks (U+061C, U+200E, U+200F), its
    // embeddings and overrides (U+202A to U+202E) and its isolates (U+2066 to U+2069).
    return base::is_control(c) || c == U'\u061C' || c == U'\u200E' || c == U'\u200F' ||
           (c >= U'\u202A' && c <= U'\u202E') || (c >= U'\u2066' && c <= U'\u2069');
}

}  // namespace

std::string popup_window_title(std::string_view title, std::string_view url) {
    std::string plain;
    for (std::size_t pos = 0; pos < title.size();) {
        const base::Utf8Char c = base::decode_utf8_at(title, pos);
        pos += c.length;
        // Each hidden character becomes a blank instead of vanishing, so the words on either side
        // stay apart. Blanks left at the ends are trimmed below.
        base::append_utf8(plain, hides_in_title(c.code) ? U' ' : c.code);
    }
    std::string shown(base::trim_white_space(plain));
    // One character is kept free for the ellipsis: a title of 100 characters is cut to 79 and ends
    // up at 80 or fewer. The site is added after the cut, so it is never shortened, and the full
    // result may be longer than the limit.
    if (base::count_chars(shown) > most_popup_title_chars) {
        shown = std::string(base::trim_white_space_end(base::truncate_chars(shown, most_popup_title_chars - 1))) +
                "\u2026";
    }
    const auto parsed = base::Url::parse(url);
    const std::string site = parsed && !parsed->host().empty() ? parsed->host() : std::string(url);
    if (!site.empty()) shown = shown.empty() ? site : shown + " \u2014 " + site;
    // Masking comes last so that it covers the joined text, including a site that fell back to the
    // whole address.
    return pagedata::without_held_secrets(std::move(shown));
}

}  // namespace orvane::browser
