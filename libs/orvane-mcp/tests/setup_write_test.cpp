// The setup command's file writer: its sentences, the dry-run diff (checked against GNU diff -u) and the
// masking of secrets in it.
#include "setup/config_write.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp::setup {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    return base::read_file(path).value_or("");
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

std::string lines(int from, int to, std::string_view suffix = "") {
    std::string out;
    for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + std::string(suffix) + "\n";
    return out;
}

struct DiffCase {
    std::string_view name;
    std::string before, after;
};

TEST(SetupDiff, EqualsGnuDiffUnified) {
    if (run("diff --version").find("GNU diffutils") == std::string::npos) GTEST_SKIP() << "GNU diff is not installed";
    const DiffCase cases[] = {
        {"empty to text", "", "{\n  \"a\": 1\n}\n"},
        {"one line changed", lines(1, 10), lines(1, 4) + "changed\n" + lines(6, 10)},
        {"two changes far apart", lines(1, 30), lines(1, 2) + "x\n" + lines(4, 25) + "y\n" + lines(27, 30)},
        {"two changes six apart join", lines(1, 20), lines(1, 4) + "x\n" + lines(6, 11) + "y\n" + lines(13, 20)},
        {"two changes seven apart split", lines(1, 20), lines(1, 4) + "x\n" + lines(6, 12) + "y\n" + lines(14, 20)},
        {"insert at the top", lines(1, 5), "new\n" + lines(1, 5)},
        {"delete at the end", lines(1, 8), lines(1, 6)},
        {"no newline at end, both", "a\nb", "a\nc"},
        {"newline added at end", "a\nb", "a\nb\n"},
        {"newline removed at end", lines(1, 5), lines(1, 4) + "line 5"},
        {"config entry added", "{\n  \"mcpServers\": {\n    \"x\": {}\n  }\n}\n",
         "{\n  \"mcpServers\": {\n    \"x\": {},\n    \"orvane\": {\n      \"command\": \"/o\",\n      \"args\": []\n    }\n  }\n}\n"},
        {"everything replaced", "a\nb\n", "c\nd\ne\n"},
    };
    orvane::testing::TempDir dir;
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir.path() / "old", std::ios::binary) << c.before;
        std::ofstream(dir.path() / "new", std::ios::binary) << c.after;
        const std::string gnu = run("cd " + dir.path().string() + " && diff -u --label OLD --label NEW old new");
        EXPECT_EQ(unified_diff("OLD", "NEW", c.before, c.after), gnu);
    }
}

TEST(SetupDiff, LabelsLineEndsAndSecrets) {
    const fs::path path = "/home/u/.cursor/mcp.json";
    EXPECT_EQ(print_config_diff(path, std::nullopt, "{}\n"), "--- /dev/null\n+++ b/home/u/.cursor/mcp.json\n@@ -0,0 +1 @@\n+{}\n");
    EXPECT_TRUE(print_config_diff(path, std::string(), "{}\n").starts_with("--- /dev/null\n"));
    EXPECT_TRUE(print_config_diff(path, std::string("{}\n"), "{ }\n").starts_with("--- a/home/u/.cursor/mcp.json\n"));
    // CR LF files show LF line ends, and a secret in any line (context too) is masked.
    const std::string before = "{\r\n  \"other\": {\"env\": {\"API_KEY\": \"sk-abcdefghijklmnopqrstuvwx\"}},\r\n  \"x\": 1\r\n}\r\n";
    const std::string after = "{\r\n  \"other\": {\"env\": {\"API_KEY\": \"sk-abcdefghijklmnopqrstuvwx\"}},\r\n  \"x\": 2\r\n}\r\n";
    EXPECT_EQ(print_config_diff(path, before, after),
              "--- a/home/u/.cursor/mcp.json\n+++ b/home/u/.cursor/mcp.json\n@@ -1,4 +1,4 @@\n {\n"
              "   \"other\": {\"env\": {\"API_KEY\": \"[redacted]\"}},\n-  \"x\": 1\n+  \"x\": 2\n }\n");
}

TEST(SetupWrite, SentencesForEachOutcome) {
    orvane::testing::TempDir dir;
    const fs::path file = dir.path() / "proj" / ".mcp.json";
    const auto now = std::chrono::system_clock::from_time_t(1794265003);  // 2026-11-09T22:56:43Z
    const WriteScope scope{dir.path()};
    const std::string label = "the orvane server entry";

    EXPECT_EQ(*write_config_file(file, MergeText{"{}\n"}, std::nullopt, true, now, label, scope),
              file.string() + ": would create it with the orvane server entry (dry run, nothing written):\n--- /dev/null\n+++ b" +
                  file.string() + "\n@@ -0,0 +1 @@\n+{}\n");
    EXPECT_FALSE(fs::exists(file.parent_path()));
    EXPECT_EQ(*write_config_file(file, MergeText{"{}\n"}, std::nullopt, false, now, label, scope),
              file.string() + ": created with the orvane server entry");
    EXPECT_EQ(*write_config_file(file, MergeUnchanged{}, std::string("{}\n"), false, now, label, scope),
              file.string() + ": the orvane server entry already up to date; nothing written");
    const std::string backup = file.string() + ".orvane-backup-20261109T225643Z";
    EXPECT_EQ(*write_config_file(file, MergeText{"{ }\n"}, std::string("{}\n"), false, now, label, scope),
              file.string() + ": wrote the orvane server entry (backup: " + backup + ")");
    EXPECT_EQ(*write_config_file(file, MergeText{"{  }\n"}, std::string("{ }\n"), false, now, label, scope),
              file.string() + ": wrote the orvane server entry (backup: " + backup + "-1)");
    EXPECT_EQ(read(backup), "{}\n");
    EXPECT_EQ(read(backup + "-1"), "{ }\n");

    const auto refused = write_config_file(file, MergeError{"the top level is not a JSON object"}, std::string("[]"), false, now, label, scope);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), file.string() +
                                          ": the top level is not a JSON object. Nothing was written; fix the file or add the entry by "
                                          "hand (--print)");
    EXPECT_EQ(backup_timestamp(std::chrono::system_clock::from_time_t(-5)), "19700101T000000Z");
}

}  // namespace
}  // namespace orvane::devmcp::setup
