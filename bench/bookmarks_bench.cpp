// Bookmark store speed goals: importing 10,000 bookmarks (goal under 300 ms), an accent-blind search
// over 100,000 (under 20 ms), opening the tree of 100,000 (under 100 ms) and the tree's answer as text
// (under 150 ms); also the Netscape reader
// on a 50 MB file of unterminated "<" and "&" (under 2 s).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bookmarks/netscape.h"
#include "bookmarks/store.h"

namespace {

using namespace orvane::bookmarks;

struct ScratchStore {
    std::filesystem::path dir;
    std::unique_ptr<BookmarkStore> store;
    ScratchStore() {
        dir = std::filesystem::temp_directory_path() / ("orvane-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir);
        store = std::move(*BookmarkStore::open(dir / "bookmarks.sqlite"));
    }
    ~ScratchStore() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// n links in folders of 100, with accented titles every few rows.
std::vector<ImportNode> sample(int n, int salt) {
    std::vector<ImportNode> folders;
    for (int f = 0; f * 100 < n; ++f) {
        std::vector<ImportNode> links;
        for (int i = f * 100; i < std::min(n, (f + 1) * 100); ++i) {
            const std::string title = (i % 7 == 0 ? "Café numéro " : "Page number ") + std::to_string(i);
            links.push_back(ImportNode::link(title, "https://site" + std::to_string(salt) + "-" + std::to_string(i) + ".example/path/" + std::to_string(i)));
        }
        folders.push_back(ImportNode::make_folder("Folder " + std::to_string(f), std::move(links)));
    }
    return folders;
}

void BM_Import10k(benchmark::State& state) {
    int salt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ScratchStore s;
        auto nodes = sample(10'000, ++salt);
        state.ResumeTiming();
        auto result = s.store->import_nodes(std::move(nodes), "Imported", BookmarkSource::Html);
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        if (!result || result->added != 10'000) state.SkipWithError("import failed");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Import10k)->Unit(benchmark::kMillisecond)->Iterations(5);

ScratchStore& big_store() {
    static ScratchStore s;
    static const bool filled = [] {
        return s.store->import_nodes(sample(100'000, 0), "Imported", BookmarkSource::Html).has_value();
    }();
    (void)filled;
    return s;
}

void BM_SearchAccentBlind100k(benchmark::State& state) {
    BookmarkStore& store = *big_store().store;
    for (auto _ : state) {
        auto found = store.search("CAFE NUMERO 99", std::nullopt);
        benchmark::DoNotOptimize(found);
        if (!found || found->empty()) state.SkipWithError("search found nothing");
    }
}
BENCHMARK(BM_SearchAccentBlind100k)->Unit(benchmark::kMillisecond);

void BM_Tree100k(benchmark::State& state) {
    BookmarkStore& store = *big_store().store;
    for (auto _ : state) {
        auto tree = store.tree();
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_Tree100k)->Unit(benchmark::kMillisecond);

void BM_List100k(benchmark::State& state) {
    BookmarkStore& store = *big_store().store;
    for (auto _ : state) benchmark::DoNotOptimize(store.list(std::nullopt));
}
BENCHMARK(BM_List100k)->Unit(benchmark::kMillisecond);

// What bookmarks_tree answers: the tree and its JSON form.
void BM_TreeJson100k(benchmark::State& state) {
    BookmarkStore& store = *big_store().store;
    for (auto _ : state) {
        auto tree = store.tree();
        benchmark::DoNotOptimize(to_json(*tree));
    }
}
BENCHMARK(BM_TreeJson100k)->Unit(benchmark::kMillisecond);

// bookmarks_tree's answer up to the text the page receives (goal under 150 ms): as the command writes
// it now, straight to text, and as it was sent before, through the value tree and its dump.
void BM_TreeAnswer100k(benchmark::State& state) {
    BookmarkStore& store = *big_store().store;
    for (auto _ : state) {
        auto tree = store.tree();
        benchmark::DoNotOptimize(tree_json_text(*tree));
    }
}
BENCHMARK(BM_TreeAnswer100k)->Unit(benchmark::kMillisecond);

// The text alone, from a tree already read.
void BM_TreeText100k(benchmark::State& state) {
    const auto tree = big_store().store->tree();
    for (auto _ : state) benchmark::DoNotOptimize(tree_json_text(*tree));
}
BENCHMARK(BM_TreeText100k)->Unit(benchmark::kMillisecond);

void BM_TreeAnswerThroughTheValueTree100k(benchmark::State& state) {
    BookmarkStore& store = *big_store().store;
    for (auto _ : state) {
        auto tree = store.tree();
        const nlohmann::ordered_json answer(to_json(*tree));
        benchmark::DoNotOptimize(answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}
BENCHMARK(BM_TreeAnswerThroughTheValueTree100k)->Unit(benchmark::kMillisecond);

void BM_NetscapeUnterminated50MB(benchmark::State& state) {
    std::string text;
    text.reserve(std::size_t{50} * 1024 * 1024 + 8);
    while (text.size() < std::size_t{50} * 1024 * 1024) text += "<a x='&<&";
    for (auto _ : state) benchmark::DoNotOptimize(parse_netscape_bookmarks(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NetscapeUnterminated50MB)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
