// The Secret Service backend against a real keyring. CTest runs the SecretService suite through
// with_keyring.sh (a private D-Bus session with an unlocked gnome-keyring), the NoLoginKeyring suite
// through `with_keyring.sh --new` (a daemon that has no keyring yet) and the NoSecretService suite
// with a session bus address that leads nowhere, and on a bus where nothing serves the Secret Service.
#include "platform/secret_service.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <glib.h>
#include <libsecret/secret.h>

#include "platform/credential_store.h"
#include "platform/errors.h"

namespace orvane::platform {
namespace {

// A generic read as a value, as keychain_get gives it.
base::Result<std::optional<std::string>> generic_read(CredentialBackend& backend, const CredentialEntry& entry) {
    return generic_value(backend.get(entry));
}

// keychain_get's answer on that store.
std::optional<std::string> keychain_get_of(CredentialStore& store, std::string_view scope, std::string_view key) {
    auto value = generic_value(store.credential_get(scope, key));
    EXPECT_TRUE(value) << value.error().message;
    return value.value_or(std::nullopt);
}

std::string unique_service(std::string_view what) {
    return "app.orvane.test." + std::string(what) + "." + std::to_string(std::random_device{}());
}

// What `secret-tool lookup` prints for an entry: how a user or another program sees our items.
std::string secret_tool_lookup(const CredentialEntry& e) {
    const std::string command = "secret-tool lookup service '" + e.service + "' account '" + e.account + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
        ::pclose(pipe);
    }
    return out;
}

// What GLib-based libraries log at warning level or worse while it lives: libsecret answers an
// argument it refuses with a CRITICAL and NULL, which a caller would otherwise read as "no".
class GlibWarnings {
public:
    GlibWarnings() : m_previous(g_log_set_default_handler(&GlibWarnings::record, this)) {}
    ~GlibWarnings() { g_log_set_default_handler(m_previous, nullptr); }
    GlibWarnings(const GlibWarnings&) = delete;
    GlibWarnings& operator=(const GlibWarnings&) = delete;

    std::vector<std::string> lines() const {
        const std::scoped_lock lock(m_mutex);
        return m_lines;
    }

private:
    // GDBus logs from its own worker thread too.
    static void record(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
        if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0) return;
        auto* warnings = static_cast<GlibWarnings*>(self);
        const std::scoped_lock lock(warnings->m_mutex);
        warnings->m_lines.push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
    }

    GLogFunc m_previous;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The check the keyring write retry relies on, asked twice: the second answer comes from the shared
// service object that the first one set up.
void expect_default_keyring(bool exists) {
    const GlibWarnings warnings;
    EXPECT_EQ(default_keyring_exists(), exists);
    EXPECT_EQ(default_keyring_exists(), exists);
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{});
}

class SecretService : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "needs a session bus with a Secret Service: run through libs/testing/with_keyring.sh";
        }
    }
    std::shared_ptr<CredentialBackend> backend = make_secret_service_backend();
};

TEST_F(SecretService, WritesReplacesReadsAndRemovesOneItemPerEntry) {
    const CredentialEntry entry{unique_service("roundtrip"), "device_id"};
    const CredentialEntry other{entry.service, "other"};
    EXPECT_EQ(generic_read(*backend, entry).value(), std::nullopt);

    ASSERT_TRUE(backend->set(entry, "first"));
    const std::string text = "clé secrète 🔑\nline two";
    ASSERT_TRUE(backend->set(entry, text));
    EXPECT_EQ(generic_read(*backend, entry).value(), text);
    EXPECT_EQ(secret_tool_lookup(entry), text);
    EXPECT_EQ(generic_read(*backend, other).value(), std::nullopt);

    ASSERT_TRUE(backend->remove(entry));
    EXPECT_EQ(generic_read(*backend, entry).value(), std::nullopt);
    EXPECT_TRUE(backend->remove(entry));  // already gone: still success
}

TEST_F(SecretService, DefaultKeyringCheckSeesTheUnlockedLoginKeyring) { expect_default_keyring(true); }

TEST_F(SecretService, ScopedStoreKeepsItsIndexInTheKeyring) {
    CredentialStore store(unique_service("scoped"), backend);
    ASSERT_TRUE(store.credential_set("byok", "openrouter", "sk-1"));
    ASSERT_TRUE(store.credential_set("byok", "openai", "sk-2"));
    ASSERT_TRUE(store.credential_set("session", "openai", "not a key"));
    EXPECT_EQ(generic_value(store.credential_get("byok", "openai")).value(), "sk-2");
    EXPECT_EQ(secret_tool_lookup(store.credential_entry("byok", "__index")), "openrouter\nopenai");
    ASSERT_TRUE(store.credential_delete("byok", "openrouter"));
    EXPECT_EQ(store.credential_index_read("byok").value(), std::vector<std::string>{"openai"});
    EXPECT_EQ(generic_value(store.credential_get("session", "openai")).value(), "not a key");
}

// A keyring locked after the item was written, as at a log-in that does not unlock it. The daemon's
// password prompt cannot show here (no display), as when it fails or the user dismisses it: what is
// under any key is locked (keyring_locked), never "no such entry", which a caller would take for
// "nothing kept".
TEST(LockedKeyring, ALockedItemIsUnreadableNotMissing) {
    if (std::getenv("ORVANE_EXPECT_LOCKED_KEYRING") == nullptr) {
        GTEST_SKIP() << "runs through with_keyring.sh with ORVANE_EXPECT_LOCKED_KEYRING=1 (it locks the keyring)";
    }
    const auto backend = make_secret_service_backend();
    const CredentialEntry entry{unique_service("locked"), "typed-secrets"};
    const CredentialEntry absent{entry.service, "never-written"};
    ASSERT_TRUE(backend->set(entry, "kept"));
    GError* raw = nullptr;
    ::SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ASSERT_NE(service, nullptr) << (raw != nullptr ? raw->message : "");
    SecretCollection* login = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, &raw);
    ASSERT_NE(login, nullptr) << (raw != nullptr ? raw->message : "");
    GList* objects = g_list_append(nullptr, login);
    ASSERT_GT(secret_service_lock_sync(service, objects, nullptr, nullptr, &raw), 0)
        << (raw != nullptr ? raw->message : "");
    g_list_free(objects);
    g_object_unref(login);
    g_object_unref(service);

    const auto read = generic_read(*backend, entry);
    ASSERT_FALSE(read.has_value()) << "a locked item read as " << (read->has_value() ? **read : "no entry");
    EXPECT_TRUE(base::has_code(read.error(), errors::keyring_locked)) << read.error().message;
    // The code survives the scoped store's wording.
    CredentialStore store(entry.service.substr(0, entry.service.rfind('.')), backend);
    const auto scoped = generic_value(
        store.credential_get(entry.service.substr(entry.service.rfind('.') + 1), entry.account));
    ASSERT_FALSE(scoped.has_value());
    EXPECT_TRUE(base::has_code(scoped.error(), errors::keyring_locked)) << scoped.error().message;
    // Nor is a key with nothing stored under it "nothing" while the keyring stays locked: a daemon
    // whose keyring has been locked since it started lists none of its items.
    const auto nothing = generic_read(*backend, absent);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_TRUE(base::has_code(nothing.error(), errors::keyring_locked)) << nothing.error().message;
}

// Another keyring beside the unlocked login keyring, locked since its daemon started (a copy of the
// login keyring's file, so it has a password; the daemon is started again, unlocking only the login
// keyring). It lists no items, so nothing says what it holds.
class OtherLockedKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        const char* data = std::getenv("XDG_DATA_HOME");
        if (std::getenv("ORVANE_EXPECT_OTHER_LOCKED_KEYRING") == nullptr || data == nullptr) {
            GTEST_SKIP() << "runs through with_keyring.sh with ORVANE_EXPECT_OTHER_LOCKED_KEYRING=1 (it restarts the "
                            "daemon)";
        }
        static std::once_flag made;
        std::call_once(made, [&] {
            const std::filesystem::path keyrings = std::filesystem::path(data) / "keyrings";
            std::filesystem::copy_file(keyrings / "login.keyring", keyrings / "other.keyring",
                                       std::filesystem::copy_options::overwrite_existing);
            ASSERT_EQ(std::system("echo -n pass | gnome-keyring-daemon --replace --unlock --components=secrets "
                                  ">/dev/null 2>&1"),
                      0);
        });
    }
    std::shared_ptr<CredentialBackend> backend = make_secret_service_backend();
};

// A generic read is of the default keyring: a miss there is "nothing stored", whatever another keyring
// holds; only a data folder's entry whose keyring is not known looks at the others. So a first save
// in a scope succeeds (its index is read as absent), and an id written once is read back.
TEST_F(OtherLockedKeyring, AGenericMissInTheUnlockedDefaultIsAbsent) {
    CredentialStore store(unique_service("beside"), backend);
    const auto nothing = store.credential_get("session", "device_id");
    ASSERT_TRUE(nothing) << nothing.error().message;
    EXPECT_EQ(nothing->answer, KeyringAnswer::absent);

    const auto saved = store.credential_set("session", "device_id", "id-1");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, "/org/freedesktop/secrets/collection/login");
    EXPECT_EQ(generic_value(store.credential_get("session", "device_id")).value(), "id-1");
    EXPECT_EQ(store.credential_index_read("session").value(), std::vector<std::string>{"device_id"});
    EXPECT_EQ(keychain_get_of(store, "byok", "openrouter"), std::nullopt);

    // A folder's entry of no known keyring may be in the locked one: not known without its password.
    KeyringPlace folder;
    folder.folder = "f-beside";
    folder.folder_path = "/data/beside";
    folder.dialog = KeyringDialog::never;
    const auto kept = store.credential_get("session", "typed", folder);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->answer, KeyringAnswer::locked);
    // Where the folder notes its keyring, that one alone is read.
    folder.collection = "/org/freedesktop/secrets/collection/login";
    EXPECT_EQ(store.credential_get("session", "typed", folder).value().answer, KeyringAnswer::absent);
}

TEST_F(OtherLockedKeyring, ADeletedKeyringIsGoneAndAWriteGoesToTheDefault) {
    const CredentialEntry entry{unique_service("gone"), "typed"};
    KeyringPlace place;
    place.folder = "f-gone";
    place.folder_path = "/data/gone";
    place.collection = "/org/freedesktop/secrets/collection/deleted_since";
    const auto read = backend->get(entry, place);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->answer, KeyringAnswer::keyring_gone);
    const auto written = backend->set(entry, "kept", place);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, "/org/freedesktop/secrets/collection/login");
    place.collection = *written;
    EXPECT_EQ(backend->get(entry, place).value().secret, "kept");
}

// An item records its folder and the folder's path: found by the id, else by the path (the id was
// lost), and a copy of the folder (same id, another path) sees the path it was written with.
TEST_F(OtherLockedKeyring, AFolderEntryIsFoundByItsIdElseByItsPath) {
    const CredentialEntry entry{unique_service("path"), "typed"};
    KeyringPlace place;
    place.folder = "f-1";
    place.folder_path = "/data/one";
    place.collection = "/org/freedesktop/secrets/collection/login";
    ASSERT_TRUE(backend->set(entry, "one's", place));

    struct Case {
        const char* what;
        std::string folder, path;
        KeyringAnswer answer;
        std::string found_folder, found_path;
    };
    const Case cases[] = {
        {"its own id and path", "f-1", "/data/one", KeyringAnswer::found, "f-1", "/data/one"},
        {"a copy: the id, another path", "f-1", "/data/copy", KeyringAnswer::found, "f-1", "/data/one"},
        {"the id lost: a new id, the path", "f-new", "/data/one", KeyringAnswer::found, "f-1", "/data/one"},
        {"no id, the path", "", "/data/one", KeyringAnswer::found, "f-1", "/data/one"},
        {"another folder", "f-2", "/data/two", KeyringAnswer::absent, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyringPlace at = place;
        at.folder = c.folder;
        at.folder_path = c.path;
        const auto got = backend->get(entry, at);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->answer, c.answer);
        EXPECT_EQ(got->folder, c.found_folder);
        EXPECT_EQ(got->folder_path, c.found_path);
    }
    // Not the whole user's entry either.
    EXPECT_EQ(generic_read(*backend, entry).value(), std::nullopt);

    // An earlier release's item of the folder (no path) is replaced, not kept beside the new one.
    const CredentialEntry older{unique_service("older"), "typed"};
    {
        GError* raw = nullptr;
        SecretSchema* schema = secret_schema_new("app.orvane.Credential", SECRET_SCHEMA_NONE, "service",
                                                 SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                                 SECRET_SCHEMA_ATTRIBUTE_STRING, "folder",
                                                 SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
        const gboolean stored = secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, "older", "earlier",
                                                           nullptr, &raw, "service", older.service.c_str(), "account",
                                                           older.account.c_str(), "folder", "f-1", nullptr);
        secret_schema_unref(schema);
        ASSERT_TRUE(stored) << (raw != nullptr ? raw->message : "");
    }
    ASSERT_TRUE(backend->set(older, "now", place));
    EXPECT_EQ(backend->get(older, place).value().secret, "now");
    ASSERT_TRUE(backend->remove(older, place));
    EXPECT_EQ(backend->get(older, place).value().answer, KeyringAnswer::absent);
}

TEST(NoLoginKeyring, DefaultKeyringCheckSaysNoWithoutAWarning) {
    if (std::getenv("ORVANE_EXPECT_NO_LOGIN_KEYRING") == nullptr) {
        GTEST_SKIP() << "runs through `with_keyring.sh --new` with ORVANE_EXPECT_NO_LOGIN_KEYRING=1";
    }
    expect_default_keyring(false);
}

TEST(NoSecretService, EveryCallFailsWithAKeyringErrorAndNothingIsWritten) {
    if (std::getenv("ORVANE_EXPECT_NO_KEYRING") == nullptr) {
        GTEST_SKIP() << "runs without a reachable Secret Service and with ORVANE_EXPECT_NO_KEYRING=1";
    }
    const auto home = std::filesystem::temp_directory_path() / ("orvane-nokeyring-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    CredentialStore store("app.orvane.test.nobus", make_secret_service_backend());
    const auto got = store.credential_get("session", "device_id");
    const auto set = store.credential_set("session", "device_id", "id");
    const auto deleted = store.credential_delete("session", "device_id");
    ASSERT_FALSE(got);
    ASSERT_FALSE(set);
    ASSERT_FALSE(deleted);
    for (const base::Error* error : {&got.error(), &set.error(), &deleted.error()}) {
        EXPECT_TRUE(error->message.starts_with("keyring error: ")) << error->message;
        EXPECT_GT(error->message.size(), std::string_view("keyring error: ").size()) << "the store's reason is kept";
        // Told by the failure's domain, not its words: no keyring runs at all.
        EXPECT_TRUE(base::has_code(*error, errors::no_keyring)) << error->message;
    }
    expect_default_keyring(false);
    // No plaintext fallback: the would-be home holds nothing afterwards.
    EXPECT_TRUE(std::filesystem::is_empty(home));
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace orvane::platform
