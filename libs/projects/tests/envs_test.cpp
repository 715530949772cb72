/*
 * Exercises write_project_envs, which replaces the env list in a project's config.json while
 * keeping the rest of the file. The edits are the complete new list: an env that is not in them is
 * removed. The default env is chosen separately, to be kept, set or cleared. The tests compare the
 * file's exact text after a write, and after a refusal they check that not a byte has changed.
 */
#include <gtest/gtest.h>

#include "projects/envs.h"
#include "test_files.h"
#include "testing/temp_dir.h"

namespace orvane::projects {
namespace {

namespace fs = std::filesystem;

TEST(WriteProjectEnvs, KeepsOtherMembersAndKeys) {
    testing::TempDir dir;
    const fs::path file = dir.path() / ".orvane/config.json";
    write(file, R"({"$schema": "s", "project": "Shop", "defaultEnv": "old",
  "envs": {"old": {"baseUrl": "https://old.test", "x": 1}, "prod": {"baseUrl": "https://p.test", "protected": true, "note": "keep"}},
  "credentials": {"a": {"username": "u"}}, "collections": {"smoke": {"name": "Smoke", "tests": []}}})");
    // Group read access is set so that the check below can show that rewriting the file keeps its
    // permissions.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // old is left out and so disappears; dev is new. The spaces around prod and its URL are
    // trimmed, and the name then matches the existing env, which is why its unknown key note
    // survives while protected turns from true to false.
    const auto config = write_project_envs(
        dir.path(), {{" prod ", " https://p.test/ ", false}, {"dev", "http://127.0.0.1:4555", true}}, {});
    ASSERT_TRUE(config) << config.error().message;
    // Keys are written in name order with two-space indents and a final newline. The URL stays as
    // typed after trimming: dev gets no trailing slash, and prod keeps the one it was given.
    EXPECT_EQ(read(file), R"({
  "$schema": "s",
  "collections": {
    "smoke": {
      "name": "Smoke",
      "tests": []
    }
  },
  "credentials": {
    "a": {
      "username": "u"
    }
  },
  "envs": {
    "dev": {
      "baseUrl": "http://127.0.0.1:4555",
      "protected": true
    },
    "prod": {
      "baseUrl": "https://p.test/",
      "note": "keep",
      "protected": false
    }
  },
  "project": "Shop"
}
)");
    EXPECT_FALSE(config->default_env);  // the kept default named a removed env
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // No temporary file may be left beside the config after a successful write.
    EXPECT_FALSE(fs::exists(dir.path() / ".orvane/config.json.tmp"));
}

TEST(WriteProjectEnvs, RefusalsLeaveTheFileAlone) {
    testing::TempDir dir;
    const fs::path file = dir.path() / ".orvane/config.json";
    const std::string before = R"({"envs": {"dev": {"baseUrl": "https://d.test"}}})";
    write(file, before);
    // The default env as a plain name (empty: keep it): g++ 12 at -O3 takes a nested aggregate's string
    // in this table for uninitialised.
    struct Case {
        std::vector<EnvEdit> edits;
        std::string default_env;
        std::string error;
    };
    // Names are compared after trimming, so " staging " repeats staging. An overlong name is cut
    // in the message: 70 letters go in and 64 are quoted. In the last row the default is checked
    // against the new list, which has only dev.
    const Case cases[] = {
        {{{"staging", "https://s.test", false}, {" staging ", "https://t.test", false}}, "", "env staging is listed twice"},
        {{{std::string(70, 'a'), "https://s.test", false}}, "", "env name \"" + std::string(64, 'a') + "\": 1-64 letters, digits, . _ -"},
        {{{"a b", "https://s.test", false}}, "", "env name \"a b\": 1-64 letters, digits, . _ -"},
        {{{"dev", "ftp://d.test", false}}, "", "envs.dev.baseUrl must be an http(s) URL"},
        {{{"dev", "https://d.test", false}}, "prod", R"(defaultEnv "prod" is not one of envs (dev))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Left as constructed, the choice keeps the current default; only the last row sets one.
        DefaultEnvChoice choice;
        if (!c.default_env.empty()) choice = DefaultEnvChoice{DefaultEnvChoice::Kind::Set, c.default_env};
        EXPECT_EQ(write_project_envs(dir.path(), c.edits, choice).error().message, c.error);
        EXPECT_EQ(read(file), before);
    }
    // An array and broken JSON get the same sentence. There is no object to merge into, and
    // writing a fresh one would lose what the user has in the file.
    for (const std::string_view bad : {"[]", "{ nope"}) {
        write(file, bad);
        EXPECT_EQ(write_project_envs(dir.path(), {}, {}).error().message,
                  ".orvane/config.json is not a JSON object: fix it by hand before editing envs in Orvane");
        EXPECT_EQ(read(file), bad);
    }
    // The fault lies outside envs, and the edit is still refused: the config as a whole has to be
    // valid before it is written.
    const std::string plain = R"({"credentials": {"a": {"password": "x"}}})";
    write(file, plain);
    EXPECT_TRUE(write_project_envs(dir.path(), {}, {})
                    .error()
                    .message.starts_with(R"(credentials."a".password is plain text: )"));
    EXPECT_EQ(read(file), plain);
}

TEST(WriteProjectEnvs, CreatesTheFolderAndHandlesTheDefault) {
    testing::TempDir dir;
    // The folder starts out empty, so the call has to create .orvane as well as the file. As
    // protected is false for this new env, the key is left out.
    auto config = write_project_envs(dir.path(), {{"dev", "https://d.test", false}}, {DefaultEnvChoice::Kind::Set, "dev"});
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(read(dir.path() / ".orvane/config.json"),
              "{\n  \"defaultEnv\": \"dev\",\n  \"envs\": {\n    \"dev\": {\n      \"baseUrl\": \"https://d.test\"\n    }\n  }\n}\n");
    // The steps build on the file left by the one before: the default is kept here, cleared next,
    // and is therefore absent from the final text.
    config = write_project_envs(dir.path(), {{"dev", "https://d.test", false}}, {});
    EXPECT_EQ(config->default_env, "dev");
    config = write_project_envs(dir.path(), {{"dev", "https://d.test", false}}, {DefaultEnvChoice::Kind::Clear, ""});
    EXPECT_FALSE(config->default_env);
    // An empty list removes the last env but leaves an empty envs object in the file, which parses
    // without error.
    config = write_project_envs(dir.path(), {}, {});
    ASSERT_TRUE(config);
    EXPECT_EQ(read(dir.path() / ".orvane/config.json"), "{\n  \"envs\": {}\n}\n");
}

}  // namespace
}  // namespace orvane::projects
