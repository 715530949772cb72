/*
 * Checks the run history, a file with one JSON entry per line: how an entry becomes text, which
 * lines read back, how queries filter, sort and clamp, and when an append trims the file. The
 * tests that touch the disk each work in a TempDir of their own. entry and full_entry supply the
 * data, and fill_history builds a file whose next append lands on a chosen byte count. That lets
 * the trim tests sit exactly at the cap and lets two threads append across a trim.
 */
#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json_write.h"
#include "test_records/history.h"
#include "testing/temp_dir.h"

namespace orvane::test_records {
namespace {

namespace fs = std::filesystem;

// 2 × 1024 × 1024 bytes. A file of exactly this size is left alone; one byte more sets off a trim.
constexpr std::uintmax_t cap = 2'097'152;

// Leaves env, projectRoot, reportId and collectionRunId unset, so the text of such an entry has
// five keys.
HistoryEntry entry(std::string test, std::int64_t at, std::string run = "play-000000000001") {
    return HistoryEntry{
        .testId = std::move(test), .status = "passed", .runId = std::move(run), .at = at, .durationMs = 10};
}

HistoryEntry full_entry() {
    return HistoryEntry{.testId = "login",
                        .env = "staging",
                        .projectRoot = "/home/u/app",
                        .status = "passed",
                        .runId = "play-3f9a1c0d2e7b",
                        .reportId = "20261104-153012-login",
                        .at = 1793806212000,
                        .durationMs = 4210,
                        .collectionRunId = "col-3f9a1c0d2e7b"};
}

// The result is dereferenced unchecked, so the file must exist and be readable.
std::string read_text(const fs::path& path) { return *base::read_file(path); }

// Binary mode keeps line ends and invalid bytes as given. The stream closes on return, so a read
// straight afterwards sees the whole text.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::size_t line_count(std::string_view text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

TEST(History, LinesKeepTheDeclaredKeysAndFormatAsText) {
    EXPECT_EQ(history_entry_text(full_entry()),
              "{\"testId\":\"login\",\"env\":\"staging\",\"projectRoot\":\"/home/u/app\",\"status\":\"passed\","
              "\"runId\":\"play-3f9a1c0d2e7b\",\"reportId\":\"20261104-153012-login\",\"at\":1793806212000,"
              "\"durationMs\":4210,\"collectionRunId\":\"col-3f9a1c0d2e7b\"}");
    // Unset optional fields leave their keys out rather than writing null.
    EXPECT_EQ(history_entry_text(entry("a", -5)),
              "{\"testId\":\"a\",\"status\":\"passed\",\"runId\":\"play-000000000001\",\"at\":-5,\"durationMs\":10}");
    HistoryEntry odd = full_entry();
    // A quote, a backslash, a control character, a newline, a two-byte character and a byte that
    // is never valid UTF-8. The direct text must match the general JSON writer on all of them.
    odd.testId = "a\"b\\c\x01\n\u00e9\xFF";
    odd.at = INT64_MIN;
    odd.durationMs = UINT64_MAX;
    for (const HistoryEntry& e : {full_entry(), entry("a", 0), odd})
        EXPECT_EQ(history_entry_text(e), base::write_json(history_entry_json(e)));
    EXPECT_EQ(format_history_line(full_entry()),
              "2026-11-04 15:30:12 UTC passed env staging 4210ms 20261104-153012-login (collection col-3f9a1c0d2e7b)");
    // With no report id the line ends in the run id, and a missing env shows as a dash.
    EXPECT_EQ(format_history_line(entry("a", 0)), "1970-01-01 00:00:00 UTC passed env - 10ms play-000000000001");
    EXPECT_EQ(history_path("/data/orvane/test-runs"), fs::path("/data/orvane/test-history.jsonl"));
    // A bare relative name has no parent folder to hold the history, so the file goes inside the
    // named folder instead of beside it.
    EXPECT_EQ(history_path("test-runs"), fs::path("test-runs/test-history.jsonl"));
}

TEST(History, ReadsLineByLineAndSkipsWhatDoesNotRead) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "test-history.jsonl";
    write_text(
        file,
        "{\"testId\":\"a\",\"status\":\"passed\",\"runId\":\"r1\",\"at\":1,\"durationMs\":2}\r\n"
        "\n   \t\r\n"
        "{\"testId\":\"b\",\"status\":\"failed\",\"at\":2,\"durationMs\":2}\n"                      // no runId
        "{\"testId\":\"c\xFF\",\"status\":\"passed\",\"runId\":\"r\",\"at\":3,\"durationMs\":2}\n"  // a bad byte
        "{\"testId\":\"d\",\"status\":\"passed\",\"runId\":\"r4\",\"at\":4,\"durationMs\":-1}\n"
        "not json\n"
        "{\"testId\":\"e\",\"env\":null,\"extra\":[1,{}],\"status\":\"odd\",\"runId\":\"r5\",\"at\":5,\"durationMs\":0}\n"
        "{\"testId\":\"f\",\"status\":\"passed\",\"runId\":\"r6\",\"at\":6,\"durationMs\":1}\n"
        // The array form: eight elements reach durationMs, seven do not, ten are too many.
        "[\"h\",null,null,\"passed\",\"r8\",null,8,3]\n"
        "[\"i\",null,null,\"passed\",\"r9\",null,9]\n"
        "[\"j\",\"dev\",\"/p\",\"failed\",\"r10\",\"rep\",10,4,\"c1\",1]\n"
        "[\"k\",\"dev\",\"/p\",\"failed\",\"r11\",\"rep\",11,4,\"c1\"]");
    const auto read = read_history_file(file);
    std::vector<std::string> ids;
    ids.reserve(read.size());
    for (const auto& e : read) ids.push_back(e.testId);
    // "e" reads although its env is null, it has an unknown key and its status is an unusual word.
    // "d" is dropped because durationMs cannot be negative.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "e", "f", "h", "k"}));
    EXPECT_EQ(read.back().collectionRunId, "c1");
    EXPECT_EQ(read.back().durationMs, 4u);
    EXPECT_TRUE(read_history_file(dir.path() / "missing.jsonl").empty());

    // The next append starts on a line of its own rather than joining the unfinished last line.
    ASSERT_TRUE(append_history(file, entry("g", 7)));
    ids.clear();
    for (const auto& e : read_history_file(file)) ids.push_back(e.testId);
    // Had "g" been joined to the unterminated "k" line, the merged text would not parse and both
    // ids would be missing here.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "e", "f", "h", "k", "g"}));
}

TEST(History, FiltersSortsAndClamps) {
    testing::TempDir dir;
    // Nothing here creates the folder "h", so the first append has to.
    const fs::path file = dir.path() / "h" / "test-history.jsonl";
    const fs::path project = dir.path() / "project";
    fs::create_directory(project);
    HistoryEntry in_project = entry("a", 30, "first");
    in_project.projectRoot = project.string();
    in_project.env = "staging";
    HistoryEntry same_time = entry("a", 30, "second");
    same_time.projectRoot = (project / "").string();  // the same folder spelled with a trailing separator
    HistoryEntry other = entry("b", 40);
    other.env = "prod";
    // Appended with times 10, 30, 30, 40, 20, so file order differs from time order.
    for (const auto& e : {entry("a", 10), in_project, same_time, other, entry("b", 20)})
        ASSERT_TRUE(append_history(file, e));

    auto runs = [](const std::vector<HistoryEntry>& list) {
        std::vector<std::string> out;
        out.reserve(list.size());
        for (const auto& e : list)
            out.push_back(e.testId + "@" + std::to_string(e.at) +
                          (e.runId == "first" || e.runId == "second" ? ":" + e.runId : ""));
        return out;
    };
    // Newest first; the two entries at 30 keep the order in which they were appended.
    EXPECT_EQ(runs(read_history(file, {}, 20)),
              (std::vector<std::string>{"b@40", "a@30:first", "a@30:second", "b@20", "a@10"}));
    EXPECT_EQ(runs(read_history(file, {.testId = "a"}, 20)),
              (std::vector<std::string>{"a@30:first", "a@30:second", "a@10"}));
    EXPECT_EQ(runs(read_history(file, {.env = "staging"}, 20)), (std::vector<std::string>{"a@30:first"}));
    const fs::path relative = fs::relative(project, fs::current_path());
    // A relative filter finds both stored spellings of the folder, so paths are compared by the
    // folder they mean and not as raw text.
    EXPECT_EQ(runs(read_history(file, {.projectRoot = relative}, 20)),
              (std::vector<std::string>{"a@30:first", "a@30:second"}));
    // The parent folder matches nothing: the project filter is equality, not a prefix.
    EXPECT_TRUE(read_history(file, {.projectRoot = dir.path()}, 20).empty());
    // A limit of 0 is raised to 1, here and per test below.
    EXPECT_EQ(read_history(file, {}, 0).size(), 1U);

    auto grouped = recent_history_by_test(file, {}, 0);
    ASSERT_EQ(grouped.size(), 2U);
    EXPECT_EQ(runs(grouped["a"]), (std::vector<std::string>{"a@30:first"}));
    EXPECT_EQ(runs(grouped["b"]), (std::vector<std::string>{"b@40"}));
    grouped = recent_history_by_test(file, {.env = "prod"}, 5);
    EXPECT_EQ(grouped.size(), 1U);

    // 260 entries exceed both upper clamps, 200 for a plain read and 50 per test, while the file
    // stays far below the trim size.
    for (int i = 0; i < 260; ++i) ASSERT_TRUE(append_history(file, entry("many", 100 + i)));
    EXPECT_EQ(read_history(file, {}, 1000).size(), 200U);
    EXPECT_EQ(recent_history_by_test(file, {}, 99)["many"].size(), 50U);
}

// Fills the file with `entries` readable lines, one bad line in the middle, and padding so that the
// next append of `next` leaves it exactly at `size_after_append` bytes.
void fill_history(const fs::path& file, std::size_t entries, const HistoryEntry& next,
                  std::uintmax_t size_after_append) {
    std::string text;
    for (std::size_t i = 0; i < entries; ++i) {
        // Each line takes at most 329 bytes with its newline, so 6000 of them come to about 1.97
        // million bytes and still leave room for padding below the cap.
        HistoryEntry e = entry(fmt::format("test-{:05}", i), static_cast<std::int64_t>(i), std::string(250, 'r'));
        text += history_entry_text(e) + '\n';
        if (i == entries / 2)
            text += "{\"testId\":\"bad\xC3\",\"status\":\"x\",\"runId\":\"r\",\"at\":1,\"durationMs\":1}\n";
    }
    const std::size_t line = history_entry_text(next).size() + 1;
    // Keeps the unsigned subtraction below from wrapping and leaves at least two padding
    // characters.
    ASSERT_LT(text.size() + line + 2, size_after_append);
    // The last 1 is the newline that ends the padding, which forms a single unreadable line.
    const std::size_t padding = size_after_append - text.size() - line - 1;
    text += std::string(padding, '#') + '\n';
    write_text(file, text);
}

TEST(History, TrimsPastTwoMebibytesToTheNewestReadableEntries) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "test-history.jsonl";
    const HistoryEntry next = entry("next", 99999, std::string(250, 'n'));

    // Exactly 2 MiB after the append: left as it is.
    fill_history(file, 6000, next, cap);
    ASSERT_TRUE(append_history(file, next));
    EXPECT_EQ(fs::file_size(file), cap);

    // One byte more: the newest 5000 readable entries, rewritten in key order.
    fill_history(file, 6000, next, cap + 1);
    ASSERT_TRUE(append_history(file, next));
    const std::string text = read_text(file);
    EXPECT_EQ(line_count(text), 5000U);
    const auto kept = read_history_file(file);
    ASSERT_EQ(kept.size(), 5000U);
    // 6000 filled entries plus "next" make 6001. Keeping 5000 drops the oldest 1001, test-00000 to
    // test-01000.
    EXPECT_EQ(kept.front().testId, "test-01001");
    EXPECT_EQ(kept.back().testId, "next");
    EXPECT_EQ(text.find('#'), std::string::npos);
    // The bad line follows test-03000, inside the kept range, so only its failure to read can have
    // removed it.
    EXPECT_EQ(text.find("bad"), std::string::npos);

    // Fewer readable entries than 5000: all of them stay, whatever bad bytes sit among them.
    fill_history(file, 3000, next, cap + 100);
    ASSERT_TRUE(append_history(file, next));
    EXPECT_EQ(read_history_file(file).size(), 3001U);
    EXPECT_EQ(line_count(read_text(file)), 3001U);
    // A trim must leave no temporary or lock file behind in the folder.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "test-history.jsonl");
}

// Two runs that end together while the file is being trimmed: no line is lost.
TEST(History, ConcurrentAppendsAcrossATrimLoseNothing) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "test-history.jsonl";
    // The file starts 134 bytes short of the cap: 50 plus the 84 bytes of the "x" line, which is
    // never appended. Worker lines take at least 92 bytes, so the second append crosses it.
    fill_history(file, 6000, entry("x", 0), cap - 50);
    constexpr int each = 300;
    auto appender = [&](int who) {
        for (int i = 0; i < each; ++i)
            ASSERT_TRUE(append_history(file, entry(fmt::format("w{}-{}", who, i), 100000 + i)));
    };
    std::thread a(appender, 0), b(appender, 1);
    a.join();
    b.join();
    const auto entries = read_history_file(file);
    ASSERT_GE(entries.size(), 2U * each);
    // The next sequence number expected from each worker. Lines of the two may interleave, but
    // within one worker they must run 0, 1, 2 without gap or repeat.
    std::array<int, 2> next{0, 0};
    for (const auto& e : entries) {
        if (!e.testId.starts_with('w')) continue;
        const int who = e.testId[1] - '0';
        EXPECT_EQ(e.testId, fmt::format("w{}-{}", who, next[who]));
        ++next[who];
    }
    EXPECT_EQ(next, (std::array<int, 2>{each, each}));
    // Untrimmed, 600 lines of at least 92 bytes would add over 55,000 bytes, so this bound also
    // shows that a trim took place.
    EXPECT_LE(fs::file_size(file), cap + 1000);
}

// jq reads every line and, printing it compact, gives it back byte for byte: the key order holds.
TEST(HistoryOutside, JqReadsEveryLineInItsKeyOrder) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "test-history.jsonl";
    HistoryEntry unicode = entry("ünï", -1);
    unicode.env = "a \"quoted\" env\twith\\slash";
    unicode.reportId = "20261104-153012-login";
    for (const auto& e : {full_entry(), entry("a", 0), unicode}) ASSERT_TRUE(append_history(file, e));
    // Standard error joins the output so that a jq failure shows its reason in the assertion
    // message.
    const std::string command = "jq -c . " + file.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // pclose comes after reading to the end of the output and yields the exit status of jq.
    ASSERT_EQ(::pclose(pipe), 0) << "jq (installed by scripts/bootstrap) failed: " << output;
    EXPECT_EQ(output, read_text(file));
}

}  // namespace
}  // namespace orvane::test_records
