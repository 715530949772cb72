/*
 * Checks how raw bookmark input becomes what is stored, compared, searched and sent out as JSON.
 * An address yields two strings, a cleaned form to store and a shorter key, and the import test
 * relies on that key to spot duplicates. Failures come back as a code with a text, which the tests
 * compare as values. The cases work on literal input without files or a database and share no
 * state, so they can run in any order.
 */
#include "bookmarks/keys.h"

#include <gtest/gtest.h>

#include "bookmarks/model.h"

namespace orvane::bookmarks {
namespace {

// The stored form keeps fragment, query and trailing slashes; the key is the form in which
// different spellings of one address become equal.
struct UrlCase {
    std::string_view given, stored, key;
};

TEST(BookmarkUrlKey, StoredFormAndKey) {
    const UrlCase cases[] = {
        {"file:///C:/Notes/", "file:///C:/Notes/", "file:///C:/Notes"},
        {"FILE:///C:/Notes//#top", "file:///C:/Notes//#top", "file:///C:/Notes"},
        {"file:///C:/Notes/?a=1#top", "file:///C:/Notes/?a=1#top", "file:///C:/Notes?a=1"},
        {"file:///C:/Notes/?", "file:///C:/Notes/?", "file:///C:/Notes"},
        {"file:///?a=1", "file:///?a=1", "file://?a=1"},
        {"file:///C:/a/../b/", "file:///C:/b/", "file:///C:/b"},
        {"file:///C:/Notes/A", "file:///C:/Notes/A", "file:///C:/Notes/A"},
        {"  HTTPS://Example.COM:443/  ", "https://example.com/", "https://example.com"},
        {"http://user:pw@Example.com:8080/Path/?Q=1#f", "http://user:pw@example.com:8080/Path/?Q=1#f",
         "http://user:pw@example.com:8080/Path?Q=1"},
        {"ftp://files.example/pub/", "ftp://files.example/pub/", "ftp://files.example/pub"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.given);
        const auto stored = bookmark_url_key(c.given);
        ASSERT_TRUE(stored) << message(stored.error());
        EXPECT_EQ(stored->url, c.stored);
        EXPECT_EQ(stored->key, c.key);
    }
}

TEST(BookmarkUrlKey, RefusesUnsupportedAndLongAddresses) {
    for (const std::string_view bad : {"about:blank", "javascript:void(0)", "mailto:a@b.example", "example.com", ""}) {
        SCOPED_TRACE(bad);
        const auto r = bookmark_url_key(bad);
        ASSERT_FALSE(r);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(r.error(), (BookmarkError{BookmarkErrorCode::InvalidInput, "not a supported url (http, https, file or ftp)"}));
    }
    // The limit counts the raw text, surrounding blanks included, and comes before parsing.
    std::string long_url = "https://a.example/" + std::string(8192 - 18, 'x');
    // The prefix has 18 characters, so the text is exactly 8192 long, the greatest length
    // accepted; one more blank is refused.
    ASSERT_EQ(long_url.size(), 8192u);
    EXPECT_TRUE(bookmark_url_key(long_url));
    EXPECT_EQ(bookmark_url_key(long_url + " ").error().text, "url too long");
    EXPECT_EQ(bookmark_url_key(std::string(9000, '%')).error().text, "url too long");
}

TEST(BookmarkUrlKey, FaviconKeepsOnlyHttpAddresses) {
    EXPECT_EQ(clean_favicon_url(std::string(" https://a.example/i.png ")), "https://a.example/i.png");
    EXPECT_EQ(clean_favicon_url(std::string("data:image/png;base64,AA")), std::nullopt);
    // A bookmark may use ftp, an icon may not. A refused icon address is dropped as nullopt, not
    // reported as an error.
    EXPECT_EQ(clean_favicon_url(std::string("ftp://a.example/i.png")), std::nullopt);
    EXPECT_EQ(clean_favicon_url(std::string("")), std::nullopt);
    EXPECT_EQ(clean_favicon_url(std::nullopt), std::nullopt);
}

TEST(BookmarkSearchKey, FoldsCaseAndAccentsOnly) {
    struct Case {
        std::string_view title;
        std::optional<std::string> url;
        std::string_view key;
    };
    // Title and address are joined by a line break, but only when there is an address, so an empty
    // title gives a key that starts with the break. The ß stays because it is neither an accent
    // nor an upper-case letter.
    const Case cases[] = {
        {"Café Déjà Vu", "file:///C:/Menu", "cafe deja vu\nfile:///c:/menu"},
        {"ÅNGSTRÖM", std::nullopt, "angstrom"},
        {"Straße", std::nullopt, "straße"},
        {"\xEF\xAC\x81le", std::nullopt, "\xEF\xAC\x81le"},  // the ligature stays
        {"", "file:///C:/X", "\nfile:///c:/x"},
        {"ÑANDÚ İstanbul", std::nullopt, "nandu istanbul"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(bookmark_search_key(c.title, c.url), c.key);
    }
}

TEST(BookmarkTitle, TrimsAndLimitsCharacters) {
    EXPECT_EQ(check_bookmark_title("  Hello  "), "Hello");
    // A blank title is valid here and comes back empty.
    EXPECT_EQ(check_bookmark_title(" \t "), "");
    std::string e1024;
    // Each "é" takes two bytes in UTF-8, so 1024 of them fill 2048 bytes and still pass: the limit
    // counts characters, not bytes.
    for (int i = 0; i < 1024; ++i) e1024 += "é";
    EXPECT_TRUE(check_bookmark_title(e1024));
    EXPECT_EQ(check_bookmark_title(e1024 + "é").error().text, "title longer than 1024 characters");
}

TEST(PrepareImport, DropsDuplicatesUnsupportedAndEmptyFolders) {
    std::vector<ImportNode> nodes;
    // The folder "only js" loses its one link as unsupported and then goes the same way as
    // "empty", since neither has children left.
    nodes.push_back(ImportNode::make_folder("  ", {ImportNode::link("A", "https://a.example/x"),
                                                   ImportNode::make_folder("only js", {ImportNode::link("js", "javascript:void(0)")}),
                                                   ImportNode::make_folder("empty", {})}));
    nodes.push_back(ImportNode::link(std::string(2000, 't'), "HTTPS://A.example/x/#frag"));
    nodes.push_back(ImportNode::link("seen", "https://seen.example/"));
    nodes.push_back(ImportNode::link("icon", "https://b.example", std::nullopt, std::string(" https://b.example/i.png")));
    // The set holds keys, not addresses, hence no trailing slash; an entry with the slash would
    // match nothing.
    std::unordered_set<std::string> seen{"https://seen.example"};
    ImportCounts counts;
    const auto out = prepare_import_nodes(std::move(nodes), seen, counts);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].folder);
    EXPECT_EQ(out[0].title, "Untitled folder");
    ASSERT_EQ(out[0].children.size(), 1u);
    EXPECT_EQ(out[0].children[0].url_key, "https://a.example/x");
    EXPECT_EQ(out[1].url, "https://b.example/");
    EXPECT_EQ(out[1].favicon_url, "https://b.example/i.png");
    EXPECT_EQ(counts.unsupported, 1u);
    // One repeat lies within the import itself, the other comes from the set of known keys.
    EXPECT_EQ(counts.duplicates, 2u);
    EXPECT_EQ(count_imported_bookmarks(out), 2u);
}

TEST(BookmarkRecords, DecodeRequests) {
    using nlohmann::json;
    // A null counts as a field that was not given, and an unknown field is ignored.
    const auto ok = decode_new_bookmark(json{{"title", "x"}, {"kind", nullptr}, {"url", nullptr}, {"color", "red"}});
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->kind);
    EXPECT_FALSE(ok->url);
    EXPECT_EQ(decode_new_bookmark(json{{"title", "x"}, {"index", 2}})->index, 2u);
    // The title is required, the kind is matched with its letter case, and an index must be a JSON
    // integer of zero or more: 2.0 is refused although it equals 2.
    for (const json& bad : {json{{"kind", "Folder"}, {"title", "x"}}, json{{"title", nullptr}}, json::object(),
                            json{{"title", "x"}, {"index", -1}}, json{{"title", "x"}, {"index", 2.0}}, json::array({1, 2})}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(decode_new_bookmark(bad));
    }
    // In the array form the position gives the meaning: kind first, title second, index fifth.
    const auto positional = decode_new_bookmark(json::array({"folder", "F", nullptr, nullptr, 0, nullptr}));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->kind, BookmarkKind::Folder);
    EXPECT_EQ(positional->index, 0u);
    const auto patch = decode_bookmark_patch(json{{"faviconUrl", ""}, {"title", nullptr}});
    ASSERT_TRUE(patch);
    // An empty string is a given value and stays distinct from a field left unset.
    EXPECT_EQ(patch->favicon_url, "");
    EXPECT_FALSE(patch->title);
    EXPECT_FALSE(decode_bookmark_patch(json{{"index", 1.5}}));
}

TEST(BookmarkRecords, ErrorObjectsAndJsonForms) {
    EXPECT_EQ(bookmark_error_json({BookmarkErrorCode::InvalidInput, "url too long"}).dump(),
              R"({"error":"invalid_input","message":"url too long"})");
    EXPECT_EQ(bookmark_error_json({BookmarkErrorCode::Storage, "disk I/O error"})["message"],
              "bookmark storage failed: disk I/O error");
    EXPECT_EQ(parse_bookmark_source("opera"), BookmarkSource::Opera);
    EXPECT_EQ(parse_bookmark_source("Chrome"), std::nullopt);
    // An unknown stored kind falls back to a plain bookmark instead of failing, and the match
    // depends on letter case.
    EXPECT_EQ(kind_from_stored("Folder"), BookmarkKind::Bookmark);
    Bookmark b;
    b.id = "x";
    b.kind = BookmarkKind::Folder;
    b.position = 1.0;
    const auto j = to_json(std::vector<BookmarkNode>{{b, {}}});
    // Unset values are written as null and a missing subtree as an empty array, so the keys are
    // present either way.
    EXPECT_TRUE(j[0]["url"].is_null());
    EXPECT_TRUE(j[0]["deletedAt"].is_null());
    EXPECT_EQ(j[0]["children"], nlohmann::json::array());
    EXPECT_EQ(j[0]["kind"], "folder");
}

}  // namespace
}  // namespace orvane::bookmarks
