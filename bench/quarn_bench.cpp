// Deriving a Quarn record: each real test page (the largest is under 400 KB; goal under 10 ms) and a
// 5 MiB page (goal under 100 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quarn/derive.h"
#include "quarn/html.h"

namespace {

// Benchmarks are registered at run time because the number of real pages depends on the folders
// found on disk. Initialising a namespace-scope constant triggers the registration, which loads
// each page into memory and binds it to derive, the timed body that all of them share. When no
// page folder is found, only the generated 5 MiB page is left to run.
std::filesystem::path pages_dir() {
    const std::filesystem::path source = std::getenv("ORVANE_SOURCE_DIR") ? std::getenv("ORVANE_SOURCE_DIR")
                                                                           : std::filesystem::path(__FILE__).parent_path() / "..";
    // Two depths are tried and the first existing folder wins.
    for (const auto& candidate : {source / ".." / "shared" / "testdata" / "pages", source / ".." / ".." / "shared" / "testdata" / "pages"})
        if (std::filesystem::is_directory(candidate)) return candidate;
    // An empty path means not found; register_benchmarks tests for it before listing the folder.
    return {};
}

// A file that cannot be opened gives an empty string and no error.
std::string read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The page object is made once outside the loop, so its construction is not timed; nesting check,
// derivation and JSON text are.
void derive(benchmark::State& state, const std::string& html) {
    auto page = quarn::new_quarn_page("https://example.com/article", html, 1700000000);
    for (auto _ : state) {
        // The drivers run the nesting check before every derivation, so it is part of the cost.
        benchmark::DoNotOptimize(quarn::estimate_nesting_depth(page->html));
        auto record = quarn::derive_record(*page, quarn::MarkBy::Client);
        benchmark::DoNotOptimize(quarn::record_to_json(record));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}

// A 5 MiB page of ordinary article markup: sections of paragraphs, lists and links.
std::string five_mib_page() {
    std::string html = "<!doctype html><html lang=en><head><title>Big</title><meta property=og:type content=article>"
                       "<meta property=og:title content='A long read'></head><body><main><article><h1>A long read</h1>";
    // Stopping 4,096 bytes early leaves room for the last section, a few hundred bytes long, and
    // the closing tags, so the page ends just under 5 MiB.
    while (html.size() < 5 * 1024 * 1024 - 4096) {
        html += "<section><h2>Part</h2><p>Lorem ipsum dolor sit amet, <a href='/x'>consectetur</a> adipiscing elit, sed do eiusmod "
                "tempor incididunt ut labore et dolore magna aliqua.</p><ul><li>one</li><li>two <b>bold</b></li></ul>"
                "<div class=c><p>Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip.</p></div></section>";
    }
    return html + "</article></main></body></html>";
}

void register_benchmarks() {
    const auto dir = pages_dir();
    if (!dir.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_directory()) continue;
            const std::string html = read(entry.path() / "source.html");
            // The text is captured by value because the benchmark runs long after this loop's html
            // is gone.
            benchmark::RegisterBenchmark(("derive_real_page/" + entry.path().filename().string()).c_str(),
                                         [html](benchmark::State& s) { derive(s, html); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    // Static storage keeps the page alive until the run and lets the lambda use it without a
    // capture or a copy.
    static const std::string big = five_mib_page();
    benchmark::RegisterBenchmark("derive_5mib_page", [](benchmark::State& s) { derive(s, big); })->Unit(benchmark::kMillisecond);
}

// The comma expression runs the registration during static initialisation, before main starts the
// benchmarks; the 0 merely gives the constant a value.
const int registered = (register_benchmarks(), 0);

}  // namespace
