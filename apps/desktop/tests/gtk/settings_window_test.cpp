// Settings in the real main window under Xvfb, with a credential store that fails as the system's
// does without a keyring: saving a key says that it failed and what to do, in the UI's language, and
// a button that cannot be used looks it.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/memory_credentials.h"
#include "testing/desktop_window.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SettingsWindowTest : public testing::DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        if (IsSkipped()) return;
        // A store of this process that fails every write as the system's does when no keyring runs.
        auto store = std::make_shared<platform::MemoryCredentials>();
        store->set_failure_hook([](platform::MemoryCredentials::Op op, const platform::CredentialEntry&) {
            return op == platform::MemoryCredentials::Op::Write
                       ? std::optional<std::string>(R"(Failed to execute child process "dbus-launch" (No such file or directory))")
                       : std::nullopt;
        });
        // The real store tells a missing keyring by the D-Bus failure, not its words: so does this one.
        store->set_failure_code(platform::errors::no_keyring);
        platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", store));
        app = build_shell(shell::BackendKind::Gtk);
        open_main();
    }
    void TearDown() override {
        DesktopWindowTest::TearDown();
        platform::install_credential_store(nullptr);
    }

    void open_keys() {
        eval("document.querySelector('.orvane-topbar [data-tour=settings]').click(); 0");
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-settings [role=tab]') !== null", 30s));
        eval("[...document.querySelectorAll('.orvane-settings [role=tab]')].find(b => /API/.test(b.textContent)).click(); 0");
        ASSERT_TRUE(wait_for("document.querySelector('.orvane-provider-card input') !== null", 10s));
    }
};

TEST_F(SettingsWindowTest, SavingAKeyWithoutAKeyringSaysWhatToDo) {
    const struct {
        const char* language;
        const char* message;
        const char* not_configured;
    } cases[] = {
        {"en", "No keyring is running, so keys cannot be saved: start your desktop's keyring or log in to a full session.",
         "Not configured"},
        {"es",
         "No hay ningún llavero en marcha, así que no se pueden guardar claves: inicia el llavero de tu escritorio o entra en "
         "una sesión completa.",
         "Sin configurar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(
            reload_main(std::string("localStorage.setItem('orvane:voice-language', '") + c.language + "')", 30s));
        open_keys();
        const std::string card = "document.querySelector('.orvane-provider-card')";
        // With nothing typed, Save is disabled and looks it.
        EXPECT_EQ(eval("(() => { const b = " + card + ".querySelector('.orvane-key-entry .orvane-button');"
                       " return b.disabled && +getComputedStyle(b).opacity < 0.7; })()"),
                  "true");
        enter(".orvane-provider-card input", "sk-test-0123456789");
        ASSERT_TRUE(wait_for(card + ".querySelector('[role=alert]') !== null", 15s)) << "a failed save shows nothing";
        EXPECT_EQ(eval(card + ".querySelector('[role=alert] p').textContent"), json(c.message).dump());
        EXPECT_NE(eval(card + ".querySelector('[role=alert] details code').textContent"), "\"\"");
        EXPECT_EQ(eval(card + ".querySelector('.orvane-tag').textContent"), json(c.not_configured).dump());
        shoot((std::string("settings-key-failed-") + c.language + ".png").c_str());
    }
}

}  // namespace
}  // namespace orvane::app
