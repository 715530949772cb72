#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_credentials.h"

namespace orvane::platform {
namespace {

using Keys = std::vector<std::string>;

template <typename T>
base::Result<void> without_value(const base::Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

class CredentialStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryCredentials> backend = std::make_shared<MemoryCredentials>();
    CredentialStore store{"app.test", backend};

    std::optional<std::string> raw(const std::string& service, const std::string& account) const {
        const auto all = backend->entries();
        const auto it = all.find({service, account});
        return it == all.end() ? std::nullopt : std::optional(it->second);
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
    EXPECT_EQ(store.credential_get("byok", "k").value(), "in byok");
    EXPECT_EQ(store.credential_get("session", "k").value(), "in session");
    EXPECT_EQ(store.credential_get("kivo", "k").value(), std::nullopt);
    EXPECT_EQ(raw("app.test.byok", "__index"), "k");
}

TEST_F(CredentialStoreTest, IndexKeepsFirstWriteOrderAndDropsDeletedKeys) {
    ASSERT_TRUE(store.credential_set("byok", "b", "1"));
    ASSERT_TRUE(store.credential_set("byok", "a", "2"));
    ASSERT_TRUE(store.credential_set("byok", "b", "3"));  // a second write keeps its first place
    EXPECT_EQ(index("byok"), (Keys{"b", "a"}));
    EXPECT_EQ(raw("app.test.byok", "__index"), "b\na");
    EXPECT_EQ(store.credential_get("byok", "b").value(), "3");

    ASSERT_TRUE(store.credential_delete("byok", "never-set"));
    EXPECT_EQ(raw("app.test.byok", "__index"), "b\na");

    ASSERT_TRUE(store.credential_delete("byok", "b"));
    EXPECT_EQ(store.credential_get("byok", "b").value(), std::nullopt);
    ASSERT_TRUE(store.credential_delete("byok", "a"));
    EXPECT_EQ(raw("app.test.byok", "__index"), "");  // the index entry stays, empty
    EXPECT_EQ(index("byok"), Keys{});
}

TEST_F(CredentialStoreTest, IndexReadsEveryLineAndDropsCarriageReturns) {
    ASSERT_TRUE(backend->write({"app.test.plugin", "__index"}, "one\r\ntwo\n\nthree"));
    EXPECT_EQ(index("plugin"), (Keys{"one", "two", "", "three"}));
    ASSERT_TRUE(backend->write({"app.test.plugin", "__index"}, "one\ntwo"));
    ASSERT_TRUE(store.credential_index_update("plugin", "two", IndexChange::Remove));
    ASSERT_TRUE(store.credential_index_update("plugin", "three", IndexChange::Add));
    EXPECT_EQ(raw("app.test.plugin", "__index"), "one\nthree");
}

TEST_F(CredentialStoreTest, TheIndexEntryCannotBeWrittenOrDeletedAsAKey) {
    ASSERT_TRUE(store.credential_set("byok", "a", "1"));
    for (const auto& outcome : {store.credential_set("byok", "__index", "evil"), store.credential_delete("byok", "__index")}) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message,
                  "the key \"__index\" is reserved for the list of a scope's keys and cannot be written");
    }
    EXPECT_EQ(raw("app.test.byok", "__index"), "a");
    // The index update step leaves its own entry alone; reading it is allowed.
    EXPECT_TRUE(store.credential_index_update("byok", "__index", IndexChange::Add));
    EXPECT_EQ(raw("app.test.byok", "__index"), "a");
    EXPECT_EQ(store.credential_get("byok", "__index").value(), "a");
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
        {"get", without_value(store.credential_get("byok", "locked")), "keyring error: the collection is locked"},
        {"set", store.credential_set("byok", "full", "v"), "keyring error: no space"},
        {"delete", store.credential_delete("byok", "stuck"), "keyring error: cannot delete"},
        {"index", store.credential_set("brokenindex", "k", "v"), "keyring error: index write refused"},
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
