#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane::devhost {

// The data folder's note of the kept entry ("kept-secrets-entry"): whether the last run left an entry
// in the keyring, whose it is and where, and which tabs of which sites it holds secrets for. Never a
// secret. Pure reading and writing; the file is read and written by the keeper's keyring jobs only.
//
// {"entry": "written" | "none", "folder": "<id>", "path": "<data folder>", "collection": "<keyring>",
//  "tabs": [{"id": "<tab id>", "sites": ["<site>", …]}]}

// One kept tab: every site it held secrets on, typed there or visited while holding them. No site at
// all stands for any site.
struct KeptTab {
    std::string id;
    std::vector<std::string> sites;
    bool operator==(const KeptTab&) const = default;
};

enum class NoteEntry { none, written };

struct KeptNote {
    NoteEntry entry = NoteEntry::none;
    std::string folder;      // the data folder's id among the user's other data folders ("" not yet made)
    std::string path;        // the data folder the note was written in
    std::string collection;  // the keyring the entry was written to ("" the default, or not known)
    std::vector<KeptTab> tabs;
    bool operator==(const KeptNote&) const = default;
};

// What a read of the note tells. Only `nothing_kept` and `listed` are read as they stand: a note that
// is missing, garbled or of another release says nothing certain of the keyring.
enum class NoteSays {
    nothing_kept,  // "none", in this release's form or the bare word of an earlier one
    listed,        // an entry, and the tabs it holds secrets for
    unlisted,      // an entry whose tabs are not named (the bare word "written" of an earlier release)
    missing,       // no note: a fresh data folder, or one whose note was deleted
    unreadable,    // not a note this program wrote (garbled, a directory, another format)
};
struct NoteRead {
    NoteSays says = NoteSays::missing;
    KeptNote note;  // what could be read of it (its folder id and keyring where given)
};

inline constexpr std::string_view kept_note_name = "kept-secrets-entry";

NoteRead read_kept_note(const std::filesystem::path& path);
// The note's text, in field order.
std::string kept_note_text(const KeptNote&);
// Writes it through a temporary sibling; a note already as it should be is not written again.
base::Result<void> write_kept_note(const std::filesystem::path& path, const KeptNote&);
std::string_view note_says_name(NoteSays);

}  // namespace orvane::devhost
