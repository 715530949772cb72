// The secrets of open tabs kept in the credential store for the next start: what the last run kept is
// held again at start-up, a keyring that would not hand it out keeps it "not known" (never "nothing
// kept"), and the entry follows the secrets typed into tabs and the tabs that close.
#include "devhost/kept_secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "pagedata/masked_address.h"
#include "pagedata/secret_scope.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/memory_credentials.h"
#include "testing/runtime_task.h"

namespace orvane::devhost {
namespace {

using namespace std::chrono_literals;
using devmcp::RestoredTabSecrets;

// The store is written on the blocking pool: wait for what it should come to.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A keyring that can be locked: a locked one holds its entries but hands none out, nor takes writes.
class LockableKeyring final : public platform::CredentialBackend {
public:
    std::atomic<bool> locked{false};
    std::atomic<int> reads{0};

    base::Result<std::optional<std::string>> read(const platform::CredentialEntry& entry) override {
        ++reads;
        if (locked) return base::fail(platform::errors::keyring_unreadable, "the keyring is locked");
        return m_memory.read(entry);
    }
    base::Result<void> write(const platform::CredentialEntry& entry, std::string_view secret) override {
        if (locked) return base::fail(base::ErrorCode::Unavailable, "the keyring is locked");
        return m_memory.write(entry, secret);
    }
    base::Result<void> remove(const platform::CredentialEntry& entry) override {
        if (locked) return base::fail(base::ErrorCode::Unavailable, "the keyring is locked");
        return m_memory.remove(entry);
    }

private:
    platform::MemoryCredentials m_memory;
};

TEST(KeptSecrets, ALockedEntryIsNotKnownUntilReadAndTheEntryFollowsTheTabs) {
    constexpr std::string_view key = "typed-secrets-of-open-tabs";
    const auto keyring = std::make_shared<LockableKeyring>();
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test", keyring);
    const std::string last_run = R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t-kept":["Kept!secret-1"]}})";
    ASSERT_TRUE(store->credential_set("session", key, last_run));
    platform::install_credential_store(store);
    const auto kept = [&] {
        const bool was = keyring->locked.exchange(false);
        const auto value = store->credential_get("session", key);
        keyring->locked = was;
        return value && *value ? **value : std::string("<none>");
    };
    const auto held = [](const std::string& secret) {
        return std::ranges::count(pagedata::held_typed_secrets(), secret) == 1;
    };
    const auto wait = [](std::chrono::milliseconds limit) {
        return testing::run_on_runtime(wait_for_restored_tab_secrets(limit));
    };

    // Start-up finds the keyring locked: the entry is there but not known, and stays as it was.
    keyring->locked = true;
    keep_tab_secrets_across_restarts();
    EXPECT_EQ(wait(5s), RestoredTabSecrets::unreadable);
    EXPECT_FALSE(held("Kept!secret-1"));
    auto scope = pagedata::open_secret_scope();
    const int reads_before = keyring->reads;
    scope->add("t-new", "New!secret-2");
    // The write reads the entry first and, still unable to, leaves it alone.
    ASSERT_TRUE(eventually([&] { return keyring->reads > reads_before; }));
    EXPECT_EQ(wait(5s), RestoredTabSecrets::unreadable);
    EXPECT_EQ(kept(), last_run);

    // Unlocked: the next wait reads it again, and what it holds is masked and kept with the new tab's.
    keyring->locked = false;
    EXPECT_EQ(wait(5s), RestoredTabSecrets::known);
    EXPECT_TRUE(held("Kept!secret-1"));
    EXPECT_EQ(pagedata::address_to_save("http://shop.test/account?pw=Kept%21secret-1"),
              "http://shop.test/account?pw=%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2");
    EXPECT_EQ(pagedata::without_held_secrets("Account Kept!secret-1"), "Account ••••••");
    scope->add(std::nullopt, "no-tab-secret");
    scope->add("t-new", "New!secret-3");
    EXPECT_TRUE(eventually([&] {
        return kept() == R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t-kept":["Kept!secret-1"],)"
                         R"("t-new":["New!secret-2","New!secret-3"]}})";
    })) << kept();
    // A restored tab counts as open until it closes, whether or not this run showed it; a closed
    // tab's secrets are no longer kept, though held for the rest of the hold.
    pagedata::forget_tab_secrets("t-kept");
    EXPECT_TRUE(eventually([&] {
        return kept() == R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t-new":["New!secret-2","New!secret-3"]}})";
    })) << kept();
    EXPECT_TRUE(held("Kept!secret-1"));
    pagedata::forget_tab_secrets("t-new");
    EXPECT_TRUE(eventually([&] { return kept() == "<none>"; })) << kept();

    pagedata::set_tab_secrets_listener({});
}

}  // namespace
}  // namespace orvane::devhost
