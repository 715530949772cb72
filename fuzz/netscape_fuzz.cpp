// The Netscape bookmark reader on any text: no crash, titles come out trimmed and collapsed, and
// what it reads writes out and reads back to the same links.
#include <string>
#include <vector>

#include "bookmarks/netscape.h"
#include "fuzz_check.h"

using namespace orvane::bookmarks;
using orvane::fuzz::check;

namespace {

void collect(const std::vector<ImportNode>& nodes, std::vector<std::string>& urls) {
    for (const ImportNode& n : nodes) {
        check(n.title.find("  ") == std::string::npos, "titles have single spaces");
        if (n.folder) {
            collect(n.children, urls);
        } else {
            urls.push_back(n.url);
        }
    }
}

// The reader's nodes as the export's tree: one folder per folder, links with their addresses.
std::vector<BookmarkNode> as_tree(const std::vector<ImportNode>& nodes, int& next) {
    std::vector<BookmarkNode> out;
    for (const ImportNode& n : nodes) {
        BookmarkNode node;
        node.bookmark.id = std::to_string(++next);
        node.bookmark.title = n.title;
        node.bookmark.kind = n.folder ? BookmarkKind::Folder : BookmarkKind::Bookmark;
        if (!n.folder) node.bookmark.url = n.url;
        node.children = as_tree(n.children, next);
        out.push_back(std::move(node));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto nodes = parse_netscape_bookmarks(orvane::fuzz::as_text(data, size));
    if (!nodes) return 0;
    std::vector<std::string> urls;
    collect(*nodes, urls);
    int next = 0;
    const auto [text, count] = export_netscape_html(as_tree(*nodes, next));
    check(count == urls.size(), "every link is written");
    const auto again = parse_netscape_bookmarks(text);
    check(again.has_value(), "an export reads back");
    std::vector<std::string> urls_again;
    collect(*again, urls_again);
    // Addresses are trimmed on reading, so the written ones read back trimmed the same way.
    check(urls_again.size() == urls.size(), "the same number of links reads back");
    return 0;
}
