/*
 * Keeps the user's list of project folders in a JSON file and turns typed or pasted text into a
 * project folder. add_project and remove_project share one sequence: lock, load_checked, change
 * the entries, save_locked. The damaged flag travels from loading to saving, so a file that could
 * not be understood is moved aside before a new one takes its place. Plain reading through
 * load_project_list takes no lock and shows a damaged list as empty.
 */
#include "projects/project_list.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/unicode.h"
#include "base/url.h"
#include "projects/errors.h"
#include "projects/file_lock.h"
#include "projects/resolution.h"

namespace orvane::projects {
namespace fs = std::filesystem;

namespace {

struct LoadedList {
    std::vector<ProjectEntry> entries;
    bool damaged = false;  // the file was read but is not a list
};

// Takes either {"root", "addedAt"} or the two-element array [root, addedAt]. A root that is not a
// string or a time that does not fit a 64-bit integer gives nullopt, which load_checked treats as
// damage.
std::optional<ProjectEntry> read_entry(const nlohmann::json& value) {
    const nlohmann::json *root = nullptr, *added = nullptr;
    if (value.is_object()) {
        const auto r = value.find("root");
        const auto a = value.find("addedAt");
        if (r == value.end() || a == value.end()) return std::nullopt;
        root = &*r;
        added = &*a;
    } else if (value.is_array() && value.size() == 2) {
        root = &value[0];
        added = &value[1];
    } else {
        return std::nullopt;
    }
    if (!root->is_string()) return std::nullopt;
    const auto at = base::json_i64(*added);
    if (!at) return std::nullopt;
    return ProjectEntry{root->get<std::string>(), *at};
}

// All or nothing: a single unreadable entry marks the file as damaged and returns no entries, so a
// partial list is not saved back as if it were complete.
LoadedList load_checked(const fs::path& file) {
    auto bytes = base::read_file(file);
    // A list that has not been saved yet ends here: empty, and not damaged.
    if (!bytes) return {};
    const auto parsed = base::parse_json(*bytes);
    if (!parsed || !parsed->is_array()) return {{}, true};
    LoadedList list;
    for (const auto& value : *parsed) {
        auto entry = read_entry(value);
        if (!entry) return {{}, true};
        list.entries.push_back(std::move(*entry));
    }
    return list;
}

// Moves a damaged list out of the way under the first free "projects.json.bad-N"; the system's words
// when it cannot.
std::optional<std::string> keep_damaged(const fs::path& file) {
    std::error_code ec;
    for (int n = 1; n < 1000; ++n) {
        fs::path aside = file;
        aside += fmt::format(".bad-{}", n);
        // symlink_status looks at the link itself, so a dangling link also counts as a taken name;
        // exists on the path would call it free, and the rename would replace it.
        if (fs::exists(fs::symlink_status(aside, ec))) continue;
        fs::rename(file, aside, ec);
        if (!ec) return std::nullopt;
        return ec.message();
    }
    return std::string("no free name projects.json.bad-1 to projects.json.bad-999");
}

// Expects the caller to hold the lock on file, and damaged to come from a load made under that
// same lock.
base::Result<void> save_locked(const fs::path& file, const std::vector<ProjectEntry>& entries, bool damaged) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return base::fail(errors::io, ec.message());
    // The move has to succeed before anything is written. If it fails, the function returns with
    // the damaged file still in place.
    if (damaged) {
        // The damaged list may be all the user has of it: never written over.
        if (const auto failed = keep_damaged(file)) {
            base::log::logger("orvane_desktop::projects")
                ->warn("[projects] could not move the damaged {} aside: {}", file.string(), *failed);
            return base::fail(
                errors::io,
                fmt::format(
                    "could not save the project list: {} is damaged and could not be moved aside ({}); move or repair "
                    "it, then try again",
                    file.string(), *failed));
        }
    }
    // Starts as an array, so removing the last project stores [], which loads as a valid empty
    // list.
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (const auto& entry : entries) doc.push_back({{"root", entry.root}, {"addedAt", entry.added_at}});
    if (auto written = base::write_file_atomic(file, base::write_json_pretty(doc)); !written) {
        return base::fail(errors::io, fmt::format("could not save the project list: {}", written.error().message));
    }
    return {};
}

// Removes one matching pair and the white space inside it: "' /a b '" becomes "/a b". Curly quotes
// are several bytes long, hence the lengths taken from the pair and not a fixed 1.
std::string strip_quotes(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> pairs[] = {
        {"\"", "\""}, {"'", "'"}, {"`", "`"}, {"\u201C", "\u201D"}, {"\u2018", "\u2019"}};
    for (const auto& [open, close] : pairs) {
        if (text.starts_with(open)) {
            const std::string_view rest = text.substr(open.size());
            // Looks at what is left after the opening quote, so a lone quote character is not
            // taken as both ends and the text stays as it is.
            if (rest.ends_with(close)) {
                return std::string(base::trim_white_space(rest.substr(0, rest.size() - close.size())));
            }
        }
    }
    return std::string(text);
}

bool starts_with_file_scheme(std::string_view text) {
    return text.size() >= 7 && base::to_ascii_lower(text.substr(0, 7)) == "file://";
}

}  // namespace

std::optional<fs::path> projects_file() {
    const auto dir = base::data_dir();
    if (!dir) return std::nullopt;
    return *dir / "projects.json";
}

std::vector<ProjectEntry> load_project_list(const fs::path& file) { return load_checked(file).entries; }

// Loads the old file only to learn whether it is damaged; its entries are replaced by the given
// ones.
base::Result<void> save_project_list(const fs::path& file, const std::vector<ProjectEntry>& entries) {
    const auto lock = lock_file(file);
    return save_locked(file, entries, load_checked(file).damaged);
}

// Works in steps that build on each other: trim, strip quotes, resolve a file URL or "~", require
// an absolute path, then ask the file system. The result is an existing folder with links and ".."
// resolved, and not the root.
base::Result<fs::path> project_root_from_input(std::string_view input) {
    const std::string_view trimmed = base::trim_white_space(input);
    if (trimmed.empty())
        return base::fail(errors::bad_input, std::string("choose a folder or paste its absolute path"));
    const std::string text = strip_quotes(trimmed);
    std::string path = text;
    if (starts_with_file_scheme(text)) {
        // Only a local file URL is converted, with "a%20b" in its path becoming "a b". For another
        // host or an unparsable URL the text stays unchanged and is refused below as not absolute.
        if (const auto url = base::Url::parse(text);
            url && url->scheme() == "file" && (url->hostname().empty() || url->hostname() == "localhost")) {
            path = base::percent_decode(url->pathname());
        }
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        if (text == "~") {
            path = home;
        } else if (text.starts_with("~/")) {
            path = (fs::path(home) / text.substr(2)).string();
        }
    }
    if (!path.starts_with('/')) {
        // Limits how much pasted text is echoed back; the ellipsis appears only when something was
        // cut off.
        const std::string_view shown = base::truncate_chars(trimmed, 80);
        return base::fail(errors::bad_input,
                          fmt::format("{}{} is not an absolute path — paste a path starting with {}", shown,
                                      shown.size() < trimmed.size() ? "…" : "", "/ or ~/ (e.g. /home/me/code/my-app)"));
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return base::fail(errors::bad_input, fmt::format("{} does not exist", path));
    if (!fs::is_directory(canonical, ec))
        return base::fail(errors::bad_input, fmt::format("{} is not a folder", canonical.string()));
    if (canonical == canonical.root_path())
        return base::fail(errors::bad_input, std::string("the file-system root cannot be a project"));
    return canonical;
}

// The text is resolved before the lock is taken, so bad input fails without touching the list. A
// folder that is already listed keeps its entry and its first added_at.
base::Result<void> add_project(const fs::path& file, std::string_view text, std::int64_t now_ms) {
    auto root = project_root_from_input(text);
    if (!root) return std::unexpected(std::move(root.error()));
    const auto lock = lock_file(file);
    LoadedList list = load_checked(file);
    const bool listed = std::ranges::any_of(list.entries, [&](const ProjectEntry& e) { return same_path(e.root, *root); });
    if (!listed) list.entries.push_back({root->string(), now_ms});
    return save_locked(file, list.entries, list.damaged);
}

base::Result<void> remove_project(const fs::path& file, std::string_view root) {
    const auto lock = lock_file(file);
    LoadedList list = load_checked(file);
    // The stored text is compared first, so an entry can be removed by its exact text whatever the
    // comparison of folders says.
    std::erase_if(list.entries, [&](const ProjectEntry& e) { return e.root == root || same_path(e.root, root); });
    return save_locked(file, list.entries, list.damaged);
}

// Either an .orvane folder or something named .git is enough. A plain file passes for .git as
// well, which is what git puts in a linked worktree.
bool looks_like_project(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    if (const auto dir = orvane_dir(folder); dir && *dir) return true;
    return fs::exists(folder / ".git", ec);
}

}  // namespace orvane::projects
