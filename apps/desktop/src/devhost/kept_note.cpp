/*
 * Reads and writes a small JSON note that says whether an entry was kept, where, and for which
 * tabs and sites. Reading sorts the file into one of five verdicts and accepts older forms too;
 * writing produces only the current form. The text is built the same way each time, since the
 * writer compares it with the file to skip needless writes.
 */
#include "devhost/kept_note.h"

#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"

namespace orvane::devhost {
namespace {

// A member that must be a string where present.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key, bool& bad) {
    // `bad` is only ever set, never cleared, so one flag can serve several calls and be tested
    // once. An absent member leaves it alone.
    const auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

// The tabs as this release lists them, or as the one before it did (one "site" each).
std::optional<std::vector<KeptTab>> read_tabs(const nlohmann::json& tabs) {
    // nullopt means malformed, and one bad tab refuses the whole list; an empty array is a valid
    // list of no tabs.
    if (!tabs.is_array()) return std::nullopt;
    std::vector<KeptTab> out;
    for (const auto& tab : tabs) {
        if (!tab.is_object()) return std::nullopt;
        bool bad = false;
        KeptTab kept;
        kept.id = text_member(tab, "id", bad).value_or("");
        if (bad || kept.id.empty()) return std::nullopt;
        // "sites" wins where both forms are present. Otherwise {"id":"a","site":"x"} reads as tab
        // "a" with the one site "x". Empty site names are dropped, but their tab stays.
        if (const auto sites = tab.find("sites"); sites != tab.end()) {
            if (!sites->is_array()) return std::nullopt;
            for (const auto& site : *sites) {
                if (!site.is_string()) return std::nullopt;
                if (!site.get_ref<const std::string&>().empty()) kept.sites.push_back(site.get<std::string>());
            }
        } else if (auto site = text_member(tab, "site", bad); site && !site->empty()) {
            kept.sites.push_back(std::move(*site));
        }
        // Catches a "site" that is not a string, which would otherwise pass as a tab without
        // sites.
        if (bad) return std::nullopt;
        out.push_back(std::move(kept));
    }
    return out;
}

}  // namespace

NoteRead read_kept_note(const std::filesystem::path& path) {
    NoteRead out;
    const auto text = base::read_file(path);
    if (!text) {
        out.says = text.error().code == base::ErrorCode::NotFound ? NoteSays::missing : NoteSays::unreadable;
        return out;
    }
    // The bare words of the release before notes named their folder.
    if (*text == "none") {
        out.says = NoteSays::nothing_kept;
        return out;
    }
    if (*text == "written") {
        out.says = NoteSays::unlisted;
        return out;
    }
    // Set ahead of the parsing, so every early return below reports unreadable unless it sets
    // another verdict.
    out.says = NoteSays::unreadable;
    const auto value = base::parse_json(*text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!value || !value->is_object()) return out;
    bool bad = false;
    const auto entry = text_member(*value, "entry", bad);
    KeptNote note;
    note.folder = text_member(*value, "folder", bad).value_or("");
    note.path = text_member(*value, "path", bad).value_or("");
    note.collection = text_member(*value, "collection", bad).value_or("");
    // Folder, path and collection may be missing and read as empty, but a wrong type refuses the
    // note. The entry is required.
    if (bad || !entry || (*entry != "none" && *entry != "written")) return out;
    note.entry = *entry == "written" ? NoteEntry::written : NoteEntry::none;
    // What it could be read for stays, so that the keyring is searched by the folder's id.
    out.note = note;
    if (note.entry == NoteEntry::none) {
        out.says = NoteSays::nothing_kept;
        return out;
    }
    const auto tabs = value->find("tabs");
    if (tabs == value->end()) {
        // No "tabs" key means the tabs are unknown, while an empty array is listed with none.
        out.says = NoteSays::unlisted;
        return out;
    }
    auto listed = read_tabs(*tabs);
    // The verdict stays unreadable here, yet out.note already holds the folder, path and
    // collection.
    if (!listed) return out;
    out.note.tabs = std::move(*listed);
    out.says = NoteSays::listed;
    return out;
}

// ordered_json keeps the keys in the order written, so equal notes give equal text.
std::string kept_note_text(const KeptNote& note) {
    nlohmann::ordered_json tabs = nlohmann::ordered_json::array();
    for (const auto& tab : note.tabs) tabs.push_back({{"id", tab.id}, {"sites", tab.sites}});
    const nlohmann::ordered_json value = {{"entry", note.entry == NoteEntry::written ? "written" : "none"},
                                          {"folder", note.folder},
                                          {"path", note.path},
                                          {"collection", note.collection},
                                          {"tabs", std::move(tabs)}};
    return base::write_json(value);
}

base::Result<void> write_kept_note(const std::filesystem::path& path, const KeptNote& note) {
    const std::string text = kept_note_text(note);
    // A file that cannot be read compares as empty, which the JSON text never is, so the write
    // goes ahead.
    if (base::read_file(path).value_or("") == text) return {};
    std::error_code ignored;
    // A failure here is not reported by itself; the write below then fails and returns the error.
    std::filesystem::create_directories(path.parent_path(), ignored);
    return base::write_file_atomic(path, text);
}

std::string_view note_says_name(NoteSays says) {
    switch (says) {
    case NoteSays::nothing_kept: return "nothing kept";
    case NoteSays::listed: return "listed";
    case NoteSays::unlisted: return "unlisted";
    case NoteSays::missing: return "missing";
    case NoteSays::unreadable: return "unreadable";
    }
    return "unreadable";
}

}  // namespace orvane::devhost
