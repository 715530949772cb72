// The Safari bookmark-list reader on any bytes (binary or XML property lists): no crash, no deep
// recursion, and folders never nest more than 63 levels.
#include "bookmarks/sources.h"
#include "fuzz_check.h"

using namespace orvane::bookmarks;
using orvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto nodes = parse_safari_bookmarks(orvane::fuzz::as_text(data, size));
    if (!nodes) return 0;
    struct Item {
        const ImportNode* node;
        int depth;
    };
    std::vector<Item> pending;
    for (const ImportNode& n : *nodes) pending.push_back({&n, 1});
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        check(item.depth <= 63, "folders nest at most 63 levels");
        for (const ImportNode& c : item.node->children) pending.push_back({&c, item.depth + (c.folder ? 1 : 0)});
    }
    return 0;
}
