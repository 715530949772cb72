// The secrets of open tabs kept in the credential store for the next start: what the last run kept is
// held again at start-up, a keyring that would not hand it out keeps it "not known" (never "nothing
// kept"), the entry follows the secrets typed into tabs and the tabs that close, only what the kept
// secrets could show waits for them, and a dismissed password dialog is not shown again unasked.
#include "devhost/kept_secrets.h"
#include "devhost/keyring_jobs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
#include "platform/secret_service.h"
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
    std::filesystem::path note_path() const { return dir.path() / "orvane" / "kept-secrets-entry"; }
    void write_note(std::string_view text) const {
        std::filesystem::create_directories(note_path().parent_path());
        std::ofstream(note_path()) << text;
    }
    std::string note() const {
        std::ifstream in(note_path());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// A wait about every tab, or about one tab at an address.
RestoredTabSecrets wait_all(std::chrono::milliseconds limit = 5s) {
    return testing::run_on_runtime(wait_for_restored_tab_secrets(limit, std::nullopt));
}
RestoredTabSecrets wait_tab(std::string tab, std::string url, std::chrono::milliseconds limit = 5s) {
    return testing::run_on_runtime(wait_for_restored_tab_secrets(limit, TabAbout{std::move(tab), std::move(url)}));
}

// A keyring that can be locked: a locked one holds its entries but hands none out, nor takes writes.
class LockableKeyring final : public platform::CredentialBackend {
public:
    std::atomic<bool> locked{false};
    std::atomic<int> reads{0};

    base::Result<platform::FoundCredential> get(const platform::CredentialEntry& entry,
                                                const platform::KeyringPlace&) override {
        ++reads;
        if (locked) return base::fail(platform::errors::keyring_unreadable, "the keyring is locked");
        return m_memory.get(entry);
    }
    base::Result<std::string> set(const platform::CredentialEntry& entry, std::string_view secret,
                                  const platform::KeyringPlace&) override {
        if (locked) return base::fail(base::ErrorCode::Unavailable, "the keyring is locked");
        return m_memory.set(entry, secret);
    }
    base::Result<void> remove(const platform::CredentialEntry& entry, const platform::KeyringPlace&) override {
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
        const auto value = platform::generic_value(store->credential_get("session", key));
        keyring->locked = was;
        return value && *value ? **value : std::string("<none>");
    };
    const auto held = [](const std::string& secret) {
        return std::ranges::count(pagedata::held_typed_secrets(), secret) == 1;
    };
    const auto wait = [](std::chrono::milliseconds limit) { return wait_all(limit); };

    // Start-up finds the keyring locked: the entry is there but not known, and stays as it was. (The
    // note of an earlier release: an entry of no folder, its tabs not named.)
    data.write_note("written");
    keyring->locked = true;
    keep_tab_secrets_across_restarts();
    kept_tabs_came_back({"t-kept"});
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

    base::Result<platform::FoundCredential> get(const platform::CredentialEntry& entry,
                                                const platform::KeyringPlace& place) override {
        // The scope's index is the store's own bookkeeping, not a read of the entry.
        if (entry.account == platform::index_key) return m_memory.get(entry, place);
        const auto at = static_cast<std::size_t>(reads++);
        if (at < m_failures.size()) return std::unexpected(m_failures[at]);
        return m_memory.get(entry, place);
    }
    base::Result<std::string> set(const platform::CredentialEntry& entry, std::string_view secret,
                                  const platform::KeyringPlace& place) override {
        return m_memory.set(entry, secret, place);
    }
    base::Result<void> remove(const platform::CredentialEntry& entry, const platform::KeyringPlace&) override {
        return m_memory.remove(entry);
    }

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
    data.write_note(R"({"entry":"written","folder":"f1","collection":"","tabs":[{"id":"t-kept","site":""}]})");
    const std::vector<base::Error> failures = {
        base::Error{base::ErrorCode::Unavailable, "the keyring is locked",
                    std::string(platform::errors::keyring_unreadable.name)},
        // No Secret Service now, though the folder notes an entry: a daemon that is gone for the moment.
        base::Error{base::ErrorCode::Unavailable, "no bus", std::string(platform::errors::no_keyring.name)},
        base::Error{base::ErrorCode::Unavailable, "Timeout was reached"},
        base::Error{base::ErrorCode::Unavailable, "The name :1.7 was not provided by any .service files"},
        base::Error{base::ErrorCode::Internal, "the keyring gave no reason"},
    };
    const auto keyring = std::make_shared<FailingKeyring>(failures);
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test", keyring);
    const std::string last_run = R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t-kept":["Kept!secret-1"]}})";
    platform::KeyringPlace folder;
    folder.folder = "f1";
    ASSERT_TRUE(keyring->set(store->credential_entry("session", key), last_run, folder));
    platform::install_credential_store(store);
    const auto wait = [] { return wait_all(); };

    keep_tab_secrets_across_restarts();
    kept_tabs_came_back({"t-kept"});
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

// Where nothing could have been kept, nothing waits and no keyring is read: a fresh data folder, a
// folder that notes no entry, one whose kept tabs did not come back. No keyring at all is "nothing
// kept" only there.
TEST(KeptSecrets, NothingWaitsWhereNothingCouldBeKept) {
    struct Case {
        const char* what;
        const char* note;  // nullptr: none
        std::vector<std::string> back;
    };
    const Case cases[] = {
        {"a fresh data folder", nullptr, {}},
        {"a note of no entry", R"({"entry":"none","folder":"f1","collection":"","tabs":[]})", {}},
        {"an earlier release's note of no entry", "none", {}},
        {"kept tabs that did not come back",
         R"({"entry":"written","folder":"f1","collection":"","tabs":[{"id":"t-gone","site":"http://shop.test"}]})",
         {"t-other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDataFolder data;
        if (c.note) data.write_note(c.note);
        const auto keyring = std::make_shared<FailingKeyring>(std::vector<base::Error>{
            base::Error{base::ErrorCode::Unavailable, "no bus", std::string(platform::errors::no_keyring.name)}});
        platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
        keep_tab_secrets_across_restarts();
        kept_tabs_came_back(c.back);
        EXPECT_EQ(wait_all(), RestoredTabSecrets::known);
        EXPECT_EQ(wait_tab("t-new", "http://shop.test/profile"), RestoredTabSecrets::known);
        EXPECT_EQ(testing::run_on_runtime(kept_secrets_status()), RestoredTabSecrets::known);
        EXPECT_EQ(keyring->reads.load(), 0);
        pagedata::set_tab_secrets_listener({});
    }
}

// A keyring whose read waits until the test lets it go (its password prompt is up).
class HeldKeyring final : public platform::CredentialBackend {
public:
    std::atomic<bool> released{false};
    base::Result<platform::FoundCredential> get(const platform::CredentialEntry& entry,
                                                const platform::KeyringPlace&) override {
        while (!released) std::this_thread::sleep_for(5ms);
        return m_memory.get(entry);
    }
    base::Result<std::string> set(const platform::CredentialEntry& entry, std::string_view secret,
                                  const platform::KeyringPlace&) override {
        return m_memory.set(entry, secret);
    }
    base::Result<void> remove(const platform::CredentialEntry& entry, const platform::KeyringPlace&) override {
        return m_memory.remove(entry);
    }

private:
    platform::MemoryCredentials m_memory;
};

// A client is served 16 calls at a time: the limit counts from when the read began, so the calls of
// later waves are refused at once rather than each waiting the limit in full (100 calls in waves of
// 16 waited 7 limits). What the drawer is sent meanwhile waits too, and goes in order once known.
TEST(KeptSecrets, TheWaitHoldsForEveryCallAndTheDrawerWaitsInOrder) {
    const ScratchDataFolder data;
    data.write_note(
        R"({"entry":"written","folder":"f1","collection":"","tabs":[{"id":"t-kept","site":"http://shop.test"}]})");
    const auto keyring = std::make_shared<HeldKeyring>();
    platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
    keep_tab_secrets_across_restarts();
    kept_tabs_came_back({"t-kept"});
    std::mutex sent_mutex;
    std::vector<int> sent;
    const auto send = [&](int i) {
        return [&, i] {
            const std::lock_guard lock(sent_mutex);
            sent.push_back(i);
        };
    };
    // A tab of the kept tab's site keeps only its latest save; another tab's saves wait in order; a
    // tab of another site saves at once; the drawer's rows wait for nothing (it lists them again).
    once_tab_secrets_known("t-kept", "http://shop.test/a", "page-saved", WhileUnknown::keep_latest, send(100));
    once_tab_secrets_known("t-2", "http://shop.test/b", "page-saved", WhileUnknown::keep_latest, send(0));
    once_tab_secrets_known("t-kept", "http://shop.test/a", "page-saved", WhileUnknown::keep_latest, send(1));
    once_tab_secrets_known("t-3", "http://shop.test/c", "page-saved", WhileUnknown::keep_latest, send(2));
    once_tab_secrets_known("t-3", "http://shop.test/c", "devtools:activity", WhileUnknown::drop, send(200));
    once_tab_secrets_known("t-far", "http://elsewhere.test/", "page-saved", WhileUnknown::keep_latest, send(-1));
    const auto sent_now = [&] {
        const std::lock_guard lock(sent_mutex);
        std::string out;
        for (const int i : sent) out += std::to_string(i) + " ";
        return out;
    };
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(sent_mutex);
        return sent == std::vector<int>{-1};
    })) << sent_now();
    EXPECT_EQ(wait_tab("t-far", "http://elsewhere.test/"), RestoredTabSecrets::known);
    {
        const std::lock_guard lock(sent_mutex);
        sent.clear();
    }

    constexpr auto limit = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    for (int wave = 0; wave < 7; ++wave) {
        std::vector<std::thread> calls;
        calls.reserve(16);
        std::atomic<int> reading{0};
        for (int i = 0; i < 16; ++i) {
            calls.emplace_back([&] {
                if (wait_tab("t-new", "http://shop.test/profile", limit) == RestoredTabSecrets::reading) ++reading;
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
    ASSERT_TRUE(eventually([&] { return wait_all(limit) == RestoredTabSecrets::known; }));
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(sent_mutex);
        return sent.size() == 3;
    }));
    once_tab_secrets_known("t-3", "http://shop.test/c", "page-saved", WhileUnknown::keep_latest, send(3));
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(sent_mutex);
        return sent.size() == 4;
    }));
    const std::lock_guard lock(sent_mutex);
    EXPECT_EQ(sent, (std::vector<int>{0, 1, 2, 3}));
    pagedata::set_tab_secrets_listener({});
}

// A run that kept nothing notes so in the data folder (never what an entry holds): the next start
// reads nothing and holds up no call, locked keyring or not. A note of "written", or none at all (an
// older data folder), reads the keyring.
TEST(KeptSecrets, ARunThatKeptNothingNeedsNoReadAtTheNextStart) {
    const ScratchDataFolder data;
    data.write_note("none");
    const auto keyring = std::make_shared<LockableKeyring>();
    keyring->locked = true;
    platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
    keep_tab_secrets_across_restarts();
    EXPECT_EQ(wait_all(), RestoredTabSecrets::known);
    EXPECT_EQ(keyring->reads.load(), 0);

    // A secret typed now is written (once the keyring takes it), and noted, with its tab and site,
    // before it is.
    keyring->locked = false;
    once_tab_secrets_known("t1", "http://shop.test/login", "page-saved", WhileUnknown::keep_latest, [] {});
    auto scope = pagedata::open_secret_scope();
    scope->add("t1", "Typed!secret-1");
    EXPECT_TRUE(eventually([&] {
        const auto note = nlohmann::json::parse(data.note(), nullptr, false);
        return note.is_object() && note.value("entry", "") == "written" && !note.value("folder", "").empty() &&
               note.value("path", "") == (data.dir.path() / "orvane").lexically_normal().string() &&
               note["tabs"] == nlohmann::json::parse(R"([{"id":"t1","sites":["http://shop.test"]}])");
    })) << data.note();
    pagedata::forget_tab_secrets("t1");
    EXPECT_TRUE(eventually([&] { return data.note().starts_with(R"({"entry":"none",)"); })) << data.note();
    pagedata::set_tab_secrets_listener({});
}

// A keyring whose login keyring is locked until the user gives its password: a read that may ask
// shows the dialog (counted), which the user answers or dismisses; one that may not answers locked.
class PromptingKeyring final : public platform::CredentialBackend {
public:
    std::atomic<bool> locked{true};
    std::atomic<bool> user_answers{false};
    std::atomic<int> dialogs{0};
    std::atomic<int> quiet_reads{0};

    base::Result<platform::FoundCredential> get(const platform::CredentialEntry& entry,
                                                const platform::KeyringPlace& place) override {
        if (locked) {
            // The store's rule: after a dismissed dialog none shows until the user's Unlock.
            if (place.dialog == platform::KeyringDialog::never || platform::keyring_dialog_dismissed()) {
                ++quiet_reads;
                return platform::FoundCredential{platform::KeyringAnswer::locked, std::nullopt, {}, {}, {}};
            }
            ++dialogs;
            if (!user_answers) {
                platform::keyring_dialog_was_dismissed();
                return platform::FoundCredential{platform::KeyringAnswer::locked, std::nullopt, {}, {}, {}};
            }
            locked = false;
        }
        return m_memory.get(entry, place);
    }
    base::Result<std::string> set(const platform::CredentialEntry& entry, std::string_view secret,
                                  const platform::KeyringPlace& place) override {
        if (locked) return base::fail(base::ErrorCode::Unavailable, "the keyring is locked");
        return m_memory.set(entry, secret, place);
    }
    base::Result<void> remove(const platform::CredentialEntry& entry, const platform::KeyringPlace& place) override {
        if (locked) return base::fail(base::ErrorCode::Unavailable, "the keyring is locked");
        return m_memory.remove(entry, place);
    }
    platform::MemoryCredentials& memory() { return m_memory; }

private:
    platform::MemoryCredentials m_memory;
};

constexpr std::string_view kept_key = "typed-secrets-of-open-tabs";
constexpr std::string_view kept_shop_note =
    R"({"entry":"written","folder":"f1","collection":"memory","tabs":[{"id":"t-kept","site":"http://shop.test"}]})";

std::shared_ptr<PromptingKeyring> prompting_keyring_with_kept_shop_tab() {
    auto keyring = std::make_shared<PromptingKeyring>();
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test", keyring);
    const std::string kept = R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t-kept":["Kept!secret-1"]}})";
    platform::KeyringPlace folder;
    folder.folder = "f1";
    EXPECT_TRUE(keyring->memory().set(store->credential_entry("session", kept_key), kept, folder));
    platform::install_credential_store(store);
    return keyring;
}

// After the user dismissed the keyring's dialog, no call, tab or save shows it again: reads go without
// it, only the user's Unlock asks, and calls about other sites answer all along.
TEST(KeptSecrets, ADismissedDialogIsAskedAgainOnlyOnTheUsersUnlock) {
    const ScratchDataFolder data;
    data.write_note(kept_shop_note);
    const auto keyring = prompting_keyring_with_kept_shop_tab();
    std::mutex told_mutex;
    std::vector<RestoredTabSecrets> told;
    set_kept_secrets_listener([&](RestoredTabSecrets state, std::string_view) {
        const std::lock_guard lock(told_mutex);
        told.push_back(state);
    });
    keep_tab_secrets_across_restarts();
    kept_tabs_came_back({"t-kept"});
    EXPECT_EQ(wait_all(), RestoredTabSecrets::locked);
    EXPECT_EQ(keyring->dialogs.load(), 1);

    std::atomic<int> saved{0};
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wait_all(), RestoredTabSecrets::locked);
        EXPECT_EQ(wait_tab("t-kept", "http://shop.test/profile"), RestoredTabSecrets::locked);
        EXPECT_EQ(wait_tab("t-new", "http://shop.test/other"), RestoredTabSecrets::locked);
        EXPECT_EQ(wait_tab("t-far", "http://elsewhere.test/"), RestoredTabSecrets::known);
        once_tab_secrets_known("t-kept", "http://shop.test/profile", "page-saved", WhileUnknown::keep_latest,
                               [&] { ++saved; });
    }
    EXPECT_EQ(keyring->dialogs.load(), 1);
    EXPECT_GE(keyring->quiet_reads.load(), 1);
    EXPECT_EQ(testing::run_on_runtime(kept_secrets_status()), RestoredTabSecrets::locked);
    EXPECT_EQ(saved.load(), 0);
    EXPECT_TRUE(pagedata::held_typed_secrets().empty());

    // The user presses Unlock and gives the password: known, the tab's latest save goes once.
    keyring->user_answers = true;
    EXPECT_EQ(testing::run_on_runtime(unlock_kept_secrets()), RestoredTabSecrets::known);
    EXPECT_EQ(keyring->dialogs.load(), 2);
    EXPECT_EQ(wait_tab("t-new", "http://shop.test/other"), RestoredTabSecrets::known);
    EXPECT_TRUE(eventually([&] { return saved.load() == 1; }));
    EXPECT_EQ(std::ranges::count(pagedata::held_typed_secrets(), "Kept!secret-1"), 1);
    EXPECT_TRUE(eventually([&] {
        const std::lock_guard lock(told_mutex);
        return !told.empty() && told.back() == RestoredTabSecrets::known &&
               std::ranges::count(told, RestoredTabSecrets::locked) >= 1;
    }));
    set_kept_secrets_listener({});
    pagedata::forget_tab_secrets("t-kept");
    pagedata::set_tab_secrets_listener({});
}

// A keyring unlocked elsewhere is read without a dialog on the next call; once every kept tab is
// closed nothing waits, whatever the keyring says.
TEST(KeptSecrets, AKeyringUnlockedElsewhereOrClosedKeptTabsEndTheWaitWithoutADialog) {
    {
        const ScratchDataFolder data;
        data.write_note(kept_shop_note);
        const auto keyring = prompting_keyring_with_kept_shop_tab();
        keep_tab_secrets_across_restarts();
        kept_tabs_came_back({"t-kept"});
        EXPECT_EQ(wait_all(), RestoredTabSecrets::locked);
        keyring->locked = false;
        EXPECT_EQ(wait_all(), RestoredTabSecrets::known);
        EXPECT_EQ(keyring->dialogs.load(), 1);
        pagedata::forget_tab_secrets("t-kept");
    }
    {
        // Another start: the last one's dismissed dialog was that process's.
        platform::keyring_dialog_asked();
        const ScratchDataFolder data;
        data.write_note(kept_shop_note);
        const auto keyring = prompting_keyring_with_kept_shop_tab();
        keep_tab_secrets_across_restarts();
        kept_tabs_came_back({"t-kept"});
        EXPECT_EQ(wait_all(), RestoredTabSecrets::locked);
        kept_tab_closed("t-kept");
        EXPECT_EQ(wait_all(), RestoredTabSecrets::known);
        EXPECT_EQ(wait_tab("t-new", "http://shop.test/other"), RestoredTabSecrets::known);
        EXPECT_EQ(testing::run_on_runtime(kept_secrets_status()), RestoredTabSecrets::known);
        EXPECT_EQ(keyring->dialogs.load(), 1);
    }
    pagedata::set_tab_secrets_listener({});
}

// Each data folder keeps an entry of its own: a start in another folder of the same user neither reads
// nor replaces the first one's, and an entry of an earlier release (no folder) is adopted only by a
// folder whose note says it wrote one.
TEST(KeptSecrets, EachDataFolderKeepsItsOwnEntry) {
    const auto keyring = std::make_shared<platform::MemoryCredentials>();
    auto store = std::make_shared<platform::CredentialStore>("app.orvane.test", keyring);
    platform::install_credential_store(store);
    const std::string unowned = R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t-old":["Old!secret-0"]}})";
    ASSERT_TRUE(keyring->set(store->credential_entry("session", kept_key), unowned));
    const auto session_entries = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& [id, text] : keyring->entries()) {
            if (id.second.starts_with(kept_key)) out.emplace_back(id.second, text);
        }
        return out;
    };
    const auto folder_of = [](const ScratchDataFolder& data) {
        const std::string note = data.note();
        const auto at = note.find(R"("folder":")");
        return at == std::string::npos ? std::string() : note.substr(at + 10, 32);
    };

    const ScratchDataFolder first;
    first.write_note("none");
    keep_tab_secrets_across_restarts();
    EXPECT_EQ(wait_all(), RestoredTabSecrets::known);
    auto scope = pagedata::open_secret_scope();
    scope->add("t-a", "First!secret-1");
    ASSERT_TRUE(eventually([&] { return session_entries().size() == 2; }));

    const ScratchDataFolder second;
    keep_tab_secrets_across_restarts();
    EXPECT_EQ(wait_all(), RestoredTabSecrets::known);
    scope->add("t-b", "Second!secret-2");
    // What the first folder's tab holds is written first (it is held), then the new tab's.
    ASSERT_TRUE(eventually([&] {
        const auto now = session_entries();
        return now.size() == 3 &&
               std::ranges::any_of(now, [](const auto& e) { return e.second.find("t-b") != std::string::npos; });
    }));
    const auto entries = session_entries();
    const auto text_of = [&](const std::string& account) {
        const auto it = std::ranges::find(entries, account, &std::pair<std::string, std::string>::first);
        return it == entries.end() ? std::string("<none>") : it->second;
    };
    // The earlier release's entry is left alone by both (neither noted it as theirs).
    EXPECT_EQ(text_of(std::string(kept_key)), unowned);
    EXPECT_NE(text_of(std::string(kept_key) + "#" + folder_of(first)).find("First!secret-1"), std::string::npos);
    EXPECT_EQ(text_of(std::string(kept_key) + "#" + folder_of(first)).find("t-old"), std::string::npos);
    EXPECT_NE(text_of(std::string(kept_key) + "#" + folder_of(second)).find("t-b"), std::string::npos);
    EXPECT_NE(folder_of(first), folder_of(second));
    scope.reset();
    pagedata::set_tab_secrets_listener({});
}


// ---- The entry's owner across upgrades, lost notes, deleted keyrings and copied folders ----------

// Each start of a test holds its own secret: what an earlier one restored stays held in this process.
std::string next_secret() {
    static int made = 0;
    return "Kept!secret-" + std::to_string(++made);
}

struct KeptItemStart {
    const std::string secret = next_secret();
    const std::string kept_text = R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t-kept":[")" + secret +
                                  R"("]}})";
    const ScratchDataFolder data;
    const std::shared_ptr<platform::MemoryCredentials> keyring = std::make_shared<platform::MemoryCredentials>();
    const std::shared_ptr<platform::CredentialStore> store = std::make_shared<platform::CredentialStore>(
        "app.orvane.test", keyring);
    KeptItemStart() { platform::install_credential_store(store); }
    std::string path() const { return (data.dir.path() / "orvane").lexically_normal().string(); }
    platform::MemoryCredentials::Item item(std::string folder, std::string path,
                                           std::string collection = "memory") const {
        const auto entry = store->credential_entry("session", kept_key);
        return {entry.service, entry.account, std::move(folder), std::move(path), std::move(collection), kept_text};
    }
    std::vector<platform::MemoryCredentials::Item> kept_items() const {
        std::vector<platform::MemoryCredentials::Item> out;
        for (auto& item : keyring->items())
            if (item.account == kept_key) out.push_back(std::move(item));
        return out;
    }
    // A start whose restored panel "t-kept" came back; answers how the kept site stands.
    RestoredTabSecrets start() const {
        keep_tab_secrets_across_restarts();
        kept_tabs_came_back({"t-kept"});
        return wait_tab("t-new", "http://shop.test/");
    }
    nlohmann::json note() const {
        auto value = nlohmann::json::parse(data.note(), nullptr, false);
        return value.is_object() ? value : nlohmann::json::object();
    }
    bool masked() const { return std::ranges::count(pagedata::held_typed_secrets(), secret) == 1; }
    ~KeptItemStart() {
        (void)keyring_jobs_idle(5s);
        pagedata::forget_tab_secrets("t-kept");
        pagedata::set_tab_secrets_listener({});
    }
};

TEST(KeptSecrets, AnUpgradedEntryIsTheFoldersFromTheFirstStartOn) {
    const KeptItemStart at;
    // The previous release: a bare note, an item of no folder.
    at.data.write_note("written");
    at.keyring->add_item(at.item("", ""));
    EXPECT_EQ(at.start(), RestoredTabSecrets::known);
    EXPECT_TRUE(at.masked());
    // Made the folder's at once, nothing typed since: its id and path on the item, the id in the note.
    ASSERT_TRUE(eventually([&] {
        const auto items = at.kept_items();
        return items.size() == 1 && !items[0].folder.empty() && items[0].path == at.path() &&
               at.note().value("folder", "") == items[0].folder;
    })) << at.data.note();
    // The second start finds it by that id: the entry and its note stay (a read that found nothing
    // would note "none").
    const std::string folder = at.note().value("folder", "");
    EXPECT_EQ(at.start(), RestoredTabSecrets::known);
    EXPECT_TRUE(at.masked());
    ASSERT_TRUE(keyring_jobs_idle(5s));
    ASSERT_EQ(at.kept_items().size(), 1U);
    EXPECT_EQ(at.kept_items()[0].folder, folder);
    EXPECT_EQ(at.note().value("entry", ""), "written") << at.data.note();
    EXPECT_EQ(at.note().value("folder", ""), folder);
}

TEST(KeptSecrets, ANoteThatCannotBeReadIsNotKnownAndTheEntryIsFoundByTheFoldersPath) {
    const std::vector<std::pair<const char*, std::string>> notes = {
        {"deleted", ""},     {"nonE", "nonE"}, {"none and a line end", "none\n"}, {"a NUL", std::string("\0", 1)},
        {"a directory", ""},
    };
    for (const auto& [name, text] : notes) {
        SCOPED_TRACE(name);
        const KeptItemStart at;
        at.keyring->add_item(at.item("f-own", at.path()));
        if (std::string_view(name) == "a directory") {
            std::filesystem::create_directories(at.data.note_path());
        } else if (std::string_view(name) != "deleted") {
            at.data.write_note(text);
        }
        at.keyring->set_locked(true);
        // Locked: refused, never "nothing kept".
        EXPECT_EQ(at.start(), RestoredTabSecrets::locked);
        EXPECT_FALSE(at.masked());
        // Unlocked elsewhere: found by the path, masked, and the entry stays.
        at.keyring->set_locked(false);
        EXPECT_TRUE(eventually([] { return wait_tab("t-new", "http://shop.test/") == RestoredTabSecrets::known; }));
        EXPECT_TRUE(at.masked());
        ASSERT_TRUE(keyring_jobs_idle(5s));
        ASSERT_EQ(at.kept_items().size(), 1U);
        EXPECT_EQ(at.kept_items()[0].secret, at.kept_text);
        if (std::string_view(name) != "a directory") {
            EXPECT_EQ(at.note().value("folder", ""), "f-own") << at.data.note();
            EXPECT_EQ(at.note().value("entry", ""), "written");
        }
        pagedata::forget_tab_secrets("t-kept");
    }
}

TEST(KeptSecrets, AKeyringThatIsGoneTookTheEntryWithItAndIsSaidOnce) {
    const KeptItemStart at;
    at.keyring->add_keyring("other");
    at.keyring->add_item(at.item("f-own", at.path(), "other"));
    at.data.write_note(
        R"({"entry":"written","folder":"f-own","path":"","collection":"other","tabs":[{"id":"t-kept","sites":["http://shop.test"]}]})");
    at.keyring->delete_keyring("other");
    std::mutex told_mutex;
    std::vector<std::string> notices;
    set_kept_secrets_listener([&](RestoredTabSecrets, std::string_view notice) {
        const std::lock_guard lock(told_mutex);
        if (!notice.empty()) notices.emplace_back(notice);
    });
    EXPECT_EQ(at.start(), RestoredTabSecrets::known);
    ASSERT_TRUE(eventually([&] { return at.note().value("entry", "") == "none"; })) << at.data.note();
    EXPECT_EQ(at.note().value("collection", "x"), "");
    // A secret typed from now on goes to the default keyring.
    auto scope = pagedata::open_secret_scope();
    scope->add("t-next", "Next!secret-2");
    ASSERT_TRUE(eventually([&] {
        const auto items = at.kept_items();
        return items.size() == 1 && items[0].collection == "memory" &&
               items[0].secret.find("Next!secret-2") != std::string::npos;
    }));
    {
        const std::lock_guard lock(told_mutex);
        EXPECT_EQ(notices, std::vector<std::string>{"keyring_gone"});
    }
    set_kept_secrets_listener({});
    pagedata::forget_tab_secrets("t-next");
}

TEST(KeptSecrets, ACopiedDataFolderTakesAnIdAndAnEntryOfItsOwn) {
    const KeptItemStart at;
    // The source's item: this folder's id (the note was copied), another folder's path.
    at.keyring->add_item(at.item("f-src", "/home/u/.local/share/orvane"));
    at.data.write_note(
        R"({"entry":"written","folder":"f-src","path":"/home/u/.local/share/orvane","collection":"memory","tabs":[{"id":"t-kept","sites":["http://shop.test"]}]})");
    EXPECT_EQ(at.start(), RestoredTabSecrets::known);
    EXPECT_TRUE(at.masked());
    ASSERT_TRUE(eventually([&] { return at.kept_items().size() == 2; }));
    ASSERT_TRUE(keyring_jobs_idle(5s));
    const auto items = at.kept_items();
    const auto source = std::ranges::find(items, std::string("f-src"), &platform::MemoryCredentials::Item::folder);
    ASSERT_NE(source, items.end());
    EXPECT_EQ(source->path, "/home/u/.local/share/orvane");
    EXPECT_EQ(source->secret, at.kept_text);
    const std::string own = at.note().value("folder", "");
    EXPECT_NE(own, "f-src");
    const auto copy = std::ranges::find(items, own, &platform::MemoryCredentials::Item::folder);
    ASSERT_NE(copy, items.end());
    EXPECT_EQ(copy->path, at.path());
    // The copy closes its restored tab: the source's entry is not touched.
    kept_tab_closed("t-kept");
    ASSERT_TRUE(eventually([&] {
        const auto now = at.kept_items();
        return std::ranges::none_of(now, [&](const auto& item) { return item.folder == own; });
    }));
    const auto after = at.kept_items();
    ASSERT_EQ(after.size(), 1U);
    EXPECT_EQ(after[0].folder, "f-src");
    EXPECT_EQ(after[0].secret, at.kept_text);
}

TEST(KeptSecrets, TheNoteKeepsEverySiteAKeptTabWasOn) {
    const KeptItemStart at;
    at.data.write_note("none");
    keep_tab_secrets_across_restarts();
    kept_tabs_came_back({});
    EXPECT_EQ(wait_all(), RestoredTabSecrets::known);
    // Typed right after the tab opened: its site is heard only afterwards.
    auto scope = pagedata::open_secret_scope();
    scope->add("t-1", "Typed!secret-1");
    ASSERT_TRUE(eventually([&] { return at.note().value("entry", "") == "written"; }));
    EXPECT_EQ(wait_tab("t-1", "http://127.0.0.1:8123/login"), RestoredTabSecrets::known);
    EXPECT_EQ(wait_tab("t-1", "https://b.example.com/"), RestoredTabSecrets::known);
    EXPECT_TRUE(eventually([&] {
        const auto tabs = at.note().value("tabs", nlohmann::json());
        return tabs ==
               nlohmann::json::parse(R"([{"id":"t-1","sites":["http://localhost:8123","https://example.com"]}])");
    })) << at.data.note();
    pagedata::forget_tab_secrets("t-1");
}

}  // namespace
}  // namespace orvane::devhost
