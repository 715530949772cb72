#include "platform/secret_service.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

constexpr const char* service_name = "org.freedesktop.secrets";

// Whether the session bus has someone for the Secret Service, or can start one: the one fact that
// tells "no keyring at all" from a keyring that failed a call (timed out, died during it, refused it).
// False only when the bus answers so; a bus that does not answer leaves it open.
bool bus_names_secret_service(GDBusConnection* bus) {
    const auto ask = [&](const char* method, GVariant* args) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    };
    GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", service_name));
    if (owned == nullptr) return true;
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner != FALSE) return true;
    GVariant* listed = ask("ListActivatableNames", nullptr);
    if (listed == nullptr) return true;
    const gchar** names = nullptr;
    g_variant_get(listed, "(^a&s)", &names);
    bool activatable = false;
    for (const gchar** name = names; name != nullptr && *name != nullptr; ++name)
        activatable |= g_strcmp0(*name, service_name) == 0;
    g_free(static_cast<gpointer>(names));
    g_variant_unref(listed);
    return activatable;
}

// No keyring runs at all: the session bus cannot be reached, or nobody on it serves the Secret
// Service and nothing can start one (or starting it failed). Asked of the bus, not read from the
// error alone: a daemon that vanished during a call answers ServiceUnknown for its unique name, and a
// generic I/O failure says nothing either way. A time-out, a refusal or a lost reply is a keyring
// that is there and failed.
bool means_no_keyring(const GError* error) {
    if (error == nullptr) return false;
    bool may_be_absent = error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
            // Only about the service's own name: a unique name that vanished was a daemon a moment ago.
            may_be_absent = error->code == G_DBUS_ERROR_NO_SERVER ||
                            std::string_view(error->message).find(service_name) != std::string_view::npos;
            break;
        default: break;
        }
    }
    if (!may_be_absent) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr || g_dbus_connection_is_closed(bus) != FALSE) {
        if (bus != nullptr) g_object_unref(bus);
        return true;
    }
    const bool served = bus_names_secret_service(bus);
    g_object_unref(bus);
    return !served;
}

// A failure of a read: the entry's state is not known, unless there is no keyring at all.
std::unexpected<base::Error> read_error(GError* raw) {
    const ErrorPtr error(raw);
    std::string message = error ? std::string(error->message) : std::string("the secret service gave no reason");
    if (means_no_keyring(error.get())) return base::fail(errors::no_keyring, std::move(message));
    return base::fail(errors::keyring_unreadable, std::move(message));
}

std::unexpected<base::Error> store_error(GError* raw) {
    const ErrorPtr error(raw);
    std::string message = error ? std::string(error->message) : std::string("the secret service gave no reason");
    if (means_no_keyring(error.get())) return base::fail(errors::no_keyring, std::move(message));
    return base::fail(base::ErrorCode::Unavailable, std::move(message));
}

// libsecret shares one service object, with the session it opened with the daemon that served it
// then, and notes a new owner only on a main loop that nothing here runs. A daemon started again
// (killed, or started on demand after one that ended) knows neither that session nor the object:
// when the owner changed since the last call, the shared object is dropped and the next one opens
// a session with the new owner.
void forget_service_of_an_ended_daemon() {
    static std::mutex mutex;
    static std::string last_owner;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", service_name), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    std::string now;
    if (owner != nullptr) {
        const gchar* name = nullptr;
        g_variant_get(owner, "(&s)", &name);
        now = name != nullptr ? name : "";
        g_variant_unref(owner);
    }
    const std::lock_guard lock(mutex);
    if (now == last_owner) return;
    if (!last_owner.empty()) secret_service_disconnect();
    last_owner = std::move(now);
}

// Unlocks the default keyring when it is locked (the keyring asks the user for its password and this
// waits for the answer). A daemon whose keyring has been locked since it started lists none of its
// items, locked or not, so a search alone would answer "nothing stored". Fine when there is no
// default keyring: nothing was written to one.
base::Result<void> unlock_default_keyring(SecretService* service) {
    GError* raw = nullptr;
    const CollectionPtr collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    if (raw != nullptr) return read_error(raw);
    if (!collection || secret_collection_get_locked(collection.get()) == FALSE) return {};
    GList* objects = g_list_append(nullptr, collection.get());
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &raw);
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (raw != nullptr) return read_error(raw);
    if (count < 1) return base::fail(errors::keyring_unreadable, "the keyring is locked (its password was not given)");
    return {};
}

// GDBus answers a call to an object path nobody serves with UnknownMethod ("Object does not exist
// at path …"): the alias of the default keyring names a keyring that is not there.
bool names_missing_keyring(const GError* error) {
    return error != nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

class SecretServiceBackend final : public CredentialBackend {
public:
    base::Result<std::optional<std::string>> read(const CredentialEntry& entry) override {
        forget_service_of_an_ended_daemon();
        GError* raw = nullptr;
        const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        if (!service) return read_error(raw);
        if (auto unlocked = unlock_default_keyring(service.get()); !unlocked) return std::unexpected(unlocked.error());
        // A locked item is unlocked first: the keyring asks the user for its password and the call
        // waits for the answer. A plain lookup answers "no such item" when that prompt cannot show
        // or is dismissed, which would read as "nothing stored".
        const auto attrs = attributes(entry);
        const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        const ItemsPtr items(secret_service_search_sync(service.get(), schema(), attrs.get(), flags, nullptr, &raw));
        if (raw != nullptr) return read_error(raw);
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
        forget_service_of_an_ended_daemon();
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
        forget_service_of_an_ended_daemon();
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
