// Real pages saved from news sites, blogs, an encyclopedia and documentation, each with the article a
// widely used reader mode extracts from it. Our article rules differ from that reader's, so the check is
// coverage: the share of the reference article's words that our derived body holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "base/unicode.h"
#include "quarn/derive.h"
#include "quarn/html.h"
#include "quarn/page.h"
#include "test_pages.h"

namespace quarn {
namespace {

using nlohmann::json;

// Lower-case runs of letters and digits; Markdown signs and punctuation are not words.
std::map<std::string, std::size_t> word_counts(std::string_view text) {
    std::map<std::string, std::size_t> counts;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) ++counts[base::to_lower(word)];
        word.clear();
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = base::decode_utf8_at(text, pos);
        if (c.valid && base::is_alphanumeric(c.code)) word.append(text.substr(pos, c.length));
        else flush();
        pos += c.length;
    }
    flush();
    return counts;
}

double coverage(const std::map<std::string, std::size_t>& reference, const std::map<std::string, std::size_t>& ours) {
    std::size_t total = 0, found = 0;
    for (const auto& [word, count] : reference) {
        total += count;
        if (auto it = ours.find(word); it != ours.end()) found += std::min(count, it->second);
    }
    return total == 0 ? 1.0 : static_cast<double>(found) / static_cast<double>(total);
}

std::string derived_text(const json& record) {
    if (record.contains("body_md")) return record["body_md"].get<std::string>();
    if (record.contains("body")) return record["body"].get<std::string>();
    return {};
}

// The least coverage each page must keep. Pages below 90% are there by the article rules, not by chance:
// bbc-1's structured data gives only a summary as its articleBody, which wins over the markup;
// theverge writes its structured data as a bare CDATA section, which is unparseable, so OpenGraph and
// the markup decide; mozilla-1 (a product tour) keeps figure captions the reader mode shows; blogger,
// lwn-1 and wikipedia have no article or main element with three paragraphs and become web pages.
// aclu's text stands outside any article or main element and is found as the densest prose.
const std::map<std::string, double, std::less<>> coverage_floor = {
    {"aclu", 0.9},    {"ars-1", 0.9},   {"citylab-1", 0.9}, {"cnn", 0.9},       {"engadget", 0.9},  {"folha", 0.9},
    {"heise", 0.9},   {"lemonde-1", 0.9}, {"medium-1", 0.9},  {"nytimes-1", 0.9}, {"theverge", 0.9},
    {"mozilla-1", 0.85},
};

// A page has one clear title when its OpenGraph title (else its title element) and its first h1 agree.
std::optional<std::string> clear_title(const std::string& html) {
    const ParsedPage page = read_head_meta(html);
    const auto stated = meta_first(page, "og:title") ? meta_first(page, "og:title") : page_title(page);
    const Node* h1_node = select_first(page.root(), selector("h1"));
    auto h1 = h1_node ? element_text(*h1_node) : std::nullopt;
    if (!stated || !h1) return stated ? stated : h1;
    if (stated->find(*h1) == std::string::npos && h1->find(*stated) == std::string::npos) return std::nullopt;
    return h1;
}

TEST(RealPages, DeriveARecordFromEveryPageAndCoverTheReferenceArticle) {
    const auto dir = test::real_pages_dir();
    if (!dir) GTEST_SKIP() << "the real pages are not in ../shared/testdata/pages beside the source tree";
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(*dir))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    ASSERT_FALSE(folders.empty());

    std::string table = "page         type             coverage  title\n";
    std::size_t covered = 0;
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        SCOPED_TRACE(name);
        const auto source = test::read_file(folder / "source.html");
        const auto expected = test::read_file(folder / "expected.html");
        ASSERT_TRUE(source && expected);
        auto page = new_quarn_page("http://fakehost/test/page.html", *source, 1700000000);
        ASSERT_TRUE(page);
        ASSERT_LE(estimate_nesting_depth(*source), max_nesting_depth);
        const json record = record_to_json(derive_record(*page, MarkBy::Client));

        const HtmlDocument reference = HtmlDocument::parse(*expected);
        const double share = coverage(word_counts(raw_text(*reference.root())), word_counts(derived_text(record)));
        const std::string type = record["kivo_type"].get<std::string>();
        table += fmt::format("{:<12} {:<16} {:>7.1f}%  {}\n", name, type, share * 100, record["label"].get<std::string>());
        // Every page here is an article by its reference, so one that yields no text is a miss.
        if (share >= 0.9) ++covered;
        if (type == "kivo:article") {
            EXPECT_TRUE(record.contains("body_md")) << "an article record without its body";
        }
        if (const auto floor = coverage_floor.find(name); floor != coverage_floor.end()) {
            EXPECT_GE(share, floor->second);
        }

        // Titles agree with the reference where the page states one clear title.
        if (const auto meta_text = test::read_file(folder / "expected-metadata.json")) {
            const json meta = json::parse(*meta_text);
            // theverge's reference title is the headline of its bare-CDATA structured data, which we cannot read.
            if (meta["title"].is_string() && clear_title(*source) && name != "theverge") {
                const std::string ref_title = collapse_whitespace(meta["title"].get<std::string>());
                const std::string our_title = record["title"].is_string() ? record["title"].get<std::string>() : "";
                EXPECT_TRUE(ref_title.find(our_title) != std::string::npos || our_title.find(ref_title) != std::string::npos)
                    << "ours: " << our_title << "\nreference: " << ref_title;
            }
        }
    }
    std::cout << table << fmt::format("{} of {} pages cover at least 90% of the reference\n", covered, folders.size());
    RecordProperty("coverage_table", table);
}

}  // namespace
}  // namespace quarn
