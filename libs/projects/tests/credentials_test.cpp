/*
 * Follows a credential's secret from the project config through saving, storing and resolving to
 * what may be typed or shown. The config says where a secret lives (keychain, local file or
 * environment variable), and the functions under test choose their behaviour by that source. A
 * fixture gives each test its own project folder and an in-memory keychain installed as the
 * credential store, which the functions reach without being handed it. Later tests cover error
 * codes, masking, the key that separates projects in the keychain, and the project summary built
 * from the same data.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json_write.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "projects/credentials.h"
#include "projects/errors.h"
#include "projects/info.h"
#include "projects/resolution.h"
#include "test_files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::projects {
namespace {

namespace fs = std::filesystem;

// Covers the sources side by side: username and team are plain, password is in the keychain,
// otpSecret in the local file and apiToken in an environment variable. The staging URL has a path,
// so tests can tell its origin from its baseUrl. The empty credential exercises lists with nothing
// in them.
constexpr std::string_view demo_config = R"({
  "envs": {"local": {"baseUrl": "http://127.0.0.1:4555"}, "staging": {"baseUrl": "https://staging.shop.test/app"}},
  "credentials": {
    "demo": {"username": "demo@shop.test", "password": {"keychain": "demo-pw"}, "otpSecret": {"local": "demo-otp"},
             "fields": {"team": "blue", "apiToken": {"env": "ORVANE_TEST_DEMO_TOKEN"}}},
    "empty": {}
  }
})";

// Tests reach the store in two ways: through the installed CredentialStore, as the code under test
// does, and through m_backend, to inspect entries or make calls fail.
class CredentialsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A new backend for each test, so that neither saved entries nor a failure hook carry over
        // to the next one. It must exist before the store that wraps it is built.
        m_backend = std::make_shared<platform::MemoryCredentials>();
        platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.test", m_backend));
        // Lists the local secrets file as ignored. The project information test blanks this file
        // to get the warning.
        write(root() / ".gitignore", ".orvane/secrets.local.json\n");
        write(root() / ".orvane/config.json", demo_config);
    }
    const fs::path& root() const { return m_dir.path(); }

    testing::TempDir m_dir;
    std::shared_ptr<platform::MemoryCredentials> m_backend;
};

TEST_F(CredentialsTest, KeychainSecretIsBoundToTheEnvOriginsOfItsSaving) {
    // Saving takes the credential and field name; the config maps them to the keychain id demo-pw,
    // which is what the reference below uses. The env origins of the config are stored along with
    // the value at this moment.
    ASSERT_TRUE(save_keychain_secret(root(), "demo", "password", "s3cret!"));
    const auto reader = store_keychain_reader();
    const SecretRef ref{SecretRef::Kind::Keychain, "demo-pw"};
    EXPECT_EQ(resolve_credential_secret(root(), ref, "http://127.0.0.1:4555", reader), "s3cret!");
    // The env's baseUrl ends in /app, but the comparison is by origin, so the path plays no part.
    EXPECT_EQ(resolve_credential_secret(root(), ref, "https://staging.shop.test", reader), "s3cret!");
    const std::string refused =
        R"(the keychain secret "demo-pw" was saved for http://127.0.0.1:4555, https://staging.shop.test and is never typed on )";
    // Near misses of the saved origins: another port, then another scheme twice, and finally the
    // text "null", which browsers give for an opaque origin. Matching by host alone would let the
    // first three through.
    for (const std::string_view origin : {"http://127.0.0.1:4556", "https://127.0.0.1:4555", "http://staging.shop.test", "null"}) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(resolve_credential_secret(root(), ref, origin, reader).error().message,
                  refused + std::string(origin) + ": save it again in Orvane to allow this origin");
    }
    // The stored text is the entry with its origins, under the project's key and the id.
    const auto stored = platform::keychain_get(test_secret_service, keychain_entry_name(root(), "demo-pw"));
    // Two checks, because a read can succeed and still find no entry; hence also the double
    // dereference below.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, R"({"v":"s3cret!","origins":["http://127.0.0.1:4555","https://staging.shop.test"]})");

    // Clearing twice is deliberate: removing a secret that is already gone counts as success.
    ASSERT_TRUE(clear_keychain_secret(root(), "demo", "password"));
    ASSERT_TRUE(clear_keychain_secret(root(), "demo", "password"));
    EXPECT_EQ(resolve_credential_secret(root(), ref, "http://127.0.0.1:4555", reader).error().message,
              R"(the keychain secret "demo-pw" is not set: set it in Orvane → Tests → Credentials)");
}

TEST_F(CredentialsTest, EntriesThisProgramDidNotWriteAreRefused) {
    const auto reader = store_keychain_reader();
    const SecretRef ref{SecretRef::Kind::Keychain, "demo-pw"};
    // Four ways to miss the entry format: not JSON, an object without origins, an object without a
    // value, and an array whose value is a number. They are refused outright instead of being
    // taken as a bare secret, since without origins nothing would limit where the text is typed.
    for (const std::string_view text : {"plain", R"({"v": "x"})", R"({"origins": []})", "[1, []]"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(platform::keychain_set(test_secret_service, keychain_entry_name(root(), "demo-pw"), text));
        EXPECT_EQ(resolve_credential_secret(root(), ref, "http://127.0.0.1:4555", reader).error().message,
                  R"(the keychain secret "demo-pw" is not one Orvane saved: set it again in Orvane)");
        EXPECT_FALSE(secret_status(root(), ref, reader).set);
    }
    // The two-element array form, value then origins, is accepted as an entry. Its origin list is
    // empty, so it matches no page, yet the status still reports the secret as set.
    ASSERT_TRUE(platform::keychain_set(test_secret_service, keychain_entry_name(root(), "demo-pw"), R"(["x", []])"));
    EXPECT_EQ(
        resolve_credential_secret(root(), ref, "http://127.0.0.1:4555", reader).error().message,
        R"(the keychain secret "demo-pw" was saved for no origin and is never typed on http://127.0.0.1:4555: save it again in Orvane to allow this origin)");
    EXPECT_TRUE(secret_status(root(), ref, reader).set);

    // A hook that returns a text makes the backend fail with it. Resolving reports a failed read,
    // distinct from a secret that is not set, whereas the status has just the one flag and shows
    // false.
    m_backend->set_failure_hook([](auto, const auto&) { return std::optional<std::string>("locked"); });
    const auto failed = resolve_credential_secret(root(), ref, "http://127.0.0.1:4555", reader);
    EXPECT_TRUE(failed.error().message.starts_with("could not read the keychain: ")) << failed.error().message;
    EXPECT_FALSE(secret_status(root(), ref, reader).set);
}

TEST_F(CredentialsTest, SavingAndClearingBySource) {
    // An environment variable can be neither saved nor cleared from here, so both calls refuse and
    // say what to do outside.
    EXPECT_EQ(save_keychain_secret(root(), "demo", "apiToken", "x").error().message,
              "apiToken comes from the environment variable ORVANE_TEST_DEMO_TOKEN: set it before starting Orvane");
    EXPECT_EQ(clear_keychain_secret(root(), "demo", "apiToken").error().message,
              "apiToken comes from the environment variable ORVANE_TEST_DEMO_TOKEN: unset it outside Orvane");
    EXPECT_EQ(save_keychain_secret(root(), "nobody", "password", "x").error().message,
              R"(no credential "nobody" in .orvane/config.json)");
    // username and team exist in the credential but hold plain text, so there is no secret to
    // save. The message is the same kind as for a field that does not exist.
    EXPECT_EQ(save_keychain_secret(root(), "demo", "username", "x").error().message,
              R"(credential «demo» has no secret field "username")");
    EXPECT_EQ(save_keychain_secret(root(), "demo", "team", "x").error().message,
              R"(credential «demo» has no secret field "team")");

    // Despite the function's name, the destination follows the config: otpSecret refers to a local
    // key, so the value goes into secrets.local.json and the keychain stays untouched.
    ASSERT_TRUE(save_keychain_secret(root(), "demo", "otpSecret", "JBFHX9CSUMMI2IFV"));
    EXPECT_EQ(base::read_file(root() / ".orvane/secrets.local.json").value(), "{\n  \"demo-otp\": \"JBFHX9CSUMMI2IFV\"\n}");
    const SecretRef local{SecretRef::Kind::Local, "demo-otp"};
    // Local secrets are not bound to origins, so an origin that is no URL at all makes no
    // difference.
    EXPECT_EQ(resolve_credential_secret(root(), local, "anything", store_keychain_reader()), "JBFHX9CSUMMI2IFV");
    ASSERT_TRUE(clear_keychain_secret(root(), "demo", "otpSecret"));
    EXPECT_EQ(resolve_credential_secret(root(), local, "anything", store_keychain_reader()).error().message,
              R"(.orvane/secrets.local.json has no key "demo-otp")");

    // Without envs there are no origins to bind the secret to, and saving is refused instead of
    // storing an entry that could not be typed anywhere.
    write(root() / ".orvane/config.json", R"({"credentials": {"demo": {"password": {"keychain": "demo-pw"}}}})");
    EXPECT_EQ(save_keychain_secret(root(), "demo", "password", "x").error().message,
              "add an env with a baseUrl to .orvane/config.json first: a keychain secret is only ever typed on the "
              "project's env origins");
    // Covers the whole test: none of the refused saves, nor the local one, left anything in the
    // keychain.
    EXPECT_TRUE(m_backend->entries().empty());
}

// Callers branch on the code, never on the sentence: each kind of failure carries its table entry.
TEST_F(CredentialsTest, FailuresCarryTheirCode) {
    // Keeps the variable absent throughout, whatever the environment of the test run holds; the
    // "env not set" row depends on it.
    testing::ScopedEnv unset("ORVANE_TEST_DEMO_TOKEN", std::nullopt);
    const auto reader = store_keychain_reader();
    // Has no .orvane of its own although its parent does, so the no_config row also shows that the
    // parent's config is not picked up.
    const fs::path bare = root() / "bare";
    fs::create_directories(bare);
    const fs::path broken = root() / "broken";
    write(broken / ".orvane/config.json", R"({"envs": 1})");
    const fs::path linked = root() / "linked";
    fs::create_directories(linked);
    // The link points at the fixture's valid .orvane folder, which leaves the link as the only
    // reason to refuse.
    fs::create_directory_symlink(root() / ".orvane", linked / ".orvane");
    const auto config = read_project_config(root());
    ASSERT_TRUE(config && *config);
    // Refers into config, which therefore has to stay alive and unchanged for as long as demo is
    // used.
    const Credential& demo = (*config)->credentials.at("demo");

    struct Case {
        const char* name;
        base::Error error;
        base::CodeName code;
    };
    // Generic because the calls return different value types. A call that unexpectedly succeeds
    // yields an empty Error, and its row then fails the message check below instead of reading an
    // error that is not there.
    const auto error_of = [](const auto& result) { return result ? base::Error{} : result.error(); };
    // The calls run while the table is being built, not in the loop. At that point nothing has
    // been saved under demo-pw and no failure hook is set, as the first row requires.
    const Case cases[] = {
        {"keychain not set",
         error_of(resolve_credential_secret(root(), {SecretRef::Kind::Keychain, "demo-pw"}, "x", reader)),
         errors::secret_not_set},
        {"env not set",
         error_of(resolve_credential_secret(root(), {SecretRef::Kind::Env, "ORVANE_TEST_DEMO_TOKEN"}, "x", reader)),
         errors::secret_not_set},
        {"seed typed", error_of(check_typable_field(demo, "demo", "otpSecret")), errors::secret_refused},
        {"env secret saved", error_of(save_keychain_secret(root(), "demo", "apiToken", "x")), errors::secret_refused},
        {"no credential", error_of(save_keychain_secret(root(), "nobody", "password", "x")),
         errors::unknown_credential},
        {"no field", error_of(check_typable_field(demo, "demo", "pin")), errors::unknown_credential},
        {"no config", error_of(save_keychain_secret(bare, "demo", "password", "x")), errors::no_config},
        {"bad config", error_of(read_project_config(broken)), errors::invalid_config},
        {"linked folder", error_of(read_project_config(linked)), errors::bad_path},
        {"unknown env", error_of(select_env(**config, "prod")), errors::unknown_env},
        {"unknown project", error_of(pick_project({{root(), "user"}}, "elsewhere")), errors::unknown_project},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(base::has_code(c.error, c.code)) << c.error.code_name.value_or("none") << ": " << c.error.message;
        EXPECT_EQ(c.error.code, c.code.code);
        EXPECT_FALSE(c.error.message.empty());
    }
    // The prefix a caller adds keeps the code of what failed.
    EXPECT_TRUE(error_of(read_project_config(broken)).message.starts_with(".orvane/config.json: "));
    // Set only after the table: the call below is the same as in the first row, but with a failing
    // backend its code changes from secret_not_set to keychain.
    m_backend->set_failure_hook([](auto, const auto&) { return std::optional<std::string>("locked"); });
    EXPECT_TRUE(
        base::has_code(error_of(resolve_credential_secret(root(), {SecretRef::Kind::Keychain, "demo-pw"}, "x", reader)),
                       errors::keychain));
}

TEST_F(CredentialsTest, EnvironmentVariables) {
    const SecretRef ref{SecretRef::Kind::Env, "ORVANE_TEST_DEMO_TOKEN"};
    const std::string missing = "the environment variable ORVANE_TEST_DEMO_TOKEN is not set in Orvane's process";
    {
        testing::ScopedEnv unset("ORVANE_TEST_DEMO_TOKEN", std::nullopt);
        EXPECT_EQ(resolve_credential_secret(root(), ref, "x", store_keychain_reader()).error().message, missing);
    }
    {
        // A variable that exists but is empty is treated like a missing one, in the message as
        // well as in the status.
        testing::ScopedEnv empty("ORVANE_TEST_DEMO_TOKEN", std::string());
        EXPECT_EQ(resolve_credential_secret(root(), ref, "x", store_keychain_reader()).error().message, missing);
        EXPECT_FALSE(secret_status(root(), ref, store_keychain_reader()).set);
    }
    testing::ScopedEnv set("ORVANE_TEST_DEMO_TOKEN", std::string("tok"));
    EXPECT_EQ(resolve_credential_secret(root(), ref, "x", store_keychain_reader()), "tok");
}

TEST_F(CredentialsTest, TypableFieldsAndTheirMask) {
    const auto config = read_project_config(root());
    ASSERT_TRUE(config && *config);
    const Credential& demo = (*config)->credentials.at("demo");
    // Plain fields come back with their text. Secret ones come back as a kind only, so this check
    // needs no keychain and works here although nothing has been saved.
    EXPECT_EQ(check_typable_field(demo, "demo", "username")->text, "demo@shop.test");
    EXPECT_EQ(check_typable_field(demo, "demo", "password")->kind, TypableValue::Kind::Secret);
    // otp is not a member of the config. It stands for the one-time code made from otpSecret, and
    // the seed itself is refused below.
    EXPECT_EQ(check_typable_field(demo, "demo", "otp")->kind, TypableValue::Kind::Otp);
    EXPECT_EQ(check_typable_field(demo, "demo", "team")->text, "blue");
    EXPECT_EQ(check_typable_field(demo, "demo", "otpSecret").error().message,
              "the OTP seed is never typed: use field: 'otp' for the current one-time code");
    // The list gives what can be typed: the built-in fields first, with otp in place of otpSecret,
    // then the extra fields by name.
    EXPECT_EQ(check_typable_field(demo, "demo", "pin").error().message,
              "credential «demo» has no pin: it has username, password, otp, apiToken, team");
    EXPECT_EQ(check_typable_field((*config)->credentials.at("empty"), "empty", "otp").error().message,
              "credential «empty» has no otp: it has ");

    const auto& credentials = (*config)->credentials;
    // Six bullets whatever is hidden, so the mask says nothing about the length of a value.
    const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022";
    struct Case {
        nlohmann::json args;
        bool masked;
        std::string shown;
    };
    // Text is shown only when the config proves that the field is plain. A missing field, an
    // unknown field and an unknown credential are masked, so a mistyped call does not reveal
    // anything.
    const Case cases[] = {
        {{{"credential", "demo"}, {"field", "username"}}, false, "demo@shop.test"},
        {{{"credential", "demo"}, {"field", "team"}}, false, "blue"},
        {{{"credential", "demo"}}, true, mask},
        {{{"credential", "demo"}, {"field", "otp"}}, true, mask},
        {{{"credential", "demo"}, {"field", "nope"}}, true, mask},
        {{{"credential", "other"}, {"field", "username"}}, true, mask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto view = mask_typed_credential(&credentials, c.args);
        EXPECT_EQ(view.masked, c.masked);
        EXPECT_EQ(view.shown, c.shown);
    }
    // With no credentials to look in, even username is masked, because nothing shows that it is
    // plain.
    EXPECT_TRUE(mask_typed_credential(nullptr, {{"credential", "demo"}, {"field", "username"}}).masked);
}

TEST_F(CredentialsTest, ProjectKeyIsTheShaOfTheCanonicalPath) {
    // Works out the expected key with shell tools, independently of the code under test. printf %s
    // adds no newline, which would change the hash, and realpath resolves links. The key is the
    // first 16 hex digits of the SHA-256.
    const std::string command = "printf %s \"$(realpath '" + root().string() + "')\" | sha256sum | cut -c1-16";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    // fgets keeps the newline that cut prints, so exactly 16 characters are taken from the buffer.
    EXPECT_EQ(project_key(root()), std::string(line, 16));
    // A link to the folder is the same project; another folder is not.
    fs::create_directory_symlink(root(), root().parent_path() / (root().filename().string() + "-link"));
    EXPECT_EQ(project_key(root().parent_path() / (root().filename().string() + "-link")), project_key(root()));
    // The link sits beside the temporary folder, not inside it, so it is removed by hand.
    // fs::remove deletes the link and leaves its target alone.
    fs::remove(root().parent_path() / (root().filename().string() + "-link"));
    // The same id gives different names in different projects, so they cannot read each other's
    // secrets. The name can also be built for folders that do not exist.
    EXPECT_NE(keychain_entry_name("/nonexistent/a", "id"), keychain_entry_name("/nonexistent/b", "id"));
}

TEST_F(CredentialsTest, ProjectInformationRowsAndText) {
    // Sets up one secret that is present and two that are missing: password is saved, the variable
    // is unset and the local file exists without the demo-otp key. That makes the credential not
    // ready.
    ASSERT_TRUE(save_keychain_secret(root(), "demo", "password", "pw"));
    testing::ScopedEnv unset("ORVANE_TEST_DEMO_TOKEN", std::nullopt);
    write(root() / ".orvane/secrets.local.json", "{}");
    write(root() / ".gitignore", "");
    const ProjectInfo info = load_project_info(root(), "user", store_keychain_reader(),
                                               [](const std::filesystem::path&) { return std::vector<std::string>{}; });
    EXPECT_TRUE(info.has_config);
    // The config has no project member, so the folder's name is used.
    EXPECT_EQ(info.name, root().filename().string());
    EXPECT_EQ(info.secrets_local.exists, true);
    EXPECT_EQ(info.secrets_local.ignored, false);
    const std::string json = base::write_json(to_json(info));
    // Looks for one credential's part rather than the whole text. Rows tell whether a field is set
    // and where it comes from but carry no secret value, and only the keychain row has origins.
    EXPECT_NE(json.find(R"({"name":"demo","username":"demo@shop.test","fields":[{"field":"username","source":"plain","set":true},)"
                        R"({"field":"password","source":"keychain","reference":"demo-pw","set":true,"origins":["http://127.0.0.1:4555","https://staging.shop.test"]},)"
                        R"({"field":"otpSecret","source":"local","reference":"demo-otp","set":false},)"
                        R"({"field":"apiToken","source":"env","reference":"ORVANE_TEST_DEMO_TOKEN","set":false},)"
                        R"({"field":"team","source":"plain","set":true}],"ready":false})"),
              std::string::npos)
        << json;
    const std::string text = describe_project(info);
    // Compared in full, so the order of the lines counts too. The request to set secrets appears
    // for demo, which has two missing, and not for empty, which has none to set.
    EXPECT_EQ(text, "project " + info.name + " at " + root().string() +
                        " (from user)\n"
                        "env local: http://127.0.0.1:4555/\n"
                        "env staging: https://staging.shop.test/app\n"
                        "credential demo: username, password, otpSecret (not set), apiToken (not set), team — ask the user "
                        "to set the missing secrets in Orvane\n"
                        "credential empty: \n"
                        "warning: .orvane/secrets.local.json exists but git does not ignore it: add it to .gitignore before you commit");

    const ProjectView view = project_view_from_info(info);
    const std::string view_json = base::write_json(to_json(view));
    EXPECT_TRUE(view_json.starts_with(R"({"projectRoot":")" + root().string() + R"(","project":")" + info.name +
                                      R"(","hasConfig":true,"envs":[)"))
        << view_json;
    // The config names no default, yet the view gives local, the first of the two envs by name.
    EXPECT_NE(view_json.find(R"("defaultEnv":"local")"), std::string::npos);
    // The view leaves out the plain fields that the full information lists.
    EXPECT_EQ(view_json.find(R"("source":"plain")"), std::string::npos);
}

}  // namespace
}  // namespace orvane::projects
