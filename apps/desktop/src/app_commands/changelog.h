#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_commands/whats_new.h"

namespace orvane::app {

// The program's release notes, compiled in, in the Keep a Changelog layout.
std::string_view changelog_text();

struct ChangelogSection {
    std::string title;               // "Added", "Changed", "Fixed"…
    std::vector<std::string> items;  // cleaned of inline markup, at least one
    bool operator==(const ChangelogSection&) const = default;
};

struct ChangelogEntry {
    std::string version;  // a valid semantic version, without a leading "v"
    std::optional<std::string> date;
    std::vector<ChangelogSection> sections;  // at least one
    bool operator==(const ChangelogEntry&) const = default;
};

// The answer of whats_new_pending and whats_new_list.
struct WhatsNewPending {
    std::string current_version;
    std::optional<std::string> previous_version;
    std::vector<ChangelogEntry> entries;  // newest first
};

nlohmann::ordered_json to_json(const ChangelogEntry&);
nlohmann::ordered_json to_json(const WhatsNewPending&);

// Releases in text order; headings whose version does not parse, sections without items and entries
// without sections are left out.
std::vector<ChangelogEntry> parse_changelog(std::string_view text);
// A bullet's text without inline markup; code spans stay exactly as written.
std::string clean_changelog_item(std::string_view text);
// Links, images and autolinks become their text; emphasis marks and escapes go.
std::string strip_inline_markdown(std::string_view text);

// The releases after the last one the user acknowledged (after "0.1.10" when none is recorded), up to
// the current version, newest first, at most five; nullopt when nothing is to be shown.
std::optional<WhatsNewPending> pending_whats_new(const WhatsNewSettings& settings, std::string_view current_version,
                                                 const std::vector<ChangelogEntry>& entries);
// The newest min(limit, 100) releases.
WhatsNewPending list_whats_new(std::string_view current_version, const std::vector<ChangelogEntry>& entries,
                               std::uint32_t limit);

}  // namespace orvane::app
