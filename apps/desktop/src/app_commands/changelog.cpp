/*
 * Turns a Markdown changelog into releases with titled sections of plain-text items, then picks
 * the ones to show. parse_changelog walks the lines with a Builder that holds the open release and
 * section, and passes item text through clean_changelog_item, which keeps code spans whole and
 * sends the rest to strip_inline_markdown. The releases then go to pending_whats_new, which
 * selects those after the last seen version up to the running one, or to list_whats_new, which
 * takes the newest up to a limit. The to_json overloads give the outcome its JSON shape.
 */
#include "app_commands/changelog.h"

#include <algorithm>

#include "base/semver.h"
#include "base/unicode.h"

namespace orvane::app {
namespace {

// The release before the first notes that mention the what's-new summary: the baseline when no
// acknowledged version is recorded.
const base::SemVer untracked_baseline{0, 1, 10, {}, {}};
constexpr std::uint32_t max_listed = 100;
constexpr std::size_t max_pending = 5;

std::string_view strip_one_v(std::string_view s) { return s.starts_with('v') ? s.substr(1) : s; }

// Removes a leading run of "-", en dashes and em dashes.
std::string_view drop_leading_dashes(std::string_view s) {
    // An en or em dash takes three bytes in UTF-8, hence the two lengths removed; looping also
    // clears mixed runs.
    for (;;) {
        if (s.starts_with('-')) s.remove_prefix(1);
        else if (s.starts_with("\u2013") || s.starts_with("\u2014")) s.remove_prefix(3);
        else return s;
    }
}

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// The index of the "]" that matches the "[" at `open`, counting nested brackets; npos when none.
std::size_t matching_bracket(std::string_view s, std::size_t open) {
    // `open` must be the index of a "[". For "[a [b] c](x)" from 0 the depth goes 1, 2, 1, 0, and
    // index 8 is returned.
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '[') ++depth;
        else if (s[i] == ']' && --depth == 0) return i;
    }
    return std::string_view::npos;
}

// Closing moves finished parts upwards, the section into its release and the release into
// `entries`. The explicit resets matter because a moved-from optional still counts as holding a
// value.
struct Builder {
    std::vector<ChangelogEntry> entries;
    std::optional<ChangelogEntry> entry;
    std::optional<ChangelogSection> section;

    void close_section() {
        if (section && entry && !section->items.empty()) entry->sections.push_back(std::move(*section));
        section.reset();
    }
    void close_entry() {
        // The section goes first, since it is added to the release that is moved away next.
        close_section();
        if (entry) entries.push_back(std::move(*entry));
        entry.reset();
    }
};

// Takes the heading text after "## ". "[v1.2.0]" gives version "1.2.0", and "[Unreleased]" gives
// nothing because it is not a version. Whatever follows the dashes is kept as the date, unchecked.
std::optional<ChangelogEntry> parse_heading(std::string_view rest) {
    rest = base::trim_white_space(rest);
    const std::size_t close = rest.find(']');
    // With "[" at index 0, `close` is at least 1, so `close - 1` below cannot wrap round.
    if (!rest.starts_with('[') || close == std::string_view::npos) return std::nullopt;
    // SemVer::parse removes the one leading "v" itself; the version kept is exactly the text it checked.
    const std::string_view heading_version = base::trim_white_space(rest.substr(1, close - 1));
    if (!base::SemVer::parse(heading_version)) return std::nullopt;
    const std::string_view version = strip_one_v(heading_version);
    const std::string_view date = base::trim_white_space(drop_leading_dashes(base::trim_white_space(rest.substr(close + 1))));
    ChangelogEntry entry;
    entry.version = std::string(version);
    if (!date.empty()) entry.date = std::string(date);
    return entry;
}

base::SemVer version_of(const ChangelogEntry& e) { return base::SemVer::parse(e.version).value_or(base::SemVer{}); }

// Newest first; releases with equal versions keep their text order.
std::vector<ChangelogEntry> newest_first(std::vector<ChangelogEntry> entries) {
    std::ranges::stable_sort(entries, [](const ChangelogEntry& a, const ChangelogEntry& b) {
        return version_of(a) > version_of(b);
    });
    return entries;
}

}  // namespace

std::vector<ChangelogEntry> parse_changelog(std::string_view text) {
    Builder b;
    std::size_t start = 0;
    // On the last line `end` is the text's size, so `start` becomes one more than that and the
    // loop stops. Empty text makes one harmless pass.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string_view line = base::trim_white_space_end(raw);

        // The space keeps "### " headings out of this branch. A heading that gives no release
        // leaves `entry` empty, so the lines under it are skipped until the next "## ".
        if (line.starts_with("## ")) {
            b.close_entry();
            b.entry = parse_heading(line.substr(3));
            continue;
        }
        if (!b.entry) continue;
        if (line.starts_with("### ")) {
            b.close_section();
            b.section = ChangelogSection{std::string(base::trim_white_space(line.substr(4))), {}};
            continue;
        }
        const std::string_view content = base::trim_white_space_start(line);
        // Link definitions such as "[1.2.0]: target" are not notes.
        if (content.starts_with('[') && content.find("]: ") != std::string_view::npos) continue;
        // Tested without the indent, so a nested bullet becomes an item of its own.
        if (content.starts_with("- ") || content.starts_with("* ")) {
            // Items that come before any "### " heading are grouped under "Changed".
            if (!b.section) b.section = ChangelogSection{"Changed", {}};
            std::string item = clean_changelog_item(base::trim_white_space(content.substr(2)));
            if (!item.empty()) b.section->items.push_back(std::move(item));
            continue;
        }
        if (line.empty()) continue;
        // Indented text continues the last item, joined by one space; unindented text that is not
        // a bullet is ignored.
        if ((line.starts_with(' ') || line.starts_with('\t')) && b.section && !b.section->items.empty()) {
            b.section->items.back() += ' ' + clean_changelog_item(content);
        }
    }
    // No heading follows the last release to close it.
    b.close_entry();
    std::erase_if(b.entries, [](const ChangelogEntry& e) { return e.sections.empty(); });
    return b.entries;
}

// Strips markup only between code spans, which keep their backticks: "**a** `*b*`" becomes "a
// `*b*`".
std::string clean_changelog_item(std::string_view text) {
    std::string out;
    std::string outside;  // the stretch since the last code span
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '`') {
            outside += text[i++];
            continue;
        }
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == '`') ++run;
        // The span closes at the next run of at least as many backticks; its first `run` of them count.
        std::size_t close = std::string_view::npos;
        for (std::size_t j = i + run; j < text.size();) {
            if (text[j] != '`') {
                ++j;
                continue;
            }
            std::size_t k = 0;
            while (j + k < text.size() && text[j + k] == '`') ++k;
            // A shorter run belongs to the code, so one backtick does not close a span opened with
            // two.
            if (k >= run) {
                close = j;
                break;
            }
            j += k;
        }
        // With no closing run the backticks are ordinary text and join the stretch around them.
        if (close == std::string_view::npos) {
            outside.append(text.substr(i, run));
            i += run;
            continue;
        }
        // The text before the span must be written out first to keep the order.
        out += strip_inline_markdown(outside);
        outside.clear();
        // The length covers both backtick runs: for "`ab`" with `i` 0, `run` 1 and `close` 3 it is
        // 4.
        out.append(text.substr(i, close + run - i));
        i = close + run;
    }
    out += strip_inline_markdown(outside);
    return std::string(base::trim_white_space(out));
}

std::string strip_inline_markdown(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        // Only the "!" is dropped; the next pass treats the bracket as a link, so an image leaves
        // its alternative text.
        if (c == '!' && i + 1 < s.size() && s[i + 1] == '[') {
            ++i;
            continue;
        }
        if (c == '[') {
            const std::size_t close = matching_bracket(s, i);
            if (close != std::string_view::npos && close + 1 < s.size()) {
                const char next = s[close + 1];
                // Both "[text](target)" and "[text][label]" keep just the text: "[see [1]](x)"
                // becomes "see [1]".
                const char closer = next == '(' ? ')' : next == '[' ? ']' : '\0';
                const std::size_t end = closer ? s.find(closer, close + 2) : std::string_view::npos;
                if (end != std::string_view::npos) {
                    // The label may hold markup of its own. It is shorter than `s`, so the
                    // recursion ends.
                    out += strip_inline_markdown(s.substr(i + 1, close - i - 1));
                    i = end + 1;
                    continue;
                }
            }
            out += c;
            ++i;
            continue;
        }
        if (c == '<') {
            const std::size_t close = s.find('>', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view inner = s.substr(i + 1, close - i - 1);
                // Web and mail targets lose their angle brackets, and mail its "mailto:" prefix;
                // other bracketed text stays as written.
                if (inner.starts_with("http://") || inner.starts_with("https://") || inner.starts_with("mailto:")) {
                    out += inner.starts_with("mailto:") ? inner.substr(7) : inner;
                    i = close + 1;
                    continue;
                }
            }
            out += c;
            ++i;
            continue;
        }
        // Unescaped asterisks go whether paired or not, but underscores and tildes only in pairs,
        // so "last_seen" keeps its underscore.
        if (c == '*') {
            ++i;
            continue;
        }
        if ((c == '_' || c == '~') && i + 1 < s.size() && s[i + 1] == c) {
            i += 2;
            continue;
        }
        // Copying the escaped character and stepping past it keeps it from being read as markup:
        // "\*a" gives "*a".
        if (c == '\\' && i + 1 < s.size() && is_ascii_punctuation(s[i + 1])) {
            out += s[i + 1];
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::optional<WhatsNewPending> pending_whats_new(const WhatsNewSettings& settings, std::string_view current_version,
                                                 const std::vector<ChangelogEntry>& entries) {
    if (!settings.whats_new_enabled) return std::nullopt;
    const auto current = base::SemVer::parse(current_version);
    if (!current) return std::nullopt;
    // A stored version that does not parse counts as none: the baseline becomes 0.1.10 and no
    // previous version is reported.
    const auto stored = settings.last_seen_version ? base::SemVer::parse(*settings.last_seen_version) : std::nullopt;
    const base::SemVer baseline = stored.value_or(untracked_baseline);
    if (!(*current > baseline)) return std::nullopt;

    std::vector<ChangelogEntry> chosen;
    for (const auto& e : entries) {
        const auto v = version_of(e);
        // Leaves out the baseline and includes the running version: going from 0.2.0 to 0.4.0
        // picks 0.3.0 and 0.4.0, but not 0.5.0.
        if (v > baseline && v <= *current) chosen.push_back(e);
    }
    chosen = newest_first(std::move(chosen));
    // Cut after sorting, so the five newest remain.
    if (chosen.size() > max_pending) chosen.resize(max_pending);
    if (chosen.empty()) return std::nullopt;
    return WhatsNewPending{std::string(current_version), stored ? std::optional(stored->to_string()) : std::nullopt,
                           std::move(chosen)};
}

WhatsNewPending list_whats_new(std::string_view current_version, const std::vector<ChangelogEntry>& entries,
                               std::uint32_t limit) {
    auto all = newest_first(entries);
    // The smallest count wins: with 12 releases a limit of 500 is cut to 100 and then to 12, and a
    // limit of 0 gives an empty list.
    all.resize(std::min<std::size_t>(all.size(), std::min(limit, max_listed)));
    return WhatsNewPending{std::string(current_version), std::nullopt, std::move(all)};
}

nlohmann::ordered_json to_json(const ChangelogEntry& e) {
    nlohmann::ordered_json sections = nlohmann::ordered_json::array();
    // Each inner pair starts with a string, so the JSON library builds an object from the braces,
    // not an array.
    for (const auto& s : e.sections) sections.push_back({{"title", s.title}, {"items", s.items}});
    nlohmann::ordered_json out;
    out["version"] = e.version;
    // A missing date is written as null, so the key is present either way.
    out["date"] = e.date ? nlohmann::ordered_json(*e.date) : nlohmann::ordered_json(nullptr);
    out["sections"] = std::move(sections);
    return out;
}

nlohmann::ordered_json to_json(const WhatsNewPending& p) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const auto& e : p.entries) entries.push_back(to_json(e));
    nlohmann::ordered_json out;
    out["currentVersion"] = p.current_version;
    out["previousVersion"] = p.previous_version ? nlohmann::ordered_json(*p.previous_version) : nlohmann::ordered_json(nullptr);
    out["entries"] = std::move(entries);
    return out;
}

}  // namespace orvane::app
