// The secrets of open tabs kept in the credential store for the next start: what the last run kept is
// held again at start-up, a keyring that would not hand it out keeps it "not known" (never "nothing
// kept"), and the entry follows the secrets typed into tabs and the tabs that close.
#include "devhost/kept_secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "pagedata/masked_address.h"
#include "pagedata/secret_scope.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/memory_credentials.h"
#include "testing/runtime_task.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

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

// The keeper notes in the data folder whether it left an entry: each test has a folder of its own.
struct ScratchDataFolder {
    const testing::TempDir dir{"ovks"};
    const testing::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
};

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
    const ScratchDataFolder data;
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

// A keyring that fails each read with the next error of its list, then answers from memory.
class FailingKeyring final : public platform::CredentialBackend {
public:
    explicit FailingKeyring(std::vector<base::Error> failures) : m_failures(std::move(failures)) {}
    std::atomic<int> reads{0};

    base::Result<std::optional<std::string>> read(const platform::CredentialEntry& entry) override {
        const auto at = static_cast<std::size_t>(reads++);
        if (at < m_failures.size()) return std::unexpected(m_failures[at]);
        return m_memory.read(entry);
    }
    base::Result<void> write(const platform::CredentialEntry& entry, std::string_view secret) override {
        return m_memory.write(entry, secret);
    }
    base::Result<void> remove(const platform::CredentialEntry& entry) override { return m_memory.remove(entry); }

private:
    std::vector<base::Error> m_failures;
    platform::MemoryCredentials m_memory;
};

// Only "no keyring at all" is known without having seen the entry: a keyring that is locked, did not
// answer, died during the read or refused it leaves it "not known" (refused, read again next call),
// never "nothing kept", or the first secret typed afterwards would replace what the last run kept.
TEST(KeptSecrets, EveryKeyringFailureButNoKeyringLeavesTheEntryNotKnown) {
    const ScratchDataFolder data;
    constexpr std::string_view key = "typed-secrets-of-open-tabs";
    const std::vector<base::Error> failures = {
        base::Error{base::ErrorCode::Unavailable, "the keyring is locked",
                    std::string(platform::errors::keyring_unreadable.name)},
        base::Error{base::ErrorCode::Unavailable, "Timeout was reached"},
        base::Error{base::ErrorCode::Unavailable, "The name :1.7 was not provided by any .service files"},
        base::Error{base::ErrorCode::Internal, "the keyring gave no reason"},
    };
    const auto keyring = std::make_shared<FailingKeyring>(failures);
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test", keyring);
    const std::string last_run = R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t-kept":["Kept!secret-1"]}})";
    ASSERT_TRUE(keyring->write(store->credential_entry("session", key), last_run));
    platform::install_credential_store(store);
    const auto wait = [] { return testing::run_on_runtime(wait_for_restored_tab_secrets(5s)); };

    keep_tab_secrets_across_restarts();
    // Each call reads again while the keyring fails. (The start's own read may be over before the first
    // call arrives, which then reads once more: one call fewer sees the failures.)
    std::size_t refused = 0;
    RestoredTabSecrets answer = wait();
    for (; answer != RestoredTabSecrets::known && refused <= failures.size(); answer = wait()) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(answer, RestoredTabSecrets::unreadable);
        EXPECT_TRUE(pagedata::held_typed_secrets().empty());
        ++refused;
    }
    EXPECT_GE(refused, failures.size() - 1);
    // Once the keyring answers, the entry is known.
    EXPECT_EQ(answer, RestoredTabSecrets::known);
    EXPECT_EQ(std::ranges::count(pagedata::held_typed_secrets(), "Kept!secret-1"), 1);
    EXPECT_EQ(keyring->reads.load(), static_cast<int>(failures.size()) + 1);
    pagedata::set_tab_secrets_listener({});
}

TEST(KeptSecrets, NoKeyringAtAllIsKnownAtOnce) {
    const ScratchDataFolder data;
    const auto keyring = std::make_shared<FailingKeyring>(std::vector<base::Error>{
        base::Error{base::ErrorCode::Unavailable, "no bus", std::string(platform::errors::no_keyring.name)}});
    platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
    keep_tab_secrets_across_restarts();
    EXPECT_EQ(testing::run_on_runtime(wait_for_restored_tab_secrets(5s)), RestoredTabSecrets::known);
    pagedata::set_tab_secrets_listener({});
}

// A keyring whose read waits until the test lets it go (its password prompt is up).
class HeldKeyring final : public platform::CredentialBackend {
public:
    std::atomic<bool> released{false};
    base::Result<std::optional<std::string>> read(const platform::CredentialEntry& entry) override {
        while (!released) std::this_thread::sleep_for(5ms);
        return m_memory.read(entry);
    }
    base::Result<void> write(const platform::CredentialEntry& entry, std::string_view secret) override {
        return m_memory.write(entry, secret);
    }
    base::Result<void> remove(const platform::CredentialEntry& entry) override { return m_memory.remove(entry); }

private:
    platform::MemoryCredentials m_memory;
};

// A client is served 16 calls at a time: the limit counts from when the read began, so the calls of
// later waves are refused at once rather than each waiting the limit in full (100 calls in waves of
// 16 waited 7 limits). What the drawer is sent meanwhile waits too, and goes in order once known.
TEST(KeptSecrets, TheWaitHoldsForEveryCallAndTheDrawerWaitsInOrder) {
    const ScratchDataFolder data;
    const auto keyring = std::make_shared<HeldKeyring>();
    platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
    keep_tab_secrets_across_restarts();
    std::mutex sent_mutex;
    std::vector<int> sent;
    for (int i = 0; i < 3; ++i) {
        once_restored_tab_secrets_known([&, i] {
            const std::lock_guard lock(sent_mutex);
            sent.push_back(i);
        });
    }

    constexpr auto limit = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    for (int wave = 0; wave < 7; ++wave) {
        std::vector<std::thread> calls;
        calls.reserve(16);
        std::atomic<int> reading{0};
        for (int i = 0; i < 16; ++i) {
            calls.emplace_back([&] {
                if (testing::run_on_runtime(wait_for_restored_tab_secrets(limit)) == RestoredTabSecrets::reading)
                    ++reading;
            });
        }
        for (auto& call : calls) call.join();
        EXPECT_EQ(reading.load(), 16) << "wave " << wave;
    }
    // Seven full waits would be 10.5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4 * limit);
    {
        const std::lock_guard lock(sent_mutex);
        EXPECT_TRUE(sent.empty());
    }

    keyring->released = true;
    ASSERT_TRUE(eventually(
        [&] { return testing::run_on_runtime(wait_for_restored_tab_secrets(limit)) == RestoredTabSecrets::known; }));
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(sent_mutex);
        return sent.size() == 3;
    }));
    once_restored_tab_secrets_known([&] {
        const std::lock_guard lock(sent_mutex);
        sent.push_back(3);
    });
    const std::lock_guard lock(sent_mutex);
    EXPECT_EQ(sent, (std::vector<int>{0, 1, 2, 3}));
    pagedata::set_tab_secrets_listener({});
}

// A run that kept nothing notes so in the data folder (never what an entry holds): the next start
// reads nothing and holds up no call, locked keyring or not. A note of "written", or none at all (an
// older data folder), reads the keyring.
TEST(KeptSecrets, ARunThatKeptNothingNeedsNoReadAtTheNextStart) {
    const ScratchDataFolder data;
    const auto note = data.dir.path() / "orvane" / "kept-secrets-entry";
    std::filesystem::create_directories(note.parent_path());
    std::ofstream(note) << "none";
    const auto keyring = std::make_shared<LockableKeyring>();
    keyring->locked = true;
    platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
    keep_tab_secrets_across_restarts();
    EXPECT_EQ(testing::run_on_runtime(wait_for_restored_tab_secrets(5s)), RestoredTabSecrets::known);
    EXPECT_EQ(keyring->reads.load(), 0);

    // A secret typed now is written (once the keyring takes it), and noted before it is.
    keyring->locked = false;
    auto scope = pagedata::open_secret_scope();
    scope->add("t1", "Typed!secret-1");
    const auto noted = [&] {
        std::ifstream in(note);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(eventually([&] { return noted() == "written"; })) << noted();
    pagedata::forget_tab_secrets("t1");
    EXPECT_TRUE(eventually([&] { return noted() == "none"; })) << noted();
    pagedata::set_tab_secrets_listener({});
}

}  // namespace
}  // namespace orvane::devhost
