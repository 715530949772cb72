// The shared writer of coding tools' files: modes kept, backups never overwritten, distinct temporary
// files, links followed only inside the allowed folder, nothing half-written on failure.
#include "devmcp/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;

// A file that can't be read gives an empty string, so a missing file fails a comparison with
// expected text instead of throwing.
std::string read(const fs::path& path) {
    return base::read_file(path).value_or("");
}

// Binary mode keeps the bytes as given, and the temporary stream closes the file before the next
// statement.
void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The mask drops the file type bits but keeps setuid, setgid and sticky along with the
// permissions, so the result compares directly with a value such as 0600.
mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Directory order is unspecified, so the names are sorted before they are compared. Dotfiles are
// listed too, which lets a leftover temporary file show up.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// A missing file is a success with no text, while bytes that aren't UTF-8 and a path that can't be
// read are errors, told apart by their step. The byte order mark and CRLF come back untouched.
TEST(ConfigFile, ReadsTextAndRefusesBytesThatAreNotUtf8) {
    orvane::testing::TempDir dir;
    EXPECT_EQ(read_config_file(dir.path() / "missing.json").value(), std::nullopt);
    write(dir.path() / "crlf.json", "\xEF\xBB\xBF{}\r\n");
    EXPECT_EQ(read_config_file(dir.path() / "crlf.json").value(), std::optional<std::string>("\xEF\xBB\xBF{}\r\n"));
    // The length is passed because the text holds NUL bytes: without it the string would end after
    // three bytes. The byte FF can't occur in UTF-8.
    write(dir.path() / "utf16.json", std::string("\xFF\xFE{\0}\0", 6));
    const auto utf16 = read_config_file(dir.path() / "utf16.json");
    ASSERT_FALSE(utf16);
    EXPECT_EQ(utf16.error().step, ConfigFileStep::NotText);
    const auto folder = read_config_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().step, ConfigFileStep::Read);
    EXPECT_EQ(folder.error().reason, "Is a directory");
}

TEST(ConfigFile, NewFileGetsFoldersAndNoBackup) {
    orvane::testing::TempDir dir;
    const fs::path target = dir.path() / "a" / "b" / "mcp.json";
    // Both missing folders are created on the way. With no earlier file there is nothing to back
    // up, so the call succeeds and returns no backup path.
    const auto backup = replace_config_file(target, "{}\n", {});
    ASSERT_TRUE(backup) << backup.error().reason;
    EXPECT_EQ(*backup, std::nullopt);
    EXPECT_EQ(read(target), "{}\n");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"mcp.json"});
}

// The same suffix is used for three edits, so the backup names collide and have to be numbered.
TEST(ConfigFile, ModeIsKeptAndBackupsAreNeverOverwritten) {
    orvane::testing::TempDir dir;
    const fs::path target = dir.path() / "config.toml";
    write(target, "original");
    // 0600 is narrower than what a new file usually gets, so the checks below fail if the
    // replacement or the backup doesn't take over the old file's mode.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

    const ReplaceOptions options{.backup_suffix = ".orvane-backup-20261109T225643Z", .link_root = {}};
    std::vector<std::string> backups;
    for (const std::string text : {"second", "third", "fourth"}) {
        const auto backup = replace_config_file(target, text, options);
        // The first test is for success, the second for a backup path being present; both are
        // needed before the double dereference.
        ASSERT_TRUE(backup && *backup);
        backups.push_back((*backup)->filename().string());
        EXPECT_EQ(read(target), text);
        EXPECT_EQ(mode_of(target), 0600U);
        EXPECT_EQ(mode_of(**backup), 0600U);
    }
    // Each backup holds the text from before its edit: the plain name has "original", -1 has
    // "second" and -2 has "third", while the target ends as "fourth".
    EXPECT_EQ(backups, (std::vector<std::string>{"config.toml.orvane-backup-20261109T225643Z", "config.toml.orvane-backup-20261109T225643Z-1",
                                                 "config.toml.orvane-backup-20261109T225643Z-2"}));
    // The user's original survives every later edit.
    EXPECT_EQ(read(dir.path() / backups[0]), "original");
    EXPECT_EQ(read(dir.path() / backups[2]), "third");
    // No temporary file is left behind.
    EXPECT_EQ(names_in(dir.path()).size(), 4U);
}

// Eight threads replace one file 20 times each, 160 writes in all. If two of them shared a
// temporary file, a rename could fail or the result could mix letters.
TEST(ConfigFile, ConcurrentEditsNeverShareATemporaryFile) {
    orvane::testing::TempDir dir;
    std::vector<std::thread> threads;
    threads.reserve(8);
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference,
        // which holds since every thread is joined before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string text(1000, static_cast<char>('a' + t));
                if (!replace_config_file(dir.path() / "mcp.json", text, {})) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Whatever won, the file is one writer's whole text.
    const std::string text = read(dir.path() / "mcp.json");
    // Each writer uses one letter 1000 times, so the full length together with a single repeated
    // letter proves the text is neither cut nor mixed.
    EXPECT_EQ(text.size(), 1000U);
    EXPECT_EQ(std::ranges::count(text, text[0]), 1000);
    for (const std::string& name : names_in(dir.path())) EXPECT_EQ(name.find("orvane-tmp"), std::string::npos) << name;
}

// Two links stand in the project folder, one pointing inside it and one outside. The first is
// written through, the second is refused before anything is touched.
TEST(ConfigFile, LinksAreFollowedOnlyInsideTheAllowedFolder) {
    orvane::testing::TempDir dir;
    const fs::path project = dir.path() / "project";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(project / "real");
    fs::create_directories(outside);
    write(project / "real" / "AGENTS.md", "inside");
    write(outside / "secret.txt", "keep me");
    fs::create_symlink(project / "real" / "AGENTS.md", project / "AGENTS.md");
    fs::create_symlink(outside / "secret.txt", project / "GEMINI.md");

    const ReplaceOptions options{.backup_suffix = ".orvane-backup", .link_root = project};
    const auto inside = replace_config_file(project / "AGENTS.md", "new", options);
    ASSERT_TRUE(inside);
    // The backup is placed beside the real file, not beside the link.
    EXPECT_EQ(**inside, project / "real" / "AGENTS.md.orvane-backup");
    // The link must survive: renaming a new file over it would replace the link and leave the real
    // file with its old text.
    EXPECT_TRUE(fs::is_symlink(project / "AGENTS.md"));
    EXPECT_EQ(read(project / "real" / "AGENTS.md"), "new");

    const auto refused = replace_config_file(project / "GEMINI.md", "new", options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, ConfigFileStep::Link);
    EXPECT_EQ(refused.error().reason, "it is a symbolic link to " + (outside / "secret.txt").string() + ", which lies outside " +
                                          project.string() + "; it was not followed");
    EXPECT_EQ(read(outside / "secret.txt"), "keep me");
    // The listing also proves that no backup or temporary file was made in the outside folder.
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"secret.txt"});
}

// Any entry with the name counts as taken, whether file or folder: the plain name is a file and -1
// a directory, so the next free name is -2.
TEST(ConfigFile, BackupNamesCountUpFromTheFirst) {
    orvane::testing::TempDir dir;
    const fs::path target = dir.path() / "x.json";
    EXPECT_EQ(backup_path_for(target, ".orvane-backup"), dir.path() / "x.json.orvane-backup");
    write(dir.path() / "x.json.orvane-backup", "");
    fs::create_directory(dir.path() / "x.json.orvane-backup-1");
    EXPECT_EQ(backup_path_for(target, ".orvane-backup"), dir.path() / "x.json.orvane-backup-2");
    // The root path has no file name of its own, so config takes its place.
    EXPECT_EQ(backup_path_for(fs::path("/"), ".b")->filename(), "config.b");
}

}  // namespace
}  // namespace orvane::devmcp
