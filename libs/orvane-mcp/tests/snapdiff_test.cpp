#include "devmcp/snapdiff.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace orvane::devmcp {
namespace {

TEST(ParseSnapshotTree, ReadsDepthTextRefParentAndKey) {
    const auto nodes = parse_snapshot_tree(
        "- document \"Shop\":\r\n"
        "  - list [ref=e3]:\n"
        "    - listitem:\n"
        "      - button \"Buy\" [ref=e4]\n"
        "      /url: /buy\n"
        "    - text: Buy [ref=e9]\n"
        "    - text: Buy [ref=e9]\n"
        "   - link [ref=e] odd:\n"
        "- img [ref=e1x]\n"
        "-no node\n"
        "\n"
        "- ");
    const char us = '\x1f';
    const std::vector<SnapshotNode> expected = {
        {"document \"Shop\"", fmt::format("root{0}document \"Shop\"{0}1", us), std::nullopt, std::nullopt, 0},
        {"list [ref=e3]", "e3", "e3", std::nullopt, 1},
        {"listitem", fmt::format("e3{0}listitem{0}1", us), std::nullopt, "e3", 2},
        {"button \"Buy\" [ref=e4]", "e4", "e4", "e3", 3},
        // A "text: " line never carries a ref; twins count up under their parent.
        {"text: Buy [ref=e9]", fmt::format("e3{0}text: Buy [ref=e9]{0}1", us), std::nullopt, "e3", 2},
        {"text: Buy [ref=e9]", fmt::format("e3{0}text: Buy [ref=e9]{0}2", us), std::nullopt, "e3", 2},
        // Three spaces are depth 1; a marker without digits is no ref; no deeper line keeps the ":".
        {"link [ref=e] odd:", fmt::format("root{0}link [ref=e] odd:{0}1", us), std::nullopt, std::nullopt, 1},
        {"img [ref=e1x]", fmt::format("root{0}img [ref=e1x]{0}1", us), std::nullopt, std::nullopt, 0},
        {"", fmt::format("root{0}{0}1", us), std::nullopt, std::nullopt, 0},
    };
    EXPECT_EQ(nodes, expected);
}

constexpr std::string_view page = R"(- document "Shop":
  - heading "Products" [level=1] [ref=e1]
  - list [ref=e2]:
    - listitem [ref=e5]:
      - button "Remove" [ref=e6]
      - text: five
    - listitem:
      - text: Mug
  - region "Cart" [ref=e3]
  - region "Help" [ref=e4]:
    - text: Ask us
  - button "Buy now" [ref=e7]
  - paragraph: idle)";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Every line two levels deeper.
std::string indented(std::string_view text) {
    std::string out = "    ";
    for (const char c : text) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

struct DiffCase {
    std::string_view name;
    std::string after;
    std::string expected;
};

TEST(SnapshotDiffText, GivesRefKeyedChangeLines) {
    const std::string before(page);
    const DiffCase cases[] = {
        {"equal snapshots", before, "no changes since your last snapshot of this tab"},
        {"a button's label changed", replaced(before, "\"Buy now\" [ref=e7]", "\"Buy later\" [ref=e7]"),
         "0 added, 0 removed, 1 changed\n~ button \"Buy now\" [ref=e7] → button \"Buy later\" [ref=e7]"},
        {"moved under e3",
         replaced(replaced(before, "  - button \"Buy now\" [ref=e7]\n", ""), "  - region \"Cart\" [ref=e3]\n",
                  "  - region \"Cart\" [ref=e3]:\n    - button \"Buy now\" [ref=e7]\n"),
         "0 added, 0 removed, 1 changed\n~ e7 moved (in e3)"},
        {"moved to the top", replaced(before, "      - button \"Remove\" [ref=e6]\n", "") + "\n- button \"Remove\" [ref=e6]",
         "0 added, 0 removed, 1 changed\n~ e6 moved (at the top)"},
        {"indentation alone", indented(before),
         "no changes since your last snapshot of this tab"},
        {"a removed item takes its children along",
         replaced(before, "    - listitem [ref=e5]:\n      - button \"Remove\" [ref=e6]\n      - text: five\n", ""),
         "0 added, 1 removed, 0 changed\n- listitem [ref=e5] (in e2)"},
        {"a new dialog with three children",
         before + "\n  - dialog \"Sure?\" [ref=e8]:\n    - text: Really buy?\n    - group:\n      - button \"Yes\" "
                  "[ref=e9]\n  - text: after",
         "2 added, 0 removed, 0 changed\n+ dialog \"Sure?\" [ref=e8] (at the top)\n  text: Really buy?\n  group\n    "
         "button \"Yes\" [ref=e9]\n+ text: after (at the top)"},
        {"an unreferenced line changed under e4", replaced(before, "Ask us", "Call us"),
         "0 added, 0 removed, 1 changed\n~ text: Ask us → text: Call us (in e4)"},
        {"a twin inserted before its twin", replaced(before, "    - listitem:\n", "    - listitem\n    - listitem:\n"),
         "1 added, 0 removed, 0 changed\n+ listitem (in e2)"},
        {"removed lines are sorted, unreferenced ones included",
         replaced(replaced(before, "  - paragraph: idle", ""), "  - heading \"Products\" [level=1] [ref=e1]\n", ""),
         "0 added, 2 removed, 0 changed\n- heading \"Products\" [level=1] [ref=e1] (at the top)\n- paragraph: idle (at the top)"},
        {"all three kinds, changed first",
         replaced(replaced(before, "Ask us", "Call us"), "  - region \"Cart\" [ref=e3]\n", "  - link \"Cart\" [ref=e10]\n"),
         "1 added, 1 removed, 1 changed\n~ text: Ask us → text: Call us (in e4)\n- region \"Cart\" [ref=e3] (at the "
         "top)\n+ link \"Cart\" [ref=e10] (at the top)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_snapshot_diff(snapshot_diff_text(before, c.after), 200), c.expected);
    }
}

TEST(FormatSnapshotDiff, CapsTheLinesButCountsThemAll) {
    std::string before = "- list [ref=e1]";
    std::string after = before + ":";
    for (int i = 0; i < 250; ++i) after += fmt::format("\n  - button \"B{}\" [ref=e{}]", i, 100 + i);
    const SnapshotDiff diff = snapshot_diff_text(before, after);
    ASSERT_EQ(diff.added.size(), 250u);
    const std::string text = format_snapshot_diff(diff, 200);
    EXPECT_TRUE(text.starts_with("250 added, 0 removed, 0 changed\n+ button \"B0\" [ref=e100] (in e1)\n")) << text;
    EXPECT_TRUE(text.ends_with("\n+ button \"B199\" [ref=e299] (in e1)\n… 50 more change lines: take a full snapshot")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 201);
    // Context lines count against the cap but not in the summary.
    const SnapshotDiff nested = snapshot_diff_text("", "- dialog [ref=e1]:\n  - text: a\n  - text: b");
    EXPECT_EQ(format_snapshot_diff(nested, 2),
              "1 added, 0 removed, 0 changed\n+ dialog [ref=e1] (at the top)\n  text: a\n… 1 more change lines: take a full snapshot");
}

}  // namespace
}  // namespace orvane::devmcp
