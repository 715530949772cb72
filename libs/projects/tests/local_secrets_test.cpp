/*
 * Exercises the guard that keeps .orvane/secrets.local.json out of git, and the reading and
 * writing of that file behind it. set_local_secret asks for the ignore verdict before it looks at
 * the key or touches the disk, so tests that expect a write put an ignore rule in place first. The
 * verdict comes from git where there is a repository and from the ignore files otherwise. Tests
 * that need git build repositories in a temporary folder through shell commands and skip
 * themselves when it is not installed.
 */
#include <cstdlib>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "projects/info.h"
#include "projects/local_secrets.h"
#include "test_files.h"
#include "testing/temp_dir.h"

namespace orvane::projects {
namespace {

namespace fs = std::filesystem;

bool have_git() { return std::system("command -v git >/dev/null 2>&1") == 0; }

// Runs git in root and fails the test on a non-zero exit. The identity comes from -c options, so
// commits work on a machine without a git configuration. ASSERT_EQ returns from this helper only;
// the calling test goes on.
void git(const fs::path& root, const std::string& args) {
    const std::string command = "git -C '" + root.string() + "' -c user.email=t@t -c user.name=t " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

const std::string guard_message =
    ".orvane/secrets.local.json is not ignored by git: add `.orvane/secrets.local.json` to the project's .gitignore "
    "first (Orvane never creates a secrets file that could be committed)";

// An unpacked archive of a repository has no .git, so its own .gitignore decides. Lines built to make a
// backtracking glob run for ever get their verdict; a verdict past its limit is "cannot tell", which
// the guard refuses and the project information warns about.
TEST(IgnoreFiles, CraftedPatternsAnswerAndTheLimitCannotTell) {
    testing::TempDir dir;
    const fs::path& root = dir.path();
    std::string crafted;  // 1,000 lines: two of them stay under the size limit of a project file
    // A line is "/", 40 times "**?", then "x" and a newline: 1 + 120 + 2 = 123 bytes, so 1,000
    // lines take 123,000. None can match, because the secrets path does not end in x.
    for (int line = 0; line < 1000; ++line) {
        crafted += '/';
        for (int i = 0; i < 40; ++i) crafted += "**?";
        crafted += "x\n";
    }
    // The one line that matches sits between two crafted blocks, so a scan from either end meets
    // crafted lines before it.
    write(root / ".gitignore", crafted + ".orvane/\n" + crafted);
    write(root / ".orvane/secrets.local.json", "{}");
    EXPECT_EQ(git_ignore_verdict(root), IgnoreVerdict::ignored);
    // A deadline of now has passed by the time it is checked. The same files that just gave
    // "ignored" must then give cannot_tell, not a guess.
    EXPECT_EQ(ignore_files_verdict(root, std::chrono::steady_clock::now()), IgnoreVerdict::cannot_tell);

    write(root / ".gitignore", crafted + crafted);
    EXPECT_EQ(git_ignore_verdict(root), IgnoreVerdict::not_ignored);
    // Both callbacks return nothing, so they add no findings of their own and the secrets file
    // accounts for the single warning expected below.
    const ProjectInfo info = load_project_info(root, "user",
                                               [](std::string_view) -> base::Result<std::optional<std::string>> {
                                                   return std::nullopt;
                                               },
                                               [](const fs::path&) { return std::vector<std::string>{}; });
    EXPECT_FALSE(info.secrets_local.ignored);
    // The warning depends on the secrets file written in the first half still being there. The
    // size is asserted first because the next check reads element 0.
    ASSERT_EQ(info.warnings.size(), 1u);
    EXPECT_EQ(info.warnings[0],
              ".orvane/secrets.local.json exists but git does not ignore it: add it to .gitignore before you commit");
}

// The guard's verdicts from a real git, including the tracked file that an ignore rule also matches.
TEST(GitGuard, RealGitVerdicts) {
    if (!have_git()) GTEST_SKIP() << "git is not installed (scripts/bootstrap)";
    testing::TempDir dir;
    const fs::path& root = dir.path();
    git(root, "init -q");
    EXPECT_FALSE(git_ignores(root));
    write(root / ".gitignore", ".orvane/\n");
    EXPECT_TRUE(git_ignores(root));
    // The leading slash ties the rule to the project root, so it names a different file from the
    // one in .orvane.
    write(root / ".gitignore", "/secrets.local.json\n");
    EXPECT_FALSE(git_ignores(root));
    write(root / ".orvane/.gitignore", "secrets.local.json\n");
    EXPECT_TRUE(git_ignores(root));

    // Committed first, ignored later: git still tracks it, so it counts as not ignored.
    fs::remove(root / ".orvane/.gitignore");
    // The rule must be emptied before "add -A", or git would leave the secrets file out of the
    // commit.
    write(root / ".gitignore", "");
    write(root / ".orvane/secrets.local.json", "{}");
    git(root, "add -A");
    git(root, "commit -qm init");
    write(root / ".gitignore", ".orvane/secrets.local.json\n");
    EXPECT_FALSE(git_ignores(root));
    // "k" is a valid key, so the refusal can only come from the guard. The file must keep its old
    // text.
    const auto refused = set_local_secret(root, "k", std::string("v"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, guard_message);
    EXPECT_EQ(read(root / ".orvane/secrets.local.json"), "{}");
    // Takes the file out of the index but leaves it on disk. The last commit still holds it, yet
    // the ignore rule counts again, so the index is what decides.
    git(root, "rm -q --cached .orvane/secrets.local.json");
    EXPECT_TRUE(git_ignores(root));
}

// A desktop started from a git hook inherits GIT_DIR and GIT_INDEX_FILE: the verdict is still the
// project's own repository's.
TEST(GitGuard, InheritedRepositoryVariablesDoNotDecide) {
    if (!have_git()) GTEST_SKIP() << "git is not installed (scripts/bootstrap)";
    testing::TempDir dir;
    const fs::path other = dir.path() / "other", project = dir.path() / "project";
    fs::create_directories(other);
    fs::create_directories(project);
    git(other, "init -q");
    git(project, "init -q");
    write(project / ".gitignore", ".orvane/secrets.local.json\n");
    // Set only after both "init" calls, since the git helper would inherit the variables too. A
    // verdict that obeyed them would look at other, which has no ignore rule, and come out as not
    // ignored.
    ASSERT_EQ(::setenv("GIT_DIR", (other / ".git").c_str(), 1), 0);
    ASSERT_EQ(::setenv("GIT_WORK_TREE", other.c_str(), 1), 0);
    // Both results go into locals and are checked after the variables are cleared, so a failed
    // check here cannot leave them set for later tests in this process.
    const bool ignored = git_ignores(project);
    const auto written = set_local_secret(project, "k", std::string("v"));
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    EXPECT_TRUE(ignored);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
}

TEST(GitGuard, NoRepositoryFallsBackToIgnoreFiles) {
    testing::TempDir dir;
    // The key is invalid too, because of its space. Getting the guard's message shows that the
    // guard runs before the key check.
    const auto refused = set_local_secret(dir.path(), "bad key", std::string("v"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, guard_message);
    // A refused write leaves nothing behind, not even the folder.
    EXPECT_FALSE(fs::exists(dir.path() / ".orvane"));
    write(dir.path() / ".gitignore", ".orvane/\n");
    EXPECT_TRUE(git_ignores(dir.path()));
}

TEST(LocalSecrets, WritesSortedPrivateFileAndRefusesDamagedOne) {
    testing::TempDir dir;
    const fs::path& root = dir.path();
    write(root / ".gitignore", ".orvane/\n");
    // A missing file reads as an empty set of secrets, not as an error.
    ASSERT_TRUE(read_local_secrets(root));
    EXPECT_TRUE(read_local_secrets(root)->empty());

    ASSERT_TRUE(set_local_secret(root, "zeta", std::string("z\"1")));
    // An empty string is a value to store; only nullopt removes a key.
    ASSERT_TRUE(set_local_secret(root, "alpha:1", std::string("")));
    const fs::path file = root / ".orvane/secrets.local.json";
    // Keys come out sorted, although zeta was stored first, and the quote in its value is escaped.
    // There is no final newline.
    EXPECT_EQ(read(file), "{\n  \"alpha:1\": \"\",\n  \"zeta\": \"z\\\"1\"\n}");
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file-type bits from st_mode. A new file is readable and writable by its
    // owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_local_secrets(root)->at("alpha:1"), "");

    // An existing file keeps its mode.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // 0600 plus group read is 0640. A rewrite that replaced the file without carrying its mode
    // over would show 0600 again.
    ASSERT_TRUE(set_local_secret(root, "zeta", std::nullopt));
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(read(file), "{\n  \"alpha:1\": \"\"\n}");

    // One character over the limit of 128. It is a named string because the view in the list below
    // points into it.
    const std::string long_key(129, 'k');
    for (const std::string_view key : {std::string_view(), std::string_view("a b"), std::string_view("a/b"), std::string_view(long_key)}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(set_local_secret(root, key, std::string("v")).error().message,
                  "a local secret key is 1-128 letters, digits, . _ : -");
    }

    // An array at the top, a value that is not a string, and JSON that is cut short.
    for (const std::string_view damaged : {"[]", R"({"a": 1})", "{"}) {
        SCOPED_TRACE(damaged);
        write(file, damaged);
        const std::string message = R"(.orvane/secrets.local.json must be a JSON object of {"<key>": "<value>"})";
        EXPECT_EQ(read_local_secrets(root).error().message, message);
        EXPECT_EQ(set_local_secret(root, "a", std::string("v")).error().message, message);
        // The write is refused as well, so the damaged text stays as it was and is not replaced by
        // a fresh object.
        EXPECT_EQ(read(file), damaged);
    }
}

TEST(LocalSecrets, RemovingFromNoFileCreatesAnEmptyOne) {
    testing::TempDir dir;
    write(dir.path() / ".gitignore", "**/secrets.local.json\n");
    // Removing a key that was never there succeeds and still writes the file, as an empty object.
    ASSERT_TRUE(set_local_secret(dir.path(), "missing", std::nullopt));
    EXPECT_EQ(read(dir.path() / ".orvane/secrets.local.json"), "{}");
    EXPECT_TRUE(secrets_file_exists(dir.path()));
}

}  // namespace
}  // namespace orvane::projects
