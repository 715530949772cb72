// Reading and writing 10 MB of JSON shaped like the program's reports and messages: the strict reader
// against the library's own parser, and the writer against the library's own dump.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/json.h"
#include "base/json_write.h"

namespace {

using orvane::base::parse_json;
using orvane::base::write_json;

// The text is built once, on the first call, and the benchmarks share it. They fetch it before
// their timing loops, so building it is never timed, and the fixed seed gives the same numbers on
// each run.
const std::string& sample_text() {
    static const std::string text = [] {
        std::mt19937_64 random(42);
        nlohmann::ordered_json steps = nlohmann::ordered_json::array();
        std::string out;
        // The size is tested against the last text written, which is refreshed only every 1000
        // steps. The loop therefore ends on a multiple of 1000 steps, with a text somewhat over
        // 10,000,000 bytes.
        for (std::uint64_t i = 0; out.size() < 10'000'000; ++i) {
            nlohmann::ordered_json step;
            step["index"] = i;
            step["name"] = "step " + std::to_string(i) + " — click \"Sign in\" and wait for /dashboard";
            step["status"] = i % 7 == 0 ? "failed" : "passed";
            // These values do not fit in 32 bits, so readers and writers must take the 64-bit
            // integer path.
            step["startedAt"] = static_cast<std::int64_t>(1'793'806'212'000 + i * 1375);
            step["durationMs"] = random() % 5000;
            // Dividing by 997 gives long fractions (1 / 997 = 0.001003009...) unless the number is
            // a multiple of 997, so the costly side of number conversion is exercised too.
            step["score"] = static_cast<double>(random() % 1'000'000) / 997.0;
            step["ok"] = i % 3 != 0;
            step["error"] = nullptr;
            nlohmann::ordered_json actions = nlohmann::ordered_json::array();
            for (int a = 0; a < 4; ++a)
                actions.push_back({{"tool", "click"}, {"target", "button#submit-" + std::to_string(a)}, {"ms", 12.5 * a},
                                   {"point", {{"x", 10.25 * a}, {"y", 300}, {"vw", 1280}, {"vh", 720}}}});
            step["actions"] = std::move(actions);
            // Two-, three- and four-byte UTF-8 sequences stand beside a newline and a tab, which
            // JSON must escape. Three plain strings in braces make an array, not an object.
            step["notes"] = {"caf\xC3\xA9 \xE2\x82\xAC", "line\nbreak\ttab", "\xF0\x9F\x98\x80"};
            steps.push_back(std::move(step));
            // Writing the whole array now and then tells when the text has reached its size.
            if (steps.size() % 1000 == 0) out = write_json(steps);
        }
        return out;
    }();
    return text;
}

// The parsed value dies at the end of each round, so the time includes freeing the whole tree,
// here and in the other parsing benchmarks.
void StrictReader(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        auto value = parse_json(text);
        if (!value) state.SkipWithError(value.error().message.c_str());
        benchmark::DoNotOptimize(value);
    }
    // This is the total over all rounds, which the library divides by the time: 10 rounds of a 10
    // MB text count as 100 MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StrictReader)->Unit(benchmark::kMillisecond);

void StrictReaderRejectingDuplicates(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        // No object in the sample repeats a key, so rejection never cuts the read short and the
        // gap to StrictReader is the price of the check.
        auto value = parse_json(text, {.duplicate_keys = orvane::base::DuplicateKeys::Reject});
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StrictReaderRejectingDuplicates)->Unit(benchmark::kMillisecond);

void StrictReaderOrdered(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        auto value = orvane::base::parse_ordered_json(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StrictReaderOrdered)->Unit(benchmark::kMillisecond);

// Scanning alone, as a record reader does when it skips keys it does not know.
void StrictReaderSkipOnly(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        // The sample is one top-level array, so a single skip passes over the whole text. A new
        // reader each round starts again at its beginning.
        orvane::base::JsonReader reader(text);
        auto done = reader.skip_value();
        benchmark::DoNotOptimize(done);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StrictReaderSkipOnly)->Unit(benchmark::kMillisecond);

// The baseline for the strict readers, on the same text. This parse throws on malformed input, so
// there is no result to check.
void LibraryParse(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(LibraryParse)->Unit(benchmark::kMillisecond);

void Writer(benchmark::State& state) {
    // Parsing happens once, ahead of the loop, so only the writing is timed.
    const auto value = parse_json(sample_text()).value();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = write_json(value);
        // The throughput counts the bytes produced, not the sample's own size, since the text
        // written need not be as long as the text read.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(Writer)->Unit(benchmark::kMillisecond);

// Starts from the same parsed value as Writer, so the two differ only in the serializer. Called
// without arguments, dump writes compact text with no indentation.
void LibraryDump(benchmark::State& state) {
    const auto value = parse_json(sample_text()).value();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = value.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(LibraryDump)->Unit(benchmark::kMillisecond);

}  // namespace
