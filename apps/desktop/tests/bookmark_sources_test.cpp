/*
 * Checks how bookmarks of other browsers are found on disk and read from Chromium, Firefox and
 * Safari data. A scan takes an optional home and an optional configuration folder and returns
 * sources with an id, a profile name, a path and a reader; the readers turn a path or a text into
 * a tree of ImportNode. The tests build small profiles in temporary folders or read stored
 * fixtures. The Firefox reader works on a private copy of the database, so its test class points
 * XDG_RUNTIME_DIR at a temporary folder where leftover copies can be counted. Cases that need
 * denied access are left out for root, which file modes do not stop.
 */
#include "bookmarks/sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>

#include "bookmark_test_support.h"
#include "bookmarks/files.h"

namespace orvane::bookmarks {
namespace {

using testing_support::fixture;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// next line of a test reads it. Binary mode keeps line ends and odd bytes as given.
void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Counts entries by the name prefix of the reader's copies; each match adds true as 1. The folder
// must exist, since directory_iterator throws otherwise.
std::size_t private_copies(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().filename().string().starts_with("orvane-bookmarks-");
    return n;
}

TEST(ChromiumReader, RootsNodesAndDates) {
    // The input mixes valid nodes with ones to skip: a link whose url is null, an unknown type
    // together with its children, and a root that is a link and not a folder.
    const auto nodes = parse_chromium_bookmarks(R"({"checksum":"x","roots":{
        "synced":{"type":"folder","name":"Mobile","children":[]},
        "b":{"type":"folder","name":" ","children":[]},
        "other":{"type":"folder","name":"Other","children":[{"type":"url","name":"bad","url":"https://x","date_added":7}]},
        "a":{"type":"folder","name":" Extra ","children":[]},
        "bookmark_bar":{"type":"folder","name":"  ","date_added":"13253760000000000","children":[
            {"type":"url","name":"A","url":"https://a.example/","date_added":"0"},
            {"type":"url","name":"no url","url":null},
            {"type":"separator","name":"sep","children":[{"type":"url","name":"hidden","url":"https://h.example/"}]},
            {"type":"folder","name":"","children":[{"type":"url","name":"","url":"javascript:x"}]}]},
        "broken":{"type":"url","name":"root that is a link"}}})");
    ASSERT_TRUE(nodes) << message(nodes.error());
    // The bar, then synced; "other" vanished (a number where text belongs); then a and b by key.
    ASSERT_EQ(nodes->size(), 4u);
    EXPECT_EQ((*nodes)[0].title, "Bookmarks bar");
    // The stored time counts microseconds from 1601: 13253760000000000 - 11644473600000000 =
    // 1609286400000000, which is 1609286400000 in milliseconds since 1970.
    EXPECT_EQ((*nodes)[0].date_added, 1'609'286'400'000);
    // Of four children, the link "A" and the nameless folder remain.
    ASSERT_EQ((*nodes)[0].children.size(), 2u);
    EXPECT_EQ((*nodes)[0].children[0].date_added, std::nullopt);
    // A nested folder keeps its empty name; the replacement names are for roots.
    EXPECT_EQ((*nodes)[0].children[1].title, "");
    EXPECT_EQ((*nodes)[1].title, "Mobile");
    // A root name is replaced only when it is blank. Otherwise it is taken as it stands, outer
    // blanks included.
    EXPECT_EQ((*nodes)[2].title, " Extra ");
    EXPECT_EQ((*nodes)[3].title, "Bookmarks");

    // Each text breaks one rule: the top must be an object, it must have "roots", no byte order
    // mark may precede it, "roots" must be an object, and no other text may follow.
    for (const std::string_view bad : {"[]", "{}", "\xEF\xBB\xBF{\"roots\":{}}", "{\"roots\":[]}", "{\"roots\":{}} x"}) {
        SCOPED_TRACE(bad);
        const auto r = parse_chromium_bookmarks(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, BookmarkErrorCode::ParseError);
    }
    // Line breaks after the closing brace are accepted, unlike the "x" above.
    EXPECT_TRUE(parse_chromium_bookmarks("{\"roots\":{}}\n\r\n"));
    std::string deep = R"({"roots":{"bookmark_bar":)";
    // Seventy folders are opened and none is closed; the reader must report this as an error and
    // not return a partial tree.
    for (int i = 0; i < 70; ++i) deep += R"({"type":"folder","children":[)";
    EXPECT_EQ(parse_chromium_bookmarks(deep).error().code, BookmarkErrorCode::ParseError);

    // This is the distance from 1601 to 1970 in microseconds, so it maps to zero.
    EXPECT_EQ(chromium_time_to_ms(std::string("11644473600000000")), 0);
    // Only plain digits are read, without sign or blanks, and the last value does not fit in 64
    // bits. All of them give no date instead of a wrong one.
    for (const char* none : {"", "-5", "+", "12a", " 1", "99999999999999999999"}) EXPECT_EQ(chromium_time_to_ms(std::string(none)), std::nullopt) << none;
}

TEST(ChromiumReader, FileFailures) {
    TempDir dir;
    EXPECT_EQ(read_chromium_roots(dir.path() / "missing").error(), (BookmarkError{BookmarkErrorCode::SourceUnreadable, "entity not found"}));
    // The byte 0xFF never occurs in UTF-8, so the file is refused as a whole.
    write(dir.path() / "bad", "{\"roots\":{\"x\":\"\xff\"}}");
    EXPECT_EQ(read_chromium_roots(dir.path() / "bad").error().text, "invalid data");
    // Root may read a file of mode 0, so the refusal can only be seen as another user.
    if (::geteuid() != 0) {
        write(dir.path() / "locked", "{}");
        ::chmod((dir.path() / "locked").c_str(), 0);
        EXPECT_EQ(read_chromium_roots(dir.path() / "locked").error().code, BookmarkErrorCode::NeedsFullDiskAccess);
    }
}

TEST(ImportSources, ProfileOrder) {
    // Numbers are compared as numbers, so 10 comes after 2. A name without a number ranks as 0,
    // and equal ranks are ordered by name, which puts "Profile 0" before "Profile Work" although
    // the input has them the other way round. "Profile Profile 3" ranks as 3.
    std::vector<std::string> names{"Profile 10", "Profile 2", "Default", "Profile 1", "Profile Work", "Profile 0", "Profile Profile 3"};
    sort_profile_dirs(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Profile 0", "Profile Work", "Profile 1", "Profile 2",
                                               "Profile Profile 3", "Profile 10"}));
}

TEST(ImportSources, ScanFindsLinuxProfiles) {
    TempDir dir;
    const auto home = dir.path() / "home";
    const auto config = home / ".config";
    // The guest and system profiles have a Bookmarks file too, yet must not be offered.
    for (const char* profile : {"Default", "Profile 10", "Profile 3", "Guest Profile", "System Profile"}) {
        write(config / "google-chrome" / profile / "Bookmarks", "{}");
    }
    std::filesystem::create_directories(config / "google-chrome/Profile 4");  // no Bookmarks file
    // Display names come from Local State and are trimmed. The name for Default is blank, so its
    // folder name is shown instead.
    write(config / "google-chrome/Local State", R"({"profile":{"info_cache":{"Profile 3":{"name":" Work "},"Default":{"name":"  "}}}})");
    // Opera's file lies directly in its own folder with no profile level, hence the bare id
    // "opera".
    write(config / "opera/Bookmarks", "{}");
    write(config / "chromium/Default/Bookmarks", "{}");
    const auto ff = home / ".mozilla/firefox";
    // Mixes line ends, blanks around "=", relative and absolute paths, and sections that are not
    // profiles. Profile1 and Profile0 both end in "abc.work" and so share one id; the section that
    // comes first in the file wins, not the one with the lower number.
    write(ff / "profiles.ini",
          "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile1]\r\nName=work\r\nIsRelative = 1 \r\nPath=Profiles/abc.work\r\n\r\n"
          "[Profile0]\r\nName=default\r\nIsRelative=0\r\nPath=" + (dir.path() / "elsewhere/abc.work").string() +
              "\r\n\r\n[profile9]\r\nPath=lower\r\n[Install1234]\r\nDefault=Profiles/abc.work\r\n[Profile2]\r\nPath=Profiles/nowal\r\n");
    write(ff / "Profiles/abc.work/places.sqlite", "x");
    // This folder exists as well, so the second profile is dropped for its repeated id and not for
    // a missing database.
    write(dir.path() / "elsewhere/abc.work/places.sqlite", "x");

    const auto sources = scan_import_sources({home, config});
    std::vector<std::string> ids;
    ids.reserve(sources.size());
    for (const auto& s : sources) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"chrome:Default", "chrome:Profile 3", "chrome:Profile 10", "chromium:Default",
                                             "opera", "firefox:abc.work"}));
    EXPECT_EQ(source_label(sources[1]), "Chrome (Work)");
    EXPECT_EQ(sources[0].profile, "Default");
    EXPECT_EQ(import_folder_title(sources[4]), "Imported from Opera");
    EXPECT_EQ(sources[5].profile, "work");
    EXPECT_EQ(sources[5].reader, SourceReader::FirefoxPlaces);

    // "true" is not taken as relative, so the path stays "p" and is not placed under "/root". The
    // missing name is filled from the path, and the section without a path is left out.
    const auto profiles = firefox_profiles_from_ini("[Profile0]\nPath=p\nIsRelative=true\n[Profile1]\nIsRelative=1\n", "/root");
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "p");
    EXPECT_EQ(profiles[0].path, "p");
    EXPECT_TRUE(scan_import_sources({std::nullopt, std::nullopt}).empty());
}

// A profile folder whose name is not UTF-8 is shown readably and read from the folder itself.
TEST(ImportSources, AProfileFolderNamedInOtherBytesIsReadFromItsOwnPath) {
    TempDir dir;
    const auto config = dir.path() / ".config";
    write(
        config / "chromium" / "Profile \xff" / "Bookmarks",
        R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[{"type":"url","name":"A","url":"https://a.example/"}]}}})");
    const auto sources = scan_import_sources({std::nullopt, config});
    ASSERT_EQ(sources.size(), 1u);
    // The bad byte appears in the id as U+FFFD. That cannot be turned back into the folder name,
    // so reading must go through the path, which keeps the raw byte.
    EXPECT_EQ(sources[0].id, "chromium:Profile \xEF\xBF\xBD");
    EXPECT_EQ(sources[0].path, config / "chromium" / "Profile \xff" / "Bookmarks");
    const auto roots = read_chromium_roots(sources[0].path);
    ASSERT_TRUE(roots) << message(roots.error());
    EXPECT_FALSE(roots->empty());
}

TEST(ImportSources, FirefoxRootsUnderTheHomeInTheirOrder) {
    // The home does not exist, yet its paths are returned: the function builds them without
    // looking at the disk. Their order decides which profile wins when two share an id.
    const std::filesystem::path home = "/nowhere/home";
    EXPECT_EQ(unix_firefox_profile_roots(home),
              (std::vector<std::filesystem::path>{home / ".mozilla" / "firefox", home / "snap/firefox/common/.mozilla/firefox",
                                                  home / ".var/app/org.mozilla.firefox/.mozilla/firefox"}));
    EXPECT_TRUE(unix_firefox_profile_roots(std::nullopt).empty());
}

// Newer Firefox releases keep new profiles under the configuration folder, which XDG_CONFIG_HOME may
// move out of the home; both places are read, the classic one first.
TEST(ImportSources, ScanFindsFirefoxProfilesInTheConfigFolder) {
    TempDir dir;
    const auto home = dir.path() / "home";
    const auto config = dir.path() / "xdg-config";
    // Profile1 has no IsRelative line and is still found below the folder of the ini file, so a
    // missing value counts as relative.
    write(config / "mozilla/firefox/profiles.ini", "[Profile0]\nName=new\nIsRelative=1\nPath=Profiles/x1.default-release\n"
                                                   "[Profile1]\nName=twin\nPath=Profiles/same\n");
    write(config / "mozilla/firefox/Profiles/x1.default-release/places.sqlite", "x");
    write(config / "mozilla/firefox/Profiles/same/places.sqlite", "x");
    // This folder is also named "same", so it collides with the twin above. The home is read
    // first, so "old" keeps the id and "twin" is dropped.
    write(home / ".mozilla/firefox/profiles.ini", "[Profile0]\nName=old\nPath=same\n");
    write(home / ".mozilla/firefox/same/places.sqlite", "x");

    const auto sources = scan_import_sources({home, config});
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].id, "firefox:same");
    EXPECT_EQ(sources[0].profile, "old");
    EXPECT_EQ(sources[1].id, "firefox:x1.default-release");
    EXPECT_EQ(sources[1].profile, "new");
    EXPECT_EQ(sources[1].path, config / "mozilla/firefox/Profiles/x1.default-release/places.sqlite");
    EXPECT_EQ(import_folder_title(sources[1]), "Imported from Firefox (new)");

    // Without a home, the configuration folder alone still counts.
    const auto config_only = scan_import_sources({std::nullopt, config});
    // With no home there is no collision, so the twin now appears and the count is two again.
    ASSERT_EQ(config_only.size(), 2u);
    EXPECT_EQ(config_only[0].id, "firefox:x1.default-release");
}

TEST(ImportSources, UnlistableFoldersNeedAccess) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempDir dir;
    const auto config = dir.path() / ".config";
    // A folder that exists but cannot be listed must not look like a browser that is not
    // installed; it gives one entry with "*" in place of the profile.
    std::filesystem::create_directories(config / "google-chrome");
    ::chmod((config / "google-chrome").c_str(), 0);
    write(dir.path() / ".mozilla/firefox/profiles.ini", "");
    ::chmod((dir.path() / ".mozilla/firefox/profiles.ini").c_str(), 0);
    // The mode is put back right after the scan, before the assertions, because a failing ASSERT
    // leaves the test at once and would skip that step.
    const auto sources = scan_import_sources({dir.path(), config});
    ::chmod((config / "google-chrome").c_str(), 0700);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].id, "chrome:*");
    EXPECT_EQ(sources[1].id, "firefox:*");
    // The folder can be listed again by now, so the refusal comes from the "*" entry itself and
    // not from a new attempt to open the folder.
    EXPECT_EQ(read_source(sources[0]).error().code, BookmarkErrorCode::NeedsFullDiskAccess);
}

// The order of the members matters: runtime_env is built from the path of runtime, so it must be
// declared after it, and it is destroyed first, while that folder still exists.
class FirefoxReader : public ::testing::Test {
protected:
    TempDir dir;
    TempDir runtime;
    ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
};

// A places.sqlite written by a real Firefox ESR on a fresh profile (compacted with VACUUM).
TEST_F(FirefoxReader, ReadsARealProfile) {
    const auto places = fixture("firefox-places.sqlite");
    if (!std::filesystem::exists(places)) GTEST_SKIP() << "fixture missing: " << places;
    const auto nodes = read_firefox_places(places);
    ASSERT_TRUE(nodes) << message(nodes.error());
    ASSERT_EQ(nodes->size(), 4u);
    // The toolbar comes before the menu, whatever the row order in the database.
    EXPECT_EQ((*nodes)[0].title, "Bookmarks Toolbar");
    EXPECT_EQ((*nodes)[1].title, "Bookmarks Menu");
    ASSERT_EQ((*nodes)[1].children.size(), 1u);
    const ImportNode& mozilla = (*nodes)[1].children[0];
    EXPECT_EQ(mozilla.title, "Mozilla Firefox");
    ASSERT_EQ(mozilla.children.size(), 4u);
    EXPECT_EQ(mozilla.children[0].url, "https://support.mozilla.org/products/firefox");
    EXPECT_TRUE(mozilla.children[0].date_added);
    EXPECT_EQ(count_imported_bookmarks(*nodes), 4u);
    // The copy must be gone as soon as the reader returns.
    EXPECT_EQ(private_copies(runtime.path()), 0u);
}

// Builds a small places database by hand; the connection stays open so that rows stay in the -wal.
TEST_F(FirefoxReader, CopiesTheWalAndRebuildsTheTree) {
    const auto places = dir.path() / "places.sqlite";
    // SQLite moves the -wal into the main file and removes it when the last connection closes, so
    // db must stay open until the read is done.
    SQLite::Database db(places, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // With automatic checkpoints off, the tables and rows stay in the -wal, and a copy of the main
    // file alone would lack them. In these rows type 1 is a link, 2 a folder and 3 a separator.
    // Row 12 points to a place that does not exist, and row 14 hangs under the tags root.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
            "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT);"
            "CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER, position INTEGER,"
            " title TEXT, dateAdded INTEGER, guid TEXT);"
            "INSERT INTO moz_bookmarks VALUES (1,2,NULL,0,0,'',0,'root________'),(2,2,NULL,1,0,'toolbar',0,'toolbar_____'),"
            " (3,2,NULL,1,1,'menu',0,'menu________'),(5,2,NULL,1,2,'tags',0,'tags________');"
            "INSERT INTO moz_places VALUES (1,'https://a.example/'),(2,'place:sort=8');"
            "INSERT INTO moz_bookmarks VALUES (10,1,1,2,1,'A',1600000000123456,'g10'),(11,3,NULL,2,2,'sep',0,'g11'),"
            " (12,1,99,2,3,'no place',0,'g12'),(13,1,2,2,4,NULL,NULL,'g13'),(14,1,1,5,0,'tagged',0,'g14');");
    // 70 nested folders under the menu, a link at the bottom, and a parent loop beside them.
    std::int64_t parent = 3;
    // Each new folder becomes the parent of the next, from 3 (the menu) down to id 169, which then
    // holds the link 500.
    for (int i = 0; i < 70; ++i) {
        const std::int64_t id = 100 + i;
        db.exec("INSERT INTO moz_bookmarks VALUES (" + std::to_string(id) + ",2,NULL," + std::to_string(parent) +
                ",0,'f" + std::to_string(i) + "',0,'gf" + std::to_string(i) + "')");
        parent = id;
    }
    // Rows 600 and 601 name each other as parent, so no root leads to them and they must stay out
    // of the tree.
    db.exec("INSERT INTO moz_bookmarks VALUES (500,1,1," + std::to_string(parent) + ",0,'deep',0,'g500');"
            "INSERT INTO moz_bookmarks VALUES (600,2,NULL,601,0,'loop a',0,'g600'),(601,2,NULL,600,0,'loop b',0,'g601');");
    // Without this file the test would say nothing about copying the -wal.
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "places.sqlite-wal"));

    const auto nodes = read_firefox_places(places);
    ASSERT_TRUE(nodes) << message(nodes.error());
    ASSERT_EQ(nodes->size(), 2u);  // toolbar and menu; no other root guid
    const auto& toolbar = (*nodes)[0].children;
    // Row 10 and row 13 remain; the separator and the link without a place are skipped.
    ASSERT_EQ(toolbar.size(), 2u);
    // Firefox stores microseconds, and the last three digits are cut off: 1600000000123456 becomes
    // 1600000000123.
    EXPECT_EQ(toolbar[0].date_added, 1'600'000'000'123);
    EXPECT_EQ(toolbar[1].url, "place:sort=8");
    EXPECT_EQ(toolbar[1].title, "");
    const ImportNode* node = &(*nodes)[1];
    // Counting starts at 0 because the first node is the menu itself and not one of the numbered
    // folders.
    int levels = 0;
    while (!node->children.empty() && node->children[0].folder) {
        node = &node->children[0];
        ++levels;
    }
    // The tree keeps f0 to f62 below the menu. The folders f63 to f69 are dissolved, and the link
    // from the bottom lands in f62, so depth costs folders but no bookmarks.
    EXPECT_EQ(levels, 63);
    EXPECT_EQ(node->children.size(), 1u);
    EXPECT_EQ(node->children[0].title, "deep");
    EXPECT_EQ(private_copies(runtime.path()), 0u);
}

TEST_F(FirefoxReader, FailuresLeaveNoCopyBehind) {
    EXPECT_EQ(read_firefox_places(dir.path() / "none.sqlite").error(),
              (BookmarkError{BookmarkErrorCode::SourceUnreadable, "entity not found"}));
    // This text has no SQLite header. The failure may show while the file is copied or while it is
    // queried, so either code is accepted below.
    write(dir.path() / "text.sqlite", std::string(4096, 'x'));
    const auto garbage = read_firefox_places(dir.path() / "text.sqlite");
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().code == BookmarkErrorCode::SourceUnreadable || garbage.error().code == BookmarkErrorCode::ParseError);
    {
        // The inner scope closes the database before it is read. The file is valid SQLite but
        // lacks the bookmark tables, which is a parse error and not an unreadable source.
        SQLite::Database empty(dir.path() / "empty.sqlite", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        empty.exec("CREATE TABLE t(x)");
    }
    EXPECT_EQ(read_firefox_places(dir.path() / "empty.sqlite").error().code, BookmarkErrorCode::ParseError);
    // This count must come before the copy made below, which lives until the end of the test.
    EXPECT_EQ(private_copies(runtime.path()), 0u);
    // The copy's folder is the user's alone while it exists.
    const auto copy = PlacesCopy::make(fixture("firefox-places.sqlite"));
    ASSERT_TRUE(copy);
    struct stat st {};
    ASSERT_EQ(::stat(copy->folder().c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(copy->folder().parent_path(), runtime.path());
}

// Both fixtures come from make_safari_plists.py (Python's plistlib), binary and XML.
TEST(SafariReader, BinaryAndXmlGiveTheSameNodes) {
    const auto binary = read_safari_bookmarks(fixture("safari-bookmarks.plist"));
    const auto xml = read_safari_bookmarks(fixture("safari-bookmarks-xml.plist"));
    ASSERT_TRUE(binary) << message(binary.error());
    ASSERT_TRUE(xml) << message(xml.error());
    // Comparing whole trees covers titles, addresses, dates and nesting at once, so the checks
    // below need only one of the two.
    EXPECT_EQ(*binary, *xml);
    const auto& nodes = *binary;
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].title, "Favorites");
    ASSERT_EQ(nodes[0].children.size(), 2u);
    EXPECT_EQ(nodes[0].children[1].children.size(), 1u);  // the leaf without a URL is skipped
    EXPECT_EQ(nodes[1].title, "Bookmarks Menu");
    EXPECT_EQ(nodes[1].children[0].title, "");
    EXPECT_EQ(nodes[2].title, "Reading List");
    EXPECT_EQ(nodes[2].children[0].date_added, 1'614'834'367'000);
    EXPECT_EQ(nodes[2].children[1].date_added, std::nullopt);  // before 1970
    // The blank at the end is kept, and this list stays apart from the one titled Favorites.
    EXPECT_EQ(nodes[3].title, "BookmarksBar ");
    EXPECT_EQ(nodes[0].children[0].date_added, std::nullopt);
}

TEST(SafariReader, RefusesOtherPlistsAndDeepNesting) {
    auto xml = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
    };
    EXPECT_EQ(parse_safari_bookmarks(xml("<array/>")).error().text, "plist root is not a dictionary");
    EXPECT_EQ(parse_safari_bookmarks(xml("<dict/>")).error().text, "not a Safari bookmarks file");
    // The root must be a list; a dictionary that calls itself a leaf is refused with the same text
    // as an empty one.
    EXPECT_EQ(parse_safari_bookmarks(xml("<dict><key>WebBookmarkType</key><string>WebBookmarkTypeLeaf</string></dict>")).error().text,
              "not a Safari bookmarks file");
    EXPECT_EQ(parse_safari_bookmarks("hello").error().code, BookmarkErrorCode::ParseError);
    std::string deep;
    // None of the arrays is closed, yet the error names the depth, so the limit applies before the
    // end of the text is reached. Without it, a parser that calls itself for each level could run
    // out of stack here.
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    EXPECT_EQ(parse_safari_bookmarks(xml(deep)).error().text, "property list nested too deeply");

    // Lists nested 70 deep: 63 folders, the deeper items landing in the 63rd.
    std::string body = "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeList</string><key>Children</key><array>";
    for (int i = 0; i < 70; ++i) {
        body += "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeList</string><key>Title</key><string>f" +
                std::to_string(i) + "</string><key>Children</key><array>";
    }
    body += "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeLeaf</string><key>URLString</key><string>https://d.example/</string></dict>";
    // Each round closes one of the 70 lists, an array and its dictionary; the line after it closes
    // the root.
    for (int i = 0; i < 70; ++i) body += "</array></dict>";
    body += "</array></dict>";
    const auto nodes = parse_safari_bookmarks(xml(body));
    ASSERT_TRUE(nodes) << message(nodes.error());
    const ImportNode* node = &nodes->at(0);
    // Counting starts at 1 because the first node is already f0, unlike the Firefox test, which
    // starts at the menu.
    int levels = 1;
    while (!node->children.empty() && node->children[0].folder) {
        node = &node->children[0];
        ++levels;
    }
    EXPECT_EQ(levels, 63);
    // The link was written inside f69 and is found in f62, the deepest folder kept.
    EXPECT_EQ(node->children[0].url, "https://d.example/");
}

}  // namespace
}  // namespace orvane::bookmarks
