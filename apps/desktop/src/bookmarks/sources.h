#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bookmarks/model.h"

namespace orvane::bookmarks {

// Other browsers' bookmarks: where they are on this computer and how each kind of file is read.
// Everything here blocks (directory listings, file reads, a SQLite copy): run it on the blocking pool.

enum class SourceReader { ChromiumJson, FirefoxPlaces, SafariPlist, PermissionDenied };

struct DiscoveredSource {
    std::string id;  // "chrome:Default", "firefox:abc.default-release", "chrome:*" …
    std::filesystem::path path;
    std::optional<std::string> profile;
    SourceReader reader = SourceReader::ChromiumJson;
    BookmarkSource browser = BookmarkSource::Chrome;
};

// Where the scan starts: the home folder and the configuration folder ($XDG_CONFIG_HOME, else
// ~/.config). Either may be absent, and every place under it is then skipped.
struct UserFolders {
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> config;
};
UserFolders current_user_folders();

// Chromium-family profiles (Chrome, Edge, Brave, Chromium, Vivaldi, Opera under the configuration
// folder), then Firefox profiles (~/.mozilla/firefox, the snap and the flatpak folders, then the
// configuration folder's mozilla/firefox). Never fails:
// a folder that may not be listed becomes one PermissionDenied source per browser.
std::vector<DiscoveredSource> scan_import_sources(const UserFolders&);

// "Chrome", or "Chrome (Work)" with a profile.
std::string source_label(const DiscoveredSource&);
// "Imported from " + the label.
std::string import_folder_title(const DiscoveredSource&);

// Reads a source's folders and links, whatever its kind.
BResult<std::vector<ImportNode>> read_source(const DiscoveredSource&);

// ---- Chromium family ----
BResult<std::vector<ImportNode>> read_chromium_roots(const std::filesystem::path& bookmarks_file);
// Parses the text of a Bookmarks file (exposed for tests and fuzzing).
BResult<std::vector<ImportNode>> parse_chromium_bookmarks(std::string_view text);
// A date_added text (microseconds since 1601) as Unix ms; none for anything but a positive number.
std::optional<std::int64_t> chromium_time_to_ms(const std::optional<std::string>&);
// (not "Default", profile number, name): Default first, then "Profile N" by N.
std::tuple<bool, std::uint32_t, std::string> profile_sort_key(std::string_view name);
void sort_profile_dirs(std::vector<std::string>&);
// Profile folder names of a user-data folder that hold a "Bookmarks" file, in listing order, as the
// folders' own bytes (not always UTF-8).
std::vector<std::string> list_chromium_profiles(const std::filesystem::path& user_data);
std::map<std::string, std::string> profile_display_names(const nlohmann::json& info_cache);

// ---- Firefox ----
struct FirefoxProfile {
    std::string name;
    std::filesystem::path path;
};
std::vector<FirefoxProfile> firefox_profiles_from_ini(std::string_view text, const std::filesystem::path& root);
// Where Firefox keeps profiles.ini under the home: the classic folder, then the snap and flatpak
// homes; none without a home. The scan reads the configuration folder's "mozilla/firefox" after them.
std::vector<std::filesystem::path> unix_firefox_profile_roots(const std::optional<std::filesystem::path>& home);

// A private copy of a profile's places.sqlite (and its -wal), in a 0700 folder of the user's own
// temporary area; the folder goes away with the value, whatever happened.
class PlacesCopy {
public:
    static BResult<PlacesCopy> make(const std::filesystem::path& places);
    PlacesCopy(PlacesCopy&&) noexcept;
    PlacesCopy& operator=(PlacesCopy&&) = delete;
    PlacesCopy(const PlacesCopy&) = delete;
    ~PlacesCopy();
    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path database() const { return m_folder / "places.sqlite"; }

private:
    explicit PlacesCopy(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    std::filesystem::path m_folder;
};
// Up to four root folders (toolbar, menu, other, mobile), read from a private copy.
BResult<std::vector<ImportNode>> read_firefox_places(const std::filesystem::path& places);

// ---- Safari ----
BResult<std::vector<ImportNode>> read_safari_bookmarks(const std::filesystem::path& plist);
// Parses a binary or XML property list's bytes (exposed for tests and fuzzing).
BResult<std::vector<ImportNode>> parse_safari_bookmarks(std::string_view bytes);

}  // namespace orvane::bookmarks
