#include "bookmarks/netscape.h"

#include <gtest/gtest.h>


namespace orvane::bookmarks {
namespace {

std::vector<ImportNode> parse(std::string_view text) {
    auto nodes = parse_netscape_bookmarks(text);
    EXPECT_TRUE(nodes) << (nodes ? "" : message(nodes.error()));
    return nodes ? std::move(*nodes) : std::vector<ImportNode>{};
}

TEST(NetscapeReader, ReadsFoldersLinksAndAttributes) {
    const auto nodes = parse(R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- comment with <DL> inside -->
<TITLE>Bookmarks</TITLE><H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1600000000" PERSONAL_TOOLBAR_FOLDER="true">Bar &amp; <b>more</b></H3>
    <DL><p>
        <dt><a href=' https://a.example/?x=1&amp;y=2 ' add_date=1600000000000000 ICON="https://a.example/i.png">A   title
        </a>
        <DT><A HREF="https://b.example/" ICON_URI="https://b.example/u.png" ICON="x">B
        <DD>description
    </DL><p>
    <DT><A>no href</A>
    <DT><A HREF="https://c.example/">&#x1F600; &#xD800; &foo; A &amp;amp; B &nbsp;</A>
</DL><p>)");
    ASSERT_EQ(nodes.size(), 2u);
    const ImportNode& bar = nodes[0];
    EXPECT_TRUE(bar.folder);
    EXPECT_EQ(bar.title, "Bar & more");
    EXPECT_EQ(bar.date_added, 1'600'000'000'000);
    ASSERT_EQ(bar.children.size(), 2u);
    EXPECT_EQ(bar.children[0].url, "https://a.example/?x=1&y=2");
    EXPECT_EQ(bar.children[0].title, "A title");
    EXPECT_EQ(bar.children[0].date_added, 1'600'000'000'000);
    EXPECT_EQ(bar.children[0].favicon_url, "https://a.example/i.png");
    // An unclosed A takes the description into its title.
    EXPECT_EQ(bar.children[1].title, "B description");
    EXPECT_EQ(bar.children[1].favicon_url, "https://b.example/u.png");
    EXPECT_EQ(nodes[1].title, "\xF0\x9F\x98\x80 &#xD800; &foo; A &amp; B");
}

TEST(NetscapeReader, ToleratesDamageAndRefusesOtherText) {
    for (const std::string_view text : {"", "<!-- only --><!DOCTYPE html>", "<html><body>hi</body></html>", "<!-- open"}) {
        SCOPED_TRACE(text);
        const auto r = parse_netscape_bookmarks(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(message(r.error()), "could not parse the bookmarks file: not a Netscape bookmark file");
    }
    EXPECT_TRUE(parse("<DL></DL>").empty());
    EXPECT_EQ(parse("<A HREF=https://a.example>a</A>\n<A HREF=https://b.example>b").size(), 2u);
    // A heading claimed by nothing, an A without HREF between it and its list: no folder.
    const auto plain = parse("<DL><DT><H3>Lost</H3><DT><A>x</A><DL><DT><A HREF=\"https://x.example\">x</A></DL></DL></DL>");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].folder);
    // Lists left open are closed at the end.
    const auto open = parse("<DL><DT><H3>F</H3><DL><DT><A HREF=\"https://x.example\">x</A>");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].children.size(), 1u);
    // A tag that never ends is text; the next complete one is read.
    const auto skipped = parse("<A HREF=\"https://x.example <A HREF='https://y.example'>y</A>");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].url, "https://y.example");
}

TEST(NetscapeReader, FlattensDeepNesting) {
    std::string text = "<DL>";
    for (int i = 0; i < 70; ++i) text += "<DT><H3>f" + std::to_string(i) + "</H3><DL>";
    text += "<DT><A HREF=\"https://deep.example/\">deep</A>";
    for (int i = 0; i < 70; ++i) text += "</DL><DT><A HREF=\"https://l" + std::to_string(i) + ".example/\">l</A>";
    text += "</DL>";
    const auto nodes = parse(text);
    const ImportNode* node = &nodes.at(0);
    int depth = 1;
    while (!node->children.empty() && node->children[0].folder) {
        node = &node->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, 63);
    EXPECT_EQ(node->title, "f62");
    // "deep", then the links that follow the seven flattened lists as they close.
    EXPECT_EQ(node->children.size(), 8u);
}

TEST(NetscapeReader, DatesAndEntities) {
    EXPECT_EQ(parse_netscape_date(" 42 "), 42'000);
    EXPECT_EQ(parse_netscape_date("100000000000"), 100'000'000'000'000);
    EXPECT_EQ(parse_netscape_date("1600000000000000"), 1'600'000'000'000);
    EXPECT_EQ(parse_netscape_date("-5"), -5000);
    EXPECT_EQ(parse_netscape_date("soon"), std::nullopt);
    EXPECT_EQ(parse_netscape_date("9223372036854775807"), 9'223'372'036'854'000);
    EXPECT_EQ(decode_html_entities("a &lt;b&gt; &quot;c&quot; &apos;&#65;&#x42;&#+67;"), "a <b> \"c\" 'ABC");
    EXPECT_EQ(decode_html_entities("&averyverylongname; &; &#4294967296; &#1114112;"), "&averyverylongname; &; &#4294967296; &#1114112;");
}

// Damaged files cannot make the reader scan the rest of the text again for every "<" or "&" (a
// quadratic reader would not finish these; the speed itself is measured in bench/).
TEST(NetscapeReader, ReadsUnterminatedMarkupInOnePass) {
    const std::size_t size = std::size_t{4} * 1024 * 1024;
    const std::string_view units[] = {"<", "&", "<a ", "<a x='", "<a x=y <", "<!--<", "<DT><A HREF=\"x\" ", "<h3>&"};
    for (const std::string_view unit : units) {
        SCOPED_TRACE(unit);
        std::string text;
        text.reserve(size + unit.size());
        while (text.size() < size) text += unit;
        const auto nodes = parse_netscape_bookmarks(text);
        // Only the A tags that do close give links, each at most once per unit.
        if (nodes) {
            EXPECT_LE(nodes->size(), size / unit.size() + 1);
        }
    }
}

TEST(NetscapeWriter, WritesTheUsualLayout) {
    auto make = [](std::string id, BookmarkKind kind, std::string title, std::optional<std::string> url = {}) {
        Bookmark b;
        b.id = std::move(id);
        b.kind = kind;
        b.title = std::move(title);
        b.url = std::move(url);
        b.created_at = 1999;
        b.updated_at = 5000;
        return BookmarkNode{b, {}};
    };
    BookmarkNode bar = make(std::string(bookmarks_bar_id), BookmarkKind::Folder, "Bookmarks bar");
    BookmarkNode other = make(std::string(other_bookmarks_id), BookmarkKind::Folder, "Other bookmarks");
    BookmarkNode f = make("f", BookmarkKind::Folder, "F");
    BookmarkNode link = make("l", BookmarkKind::Bookmark, "Say \"<hi>\" & 'bye'", "https://x.example/?a=1&b=2");
    link.bookmark.favicon_url = "https://x.example/i.png";
    f.children.push_back(link);
    f.children.push_back(make("n", BookmarkKind::Bookmark, "no url"));
    other.children.push_back(f);
    other.children.push_back(make("e", BookmarkKind::Folder, "Empty"));
    const auto [text, count] = export_netscape_html({bar, other});
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(text,
              "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
              "<!-- This is an automatically generated file.\n"
              "     It will be read and overwritten.\n"
              "     DO NOT EDIT! -->\n"
              "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
              "<TITLE>Bookmarks</TITLE>\n"
              "<H1>Bookmarks</H1>\n"
              "<DL><p>\n"
              "    <DT><H3 ADD_DATE=\"1\" LAST_MODIFIED=\"5\" PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks bar</H3>\n"
              "    <DL><p>\n"
              "    </DL><p>\n"
              "    <DT><H3 ADD_DATE=\"1\" LAST_MODIFIED=\"5\">F</H3>\n"
              "    <DL><p>\n"
              "        <DT><A HREF=\"https://x.example/?a=1&amp;b=2\" ADD_DATE=\"1\" LAST_MODIFIED=\"5\" "
              "ICON_URI=\"https://x.example/i.png\">Say &quot;&lt;hi&gt;&quot; &amp; 'bye'</A>\n"
              "    </DL><p>\n"
              "    <DT><H3 ADD_DATE=\"1\" LAST_MODIFIED=\"5\">Empty</H3>\n"
              "    <DL><p>\n"
              "    </DL><p>\n"
              "</DL><p>\n");
    // Read back: the same titles, addresses, icons and nesting.
    const auto nodes = parse(text);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].title, "Bookmarks bar");
    ASSERT_EQ(nodes[1].children.size(), 1u);
    EXPECT_EQ(nodes[1].children[0].title, "Say \"<hi>\" & 'bye'");
    EXPECT_EQ(nodes[1].children[0].url, "https://x.example/?a=1&b=2");
    EXPECT_EQ(nodes[1].children[0].favicon_url, "https://x.example/i.png");
    EXPECT_EQ(nodes[1].children[0].date_added, 1000);
}

}  // namespace
}  // namespace orvane::bookmarks
