#include "devmcp/snapdiff.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace orvane::devmcp {
namespace {

constexpr char unit_separator = '\x1f';

struct NodeLine {
    std::size_t depth = 0;
    std::string_view content;
};

std::vector<NodeLine> node_lines(std::string_view text) {
    std::vector<NodeLine> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t spaces = std::min(line.find_first_not_of(' '), line.size());
        const std::string_view rest = line.substr(spaces);
        if (rest.starts_with("- ")) lines.push_back({spaces / 2, rest.substr(2)});
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> ref_of(std::string_view text) {
    if (text.starts_with("text: ")) return std::nullopt;
    const std::size_t at = text.find("[ref=e");
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t from = at + 5;
    const std::size_t close = text.find(']', from);
    if (close == std::string_view::npos || close - from < 2) return std::nullopt;
    const std::string_view ref = text.substr(from, close - from);
    if (!std::all_of(ref.begin() + 1, ref.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(ref);
}

std::string suffix_of(const std::optional<std::string>& parent) {
    return parent ? fmt::format(" (in {})", *parent) : std::string(" (at the top)");
}

}  // namespace

std::vector<SnapshotNode> parse_snapshot_tree(std::string_view text) {
    const std::vector<NodeLine> lines = node_lines(text);
    std::vector<SnapshotNode> nodes;
    nodes.reserve(lines.size());
    struct Above {
        std::size_t depth;
        const std::optional<std::string>* ref;
    };
    std::vector<Above> stack;
    std::unordered_map<std::string, std::size_t> occurrences;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SnapshotNode node;
        node.depth = lines[i].depth;
        std::string_view content = lines[i].content;
        if (i + 1 < lines.size() && lines[i + 1].depth > node.depth && content.ends_with(':')) content.remove_suffix(1);
        node.text = std::string(content);
        while (!stack.empty() && stack.back().depth >= node.depth) stack.pop_back();
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if (*it->ref) {
                node.parent = *it->ref;
                break;
            }
        }
        node.ref = ref_of(node.text);
        if (node.ref) {
            node.key = *node.ref;
        } else {
            std::string pair = node.parent.value_or("root");
            pair += unit_separator;
            pair += node.text;
            const std::size_t occurrence = ++occurrences[pair];
            node.key = fmt::format("{}{}{}", pair, unit_separator, occurrence);
        }
        nodes.push_back(std::move(node));
        // The stack points into `nodes`, which was reserved up front and never moves.
        stack.push_back({nodes.back().depth, &nodes.back().ref});
    }
    return nodes;
}

SnapshotDiff snapshot_diff_text(std::string_view before, std::string_view after) {
    const std::vector<SnapshotNode> old_nodes = parse_snapshot_tree(before);
    const std::vector<SnapshotNode> new_nodes = parse_snapshot_tree(after);
    std::unordered_map<std::string_view, const SnapshotNode*> old_by_key;
    old_by_key.reserve(old_nodes.size());
    for (const auto& node : old_nodes) old_by_key.try_emplace(node.key, &node);
    std::unordered_set<std::string_view> new_keys;
    new_keys.reserve(new_nodes.size());
    for (const auto& node : new_nodes) new_keys.insert(node.key);

    SnapshotDiff diff;
    for (const auto& node : new_nodes) {
        if (!node.ref) continue;
        const auto it = old_by_key.find(node.key);
        if (it == old_by_key.end()) continue;
        const SnapshotNode& old = *it->second;
        if (old.text != node.text) {
            diff.changed.push_back(fmt::format("~ {} → {}", old.text, node.text));
        } else if (old.parent != node.parent) {
            diff.changed.push_back(fmt::format("~ {} moved{}", *node.ref, suffix_of(node.parent)));
        }
    }

    const auto removed_key = [&](std::string_view key) { return old_by_key.contains(key) && !new_keys.contains(key); };
    // Unreferenced nodes that vanished, per parent ref ("" for the top), in old order: one of them
    // and a new unreferenced node under the same parent read as one replaced line.
    std::unordered_map<std::string, std::deque<const SnapshotNode*>> held_back;
    for (const auto& node : old_nodes) {
        if (new_keys.contains(node.key)) continue;
        if (node.parent && removed_key(*node.parent)) continue;
        if (node.ref) {
            diff.removed.push_back(fmt::format("- {}{}", node.text, suffix_of(node.parent)));
        } else {
            held_back[node.parent.value_or("")].push_back(&node);
        }
    }

    bool after_added = false;
    std::size_t base_depth = 0;
    for (const auto& node : new_nodes) {
        if (old_by_key.contains(node.key)) {
            after_added = false;
            continue;
        }
        if (after_added && node.parent && !old_by_key.contains(*node.parent) && new_keys.contains(*node.parent)) {
            const std::size_t levels = node.depth > base_depth ? node.depth - base_depth : 0;
            diff.added.push_back(std::string(2 + 2 * levels, ' ') + node.text);
            continue;
        }
        if (!node.ref) {
            if (const auto group = held_back.find(node.parent.value_or("")); group != held_back.end() && !group->second.empty()) {
                diff.changed.push_back(
                    fmt::format("~ {} → {}{}", group->second.front()->text, node.text, suffix_of(node.parent)));
                group->second.pop_front();
                after_added = false;
                continue;
            }
        }
        diff.added.push_back(fmt::format("+ {}{}", node.text, suffix_of(node.parent)));
        base_depth = node.depth + 1;
        after_added = true;
    }
    for (const auto& [parent, group] : held_back) {
        for (const SnapshotNode* node : group) diff.removed.push_back(fmt::format("- {}{}", node->text, suffix_of(node->parent)));
    }
    std::stable_sort(diff.removed.begin(), diff.removed.end());
    return diff;
}

std::string format_snapshot_diff(const SnapshotDiff& diff, std::size_t max_lines) {
    if (diff.added.empty() && diff.removed.empty() && diff.changed.empty()) {
        return "no changes since your last snapshot of this tab";
    }
    const auto added = std::count_if(diff.added.begin(), diff.added.end(), [](const std::string& line) { return line.starts_with("+ "); });
    std::string out = fmt::format("{} added, {} removed, {} changed", added, diff.removed.size(), diff.changed.size());
    const std::size_t total = diff.added.size() + diff.removed.size() + diff.changed.size();
    std::size_t shown = 0;
    for (const auto* list : {&diff.changed, &diff.removed, &diff.added}) {
        for (const auto& line : *list) {
            if (shown == max_lines) break;
            out += '\n';
            out += line;
            ++shown;
        }
    }
    if (shown < total) out += fmt::format("\n… {} more change lines: take a full snapshot", total - shown);
    return out;
}

}  // namespace orvane::devmcp
