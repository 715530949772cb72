#include "platform/secret_service.h"

#include <array>
#include <memory>
#include <thread>

#include <libsecret/secret.h>

#include "platform/errors.h"

namespace orvane::platform {
namespace {

struct ValueUnref {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
struct HashUnref {
    void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const noexcept { g_object_unref(o); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
struct ItemsFree {
    void operator()(GList* l) const noexcept { g_list_free_full(l, g_object_unref); }
};
using ItemsPtr = std::unique_ptr<GList, ItemsFree>;

// Our own schema: items of other programs that happen to use the same attribute names never match.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "app.orvane.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// The attribute table borrows the entry's strings: use it only while the entry lives.
HashPtr attributes(const CredentialEntry& entry) {
    HashPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
    return table;
}

// Told by the error's domain: the session bus could not be started (a spawn error) or reached (an I/O
// error of the connection), or the bus has no one who serves the Secret Service, nor can start one.
bool means_no_keyring(const GError* error) {
    if (error == nullptr) return false;
    if (error->domain == G_SPAWN_ERROR) return true;
    if (error->domain == G_IO_ERROR) {
        return error->code == G_IO_ERROR_FAILED || error->code == G_IO_ERROR_NOT_FOUND ||
               error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_PERMISSION_DENIED ||
               error->code == G_IO_ERROR_INVALID_ARGUMENT;
    }
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
    default: return false;
    }
}

std::unexpected<base::Error> store_error(GError* raw) {
    const ErrorPtr error(raw);
    std::string message = error ? std::string(error->message) : std::string("the secret service gave no reason");
    if (means_no_keyring(error.get())) return base::fail(errors::no_keyring, std::move(message));
    return base::fail(base::ErrorCode::Unavailable, std::move(message));
}

// GDBus answers a call to an object path nobody serves with UnknownMethod ("Object does not exist
// at path …"): the alias of the default keyring names a keyring that is not there.
bool names_missing_keyring(const GError* error) {
    return error != nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

class SecretServiceBackend final : public CredentialBackend {
public:
    base::Result<std::optional<std::string>> read(const CredentialEntry& entry) override {
        GError* raw = nullptr;
        const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        if (!service) return store_error(raw);
        // A locked item is unlocked first: the keyring asks the user for its password and the call
        // waits for the answer. A plain lookup answers "no such item" when that prompt cannot show
        // or is dismissed, which would read as "nothing stored".
        const auto attrs = attributes(entry);
        const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        const ItemsPtr items(secret_service_search_sync(service.get(), schema(), attrs.get(), flags, nullptr, &raw));
        if (raw != nullptr) {
            if (means_no_keyring(raw)) return store_error(raw);
            const ErrorPtr error(raw);
            return base::fail(errors::keyring_unreadable, std::string(error->message));
        }
        if (!items) return std::optional<std::string>{};
        auto* item = static_cast<SecretItem*>(items->data);
        const ValuePtr value(secret_item_get_secret(item));
        if (!value) {
            return base::fail(errors::keyring_unreadable, secret_item_get_locked(item) != FALSE
                                                              ? "the keyring is locked (its password was not given)"
                                                              : "the keyring did not hand out the secret");
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(data, length));
    }

    base::Result<void> write(const CredentialEntry& entry, std::string_view secret) override {
        const auto write_once = [&]() -> KeyringWrite {
            GError* error = nullptr;
            const auto attrs = attributes(entry);
            const ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
            const std::string label = entry.account + "." + entry.service;
            const gboolean stored = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                                       label.c_str(), value.get(), nullptr, &error);
            if (!error && stored) return {};
            const bool missing = names_missing_keyring(error);
            return {store_error(error), missing};
        };
        return write_through_new_keyring(write_once, default_keyring_exists,
                                         [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
    }

    base::Result<void> remove(const CredentialEntry& entry) override {
        GError* error = nullptr;
        const auto attrs = attributes(entry);
        // FALSE without an error means there was nothing to remove.
        secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
        if (error) return store_error(error);
        return {};
    }
};

}  // namespace

bool default_keyring_exists() {
    // libsecret 0.20.5 refuses a null service here (a CRITICAL and NULL, so "no keyring" every time),
    // where later releases look the shared one up themselves.
    GError* raw = nullptr;
    const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) return false;
    raw = nullptr;
    // An alias that names no keyring ("/") gives NULL without an error; one that names a keyring
    // that is not there gives NULL with one.
    const CollectionPtr collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    return collection != nullptr;
}

base::Result<void> write_through_new_keyring(const std::function<KeyringWrite()>& write,
                                             const std::function<bool()>& keyring_exists,
                                             const std::function<void(std::chrono::milliseconds)>& pause) {
    using namespace std::chrono_literals;
    constexpr std::array waits{100ms, 300ms, 1000ms};
    KeyringWrite attempt = write();
    for (const auto wait : waits) {
        if (attempt.result || !attempt.keyring_missing || !keyring_exists()) break;
        pause(wait);
        attempt = write();
    }
    return attempt.result;
}

std::shared_ptr<CredentialBackend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace orvane::platform
