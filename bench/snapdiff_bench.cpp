// snapshot_diff's text work on two snapshots of the 120-card page (goal under 5 ms): the tree text
// that the page library gives for the cards, before and after a few changes, and with every card's
// label changed as the worst case the cap still has to count.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "devmcp/snapdiff.h"

namespace {

using namespace orvane;

// The snapshot of the cards as the page library writes it; `label` names card i's button.
template <typename Label>
std::string cards_snapshot(Label label, int skip_card = -1, bool dialog = false) {
    std::string text = "- document \"Cards\" [url=http://127.0.0.1:8000/cards]\n- heading \"Cards\" [level=1] [ref=e1]\n"
                       "- button \"Mutate\" [ref=e2]\n- main [ref=e3]:";
    for (int i = 0; i < 120; ++i) {
        const int ref = 4 + i * 7;
        if (i == skip_card) continue;
        text += fmt::format("\n  - article [ref=e{0}]:\n    - heading \"Card {1}\" [level=2] [ref=e{2}]\n    - img \"Picture "
                            "of card {1}\" [ref=e{3}]\n    - paragraph [ref=e{4}]: A short description of card {1} with "
                            "some words to read.\n    - text: Qty\n    - textbox \"Qty\" [ref=e{5}]: \"1\"\n    - button "
                            "\"{6}\" [ref=e{7}]\n    - link \"Details of card {1}\" [ref=e{8}] [url=/card/{1}]",
                            ref, i, ref + 1, ref + 2, ref + 3, ref + 4, label(i), ref + 5, ref + 6);
    }
    if (dialog) {
        text += "\n  - dialog \"Added\" [ref=e900]:\n    - text: Card 7 is in your cart\n    - button \"Close\" [ref=e901]";
    }
    return text;
}

void BM_SnapshotDiffOfCards(benchmark::State& state) {
    const std::string before = cards_snapshot([](int i) { return fmt::format("Add card {}", i); });
    const std::string after = cards_snapshot([](int i) { return fmt::format("{} card {}", i == 7 ? "Added" : "Add", i); },
                                             42, true);
    // Card 42 gone, the dialog new, card 7's button relabelled.
    if (!devmcp::format_snapshot_diff(devmcp::snapshot_diff_text(before, after), 200).starts_with("1 added, 1 removed, 1 changed\n")) {
        state.SkipWithError("the diff is not the one the fixture makes");
        return;
    }
    for (auto _ : state) {
        std::string text = devmcp::format_snapshot_diff(devmcp::snapshot_diff_text(before, after), 200);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SnapshotDiffOfCards)->Unit(benchmark::kMicrosecond);

void BM_SnapshotDiffOfCardsAllChanged(benchmark::State& state) {
    const std::string before = cards_snapshot([](int i) { return fmt::format("Add card {}", i); });
    const std::string after = cards_snapshot([](int i) { return fmt::format("Remove card {}", i); });
    for (auto _ : state) {
        std::string text = devmcp::format_snapshot_diff(devmcp::snapshot_diff_text(before, after), 200);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SnapshotDiffOfCardsAllChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
