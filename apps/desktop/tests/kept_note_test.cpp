// The data folder's note of the kept entry: only a note this program wrote is read as it stands; a
// missing, garbled or foreign one says nothing certain, never "nothing kept".
#include "devhost/kept_note.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace orvane::devhost {
namespace {

// One file is rewritten for each case and read back. Only the verdict is compared here; the note's
// contents are checked by the round trip further down.
TEST(KeptNote, OnlyANoteThisProgramWroteIsReadAsItStands) {
    struct Case {
        const char* name;
        // A std::string rather than a C string, because the NUL case is one byte long and a C
        // string would end before that byte.
        std::string text;
        NoteSays says;
    };
    // The bare words must match byte for byte, so "none" counts but "nonE" and "none\n" do not. In
    // JSON, "written" is listed only when it names its tabs, and unlisted without them; a tab
    // without an id makes the whole note unreadable rather than giving a shorter list.
    const Case cases[] = {
        {"an earlier release's none", "none", NoteSays::nothing_kept},
        {"an earlier release's written", "written", NoteSays::unlisted},
        {"none in another case", "nonE", NoteSays::unreadable},
        {"none with a line end", "none\n", NoteSays::unreadable},
        {"a NUL", std::string("\0", 1), NoteSays::unreadable},
        {"empty", "", NoteSays::unreadable},
        {"garbled JSON", R"({"entry": "written", "tabs": [)", NoteSays::unreadable},
        {"an entry word of nobody's", R"({"entry": "maybe"})", NoteSays::unreadable},
        {"a tab without an id", R"({"entry": "written", "tabs": [{"sites": []}]})", NoteSays::unreadable},
        {"a key twice", R"({"entry": "none", "entry": "written"})", NoteSays::unreadable},
        {"this release's none", R"({"entry": "none", "folder": "f1", "path": "/d", "collection": "", "tabs": []})",
         NoteSays::nothing_kept},
        {"written without tabs", R"({"entry": "written", "folder": "f1"})", NoteSays::unlisted},
        {"the last release's tabs (one site)",
         R"({"entry": "written", "folder": "f1", "tabs": [{"id": "t1", "site": "http://a.test"}]})", NoteSays::listed},
        {"this release's tabs",
         R"({"entry": "written", "folder": "f1", "tabs": [{"id": "t1", "sites": ["http://a.test", "https://b.test"]}]})",
         NoteSays::listed},
    };
    const testing::TempDir dir{"ovnote"};
    const auto path = dir.path() / "kept-secrets-entry";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the read. Truncating drops what a longer earlier case left, and binary mode keeps the
        // bytes as given.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        const NoteRead read = read_kept_note(path);
        EXPECT_EQ(note_says_name(read.says), note_says_name(c.says));
    }
}

TEST(KeptNote, MissingAndADirectoryInItsPlaceAreNotNothingKept) {
    const testing::TempDir dir{"ovnote"};
    const auto path = dir.path() / "kept-secrets-entry";
    EXPECT_EQ(read_kept_note(path).says, NoteSays::missing);
    // Now something exists at the path but cannot be read as a file, which must be told apart from
    // missing.
    std::filesystem::create_directory(path);
    EXPECT_EQ(read_kept_note(path).says, NoteSays::unreadable);
}

TEST(KeptNote, WhatIsWrittenReadsBackWithEverySite) {
    const testing::TempDir dir{"ovnote"};
    // Nothing here creates "sub", so the write succeeds only if it makes the parent folder itself.
    const auto path = dir.path() / "sub" / "kept-secrets-entry";
    // The second tab has no sites: it must still come back as a tab, not be dropped.
    const KeptNote note{NoteEntry::written,
                        "f1",
                        "/home/u/.local/share/orvane",
                        "/org/freedesktop/secrets/collection/login",
                        {{"t1", {"http://localhost", "https://example.com"}}, {"t2", {}}}};
    ASSERT_TRUE(write_kept_note(path, note));
    const NoteRead read = read_kept_note(path);
    EXPECT_EQ(read.says, NoteSays::listed);
    EXPECT_EQ(read.note, note);
    // The last release's form: its one site reads as a list of one.
    std::ofstream(path, std::ios::trunc)
        << R"({"entry":"written","folder":"f1","collection":"","tabs":[{"id":"t1","site":"http://a.test"},{"id":"t2","site":""}]})";
    const NoteRead old = read_kept_note(path);
    // An ASSERT, since the lines below index both tabs and would read out of range on a shorter
    // list.
    ASSERT_EQ(old.note.tabs.size(), 2U);
    EXPECT_EQ(old.note.tabs[0].sites, std::vector<std::string>{"http://a.test"});
    EXPECT_TRUE(old.note.tabs[1].sites.empty());
}

}  // namespace
}  // namespace orvane::devhost
