#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::devmcp {

// One node line of a snapshot's text form ("- " plus the node's text, two spaces per level), in
// document order.
struct SnapshotNode {
    std::string text;                   // without the indentation, the "- " and a ":" before deeper children
    std::string key;                    // the ref, or parent ref / text / occurrence joined by U+001F
    std::optional<std::string> ref;     // "e" and decimal digits
    std::optional<std::string> parent;  // the ref of the nearest enclosing node that has one
    std::size_t depth = 0;
    bool operator==(const SnapshotNode&) const = default;
};

// What changed between an earlier and a newer snapshot of one document, as the lines the tool shows.
struct SnapshotDiff {
    std::vector<std::string> added;    // "+ " lines with their indented context lines, in the newer order
    std::vector<std::string> removed;  // "- " lines, sorted
    std::vector<std::string> changed;  // "~ " lines
    bool operator==(const SnapshotDiff&) const = default;
};

// Plain functions of their arguments; linear in the sizes of the texts (hash maps keyed by node key).
std::vector<SnapshotNode> parse_snapshot_tree(std::string_view text);
SnapshotDiff snapshot_diff_text(std::string_view before, std::string_view after);
// A summary line, then at most `max_lines` change lines; the summary counts every line.
std::string format_snapshot_diff(const SnapshotDiff& diff, std::size_t max_lines);

}  // namespace orvane::devmcp
