// URL parsing throughput over a fixed corpus of 10,000 URLs: absolute http(s), IDN hosts, IPv4 and
// IPv6 hosts, file URLs, non-special schemes, percent-encoding, queries, fragments and relative
// references against a base. With ORVANE_URL_CORPUS set, the corpus is also written to that path as
// JSON ([[input, base or null], …]) so that bench/url_bench_node.mjs can parse the same inputs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/url.h"

namespace {

using orvane::base::Url;

struct Entry {
    std::string input;
    std::optional<std::string> base;
};

// splitmix64: tiny, and the same sequence on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) { return items[below(N)]; }

private:
    std::uint64_t m_state;
};

constexpr std::array<std::string_view, 8> ascii_hosts = {
    "example.com", "www.example.org", "api.service.example.net", "cdn-7.static.example.io",
    "localhost", "sub.domain.example.co.uk", "WWW.Example.COM", "shop.example"};
constexpr std::array<std::string_view, 8> idn_hosts = {
    "m\xC3\xBCnchen.example", "\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "fa\xC3\x9F.de",
    "\xF0\x9F\x92\xA9.la", "b\xC3\xBC" "cher.example", "\xC3\x89" "COLE.example", "xn--mnchen-3ya.example",
    "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9C\xD0\x95\xD0\xA0.\xD1\x80\xD1\x84"};
constexpr std::array<std::string_view, 7> ipv4_hosts = {"192.168.0.1", "10.0.0.255", "0x7f.1", "3232235521",
                                                        "127.0.0.1", "0300.0250.0.1", "8.8.8.8"};
constexpr std::array<std::string_view, 6> ipv6_hosts = {
    "[::1]", "[2001:db8::1]", "[2001:0db8:0000:0000:0000:ff00:0042:8329]", "[::ffff:192.168.0.1]",
    "[fe80::1:2:3:4]", "[0:0:0:0:0:0:0:0]"};
constexpr std::array<std::string_view, 16> segments = {
    "index.html", "api", "v2", "users", "42", "search", "images", "a b", "%7Euser", "caf\xC3\xA9",
    "..", ".", "%2e%2E", "docs", "file.tar.gz", "x{y}"};
constexpr std::array<std::string_view, 8> query_keys = {"q", "page", "utm_source", "id", "lang", "sort", "filter", "ref"};
constexpr std::array<std::string_view, 8> query_values = {
    "hello+world", "2", "newsletter", "12345", "en-US", "price%20asc", "a'b\"c", "\xE2\x9C\x93"};
constexpr std::array<std::string_view, 6> fragments = {"top", "section-3", "L10-L20", "", "%C3%A9t%C3%A9", "a b"};
constexpr std::array<std::string_view, 10> file_urls = {
    "file:///C:/Users/me/Documents/a%20b.txt", "file://server/share/dir/file.txt", "file:///home/user/../etc/hosts",
    "file:c:\\windows\\system32\\drivers", "file:///C|/Program Files/app.exe", "file://localhost/var/log/syslog",
    "file:///tmp/x?y#z", "FILE:///D:/data/../..", "file:/single/slash", "file://host/C:/x/./y"};
constexpr std::array<std::string_view, 10> non_special = {
    "mailto:user@example.com", "data:text/plain;base64,SGVsbG8=", "sc://host/path?q#f", "urn:isbn:0451450523",
    "javascript:void(0)", "git+ssh://git@example.com/repo.git", "blob:https://example.com/5f1c-uuid",
    "tel:+1-555-0100", "web+app:/..//x", "about:blank"};
constexpr std::array<std::string_view, 12> relative_refs = {
    "../a/b?x=1", "//cdn.example.com/lib.js", "?page=2", "#section-3", "/absolute/path", "img/logo.png",
    "./././x", "..\\..\\win\\path", "../../../../up", "  spaced/path  ", "%2e%2e/y", "g;x=1/../y"};
constexpr std::array<std::string_view, 3> bases = {
    "https://user:pass@example.com:8080/dir/sub/page.html?q=1#f", "http://example.org/a/b/c/d",
    "file:///C:/Users/me/Desktop/index.html"};

std::string path(Random& random) {
    std::string out;
    const std::size_t n = 1 + random.below(5);
    for (std::size_t i = 0; i < n; ++i) {
        out += '/';
        out += random.pick(segments);
    }
    return out;
}

std::string query_and_fragment(Random& random) {
    std::string out;
    if (random.below(2) == 0) {
        const std::size_t n = 1 + random.below(3);
        for (std::size_t i = 0; i < n; ++i) {
            out += i == 0 ? '?' : '&';
            out += random.pick(query_keys);
            out += '=';
            out += random.pick(query_values);
        }
    }
    if (random.below(4) == 0) {
        out += '#';
        out += random.pick(fragments);
    }
    return out;
}

std::string absolute(Random& random, std::string_view host) {
    std::string out = random.below(3) == 0 ? "http://" : "https://";
    if (random.below(10) == 0) out += "user:p%40ss@";
    out += host;
    if (random.below(6) == 0) out += random.below(2) == 0 ? ":8080" : ":443";
    return out + path(random) + query_and_fragment(random);
}

std::vector<Entry> make_corpus() {
    Random random(20240517);
    std::vector<Entry> corpus;
    corpus.reserve(10'000);
    while (corpus.size() < 10'000) {
        const std::size_t kind = random.below(100);
        if (kind < 30) {
            corpus.push_back({absolute(random, random.pick(ascii_hosts)), std::nullopt});
        } else if (kind < 40) {
            corpus.push_back({absolute(random, random.pick(idn_hosts)), std::nullopt});
        } else if (kind < 47) {
            corpus.push_back({absolute(random, random.pick(ipv4_hosts)), std::nullopt});
        } else if (kind < 53) {
            corpus.push_back({absolute(random, random.pick(ipv6_hosts)), std::nullopt});
        } else if (kind < 62) {
            corpus.push_back({std::string(random.pick(file_urls)), std::nullopt});
        } else if (kind < 72) {
            corpus.push_back({std::string(random.pick(non_special)) + query_and_fragment(random), std::nullopt});
        } else {
            corpus.push_back({std::string(random.pick(relative_refs)), std::string(random.pick(bases))});
        }
    }
    return corpus;
}

const std::vector<Entry>& corpus() {
    static const std::vector<Entry> entries = [] {
        auto made = make_corpus();
        if (const char* out_path = std::getenv("ORVANE_URL_CORPUS")) {
            nlohmann::json json = nlohmann::json::array();
            for (const auto& entry : made) {
                json.push_back({entry.input, entry.base ? nlohmann::json(*entry.base) : nlohmann::json(nullptr)});
            }
            std::ofstream(out_path) << json.dump();
        }
        return made;
    }();
    return entries;
}

// The same work as `new URL(input, base)`: the base text is parsed with every relative input.
void BM_ParseCorpus(benchmark::State& state) {
    const auto& entries = corpus();
    std::size_t parsed = 0;
    for (auto _ : state) {
        for (const auto& entry : entries) {
            const auto url = entry.base ? Url::parse(entry.input, *entry.base) : Url::parse(entry.input);
            parsed += url.has_value();
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
    state.counters["parsed"] = static_cast<double>(parsed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

// Parse and serialize back, as code that normalises URLs does.
void BM_ParseAndHrefCorpus(benchmark::State& state) {
    const auto& entries = corpus();
    for (auto _ : state) {
        for (const auto& entry : entries) {
            const auto url = entry.base ? Url::parse(entry.input, *entry.base) : Url::parse(entry.input);
            if (url) benchmark::DoNotOptimize(url->href());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
}
BENCHMARK(BM_ParseAndHrefCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
