#include "bookmarks/sources.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/json.h"
#include "base/unicode.h"
#include "bookmarks/files.h"

namespace orvane::bookmarks {
namespace {

constexpr std::size_t max_small_file_bytes = std::size_t{4} * 1024 * 1024;

struct Candidate {
    BookmarkSource browser;
    std::filesystem::path user_data;
};

bool has_source(const std::vector<DiscoveredSource>& list, std::string_view id) {
    for (const auto& s : list) {
        if (s.id == id) return true;
    }
    return false;
}

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::status(p, ec).type() == std::filesystem::file_type::regular && !ec;
}

std::string word(BookmarkSource s) { return std::string(to_string(s)); }

void scan_chromium(const Candidate& c, std::vector<DiscoveredSource>& out) {
    std::error_code ec;
    std::filesystem::directory_iterator listing(c.user_data, ec);
    if (ec) {
        if (ec == std::errc::permission_denied) {
            out.push_back({word(c.browser) + ":*", c.user_data, std::nullopt, SourceReader::PermissionDenied, c.browser});
        }
        return;
    }
    std::map<std::string, std::string> names;
    if (auto text = read_capped(c.user_data / "Local State", max_small_file_bytes)) {
        if (auto state = base::parse_json(*text)) {
            const nlohmann::json::json_pointer at("/profile/info_cache");
            if (state->contains(at)) names = profile_display_names(state->at(at));
        }
    }
    std::vector<std::string> dirs = list_chromium_profiles(c.user_data);
    sort_profile_dirs(dirs);
    for (const std::string& dir : dirs) {
        const std::string shown = base::decode_utf8_lossy(dir);
        const auto name = names.find(shown);
        out.push_back({word(c.browser) + ":" + shown, c.user_data / dir / "Bookmarks",
                       name != names.end() ? name->second : shown, SourceReader::ChromiumJson, c.browser});
    }
    // Opera keeps its single profile in the folder itself.
    if (dirs.empty() && is_file(c.user_data / "Bookmarks")) {
        out.push_back({word(c.browser), c.user_data / "Bookmarks", std::nullopt, SourceReader::ChromiumJson, c.browser});
    }
}

void scan_firefox(const std::filesystem::path& root, std::vector<DiscoveredSource>& out) {
    auto text = read_capped(root / "profiles.ini", max_small_file_bytes);
    if (!text) {
        if ((text.error().err == EACCES || text.error().err == EPERM) && !has_source(out, "firefox:*")) {
            out.push_back({"firefox:*", root, std::nullopt, SourceReader::PermissionDenied, BookmarkSource::Firefox});
        }
        return;
    }
    for (const FirefoxProfile& profile : firefox_profiles_from_ini(base::decode_utf8_lossy(*text), root)) {
        const std::filesystem::path places = profile.path / "places.sqlite";
        if (!is_file(places)) continue;
        const std::string id = "firefox:" + base::decode_utf8_lossy(profile.path.filename().string());
        if (has_source(out, id)) continue;
        out.push_back({id, places, profile.name, SourceReader::FirefoxPlaces, BookmarkSource::Firefox});
    }
}

}  // namespace

UserFolders current_user_folders() {
    UserFolders out;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') out.home = home;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        out.config = config;
    } else if (out.home) {
        out.config = *out.home / ".config";
    }
    return out;
}

std::vector<DiscoveredSource> scan_import_sources(const UserFolders& folders) {
    std::vector<DiscoveredSource> out;
    if (folders.config) {
        const std::filesystem::path& config = *folders.config;
        const Candidate candidates[] = {
            {BookmarkSource::Chrome, config / "google-chrome"},
            {BookmarkSource::Edge, config / "microsoft-edge"},
            {BookmarkSource::Brave, config / "BraveSoftware/Brave-Browser"},
            {BookmarkSource::Chromium, config / "chromium"},
            {BookmarkSource::Vivaldi, config / "vivaldi"},
            {BookmarkSource::Opera, config / "opera"},
        };
        for (const Candidate& c : candidates) scan_chromium(c, out);
    }
    for (const auto& root : unix_firefox_profile_roots(folders.home)) scan_firefox(root, out);
    // Newer releases put new profiles under the configuration folder.
    if (folders.config) scan_firefox(*folders.config / "mozilla/firefox", out);
    return out;
}

std::string source_label(const DiscoveredSource& s) {
    std::string label(display_name(s.browser));
    if (s.profile) label += " (" + *s.profile + ")";
    return label;
}

std::string import_folder_title(const DiscoveredSource& s) { return "Imported from " + source_label(s); }

BResult<std::vector<ImportNode>> read_source(const DiscoveredSource& s) {
    switch (s.reader) {
    case SourceReader::ChromiumJson: return read_chromium_roots(s.path);
    case SourceReader::FirefoxPlaces: return read_firefox_places(s.path);
    case SourceReader::SafariPlist: return read_safari_bookmarks(s.path);
    case SourceReader::PermissionDenied: return fail(BookmarkErrorCode::NeedsFullDiskAccess);
    }
    return fail(BookmarkErrorCode::UnknownSource);
}

}  // namespace orvane::bookmarks
