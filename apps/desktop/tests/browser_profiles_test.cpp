/*
 * Checks how a browser profile gets from a typed request to a tab, a folder name and an entry in a
 * JSON index. The first tests call functions on ids, labels, requests and message texts, and the
 * folder test replaces environment variables while it runs. The index tests share a fixture with a
 * temporary directory and go through the file itself: save, record, mark and remove calls change
 * it, and loading or reading the raw bytes shows the result. Their steps depend on order, since a
 * later call starts from the file an earlier one left.
 */
#include "browser/profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "base/files.h"

namespace orvane::browser {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

TEST(ProjectProfileId, IsTrimmedCheckedAndLowerCased) {
    struct Case {
        std::string_view raw, expected;
    };
    // The two long ids stand on either side of the limit: 26 + 26 + 12 letters make 64 and pass,
    // one letter more makes 65 and is refused. Blanks give the same text as an empty id, so
    // trimming comes before the emptiness check. The message for café quotes the whole é, not one
    // byte of it.
    const Case cases[] = {
        {"  Shop.Main  ", "shop.main"},
        {std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijkl"),
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl"},
        {"", "a project profile needs an id"},
        {" \t ", "a project profile needs an id"},
        {std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm"),
         "project profile id is longer than 64 characters"},
        {"-shop", "a project profile id must start with a letter or a digit"},
        {".shop", "a project profile id must start with a letter or a digit"},
        {"my shop", "a project profile id may only contain letters, digits, '.', '_' and '-' (found ' ')"},
        {"it's", "a project profile id may only contain letters, digits, '.', '_' and '-' (found '\\'')"},
        {"café", "a project profile id may only contain letters, digits, '.', '_' and '-' (found 'é')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.raw));
        const auto got = validate_project_profile_id(c.raw);
        // An accepted id and an error message are compared through the same string, so a wrongly
        // accepted row shows its id where a message was expected.
        EXPECT_EQ(got ? *got : got.error().message, c.expected);
    }
}

TEST(ProfileLabel, DropsControlsKeepsEightyCharactersAndTrims) {
    EXPECT_EQ(clean_profile_label("  Shop \x01Main\x7f "), "Shop Main");
    // A label with nothing left after cleaning becomes no label, not an empty one.
    EXPECT_EQ(clean_profile_label(" \t\x02 "), std::nullopt);
    EXPECT_EQ(clean_profile_label(std::string(100, 'x')), std::string(80, 'x'));
    // The limit counts characters, not bytes: 79 letters and two é are 81 characters, and the cut
    // falls between the two é.
    EXPECT_EQ(clean_profile_label(std::string(79, 'a') + "éé"), std::string(79, 'a') + "é");
}

TEST(ProfileRequests, ResolveToTheTabProfile) {
    // The id goes through the same trimming and lower-casing as above, and a blank label counts as
    // none.
    const auto project = resolve_tab_profile({TabProfile::Kind::Project, " Shop.Main ", "  "});
    ASSERT_TRUE(project);
    EXPECT_EQ(project->profile, TabProfile::project("shop.main"));
    EXPECT_EQ(project->label, std::nullopt);
    EXPECT_EQ(resolve_tab_profile({TabProfile::Kind::Ephemeral, "ignored", "x"})->profile.kind,
              TabProfile::Kind::Ephemeral);
    EXPECT_EQ(resolve_tab_profile({TabProfile::Kind::Project, "-x", std::nullopt}).error().message,
              "a project profile id must start with a letter or a digit");

    // The argument's own shape errors belong to the dispatcher.
    using Decoder = app::ArgDecoder<ProfileRequest>;
    // An unknown field such as `other` does not make decoding fail.
    EXPECT_EQ(Decoder::decode({{"kind", "project"}, {"id", "a"}, {"label", "L"}, {"other", 1}})->label, "L");
    EXPECT_EQ(Decoder::decode({{"kind", "project"}}).error().message, "missing field `id`");
    EXPECT_EQ(Decoder::decode({{"id", "a"}}).error().message, "missing field `kind`");
    EXPECT_NE(Decoder::decode({{"kind", "private"}}).error().message.find("unknown variant `private`"), std::string::npos);
}

TEST(ProfileText, NamesTheProfileForMessages) {
    EXPECT_EQ(profile_text({}), "Default");
    EXPECT_EQ(profile_text({TabProfile::Kind::Ephemeral, {}}), "Ephemeral");
    EXPECT_EQ(profile_text(TabProfile::project("a\"b")), "Project { id: \"a\\\"b\" }");
    // nlohmann::json keeps object keys sorted, so `id` comes out before `kind`.
    EXPECT_EQ(nlohmann::json(TabProfile::project("a\"b")).dump(), R"({"id":"a\"b","kind":"project"})");
    EXPECT_EQ(nlohmann::json(TabProfile{}).dump(), R"({"kind":"default"})");
}

TEST(ProfileFolders, AreNamedByVersionFiveUuids) {
    // A version 5 UUID is a hash of a name, so an id leads to the same folder on each run. If the
    // derivation changed, existing profile folders would no longer be found.
    EXPECT_EQ(profile_uuid("shop.main"), "9e180dd5-aa81-5b86-84e9-ce57e470ba30");
    EXPECT_EQ(profile_uuid("shop"), "4a72b5f6-a5a1-5895-964e-66a3b7262f44");
    TempDir data;
    const ScopedEnv home("XDG_DATA_HOME", data.path().string());
    EXPECT_EQ(*profile_dir("shop"), data.path() / "orvane" / "browser-profiles" / "4a72b5f6-a5a1-5895-964e-66a3b7262f44");
    const ScopedEnv none("XDG_DATA_HOME", std::nullopt);
    // The XDG convention falls back to a directory under HOME, so both variables are taken away to
    // reach the error.
    const ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(profile_dir("shop").error().message, "no local data directory for browser profiles");
}

class ProfileIndex : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call reads it.
    void write(std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
    std::string text() { return base::read_file(path).value_or("<missing>"); }

    TempDir dir;
    // Built from `dir`, so it has to be declared after it.
    fs::path path = dir.path() / "browser-profiles.json";
};

TEST_F(ProfileIndex, IsWrittenInItsFixedForm) {
    ASSERT_TRUE(save_profile_index(path, {}));
    EXPECT_EQ(text(), "{\n  \"profiles\": []\n}");
    // Entries keep the order given, b before a, and `pendingRemoval` is written for the entry
    // where it is true and left out for the other.
    ASSERT_TRUE(save_profile_index(path, {{"b", "Bee", 7, false}, {"a", "a", 9, true}}));
    EXPECT_EQ(text(), "{\n  \"profiles\": [\n    {\n      \"id\": \"b\",\n      \"label\": \"Bee\",\n      \"createdAt\": 7\n"
                      "    },\n    {\n      \"id\": \"a\",\n      \"label\": \"a\",\n      \"createdAt\": 9,\n"
                      "      \"pendingRemoval\": true\n    }\n  ]\n}");
    EXPECT_EQ(load_profile_index(path), (std::vector<IndexEntry>{{"b", "Bee", 7, false}, {"a", "a", 9, true}}));
    EXPECT_EQ(save_profile_index(std::nullopt, {}).error().message, "no data directory for the profile index");
}

TEST_F(ProfileIndex, MissingIsEmptyAndDamagedIsKeptAside) {
    EXPECT_TRUE(load_profile_index(path).empty());
    EXPECT_FALSE(fs::exists(path.string() + ".damaged"));
    // Valid JSON without a `profiles` key counts as an empty index, not a damaged one, and stays
    // in place.
    write("{}");
    EXPECT_TRUE(load_profile_index(path).empty());
    EXPECT_TRUE(fs::exists(path));

    // One bad entry condemns the whole file instead of being dropped by itself. The repeated key
    // needs a check of its own, because nlohmann's plain parser accepts it.
    const std::string damaged[] = {
        R"({"profiles": [{"id": "a", "createdAt": 1}]})",                        // no label
        R"({"profiles": [{"id": "a", "label": "a", "createdAt": "1"}]})",         // wrong type
        R"({"profiles": [{"id": "a", "id": "b", "label": "a", "createdAt": 1}]})",  // repeated key
        R"({"profiles": []} x)",                                                 // trailing text
        "{\"profiles\": [{\"id\": \"\xff\", \"label\": \"a\", \"createdAt\": 1}]}",  // not UTF-8
    };
    for (const auto& bad : damaged) {
        SCOPED_TRACE(bad);
        write(bad);
        EXPECT_TRUE(load_profile_index(path).empty());
        EXPECT_FALSE(fs::exists(path));
        // Each round replaces the copy of the round before, which is why the last row is the one
        // expected after the loop.
        EXPECT_EQ(base::read_file(path.string() + ".damaged").value_or(""), bad);
    }
    // A later record starts a new index; the damaged one stays where it was put.
    record_project_profile(path, "shop", std::nullopt);
    EXPECT_EQ(load_profile_index(path).size(), 1u);
    EXPECT_EQ(base::read_file(path.string() + ".damaged").value_or(""), damaged[4]);
}

TEST_F(ProfileIndex, RecordingAddsRenamesAndRevivesEntries) {
    record_project_profile(path, "shop", std::nullopt);
    auto entries = load_profile_index(path);
    ASSERT_EQ(entries.size(), 1u);
    // Without a label the id serves as one.
    EXPECT_EQ(entries[0].label, "shop");
    EXPECT_GT(entries[0].created_at, 0);
    const std::string first = text();

    record_project_profile(path, "shop", std::nullopt);  // nothing new: nothing written
    record_project_profile(path, "shop", "shop");
    EXPECT_EQ(text(), first);
    record_project_profile(path, "shop", "Shop");
    EXPECT_EQ(load_profile_index(path)[0].label, "Shop");

    ASSERT_TRUE(mark_profile_pending_removal(path, "shop"));
    // Marking an id that is not in the index adds an entry for it, labelled with the id.
    ASSERT_TRUE(mark_profile_pending_removal(path, "gone"));
    entries = load_profile_index(path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].pending_removal);
    EXPECT_EQ(entries[1].label, "gone");
    record_project_profile(path, "shop", std::nullopt);  // a tab on it again: back in the list
    entries = load_profile_index(path);
    EXPECT_FALSE(entries[0].pending_removal);
    // Recording without a label keeps the stored one; it does not fall back to the id.
    EXPECT_EQ(entries[0].label, "Shop");
    EXPECT_EQ(entries[0].created_at, load_profile_index(path)[0].created_at);

    EXPECT_EQ(remove_profile_from_index(path, "gone"), true);
    // The value tells whether an entry was there, so a second removal is a plain false and not an
    // error.
    EXPECT_EQ(remove_profile_from_index(path, "gone"), false);
    EXPECT_EQ(load_profile_index(path).size(), 1u);
}

TEST_F(ProfileIndex, AFailedSaveLeavesTheOldFile) {
    record_project_profile(path, "shop", std::nullopt);
    const std::string before = text();
    // The index stays readable and its own mode is unchanged, yet the save must fail: it depends
    // on write access to the directory.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(dir.path().c_str(), W_OK) == 0) GTEST_SKIP() << "running as a user who writes anywhere";
    const auto saved = save_profile_index(path, {});
    // Restored before the assertions, since a failing ASSERT returns at once and would leave a
    // directory that cannot be emptied.
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("could not save the profile index: "));
    EXPECT_EQ(text(), before);
    ASSERT_TRUE(save_profile_index(path, {}));
    EXPECT_TRUE(load_profile_index(path).empty());
}

}  // namespace
}  // namespace orvane::browser
