/*
 * Checks git ignore matching at two levels: a single line against a single path, and the ignore
 * files of a project folder taken together. The table test hands ignore_line_verdict a line and a
 * path and compares a three-way answer. The second test writes ignore files into a temporary
 * folder and asks ignore_files_verdict about the folder as a whole. Its steps depend on their
 * order, because later ones overwrite or delete what earlier ones wrote.
 */
#include "projects/git_ignore.h"

#include <gtest/gtest.h>

#include "test_files.h"
#include "testing/temp_dir.h"

namespace orvane::projects {
namespace {

namespace fs = std::filesystem;

TEST(IgnoreLines, VerdictsForTheSecretsPath) {
    struct Case {
        std::string_view line;
        std::string_view path;
        // true means the line ignores the path, false that a "!" line takes it back in, and
        // nullopt that the line does not match, which leaves the verdict to other lines.
        std::optional<bool> verdict;
    };
    const Case cases[] = {
        {".orvane/", ".orvane/secrets.local.json", true},
        {"*.json", ".orvane/secrets.local.json", true},
        {"secrets.local.json", ".orvane/secrets.local.json", true},
        {"/secrets.local.json", ".orvane/secrets.local.json", std::nullopt},
        {".orvane/*", ".orvane/secrets.local.json", true},
        {".orvane/secrets.local.json/", ".orvane/secrets.local.json", std::nullopt},
        {"**/secrets.local.json", ".orvane/secrets.local.json", true},
        {"secrets.local.json", "secrets.local.json", true},
        {"#secrets.local.json", ".orvane/secrets.local.json", std::nullopt},
        {"!secrets.local.json", ".orvane/secrets.local.json", false},
        {"\\#x", "#x", true},
        {"\\!x", "!x", true},
        {"secrets.local.json   ", ".orvane/secrets.local.json", true},
        {"secrets.local.json\r", ".orvane/secrets.local.json", true},
        {"secrets.*.json", ".orvane/secrets.local.json", true},
        {".orv?ne/", ".orvane/secrets.local.json", true},
        {"*", ".orvane/secrets.local.json", true},
        {".orvane", ".orvane/secrets.local.json", true},
        {"/.orvane/secrets.local.json", ".orvane/secrets.local.json", true},
        {"secrets", ".orvane/secrets.local.json", std::nullopt},
        // Git's wildmatch: sets, escapes, and "**" only as a whole component.
        {"secrets.[a-m]ocal.json", ".orvane/secrets.local.json", true},
        {"secrets.[!l]ocal.json", ".orvane/secrets.local.json", std::nullopt},
        {"secrets.[^a-z]ocal.json", ".orvane/secrets.local.json", std::nullopt},
        {"[]s]ecrets.local.json", ".orvane/secrets.local.json", true},
        {"secrets[.]local.json", ".orvane/secrets.local.json", true},
        {"secrets.[[:lower:]]ocal.json", ".orvane/secrets.local.json", true},
        {"secrets.[[:digit:]]ocal.json", ".orvane/secrets.local.json", std::nullopt},
        {"secrets.[[:nope:]]ocal.json", ".orvane/secrets.local.json", std::nullopt},
        {"secrets.[local.json", ".orvane/secrets.local.json", std::nullopt},
        {"secrets\\.local.json", ".orvane/secrets.local.json", true},
        {"secrets.local.json\\", ".orvane/secrets.local.json", std::nullopt},
        {"\\*.json", "*.json", true},
        {"\\*.json", ".orvane/secrets.local.json", std::nullopt},
        {".orvane[/]secrets.local.json", ".orvane/secrets.local.json", std::nullopt},
        {".orv*/secrets.local.json", ".orvane/secrets.local.json", true},
        {"*/secrets.local.json", "a/b/secrets.local.json", std::nullopt},
        {"a/**/secrets.local.json", "a/secrets.local.json", true},
        {"a/**/secrets.local.json", "a/b/c/secrets.local.json", true},
        {"a**/secrets.local.json", "a/b/secrets.local.json", std::nullopt},
        {"a**/secrets.local.json", "ab/secrets.local.json", true},
        {"**/*.json", ".orvane/secrets.local.json", true},
        {".orvane/**", ".orvane/secrets.local.json", true},
        {".orvane/**/", ".orvane/secrets.local.json", std::nullopt},
        {"**/.orvane/", ".orvane/secrets.local.json", true},
        {"/**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?**?x",
         ".orvane/secrets.local.json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Compares optionals, so a line that does not match (nullopt) cannot pass for one that
        // un-ignores (false).
        EXPECT_EQ(ignore_line_verdict(c.line, c.path), c.verdict);
    }
}

// The deadline lies an hour ahead so that the time limit does not decide the result. Both
// not_ignored and cannot_tell come back as false.
bool ignore_files_ignore(const fs::path& root) {
    return ignore_files_verdict(root, std::chrono::steady_clock::now() + std::chrono::hours(1)) ==
           IgnoreVerdict::ignored;
}

TEST(IgnoreFiles, LastMatchingLineWinsAcrossFiles) {
    testing::TempDir dir;
    write(dir.path() / ".gitignore", "secrets.local.json\n");
    // No repository is initialised: write creates .git/info itself, and the exclude file alone is
    // enough to be read.
    write(dir.path() / ".git/info/exclude", "!secrets.local.json\n");
    EXPECT_FALSE(ignore_files_ignore(dir.path()));
    // The two files swap their lines and the verdict flips, so the order in which they are read
    // decides, not whether a line ignores or un-ignores.
    write(dir.path() / ".gitignore", "!secrets.local.json\n");
    write(dir.path() / ".git/info/exclude", "secrets.local.json\n");
    EXPECT_TRUE(ignore_files_ignore(dir.path()));
    // Both earlier files go first, so that the nested .gitignore alone gives the verdict. Its
    // pattern is relative to .orvane, and its line ends in CRLF.
    fs::remove_all(dir.path() / ".git");
    fs::remove(dir.path() / ".gitignore");
    write(dir.path() / ".orvane/.gitignore", "secrets.local.json\r\n");
    EXPECT_TRUE(ignore_files_ignore(dir.path()));
}

}  // namespace
}  // namespace orvane::projects
