// Masking an answer whose object keys hold a typed secret: 4,000 keys that all mask alike (the secret
// with invisible characters between its own, which a page can add at will) are made distinct with
// " (2)", " (3)", ... in a value and in a JSON text, as one `evaluate` answer would be.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "pagedata/mask.h"

namespace {

using namespace orvane;

constexpr std::string_view secret = "Kx9#Tq2$Lm";
constexpr std::string_view zero_width_space = "\u200B";

// The secret with the n-th pattern of invisible characters in its nine gaps (none, one or two each).
std::string alike_key(std::int64_t n) {
    std::string key(1, secret[0]);
    for (std::size_t gap = 1; gap < secret.size(); ++gap, n /= 3) {
        for (std::int64_t i = 0; i < n % 3; ++i) key += zero_width_space;
        key += secret[gap];
    }
    return key;
}

nlohmann::ordered_json alike_keys(std::int64_t count) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    for (std::int64_t i = 0; i < count; ++i) value[alike_key(i)] = i;
    return value;
}

void BM_MaskValueWithKeysAlike(benchmark::State& state) {
    const pagedata::SecretMask mask({std::string(secret)});
    const nlohmann::ordered_json value = alike_keys(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        nlohmann::ordered_json copy = value;
        state.ResumeTiming();
        mask.mask(copy);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_MaskValueWithKeysAlike)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_MaskJsonTextWithKeysAlike(benchmark::State& state) {
    const pagedata::SecretMask mask({std::string(secret)});
    const std::string text = base::write_json(alike_keys(state.range(0)));
    for (auto _ : state) {
        std::string copy = text;
        mask.mask_json_text(copy);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_MaskJsonTextWithKeysAlike)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
