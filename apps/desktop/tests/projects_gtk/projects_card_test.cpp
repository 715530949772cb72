// The projects card of Settings → Developer in the real main window under Xvfb, over the program's own
// project commands, a real git and a real keyring: CTest runs this binary through
// libs/testing/with_keyring.sh and scripts/with-xvfb. The user adds a project by its typed path,
// expands it, and sets and removes a keychain secret and a local one; secret-tool and the project's
// files show where each went. Its own binary: the keyring wrapper is for this test alone.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/files.h"
#include "platform/credential_store.h"
#include "projects/credentials.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "testing/desktop_window.h"
#include "testing/keyring.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class ProjectsCardWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "no D-Bus session: ctest runs this under with_keyring.sh";
        }
        // A git repository whose .gitignore names the local secrets file, which does not exist yet.
        root = project_dir.path() / "app";
        fs::create_directories(root / ".orvane");
        ASSERT_EQ(std::system(("git init -q '" + root.string() + "'").c_str()), 0);
        std::ofstream(root / ".gitignore") << ".orvane/secrets.local.json\n";
        std::ofstream(root / ".orvane/config.json") << R"({
  "project": "Shop",
  "envs": {"local": {"baseUrl": "http://127.0.0.1:4555"}, "prod": {"baseUrl": "https://shop.example", "protected": true}},
  "defaultEnv": "local",
  "credentials": {"demo": {"username": "demo@shop.test", "password": {"keychain": "demo-pw"},
                           "otpSecret": {"local": "demo-otp"}}}
})";
        // A repository that the program inherits from its caller (a git hook, a shell that set it) must
        // not decide what git ignores in the project.
        git_dir.emplace("GIT_DIR", (decoy.path() / ".git").string());
        ASSERT_EQ(std::system(("git init -q '" + decoy.path().string() + "'").c_str()), 0);

        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }

    // Clicks the button with this text inside the element the script gives.
    void click_button(const std::string& scope, const std::string& text) {
        const std::string found = "[..." + scope + ".querySelectorAll('button')].find(b => b.textContent.trim() === " +
                                  json(text).dump() + ")";
        ASSERT_TRUE(wait_for(found + " && !" + found + ".disabled", 10s)) << "no button " << text;
        eval(found + ".click(); 0");
    }
    // Types into an input as a user would (the framework listens to input events).
    void type_into(const std::string& input, const std::string& text) {
        eval("(() => { const f = " + input +
             "; f.focus(); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, " +
             json(text).dump() + "); f.dispatchEvent(new Event('input', {bubbles: true})); })()");
    }
    std::string text_of(const std::string& element) { return eval("(" + element + ")?.textContent ?? ''"); }

    std::string keychain_lookup(const std::string& id) {
        const std::string service = std::string(platform::application_identifier()) + ".orvane-test";
        return orvane::testing::secret_tool_lookup(service, projects::keychain_entry_name(root, id));
    }

    orvane::testing::TempDir project_dir{"ovprj"};
    orvane::testing::TempDir decoy{"ovdecoy"};
    fs::path root;
    std::optional<orvane::testing::ScopedEnv> git_dir;
};

TEST_F(ProjectsCardWindowTest, AddsAProjectAndSetsAndRemovesAKeychainAndALocalSecret) {
    const std::string keychain_value = "Kc7-heron-Pine-12";
    const std::string local_value = "JBSWY3DPEHPK3PXP";
    eval("window.dispatchEvent(new CustomEvent('orvane:open-settings', {detail: {tab: 'developer'}})); 0");
    const std::string card = "document.querySelector('.orvane-devmode-projects')";
    ASSERT_TRUE(wait_for(card + " !== null", 15s));
    ASSERT_TRUE(wait_for(card + ".querySelector('.orvane-devmode-add input') !== null", 15s));
    EXPECT_EQ(eval(card + ".querySelector('.orvane-devmode-list') === null"), "true") << text_of(card);

    // Added by its typed path, with spaces around it as a paste brings them.
    type_into(card + ".querySelector('.orvane-devmode-add input')", "  " + root.string() + "  ");
    click_button(card + ".querySelector('.orvane-devmode-add')", "Add");
    const std::string canonical = fs::canonical(root).string();
    const std::string row = "[..." + card +
                            ".querySelectorAll('.orvane-devmode-list > li')].find(li => li.textContent.includes(" +
                            json(canonical).dump() + "))";
    ASSERT_TRUE(wait_for(row + " !== undefined", 15s)) << text_of(card);
    const auto list = json::parse(
        base::read_file(fs::path(std::getenv("XDG_DATA_HOME")) / "orvane/projects.json").value_or("null"));
    ASSERT_TRUE(list.is_array() && list.size() == 1) << list.dump();
    EXPECT_EQ(list[0]["root"], canonical);

    click_button(row, "Show configuration");
    const std::string details = row + ".querySelector('.orvane-devmode-project-details')";
    const std::string demo = details + ".querySelector('[data-credential=\"demo\"]')";
    ASSERT_TRUE(wait_for(demo + " !== null", 15s)) << text_of(row);
    const std::string local_env =
        "[..." + details +
        ".querySelectorAll('.orvane-devmode-envs li')].find(li => li.textContent.startsWith('local'))";
    EXPECT_NE(text_of(local_env).find("http://127.0.0.1:4555/"), std::string::npos) << text_of(local_env);
    EXPECT_NE(text_of(local_env).find("default"), std::string::npos);
    EXPECT_NE(text_of(details).find("protected"), std::string::npos);
    EXPECT_NE(text_of(demo).find("user demo@shop.test"), std::string::npos) << text_of(demo);
    EXPECT_NE(text_of(demo).find("Missing secrets"), std::string::npos);
    const std::string password = demo + ".querySelector('[data-field=\"password\"]')";
    const std::string otp = demo + ".querySelector('[data-field=\"otpSecret\"]')";
    EXPECT_NE(text_of(password).find("Keychain"), std::string::npos) << text_of(password);
    EXPECT_NE(text_of(password).find("Missing"), std::string::npos);
    EXPECT_NE(text_of(otp).find("secrets.local.json"), std::string::npos) << text_of(otp);
    // The file git ignores is not made yet: the local field still has its editor, no warning.
    EXPECT_EQ(text_of(otp).find("not ignored by git"), std::string::npos) << text_of(otp);

    // The keychain secret: saved with the project's environment origins.
    type_into(password + ".querySelector('input')", keychain_value);
    click_button(password, "Save to the keychain");
    ASSERT_TRUE(wait_for(demo + ".textContent.includes('Saved to the keychain.')", 15s)) << text_of(demo);
    ASSERT_TRUE(wait_for(password + ".textContent.includes('Configured')", 15s)) << text_of(password);
    EXPECT_EQ(keychain_lookup("demo-pw"),
              nlohmann::ordered_json(
                  {{"v", keychain_value}, {"origins", {"http://127.0.0.1:4555", "https://shop.example"}}})
                  .dump());

    // The local secret: the file is made, inside the git-ignored path.
    type_into(otp + ".querySelector('input')", local_value);
    click_button(otp, "Save to secrets.local.json");
    ASSERT_TRUE(wait_for(demo + ".textContent.includes('Saved to .orvane/secrets.local.json.')", 15s)) << text_of(demo);
    ASSERT_TRUE(wait_for(otp + ".textContent.includes('Configured')", 15s)) << text_of(otp);
    EXPECT_EQ(json::parse(base::read_file(root / ".orvane/secrets.local.json").value_or("null")),
              json({{"demo-otp", local_value}}));
    ASSERT_TRUE(wait_for(demo + ".textContent.includes('Ready')", 15s)) << text_of(demo);
    // The values typed never stay on the page.
    EXPECT_EQ(eval("document.documentElement.outerHTML.includes(" + json(keychain_value).dump() + ")"), "false");
    EXPECT_EQ(eval("document.documentElement.outerHTML.includes(" + json(local_value).dump() + ")"), "false");

    eval(details + ".scrollIntoView({block: 'center'}); 0");
    shoot("desktop-projects-card-expanded.png");

    click_button(password, "Remove");
    ASSERT_TRUE(wait_for(demo + ".textContent.includes('Removed from the keychain.')", 15s)) << text_of(demo);
    EXPECT_EQ(keychain_lookup("demo-pw"), "");
    click_button(otp, "Remove");
    ASSERT_TRUE(wait_for(demo + ".textContent.includes('Removed from .orvane/secrets.local.json.')", 15s))
        << text_of(demo);
    EXPECT_EQ(json::parse(base::read_file(root / ".orvane/secrets.local.json").value_or("null")), json::object());
    ASSERT_TRUE(wait_for(demo + ".textContent.includes('Missing secrets')", 15s)) << text_of(demo);
}

}  // namespace
}  // namespace orvane::app
