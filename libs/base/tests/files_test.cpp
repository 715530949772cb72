/*
 * Checks how whole files are replaced through a temporary sibling and how they are read back. The
 * tests write into a fresh TempDir, then look at three things: the contents, the permission bits
 * and the list of names left in the folder. That list is what shows a forgotten temporary. One
 * test runs many writers against a reader to show that a replacement appears in one step.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace orvane::base {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Just the last extension is replaced, and the leading dot of ".env" does not start one. Files
// that differ in their extension alone, such as report.json and report.html, therefore map to the
// same sibling name.
TEST(TempSibling, ReplacesTheExtensionOrAppends) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"/d/report.json", "/d/report.tmp"},
        {"/d/report.html", "/d/report.tmp"},
        {"/d/test-history.jsonl", "/d/test-history.tmp"},
        {"/d/abc.orvane.js", "/d/abc.orvane.tmp"},
        {"/d/README", "/d/README.tmp"},
        {"/d/.env", "/d/.env.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(temp_sibling(c.in), fs::path(c.out));
    }
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before a test compares
    // them.
    std::ranges::sort(out);
    return out;
}

TEST(WriteFileAtomic, ReplacesContentsAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir.path() / "report.json";
    ASSERT_TRUE(write_file_atomic(target, "first"));
    ASSERT_TRUE(write_file_atomic(target, "second"));
    ASSERT_TRUE(write_file_atomic(dir.path() / "report.html", "<p>"));
    EXPECT_EQ(*read_file(target), "second");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"report.html", "report.json"}));
}

TEST(WriteFileAtomic, KeepsTheTargetsPermissionBitsAndAppliesTheNewFileMode) {
    TempDir dir;
    const fs::path kept = dir.path() / "secrets.local.json";
    ASSERT_TRUE(write_file_atomic(kept, "{}", {.new_file_mode = 0600}));
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission bits with setuid,
    // setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    // No mode is passed here, so the 0640 seen afterwards can come from nothing but the bits the
    // target had before it was replaced.
    ASSERT_TRUE(write_file_atomic(kept, "{\"a\":1}"));
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WriteFileAtomic, FailureLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const fs::path target = dir.path() / "state.json";
    ASSERT_TRUE(write_file_atomic(target, "old"));
    // A folder in place of the target makes the rename fail after the temporary was written.
    const fs::path blocked = dir.path() / "blocked.json";
    fs::create_directories(blocked / "inside");
    const auto r = write_file_atomic(blocked, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Io);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocked.json", "state.json"}));
    EXPECT_EQ(*read_file(target), "old");
    // A missing parent folder is an error; the write does not create it.
    EXPECT_FALSE(write_file_atomic(dir.path() / "missing" / "x.json", "x"));
}

TEST(WriteFileAtomic, ConcurrentWritersOfOneFileNeverMixTheirBytes) {
    TempDir dir;
    const fs::path target = dir.path() / "shared.json";
    constexpr int writers = 8;
    constexpr int rounds = 50;
    std::vector<std::string> payloads;
    payloads.reserve(writers);
    // Letter and length both differ per writer, from 20000 times 'a' to 26979 times 'h'. A mixed
    // or cut-off text therefore equals none of the payloads.
    for (int w = 0; w < writers; ++w) payloads.emplace_back(20000 + w * 997, static_cast<char>('a' + w));
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.reserve(writers);
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < rounds; ++i) {
                if (!write_file_atomic(target, payloads[static_cast<std::size_t>(w)])) ++failures;
            }
        });
    }
    // A reader during the storm only ever sees one writer's complete payload.
    std::thread reader([&] {
        while (!done) {
            auto text = read_file(target);
            // The target does not exist until the first writer finishes, so a failed read is not
            // counted.
            if (!text) continue;
            const bool whole = std::ranges::any_of(payloads, [&](const std::string& p) { return p == *text; });
            if (!whole) ++failures;
        }
    });
    for (auto& t : threads) t.join();
    // Set after the writers have been joined, so that the reader keeps checking for as long as
    // they run.
    done = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"shared.json"}));
}

TEST(ReadFile, MissingIsNotFound) {
    TempDir dir;
    const auto r = read_file(dir.path() / "nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::NotFound);
}

}  // namespace
}  // namespace orvane::base
