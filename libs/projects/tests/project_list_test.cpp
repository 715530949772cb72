/*
 * Covers the saved list of project folders, then the choice of a project and env from what is
 * known. add_project and remove_project take a path as typed, bring it to one canonical form and
 * rewrite the JSON file, so several spellings of a folder share one entry. Loading reports no
 * errors: a missing and a damaged file both give an empty list, which is why a save has to move a
 * damaged file aside first. The resolution tests work on folders and configs built in a temporary
 * directory and do not use the saved list.
 */
#include <thread>

#include <gtest/gtest.h>

#include "base/json_write.h"
#include "projects/project_list.h"
#include "projects/resolution.h"
#include "test_files.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::projects {
namespace {

namespace fs = std::filesystem;

TEST(ProjectList, ReadsBothFormsAndWritesObjects) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "data/projects.json";
    EXPECT_TRUE(load_project_list(file).empty());
    // An entry may be an object or a [root, addedAt] pair. Unknown members such as "extra" are
    // dropped, and the next save turns both forms into objects.
    write(file, R"([{"root": "/a", "addedAt": 5, "extra": 1}, ["/b", 6]])");
    const auto entries = load_project_list(file);
    ASSERT_EQ(entries, (std::vector<ProjectEntry>{{"/a", 5}, {"/b", 6}}));
    ASSERT_TRUE(save_project_list(file, entries));
    EXPECT_EQ(read(file), "[\n  {\n    \"root\": \"/a\",\n    \"addedAt\": 5\n  },\n  {\n    \"root\": \"/b\",\n    \"addedAt\": 6\n  }\n]");
    ASSERT_TRUE(save_project_list(file, {}));
    EXPECT_EQ(read(file), "[]");
    // A missing time, a time given as text, the wrong top-level type and text that is not JSON all
    // load as an empty list.
    for (const std::string_view damaged : {R"([{"root": "/a"}])", R"([{"root": "/a", "addedAt": "5"}])", "{}", "nope"}) {
        SCOPED_TRACE(damaged);
        write(file, damaged);
        EXPECT_TRUE(load_project_list(file).empty());
    }
}

TEST(ProjectList, DamagedFileIsKeptAsideBeforeTheNextSave) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "app");
    const fs::path file = dir.path() / "projects.json";
    // The trailing comma makes this invalid JSON.
    write(file, R"([{"root": "/hand-written", "addedAt": 1},])");
    ASSERT_TRUE(add_project(file, (dir.path() / "app").string(), 7));
    EXPECT_EQ(read(dir.path() / "projects.json.bad-1"), R"([{"root": "/hand-written", "addedAt": 1},])");
    write(file, "{broken again");
    // "/x" is not in the list, yet the removal succeeds and still saves. That moves the second
    // damaged file to the next free number, as bad-1 is taken.
    ASSERT_TRUE(remove_project(file, "/x"));
    EXPECT_EQ(read(dir.path() / "projects.json.bad-2"), "{broken again");
    EXPECT_EQ(read(file), "[]");

    // When it cannot be moved aside, the save is refused, logged, and the damaged file stays.
    for (int n = 1; n < 1000; ++n) write(dir.path() / ("projects.json.bad-" + std::to_string(n)), "");
    // With bad-1 to bad-999 all in use no name is free, so the add has to fail; saving anyway
    // would destroy the only copy of the damaged text.
    write(file, "{broken for good");
    // The capture has to exist before the call whose log lines it checks.
    const orvane::testing::LogCapture log;
    const auto refused = add_project(file, (dir.path() / "app").string(), 9);
    ASSERT_FALSE(refused);
    // Only the start of the message is fixed; whatever follows it is left open.
    EXPECT_TRUE(refused.error().message.starts_with("could not save the project list: " + file.string() +
                                                    " is damaged and could not be moved aside"))
        << refused.error().message;
    EXPECT_EQ(read(file), "{broken for good");
    EXPECT_TRUE(log.contains("could not move the damaged")) << log.text();
}

TEST(ProjectList, AddNormalisesWhatTheUserTyped) {
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / "code/app");
    write(home / "file.txt", "x");
    fs::create_directory_symlink(home / "code/app", home / "link");
    // Points HOME at the temporary folder so that the "~" rows resolve inside it.
    testing::ScopedEnv env("HOME", home.string());
    // Expected paths go through fs::canonical because the temporary folder may itself lie behind a
    // symbolic link.
    const fs::path canonical = fs::canonical(home / "code/app");
    struct Case {
        std::string input;
        std::string result;  // a path, or the error
    };
    // Error messages quote at most 80 characters of the input: 100 give 80 and an ellipsis, while
    // exactly 80 appear uncut.
    const std::string long_relative(100, 'r');
    // Outer spaces and one matching pair of quotes are removed, but a lone opening quote stays,
    // and so does an empty pair. A file URL may have no host or localhost, and its escapes are
    // decoded: %70 is "p", so "a%70p" is app. Any other host is refused. "/tmp/.." shows that the
    // root check runs on the resolved path. A missing folder is reported as typed, an existing
    // non-folder by its canonical path.
    const Case cases[] = {
        {"  \"" + (home / "code/app").string() + "\"  ", canonical.string()},
        {"\u201C" + (home / "code/app").string() + "\u201D", canonical.string()},
        {"'" + (home / "code/app/").string() + "'", canonical.string()},
        {"file://" + (home / "code/app").string(), canonical.string()},
        {"FILE://localhost" + (home / "code/app").string(), canonical.string()},
        {"file://" + (home / "code/a%70p").string(), canonical.string()},
        {"~/code/app", canonical.string()},
        {"~", fs::canonical(home).string()},
        {(home / "link").string(), canonical.string()},
        {"   ", "choose a folder or paste its absolute path"},
        {"\"\"", "\"\" is not an absolute path — paste a path starting with / or ~/ (e.g. /home/me/code/my-app)"},
        {"\"" + (home / "code/app").string(), "\"" + (home / "code/app").string() +
                                                  " is not an absolute path — paste a path starting with / or ~/ (e.g. /home/me/code/my-app)"},
        {"file://server/share/app", "file://server/share/app is not an absolute path — paste a path starting with / or ~/ (e.g. /home/me/code/my-app)"},
        {long_relative, std::string(80, 'r') + "… is not an absolute path — paste a path starting with / or ~/ (e.g. /home/me/code/my-app)"},
        {std::string(80, 'r'), std::string(80, 'r') + " is not an absolute path — paste a path starting with / or ~/ (e.g. /home/me/code/my-app)"},
        {(home / "missing").string(), (home / "missing").string() + " does not exist"},
        {(home / "file.txt").string(), fs::canonical(home / "file.txt").string() + " is not a folder"},
        {"/", "the file-system root cannot be a project"},
        {"/tmp/..", "the file-system root cannot be a project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto root = project_root_from_input(c.input);
        EXPECT_EQ(root ? root->string() : root.error().message, c.result);
    }
    const fs::path file = dir.path() / "projects.json";
    ASSERT_TRUE(add_project(file, (home / "code/app").string(), 1));
    ASSERT_TRUE(add_project(file, (home / "link/").string(), 2));
    ASSERT_TRUE(add_project(file, "~/code/./app", 3));
    // Three spellings of one folder leave one entry, and its time stays 1: adding a known folder
    // again succeeds without updating it.
    EXPECT_EQ(load_project_list(file), (std::vector<ProjectEntry>{{canonical.string(), 1}}));
    // Removal resolves the link as well, so it finds the entry stored under the canonical path.
    ASSERT_TRUE(remove_project(file, (home / "link").string()));
    EXPECT_TRUE(load_project_list(file).empty());
}

// 100 overlapping adds and removes of one list lose nothing.
TEST(ProjectList, ConcurrentAddsAndRemovesOfDistinctFolders) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "projects.json";
    std::vector<fs::path> keep, drop;
    for (int i = 0; i < 50; ++i) {
        keep.push_back(dir.path() / ("k" + std::to_string(i)));
        drop.push_back(dir.path() / ("d" + std::to_string(i)));
        fs::create_directories(keep.back());
        fs::create_directories(drop.back());
        // These entries are added before any thread starts, so each removal below has something to
        // find.
        ASSERT_TRUE(add_project(file, drop.back().string(), 1));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i) {
        // i is captured by value because the loop changes it while threads run. The vectors are
        // shared by reference, which works as they are complete by now and only read.
        threads.emplace_back([&, i] { EXPECT_TRUE(add_project(file, keep[static_cast<std::size_t>(i)].string(), 2)); });
        threads.emplace_back([&, i] { EXPECT_TRUE(remove_project(file, fs::canonical(drop[static_cast<std::size_t>(i)]).string())); });
    }
    // The list is read only after every thread has finished.
    for (auto& t : threads) t.join();
    const auto entries = load_project_list(file);
    // 50 entries to drop, plus 50 added, minus 50 removed, leaves 50. If two calls read the same
    // old list and both saved, one change would vanish: a kept folder would be missing or a
    // dropped one would survive.
    ASSERT_EQ(entries.size(), keep.size());
    for (const auto& folder : keep) {
        EXPECT_EQ(std::ranges::count_if(entries, [&](const ProjectEntry& e) { return e.root == fs::canonical(folder).string(); }), 1);
    }
}

TEST(Resolution, KnownProjectsPickAndEnvs) {
    testing::TempDir dir;
    const fs::path a = dir.path() / "shop", b = dir.path() / "blog";
    // .git is a plain file here, as in a linked worktree, and still marks the folder as a project.
    write(a / ".git", "gitdir: elsewhere");
    write(b / ".orvane/config.json", R"({"project": "My Blog", "envs": {"b": {"baseUrl": "https://b.test"}, "a": {"baseUrl": "https://a.test"}}})");
    fs::create_directories(dir.path() / "linked-real");
    fs::create_directories(dir.path() / "linked");
    // An .orvane that is a symbolic link does not make its folder a project, even though the
    // target is a real folder.
    fs::create_directory_symlink(dir.path() / "linked-real", dir.path() / "linked/.orvane");
    EXPECT_TRUE(looks_like_project(a));
    EXPECT_TRUE(looks_like_project(b));
    EXPECT_FALSE(looks_like_project(dir.path() / "linked"));
    EXPECT_FALSE(looks_like_project(a / ".git"));

    // Folders from the first list are marked "mcp", those from the second "user". "gone" does not
    // exist and drops out, and a/. is the same folder as a, which keeps its first source. Two
    // remain.
    const auto known = known_projects({a, dir.path() / "gone"}, {b, a / "."});
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[0].source, "mcp");
    EXPECT_EQ(known[1].source, "user");
    // Without a name the first known project is taken. Otherwise the folder name (outer spaces
    // ignored), the config's project name or the path will do, even with a trailing slash.
    EXPECT_EQ(pick_project(known, std::nullopt)->value().root, a);
    EXPECT_EQ(pick_project(known, std::string("  blog "))->value().root, b);
    EXPECT_EQ(pick_project(known, std::string("My Blog"))->value().root, b);
    EXPECT_EQ(pick_project(known, (b / "").string())->value().root, b);
    EXPECT_EQ(
        pick_project(known, std::string("x\"y")).error().message,
        "no project \"x\\\"y\". Known: " + a.string() + ", " + b.string() +
            ". Orvane uses your MCP client's roots that hold .orvane/ or a git repo, and folders the user added in "
            "Orvane → Settings → Developer → Projects.");
    EXPECT_TRUE(pick_project({}, std::string("x")).error().message.find("Known: none.") != std::string::npos);
    // No projects and no name asked for is a success that holds nothing, unlike an unknown name,
    // which is an error.
    EXPECT_FALSE(*pick_project({}, std::nullopt));

    const auto config = read_project_config(b);
    // Two layers to check: the read may fail, and it may succeed without finding a config.
    ASSERT_TRUE(config && *config);
    // The config lists b first, but with no name given the choice is a, the first in sorted order.
    // Names are case-sensitive, so "B" is unknown.
    EXPECT_EQ(select_env(**config, std::nullopt)->value().name, "a");
    EXPECT_EQ(select_env(**config, std::string("b"))->value().name, "b");
    EXPECT_EQ(select_env(**config, std::string("B")).error().message,
              R"(no env "B" in .orvane/config.json (envs: a, b))");
}

TEST(Resolution, ScriptContextHoldsNamesOnly) {
    const auto config = parse_project_config(R"({"envs": {"dev": {"baseUrl": "http://127.0.0.1:4555"}},
      "credentials": {"b": {"password": {"keychain": "pw"}, "fields": {"account": "acme"}}, "a": {"username": "u", "otpSecret": {"env": "ORVANE_TEST_OTP"}}}})");
    ASSERT_TRUE(config);
    const RunEnv env{"dev", config->envs.at("dev").base_url, false};
    // The username goes in with its value, but the other fields appear by name only: neither
    // "acme" nor the keychain and variable names "pw" and "ORVANE_TEST_OTP" may show up. otpSecret
    // is listed as "otp", and the base URL has gained its final slash.
    EXPECT_EQ(base::write_json(script_context_json(&*config, env)),
              R"({"credentials":{"a":{"fields":["username","otp"],"name":"a","username":"u"},"b":{"fields":["password","account"],"name":"b"}},"env":{"baseUrl":"http://127.0.0.1:4555/","name":"dev"}})");
    // Without a config or an env the object keeps both members, so a script can read them without
    // checking that they exist.
    EXPECT_EQ(base::write_json(script_context_json(nullptr, std::nullopt)), R"({"credentials":{},"env":null})");
}

}  // namespace
}  // namespace orvane::projects
