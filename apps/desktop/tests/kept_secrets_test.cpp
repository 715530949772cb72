// The secrets of open tabs kept in the credential store for the next start: what the last run kept is
// held again at start-up, and the entry follows the secrets typed into tabs and the tabs that close.
#include "devhost/kept_secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "pagedata/secret_scope.h"
#include "platform/credential_store.h"
#include "platform/memory_credentials.h"

namespace orvane::devhost {
namespace {

using namespace std::chrono_literals;

// The store is written on the blocking pool: wait for what it should come to.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(KeptSecrets, BroughtBackAtStartAndKeptAsTabsChange) {
    constexpr std::string_view key = "typed-secrets-of-open-tabs";
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test",
                                                             std::make_shared<platform::MemoryCredentials>());
    ASSERT_TRUE(store->credential_set("session", key, R"({"tabs":{"t-kept":["Kept!secret-1"]}})"));
    platform::install_credential_store(store);
    const auto kept = [&] {
        const auto value = store->credential_get("session", key);
        return value && *value ? **value : std::string("<none>");
    };
    const auto held = [](const std::string& secret) {
        return std::ranges::count(pagedata::held_typed_secrets(), secret) == 1;
    };

    note_tab_opened_for_kept_secrets("t-kept");
    keep_tab_secrets_across_restarts();
    ASSERT_TRUE(eventually([&] { return held("Kept!secret-1"); }));
    // What the main window keeps of a restored tab's address leaves the secret out.
    EXPECT_EQ(address_without_held_secrets("http://shop.test/account?pw=Kept%21secret-1"),
              "http://shop.test/account?pw=%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2");
    EXPECT_EQ(pagedata::without_held_secrets("Account Kept!secret-1"), "Account ••••••");

    auto scope = pagedata::open_secret_scope();
    note_tab_opened_for_kept_secrets("t-new");
    scope->add("t-new", "New!secret-2");
    scope->add(std::nullopt, "no-tab-secret");
    EXPECT_TRUE(eventually([&] {
        return kept() == R"({"tabs":{"t-kept":["Kept!secret-1"],"t-new":["New!secret-2"]}})";
    })) << kept();
    // A closed tab's secrets are no longer kept, though held for the rest of the hold.
    pagedata::forget_tab_secrets("t-kept");
    EXPECT_TRUE(eventually([&] { return kept() == R"({"tabs":{"t-new":["New!secret-2"]}})"; })) << kept();
    EXPECT_TRUE(held("Kept!secret-1"));
    pagedata::forget_tab_secrets("t-new");
    EXPECT_TRUE(eventually([&] { return kept() == "<none>"; })) << kept();

    pagedata::set_tab_secrets_listener({});
}

}  // namespace
}  // namespace orvane::devhost
