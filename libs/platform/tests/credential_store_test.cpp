#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/memory_credentials.h"
#include "platform/secret_service.h"

namespace orvane::platform {
namespace {

using Keys = std::vector<std::string>;

template <typename T>
base::Result<void> without_value(const base::Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

base::Result<std::optional<std::string>> keychain_get_on(CredentialStore& store, std::string_view key) {
    return generic_value(store.credential_get("byok", key));
}

class CredentialStoreTest : public ::testing::Test {
protected:
    // The dismissal is the process's: each test starts and ends without one.
    void SetUp() override { keyring_dialog_asked(); }
    void TearDown() override { keyring_dialog_asked(); }
    std::shared_ptr<MemoryCredentials> backend = std::make_shared<MemoryCredentials>();
    CredentialStore store{"app.test", backend};

    std::optional<std::string> raw(const std::string& service, const std::string& account) const {
        const auto all = backend->entries();
        const auto it = all.find({service, account});
        return it == all.end() ? std::nullopt : std::optional(it->second);
    }
    base::Result<std::optional<std::string>> get(std::string_view scope, std::string_view key) {
        return generic_value(store.credential_get(scope, key));
    }
    Keys index(std::string_view scope) {
        auto keys = store.credential_index_read(scope);
        EXPECT_TRUE(keys) << keys.error().message;
        return keys.value_or(Keys{});
    }
};

TEST_F(CredentialStoreTest, EntriesAreNamedByApplicationScopeAndKey) {
    EXPECT_EQ(store.credential_entry("byok", "openrouter"), (CredentialEntry{"app.test.byok", "openrouter"}));
    ASSERT_TRUE(store.credential_set("byok", "k", "in byok"));
    ASSERT_TRUE(store.credential_set("session", "k", "in session"));
    EXPECT_EQ(raw("app.test.byok", "k"), "in byok");
    EXPECT_EQ(raw("app.test.session", "k"), "in session");
    EXPECT_EQ(get("byok", "k").value(), "in byok");
    EXPECT_EQ(get("session", "k").value(), "in session");
    EXPECT_EQ(get("kivo", "k").value(), std::nullopt);
    EXPECT_EQ(raw("app.test.byok", "__index"), "k");
}

TEST_F(CredentialStoreTest, IndexKeepsFirstWriteOrderAndDropsDeletedKeys) {
    ASSERT_TRUE(store.credential_set("byok", "b", "1"));
    ASSERT_TRUE(store.credential_set("byok", "a", "2"));
    ASSERT_TRUE(store.credential_set("byok", "b", "3"));  // a second write keeps its first place
    EXPECT_EQ(index("byok"), (Keys{"b", "a"}));
    EXPECT_EQ(raw("app.test.byok", "__index"), "b\na");
    EXPECT_EQ(get("byok", "b").value(), "3");

    ASSERT_TRUE(store.credential_delete("byok", "never-set"));
    EXPECT_EQ(raw("app.test.byok", "__index"), "b\na");

    ASSERT_TRUE(store.credential_delete("byok", "b"));
    EXPECT_EQ(get("byok", "b").value(), std::nullopt);
    ASSERT_TRUE(store.credential_delete("byok", "a"));
    EXPECT_EQ(raw("app.test.byok", "__index"), "");  // the index entry stays, empty
    EXPECT_EQ(index("byok"), Keys{});
}

TEST_F(CredentialStoreTest, IndexReadsEveryLineAndDropsCarriageReturns) {
    ASSERT_TRUE(backend->set({"app.test.plugin", "__index"}, "one\r\ntwo\n\nthree"));
    EXPECT_EQ(index("plugin"), (Keys{"one", "two", "", "three"}));
    ASSERT_TRUE(backend->set({"app.test.plugin", "__index"}, "one\ntwo"));
    ASSERT_TRUE(store.credential_index_update("plugin", "two", IndexChange::Remove));
    ASSERT_TRUE(store.credential_index_update("plugin", "three", IndexChange::Add));
    EXPECT_EQ(raw("app.test.plugin", "__index"), "one\nthree");
}

TEST_F(CredentialStoreTest, TheIndexEntryCannotBeWrittenOrDeletedAsAKey) {
    ASSERT_TRUE(store.credential_set("byok", "a", "1"));
    for (const auto& outcome :
         {without_value(store.credential_set("byok", "__index", "evil")), store.credential_delete("byok", "__index")}) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message,
                  "the key \"__index\" is reserved for the list of a scope's keys and cannot be written");
    }
    EXPECT_EQ(raw("app.test.byok", "__index"), "a");
    // The index update step leaves its own entry alone; reading it is allowed.
    EXPECT_TRUE(store.credential_index_update("byok", "__index", IndexChange::Add));
    EXPECT_EQ(raw("app.test.byok", "__index"), "a");
    EXPECT_EQ(get("byok", "__index").value(), "a");
}

TEST_F(CredentialStoreTest, StoreFailuresAreKeyringErrors) {
    backend->set_failure_hook([](MemoryCredentials::Op op, const CredentialEntry& e) -> std::optional<std::string> {
        if (op == MemoryCredentials::Op::Read && e.account == "locked") return "the collection is locked";
        if (op == MemoryCredentials::Op::Write && e.account == "full") return "no space";
        if (op == MemoryCredentials::Op::Write && e.service == "app.test.brokenindex" && e.account == "__index")
            return "index write refused";
        if (op == MemoryCredentials::Op::Remove && e.account == "stuck") return "cannot delete";
        return std::nullopt;
    });
    struct Case {
        const char* what;
        base::Result<void> outcome;
        const char* message;
    };
    const Case cases[] = {
        {"get", without_value(get("byok", "locked")), "keyring error: the collection is locked"},
        {"set", without_value(store.credential_set("byok", "full", "v")), "keyring error: no space"},
        {"delete", store.credential_delete("byok", "stuck"), "keyring error: cannot delete"},
        {"index", without_value(store.credential_set("brokenindex", "k", "v")), "keyring error: index write refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.outcome);
        EXPECT_EQ(c.outcome.error().message, c.message);
    }
    // A failed secret write leaves the index alone; a failed index write does not undo the secret.
    EXPECT_EQ(raw("app.test.byok", "__index"), std::nullopt);
    EXPECT_EQ(raw("app.test.brokenindex", "k"), "v");
}

TEST_F(CredentialStoreTest, ConcurrentWritersOfOneScopeLoseNoKey) {
    // Slow index reads widen the read-modify-write window so an unserialised update would lose keys.
    backend->set_failure_hook([](MemoryCredentials::Op op, const CredentialEntry& e) -> std::optional<std::string> {
        if (op == MemoryCredentials::Op::Read && e.account == "__index") std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::nullopt;
    });
    constexpr std::size_t threads = 8, per_thread = 10;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::size_t i = 0; i < per_thread; ++i) {
                // Built by appending: g++ 12 at -O3 misreads "k" + std::to_string(t) as an overlapping copy.
                std::string key = "k";
                key.append(std::to_string(t)).append("-").append(std::to_string(i));
                EXPECT_TRUE(store.credential_set("plugin", key, "v"));
                EXPECT_TRUE(store.credential_set("byok", key, "v"));
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(index("plugin").size(), threads * per_thread);
    EXPECT_EQ(index("byok").size(), threads * per_thread);
}

// The in-memory backend answers places as the keyring does: a folder's entry by its id, else by its
// path, else (adopting) the one no folder owns; the whole user's entry is the one no folder owns.
TEST_F(CredentialStoreTest, PlacesFindAFoldersEntryByIdElsePathElseUnowned) {
    const CredentialEntry entry{"app.test.session", "typed"};
    backend->add_item({entry.service, entry.account, "", "", "memory", "earlier release's"});
    KeyringPlace one;
    one.folder = "f-1";
    one.folder_path = "/data/one";
    ASSERT_EQ(backend->set(entry, "one's", one).value(), "memory");

    struct Case {
        const char* what;
        std::string folder, path;
        bool adopt;
        std::optional<std::string> secret;
        std::string found_folder;
    };
    const Case cases[] = {
        {"its own", "f-1", "/data/one", false, "one's", "f-1"},
        {"a copy (same id, another path)", "f-1", "/data/copy", false, "one's", "f-1"},
        {"the id lost", "f-new", "/data/one", false, "one's", "f-1"},
        {"another folder", "f-2", "/data/two", false, std::nullopt, ""},
        {"another folder that adopts", "f-2", "/data/two", true, "earlier release's", ""},
        {"the whole user's", "", "", false, "earlier release's", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyringPlace at;
        at.folder = c.folder;
        at.folder_path = c.path;
        at.adopt_unowned = c.adopt;
        const auto got = backend->get(entry, at);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->answer, c.secret ? KeyringAnswer::found : KeyringAnswer::absent);
        EXPECT_EQ(got->secret, c.secret);
        EXPECT_EQ(got->folder, c.found_folder);
    }
    // Adopted, then written as the folder's own: the unowned item goes.
    KeyringPlace two;
    two.folder = "f-2";
    two.folder_path = "/data/two";
    two.adopt_unowned = true;
    ASSERT_TRUE(backend->set(entry, "two's", two));
    EXPECT_EQ(raw("app.test.session", "typed"), std::nullopt);
    EXPECT_EQ(raw("app.test.session", "typed#f-2"), "two's");
    EXPECT_EQ(raw("app.test.session", "typed#f-1"), "one's");
}

// A locked keyring: a read that may show the dialog shows it once; after the user dismissed it no read
// shows one until the user asks (keyring_dialog_asked), and a read that may show none never does. A
// generic read answers the error keyring_locked, whose sentence says to unlock it in the window.
TEST_F(CredentialStoreTest, ADismissedDialogIsNotShownAgainUntilTheUserAsks) {
    ASSERT_TRUE(store.credential_set("byok", "openrouter", "sk-1"));
    backend->set_locked(true);
    keyring_dialog_asked();
    KeyringPlace quiet;
    quiet.dialog = KeyringDialog::never;
    EXPECT_EQ(store.credential_get("byok", "openrouter", quiet).value().answer, KeyringAnswer::locked);
    EXPECT_EQ(backend->dialogs_shown(), 0);

    const auto first = get("byok", "openrouter");  // shown, dismissed
    ASSERT_FALSE(first);
    EXPECT_TRUE(base::has_code(first.error(), errors::keyring_locked));
    EXPECT_EQ(first.error().message, errors::keyring_locked_message);
    EXPECT_EQ(backend->dialogs_shown(), 1);
    EXPECT_TRUE(keyring_dialog_dismissed());
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(get("byok", "openrouter"));
    EXPECT_FALSE(keychain_get_on(store, "openai"));
    EXPECT_EQ(backend->dialogs_shown(), 1);

    keyring_dialog_asked();  // the user's Unlock
    backend->set_dialog_answer([] { return true; });
    EXPECT_EQ(get("byok", "openrouter").value(), "sk-1");
    EXPECT_EQ(backend->dialogs_shown(), 2);
    EXPECT_EQ(get("byok", "openrouter").value(), "sk-1");
    EXPECT_EQ(backend->dialogs_shown(), 2);
}

// Another keyring locked beside the unlocked default: an entry of the whole user is in the default, so
// a miss there is "not stored" (and a first save in a scope, which reads the index, succeeds); a
// folder's entry whose keyring is not known may be in the locked one.
TEST_F(CredentialStoreTest, AnotherLockedKeyringLeavesGenericReadsAlone) {
    backend->add_keyring("other");
    backend->set_locked(true, "other");
    keyring_dialog_asked();
    EXPECT_EQ(get("session", "device_id").value(), std::nullopt);
    const auto saved = store.credential_set("session", "device_id", "id-1");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(get("session", "device_id").value(), "id-1");
    EXPECT_EQ(index("session"), Keys{"device_id"});
    EXPECT_EQ(backend->dialogs_shown(), 0);

    KeyringPlace folder;
    folder.folder = "f-1";
    folder.dialog = KeyringDialog::never;
    EXPECT_EQ(store.credential_get("session", "typed", folder).value().answer, KeyringAnswer::locked);
    folder.collection = "memory";
    EXPECT_EQ(store.credential_get("session", "typed", folder).value().answer, KeyringAnswer::absent);
}

// A keyring that was deleted: the entry noted there is gone (not unreadable), and the next write goes
// to the default.
TEST_F(CredentialStoreTest, ADeletedKeyringIsGone) {
    backend->add_keyring("work");
    KeyringPlace place;
    place.folder = "f-1";
    place.collection = "work";
    ASSERT_EQ(backend->set({"app.test.session", "typed"}, "kept", place).value(), "work");
    backend->delete_keyring("work");
    EXPECT_EQ(backend->get({"app.test.session", "typed"}, place).value().answer, KeyringAnswer::keyring_gone);
    EXPECT_EQ(backend->set({"app.test.session", "typed"}, "again", place).value(), "memory");
    place.collection = "memory";
    EXPECT_EQ(backend->get({"app.test.session", "typed"}, place).value().secret, "again");
}

// A held write waits until the test lets it go; nothing is written meanwhile.
TEST_F(CredentialStoreTest, AHeldWriteWaitsUntilReleased) {
    backend->hold_writes();
    std::thread writer([&] { EXPECT_TRUE(store.credential_set("session", "k", "v")); });
    ASSERT_TRUE(backend->wait_for_held_write(std::chrono::seconds(5)));
    EXPECT_EQ(backend->held_writes(), 1);
    EXPECT_EQ(raw("app.test.session", "k"), std::nullopt);
    backend->release_writes();
    writer.join();
    EXPECT_EQ(raw("app.test.session", "k"), "v");
    EXPECT_EQ(backend->held_writes(), 0);
}

TEST(Keychain, UsesTheInstalledStore) {
    auto backend = std::make_shared<MemoryCredentials>();
    install_credential_store(std::make_shared<CredentialStore>("app.kc", backend));
    ASSERT_TRUE(keychain_set("session", "device_id", "id-1"));
    EXPECT_EQ(keychain_get("session", "device_id").value(), "id-1");
    EXPECT_EQ(keychain_get("session", "other").value(), std::nullopt);
    EXPECT_EQ(backend->entries().at({"app.kc.session", "__index"}), "device_id");
    EXPECT_FALSE(keychain_set("session", "__index", "x"));
    EXPECT_EQ(backend->entries().at({"app.kc.session", "__index"}), "device_id");
    install_credential_store(nullptr);
}

}  // namespace
}  // namespace orvane::platform
