// Settings → API Keys in the real main window under Xvfb, over the program's own key commands and a
// real keyring: CTest runs this binary through scripts/with-xvfb and `libs/testing/with_keyring.sh
// --asking` (the keyring shows its password prompt on the same display). A key saved with the pointer
// and keys; then the next start with the login keyring locked, whose prompt the user cancels: the card
// says the saved keys could not be read and that unlocking the keyring brings them back, never "Not
// configured" with an empty field. Screenshots go to $ORVANE_SCREENSHOT_DIR.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "platform/credential_store.h"
#include "shell/builder.h"
#include "testing/desktop_window.h"
#include "testing/keyring.h"
#include "testing/web_view.h"
// Last: Xlib defines macros (Bool, None) that other headers use as names.
#include "../gtk/x_input.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto patience = 30s;
const std::string card = "document.querySelector('.orvane-provider-card[data-provider=\"openrouter\"]')";
const std::string field = card + "?.querySelector('input[type=\"password\"], input[type=\"text\"]')";
const std::string tag = card + "?.querySelector('.orvane-tag')?.textContent";

class KeysWindowTest : public orvane::testing::DesktopWindowTest {
protected:
    void SetUp() override {
        // The keyring's files are where with_keyring.sh put them; the window's data folder is another.
        if (const char* keyring_data = std::getenv("XDG_DATA_HOME")) keyring_files = keyring_data;
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "no D-Bus session: ctest runs this under with_keyring.sh";
        }
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
        if (HasFatalFailure()) return;
        input.emplace(shell::gtk_window_of(*app->window("main")));
        ASSERT_TRUE(input->available());
    }

    // Presses the element once it stays where it is: the settings card moves while it opens.
    void press(const std::string& element) {
        ASSERT_TRUE(wait_for(element, patience)) << "nothing to press: " << element;
        const std::string where = "JSON.stringify((" + element + ")?.getBoundingClientRect())";
        std::string before = eval(where);
        int still = 0;
        ASSERT_TRUE(orvane::testing::pump_until(
            [&] {
                orvane::testing::pump_for(200ms);
                const std::string now = eval(where);
                still = std::exchange(before, now) == now ? still + 1 : 0;
                return still >= 3;
            },
            patience))
            << element << " keeps moving";
        ASSERT_TRUE(input->click_element(main, element)) << element;
    }
    // Settings → API Keys, with the selector on OpenRouter.
    void open_keys() {
        press("document.querySelector('.orvane-topbar [data-tour=\"settings\"]')");
        if (HasFatalFailure()) return;
        press("document.querySelectorAll('.orvane-settings [role=\"tab\"]')[3]");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_for(card, patience)) << eval("document.querySelector('.orvane-settings')?.innerText");
    }
    void close_settings() {
        input->key("Escape");
        ASSERT_TRUE(wait_for("!document.querySelector('.orvane-settings')", patience));
    }
    // What a command prints (the helper programs of this test: xdotool).
    static std::string output_of(const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
            ::pclose(pipe);
        }
        return out;
    }
    // The keyring's password prompt on the display, or "" while none shows.
    static std::string prompt_window() {
        std::istringstream ids(output_of("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null"));
        for (std::string id; std::getline(ids, id);) {
            const std::string geometry = output_of("xdotool getwindowgeometry " + id + " 2>/dev/null");
            const auto at = geometry.find("Geometry: ");
            if (at != std::string::npos && std::atoi(geometry.c_str() + at + 10) > 100) return id;
        }
        return "";
    }
    // Presses Cancel's key in the prompt: without a window manager it is raised by hand and takes the
    // keys under the pointer.
    static bool cancel_prompt(const std::string& id) {
        return std::system(
                   ("xdotool windowraise " + id + " mousemove --window " + id + " 200 60 key Escape").c_str()) == 0;
    }

    std::string text(const std::string& script) {
        const json value = json::parse(eval(script), nullptr, false);
        return value.is_string() ? value.get<std::string>() : "";
    }

    // Starts the keyring daemon again on its keyring file, given no password: its login keyring is
    // locked, as at a log-in that does not unlock it.
    bool start_keyring_locked() const {
        const std::string command = "XDG_DATA_HOME='" + keyring_files +
                                    "' gnome-keyring-daemon --replace --components=secrets </dev/null >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::optional<XInput> input;
    std::string keyring_files;
};

// Another keyring beside the unlocked login keyring, locked since its daemon started (a copy of the
// login keyring's file; the daemon, started again, unlocks only the login keyring): the keys are read
// from the default keyring, so a key never saved is "Not configured" with its field, and nothing asks
// for a password.
TEST_F(KeysWindowTest, AnotherLockedKeyringBesideTheDefaultLeavesTheKeyFields) {
    const std::string keyrings = keyring_files + "/keyrings";
    ASSERT_EQ(std::system(("cp '" + keyrings + "/login.keyring' '" + keyrings +
                           "/other.keyring' && echo -n pass | "
                           "XDG_DATA_HOME='" +
                           keyring_files +
                           "' gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_TRUE(reload_main("0", patience));
    open_keys();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for(tag + " === 'Not configured'", patience)) << text("(" + card + ")?.innerText");
    EXPECT_NE(eval(field), "null") << "no field to type a key";
    orvane::testing::pump_for(1s);
    EXPECT_EQ(prompt_window(), "") << "a password was asked for";
    EXPECT_EQ(text("document.querySelector('.orvane-settings select')?.selectedOptions[0]?.textContent"), "OpenRouter");
    close_settings();
}

TEST_F(KeysWindowTest, ASavedKeyBehindALockedKeyringIsUnreadableNotMissing) {
    open_keys();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for(tag + " === 'Not configured'", patience)) << text(tag);
    press(field);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for("document.activeElement === (" + field + ")", patience));
    input->type("sk-or-kept-1234");
    ASSERT_TRUE(wait_for("(" + field + ")?.value === 'sk-or-kept-1234'", patience));
    input->key("Return");
    ASSERT_TRUE(wait_for(tag + " === 'Configured'", patience)) << text("(" + card + ")?.innerText");
    EXPECT_EQ(orvane::testing::secret_tool_lookup(std::string(platform::application_identifier()) + ".byok",
                                                  "openrouter"),
              "sk-or-kept-1234");
    close_settings();
    if (HasFatalFailure()) return;

    // The next start: the keyring daemon starts again on the keyring file, its login keyring locked,
    // and the page comes up anew.
    ASSERT_TRUE(start_keyring_locked());
    ASSERT_TRUE(reload_main("0", patience));
    open_keys();
    if (HasFatalFailure()) return;
    // The keyring asks for its password; the user presses Cancel.
    std::string prompt;
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !(prompt = prompt_window()).empty(); }, patience))
        << "the keyring never asked for its password; the card says " << text(tag) << "\n"
        << output_of("xdotool search --class gcr 2>&1; ps -eo pid,args | grep -E 'gcr|keyring' | grep -v grep");
    ASSERT_TRUE(cancel_prompt(prompt));
    ASSERT_TRUE(orvane::testing::pump_until([&] { return prompt_window().empty(); }, patience))
        << "the prompt stays after Cancel";
    ASSERT_TRUE(wait_for(tag + " !== undefined && " + tag + " !== 'Not configured' && " + tag + " !== ''", patience))
        << text("(" + card + ")?.innerText");
    // Asked once, not once per provider.
    orvane::testing::pump_for(1s);
    EXPECT_EQ(prompt_window(), "") << "the keyring asked again after Cancel";
    EXPECT_EQ(text(tag), "Could not be read") << text("(" + card + ")?.innerText");
    EXPECT_EQ(eval(field), "null") << "a field to type the saved key again";
    EXPECT_EQ(text("JSON.stringify([...(" + card +
                   ")?.querySelectorAll('[role=\"status\"] p, [role=\"status\"] button')]"
                   ".map((e) => e.textContent))"),
              json({"Your saved keys could not be read.",
                    "Unlock your keyring and they come back — nothing was deleted.", "Read again"})
                  .dump());
    EXPECT_EQ(text("document.querySelector('.orvane-settings select')?.selectedOptions[0]?.textContent"),
              "OpenRouter — Could not be read");
    shoot("keys-keyring-locked.png");

    // Read again is the user's asking: the keyring shows its dialog again (no other read does after
    // the Cancel), once.
    press("[...(" + card +
          ")?.querySelectorAll('[role=\"status\"] button')].find((b) => b.textContent === 'Read again')");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(orvane::testing::pump_until([&] { return !(prompt = prompt_window()).empty(); }, patience))
        << "Read again asked nothing";
    ASSERT_TRUE(cancel_prompt(prompt));
    ASSERT_TRUE(orvane::testing::pump_until([&] { return prompt_window().empty(); }, patience));
    orvane::testing::pump_for(1s);
    EXPECT_EQ(prompt_window(), "") << "the keyring asked again after the second Cancel";
    EXPECT_EQ(text(tag), "Could not be read") << text("(" + card + ")?.innerText");
}

}  // namespace
}  // namespace orvane::app
