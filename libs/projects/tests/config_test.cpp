/*
 * Pins down how project configs are parsed, read from disk and queried. Most tests feed JSON text
 * to parse_project_config and compare the whole error sentence, so rewording a message in the
 * parser means changing it here too. The parsed config is then handed to the helpers that list
 * origins, guard protected envs, join URLs and check collections. The disk test goes through
 * read_project_config instead, which adds the file and folder checks in front of the parsing and
 * has three outcomes: an error, a success without a config, and a success with one.
 */
#include <gtest/gtest.h>

#include "projects/config.h"
#include "test_files.h"
#include "testing/temp_dir.h"

namespace orvane::projects {
namespace {

namespace fs = std::filesystem;

// Held as a std::string so that the table rows can append it to literals with +. The expected
// sentences follow the shared constant, so its wording can change without touching the rows.
const std::string refusal(plain_text_refusal);

// One input text with the exact sentence it must fail with. The name is more than a trace label:
// the loop picks out two rows by it, so renaming "not json" or "bare host" changes how they are
// checked.
struct ParseCase {
    std::string_view name;
    std::string text;
    std::string error;  // empty: must parse
};

TEST(ParseProjectConfig, RefusesEachFaultWithItsSentence) {
    // Rows hold one fault apiece, because the parser returns a single sentence. Names in a message
    // come out in name order, not text order: staging is written before dev, yet the defaultEnv
    // message lists (dev, staging). Positions count from zero, so "Bad", the second test of smoke,
    // is tests[1]. Field names decide what counts as a secret: plain apiKey and pin are refused,
    // while plain team passes in the valid row. That row also shows that protected may be null,
    // that $schema is accepted and that a collection may have no tests.
    const ParseCase cases[] = {
        {"not json", "{", ""},
        {"array", "[]", "must be a JSON object"},
        {"project number", R"({"project": 5})", "project must be a string"},
        {"envs array", R"({"envs": []})", R"(envs must be an object of {"<name>": {"baseUrl": …}})"},
        {"env name with space", R"({"envs": {"my env": {"baseUrl": "https://a.test"}}})",
         R"(envs."my env": env names are 1-64 letters, digits, . _ -)"},
        {"env not object", R"({"envs": {"dev": "https://a.test"}})", "envs.dev.baseUrl must be a string URL"},
        {"bare host", R"({"envs": {"dev": {"baseUrl": "example.com"}}})", "envs.dev.baseUrl is not a URL: "},
        {"ftp", R"({"envs": {"dev": {"baseUrl": "ftp://example.com"}}})", "envs.dev.baseUrl must be an http(s) URL"},
        {"user in url", R"({"envs": {"dev": {"baseUrl": "https://bob@example.com"}}})",
         "envs.dev.baseUrl must not carry a user or password: " + refusal},
        {"password only in url", R"({"envs": {"dev": {"baseUrl": "https://:pw@example.com"}}})",
         "envs.dev.baseUrl must not carry a user or password: " + refusal},
        {"protected string", R"({"envs": {"dev": {"baseUrl": "https://a.test", "protected": "yes"}}})",
         "envs.dev.protected must be true or false"},
        {"default missing", R"({"envs": {"staging": {"baseUrl": "https://s.test"}, "dev": {"baseUrl": "https://d.test"}}, "defaultEnv": "prod"})",
         R"(defaultEnv "prod" is not one of envs (dev, staging))"},
        {"default without envs", R"({"defaultEnv": "prod"})", R"(defaultEnv "prod" is not one of envs ())"},
        {"credential extra key", R"({"credentials": {"admin": {"token": "x"}}})",
         R"(credentials."admin": unknown key "token" (a credential has username, password, otpSecret and fields))"},
        {"plain password", R"({"credentials": {"admin": {"password": "hunter2"}}})",
         R"(credentials."admin".password is plain text: )" + refusal},
        {"plain otp seed", R"({"credentials": {"admin": {"otpSecret": "JBSWY3DP"}}})",
         R"(credentials."admin".otpSecret is plain text: )" + refusal},
        {"plain apiKey field", R"({"credentials": {"admin": {"fields": {"apiKey": "abc"}}}})",
         R"(credentials."admin".fields.apiKey looks like a secret and is plain text: )" + refusal},
        {"plain pin field", R"({"credentials": {"admin": {"fields": {"pin": "1234"}}}})",
         R"(credentials."admin".fields.pin looks like a secret and is plain text: )" + refusal},
        {"reserved field", R"({"credentials": {"admin": {"fields": {"otp": {"env": "ORVANE_TEST_X"}}}}})",
         R"(credentials."admin".fields.otp: field names are 1-64 letters, digits, . _ - (and not username/password/otp/otpSecret))"},
        {"two sources", R"({"credentials": {"a": {"password": {"keychain": "k", "env": "ORVANE_TEST_X"}}}})",
         R"(credentials."a".password must have exactly one of keychain, env, local)"},
        {"vault", R"({"credentials": {"a": {"password": {"vault": "k"}}}})",
         R"(credentials."a".password: unknown secret source "vault" (use keychain, env or local))"},
        {"ref not object", R"({"credentials": {"a": {"password": 5}}})",
         R"(credentials."a".password must be {"keychain": …}, {"env": …} or {"local": …})"},
        {"bare prefix", R"({"credentials": {"a": {"password": {"env": "ORVANE_TEST_"}}}})",
         R"(credentials."a".password.env must be an upper-case variable name starting with ORVANE_TEST_ (e.g. ORVANE_TEST_DEVLAB_PASSWORD), so a config cannot read other variables)"},
        {"lower-case var", R"({"credentials": {"a": {"password": {"env": "ORVANE_TEST_abc"}}}})",
         R"(credentials."a".password.env must be an upper-case variable name starting with ORVANE_TEST_ (e.g. ORVANE_TEST_DEVLAB_PASSWORD), so a config cannot read other variables)"},
        {"other variable", R"({"credentials": {"a": {"password": {"env": "HOME"}}}})",
         R"(credentials."a".password.env must be an upper-case variable name starting with ORVANE_TEST_ (e.g. ORVANE_TEST_DEVLAB_PASSWORD), so a config cannot read other variables)"},
        {"local with space", R"({"credentials": {"a": {"password": {"local": "a b"}}}})",
         R"(credentials."a".password.local must be 1-128 characters of letters, digits, . _ : -)"},
        {"collections array", R"({"collections": []})",
         R"(collections must be an object of {"<id>": {"name": …, "tests": ["<test id>", …]}})"},
        {"collection capital test", R"({"collections": {"smoke": {"name": "Smoke", "tests": ["ok", "Bad"]}}})",
         "collections.smoke.tests[1] must be a saved test id (lowercase letters, digits and dashes)"},
        {"collection twice", R"({"collections": {"smoke": {"name": "Smoke", "tests": ["a", "a"]}}})",
         "collections.smoke.tests lists a twice"},
        {"collection blank name", R"({"collections": {"smoke": {"name": "  ", "tests": []}}})",
         "collections.smoke.name must be a non-empty string"},
        {"valid", R"({"project": "Shop", "$schema": "x", "envs": {"dev": {"baseUrl": "http://127.0.0.1:4555", "protected": null}},
           "defaultEnv": "dev", "credentials": {"admin": {"username": "a@b.c", "password": {"keychain": "admin:pw"},
           "otpSecret": {"local": "otp"}, "fields": {"team": "blue", "apiToken": {"env": "ORVANE_TEST_TOKEN"}}}},
           "collections": {"smoke": {"name": " Smoke ", "tests": []}}})",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = parse_project_config(c.text);
        // This branch has to come before the empty-error branch: the row's error is empty, which
        // would otherwise mean that the text must parse. Only the start of the message and the
        // presence of a position are checked, not the parser's own wording in between.
        if (c.name == "not json") {
            ASSERT_FALSE(config);
            EXPECT_TRUE(config.error().message.starts_with("not valid JSON: ")) << config.error().message;
            EXPECT_NE(config.error().message.find("line 1 column"), std::string::npos) << config.error().message;
        } else if (c.error.empty()) {
            ASSERT_TRUE(config) << config.error().message;
        } else if (c.name == "bare host") {
            // The row's error ends at the colon, and what follows it is the detail for the bad
            // URL, so only the prefix is compared.
            ASSERT_FALSE(config);
            EXPECT_TRUE(config.error().message.starts_with(c.error)) << config.error().message;
        } else {
            ASSERT_FALSE(config) << "parsed";
            EXPECT_EQ(config.error().message, c.error);
        }
    }
}

// Unknown keys do not fail the parse; they become warnings. The same config then serves the origin
// and protection helpers, with prod and prod-eu sharing an origin on purpose.
TEST(ParseProjectConfig, ReadsValuesAndWarningsInNameOrder) {
    const auto config = parse_project_config(
        R"({"foo": 1, "bar": 2, "project": "Ñandú 1234567890123456789012345678901234567890123456789012345678901234567890123456789012345",
            "envs": {"prod": {"baseUrl": "https://shop.test", "protected": true, "note": 1},
                     "prod-eu": {"baseUrl": "https://shop.test/eu"}, "dev": {"baseUrl": "http://127.0.0.1:4555"}},
            "credentials": {"admin": {"fields": {"team": "blue"}}},
            "collections": {"b": {"name": "B", "tests": ["x"], "owner": "me"}, "a": {"name": "A", "tests": []}}})");
    ASSERT_TRUE(config) << config.error().message;
    // Top-level warnings come first, then those of envs, then those of collections. Within a level
    // they go by name: bar precedes foo although the text has foo first.
    EXPECT_EQ(config->warnings, (std::vector<std::string>{R"(unknown key "bar" ignored)", R"(unknown key "foo" ignored)",
                                                          R"(envs.prod: unknown key "note" ignored)",
                                                          R"(collections.b: unknown key "owner" ignored)"}));
    // An overlong project name is shortened rather than refused, and the two-byte letters at its
    // start survive the cut.
    EXPECT_EQ(*config->project, "Ñandú 12345678901234567890123456789012345678901234567890123456789012345678901234");
    EXPECT_EQ(config->envs.at("dev").base_url.href(), "http://127.0.0.1:4555/");
    EXPECT_FALSE(config->envs.at("dev").is_protected);
    EXPECT_EQ(env_origins(*config), (std::vector<std::string>{"http://127.0.0.1:4555", "https://shop.test"}));
    // prod-eu has no protected flag of its own. It counts as protected because prod, which is
    // flagged, has the same origin; otherwise a second env name would be a way round the flag.
    EXPECT_TRUE(is_protected_env(*config, config->envs.at("prod-eu")));
    EXPECT_FALSE(is_protected_env(*config, config->envs.at("dev")));
    // The result is the refusal sentence, and an empty result means the test may run. The last
    // argument is the test's readOnly mark, so the same env that refuses here lets the test
    // through below once it is true.
    const auto refusal_text = check_protected_env(*config, &config->envs.at("prod-eu"), "checkout", false);
    ASSERT_TRUE(refusal_text);
    EXPECT_TRUE(refusal_text->starts_with(R"(test checkout is not marked readOnly and env "prod-eu" is protected)"));
    EXPECT_FALSE(check_protected_env(*config, &config->envs.at("prod-eu"), "checkout", true));
    // A field holds either plain text or a reference to a secret; std::get throws if team was
    // stored as anything but text.
    EXPECT_EQ(std::get<std::string>(config->credentials.at("admin").fields.at("team")), "blue");
    EXPECT_EQ(config->collections.begin()->first, "a");
}

// The path is appended as text, not resolved by URL rules. With those rules "//cart" would name a
// host and "/login" would drop the /shop folder; here the slashes at the seam collapse into one.
TEST(JoinBaseUrl, JoinsAsText) {
    const auto config = parse_project_config(
        R"({"envs": {"a": {"baseUrl": "https://x.test/"}, "shop": {"baseUrl": "https://x.test/shop/"}}})");
    ASSERT_TRUE(config);
    const auto& a = config->envs.at("a");
    EXPECT_EQ(join_base_url(a, "login"), "https://x.test/login");
    EXPECT_EQ(join_base_url(a, "/login"), "https://x.test/login");
    EXPECT_EQ(join_base_url(a, ""), "https://x.test/");
    EXPECT_EQ(join_base_url(config->envs.at("shop"), "//cart"), "https://x.test/shop/cart");
    // A path that is already an http(s) URL replaces the base. The test for it is case-sensitive,
    // so the upper-case scheme on the next line is taken as a plain path.
    EXPECT_EQ(join_base_url(a, "https://other.test/x"), "https://other.test/x");
    EXPECT_EQ(join_base_url(a, "HTTPS://other.test"), "https://x.test/HTTPS://other.test");
}

TEST(ReadProjectConfig, FilesOnDisk) {
    testing::TempDir dir;
    const fs::path& root = dir.path();
    // Having no .orvane folder is not an error: the result succeeds and the optional inside is
    // empty. An .orvane folder without a config.json gives the same answer.
    auto none = read_project_config(root);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    fs::create_directories(root / ".orvane");
    EXPECT_FALSE(*read_project_config(root));

    write(root / ".orvane" / "config.json", R"({"project": 5})");
    EXPECT_EQ(read_project_config(root).error().message, ".orvane/config.json: project must be a string");

    // One byte over the limit. The content is only spaces and would not parse as JSON either, so
    // getting the size message shows that the size is checked before the parsing.
    write(root / ".orvane" / "config.json", std::string(max_project_file_bytes + 1, ' '));
    EXPECT_EQ(read_project_config(root).error().message,
              (root / ".orvane/config.json").string() + " is larger than 262144 bytes");
    // Exactly 262144 bytes: an empty object padded with spaces, which JSON allows after the value.
    // The limit itself is therefore still accepted.
    std::string exact(max_project_file_bytes, ' ');
    exact[0] = '{';
    exact[1] = '}';
    write(root / ".orvane" / "config.json", exact);
    EXPECT_TRUE(read_project_config(root));

    // The file has to go first, since a folder cannot be created under a name that is taken. The
    // steps below clear .orvane for the same reason before giving it another type.
    fs::remove(root / ".orvane" / "config.json");
    fs::create_directory(root / ".orvane" / "config.json");
    EXPECT_EQ(read_project_config(root).error().message, (root / ".orvane/config.json").string() + " is not a file");

    fs::remove_all(root / ".orvane");
    write(root / ".orvane", "x");
    EXPECT_EQ(read_project_config(root).error().message, (root / ".orvane").string() + " is not a folder");

    fs::remove(root / ".orvane");
    fs::create_directories(root / "real");
    // The link leads to a real, existing folder, so the refusal is about the link itself and not
    // about a missing target.
    fs::create_directory_symlink(root / "real", root / ".orvane");
    EXPECT_EQ(read_project_config(root).error().message,
              (root / ".orvane").string() + " is a symlink: Orvane only reads a real .orvane folder");
}

// Both collections have missing tests, but only a is reported, as it comes first by name although
// z is written first. Within a, login is saved, so the message lists just broken and other.
TEST(CollectionTests, ReportsTheFirstCollectionWithMissingTests) {
    const auto config = parse_project_config(
        R"({"collections": {"z": {"name": "Z", "tests": ["gone"]}, "a": {"name": "A", "tests": ["login", "broken", "other"]}}})");
    ASSERT_TRUE(config);
    EXPECT_EQ(check_collection_tests(*config, std::vector<std::string>{"login"}),
              "collections.a.tests: no saved test broken, other in .orvane/tests/ (test_list lists them)");
}

}  // namespace
}  // namespace orvane::projects
