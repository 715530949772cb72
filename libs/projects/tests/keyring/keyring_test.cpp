// Test secrets in a real Secret Service (run under with_keyring.sh): what Orvane saves reads back with
// secret-tool, origins included, and an item that secret-tool planted under our names is refused.
#include <array>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "projects/credentials.h"
#include "testing/temp_dir.h"

namespace orvane::projects {
namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns its standard output, joined from chunks of at most 255
// characters. The exit status is dropped, and a failed popen gives an empty string just like a
// command that prints nothing.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
        ::pclose(pipe);
    }
    return out;
}

TEST(TestSecretsKeyring, SavedEntriesReadBackAndPlantedOnesAreRefused) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / ".orvane");
    // The stream is a temporary, so the file is closed and flushed at the end of the statement,
    // before the save below needs the config to map demo's password to the entry demo-pw.
    std::ofstream(dir.path() / ".orvane/config.json")
        << R"({"envs": {"dev": {"baseUrl": "http://127.0.0.1:4555"}},
               "credentials": {"demo": {"password": {"keychain": "demo-pw"}, "otpSecret": {"keychain": "demo-otp"}}}})";
    ASSERT_TRUE(save_keychain_secret(dir.path(), "demo", "password", "correct horse"));
    // Service and account must equal what the save used, or secret-tool finds nothing.
    const std::string service = std::string(platform::application_identifier()) + ".orvane-test";
    const std::string account = keychain_entry_name(dir.path(), "demo-pw");
    // The stored value is a JSON object, not the bare secret: it carries the origin taken from the
    // dev env's baseUrl.
    EXPECT_EQ(run("secret-tool lookup service '" + service + "' account '" + account + "'"),
              R"({"v":"correct horse","origins":["http://127.0.0.1:4555"]})");
    const auto reader = store_keychain_reader();
    EXPECT_EQ(resolve_credential_secret(dir.path(), {SecretRef::Kind::Keychain, "demo-pw"}, "http://127.0.0.1:4555", reader),
              "correct horse");

    const std::string planted = keychain_entry_name(dir.path(), "demo-otp");
    // Plants bare text under the right service and account. The lookup therefore finds an item,
    // and it is the missing JSON wrapper with its origins that sets it apart from a saved one.
    ASSERT_EQ(std::system(("printf %s JBSWY3DPEHPK3PXP | secret-tool store --label=planted xdg:schema app.orvane.Credential "
                           "service '" + service + "' account '" + planted + "'").c_str()),
              0);
    EXPECT_EQ(resolve_credential_secret(dir.path(), {SecretRef::Kind::Keychain, "demo-otp"}, "http://127.0.0.1:4555",
                                        reader)
                  .error()
                  .message,
              R"(the keychain secret "demo-otp" is not one Orvane saved: set it again in Orvane)");
    // An item that would be refused also counts as not set, although the keyring holds something
    // under that name.
    EXPECT_FALSE(secret_status(dir.path(), {SecretRef::Kind::Keychain, "demo-otp"}, reader).set);

    ASSERT_TRUE(clear_keychain_secret(dir.path(), "demo", "password"));
    // secret-tool prints nothing when no item matches, so empty output shows that the entry is
    // gone.
    EXPECT_EQ(run("secret-tool lookup service '" + service + "' account '" + account + "'"), "");
}

}  // namespace
}  // namespace orvane::projects
