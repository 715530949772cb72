#include "platform/secret_service.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
struct VariantUnref {
    void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using BusPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;
struct CharFree {
    void operator()(gchar* c) const noexcept { g_free(c); }
};
using CharPtr = std::unique_ptr<gchar, CharFree>;

// Our own schema: items of other programs that happen to use the same attribute names never match.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "app.orvane.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            // The data folder an entry belongs to, on entries that belong to one.
            {"folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
            // That folder's absolute path: a folder whose id was lost finds its entry by it, and a copy
            // of the folder (the same id, another path) tells itself apart.
            {"path", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// The attribute table borrows the entry's strings: use it only while the entry lives.
HashPtr attributes(const CredentialEntry& entry, const std::string& folder = {}, const std::string& path = {}) {
    HashPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
    if (!folder.empty())
        g_hash_table_insert(table.get(), const_cast<char*>("folder"), const_cast<char*>(folder.c_str()));
    if (!path.empty()) g_hash_table_insert(table.get(), const_cast<char*>("path"), const_cast<char*>(path.c_str()));
    return table;
}

// Which folder an item belongs to ("" for one of the whole user) and the path it recorded ("" when
// none).
struct ItemOwner {
    std::string folder;
    std::string path;
};

// The item's owner; nullopt when the keyring did not say. Asked of the keyring, not of the attributes
// the item cached: those can lag right after its keyring was unlocked, and an item taken for nobody's
// would be adopted, or removed, by another folder.
std::optional<ItemOwner> item_owner(SecretItem* item) {
    GDBusProxy* proxy = G_DBUS_PROXY(item);
    const VariantPtr reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    const VariantPtr attrs(boxed);
    if (!attrs || !g_variant_is_of_type(attrs.get(), G_VARIANT_TYPE("a{ss}"))) return std::nullopt;
    ItemOwner owner;
    const gchar* value = nullptr;
    if (g_variant_lookup(attrs.get(), "folder", "&s", &value) != FALSE) owner.folder = value;
    if (g_variant_lookup(attrs.get(), "path", "&s", &value) != FALSE) owner.path = value;
    return owner;
}

// The keyring an item is in: its object path without the item's own last part.
std::string item_collection(SecretItem* item) {
    const std::string_view path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// The user dismissed a dialog and has not asked for one since.
std::atomic<bool>& dialog_dismissed() {
    static std::atomic<bool> dismissed{false};
    return dismissed;
}
// One dialog at a time: a second read waits for the first dialog's answer (which may unlock what it
// needed, or be a dismissal that it then honours) instead of stacking a second dialog on it.
std::mutex& dialog_turn() {
    static std::mutex turn;
    return turn;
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
    const VariantPtr owned(ask("NameHasOwner", g_variant_new("(s)", service_name)));
    if (!owned) return true;
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner != FALSE) return true;
    const VariantPtr listed(ask("ListActivatableNames", nullptr));
    if (!listed) return true;
    const gchar** names = nullptr;
    g_variant_get(listed.get(), "(^a&s)", &names);
    bool activatable = false;
    for (const gchar** name = names; name != nullptr && *name != nullptr; ++name)
        activatable |= g_strcmp0(*name, service_name) == 0;
    g_free(static_cast<gpointer>(names));
    return activatable;
}

// No keyring runs at all: the session bus cannot be reached, or nobody on it serves the Secret
// Service and nothing can start one (or starting it failed). Told by the error's domain and code, and
// where those leave it open (a name without an owner: the service's own, or the unique name of a
// daemon that vanished during the call; a generic I/O failure) asked of the bus. A time-out, a
// refusal or a lost reply is a keyring that is there and failed. A daemon that is gone for good reads
// as no keyring here: whether something was kept is the caller's to know.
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
        case G_DBUS_ERROR_NO_SERVER: may_be_absent = true; break;
        default: break;
        }
    }
    if (!may_be_absent) return false;
    const BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || g_dbus_connection_is_closed(bus.get()) != FALSE) return true;
    return !bus_names_secret_service(bus.get());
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
    // Never destroyed: a call can still be waiting on the keyring while the process's statics go.
    static auto* const mutex = new std::mutex;
    static auto* const last_owner = new std::string;
    const BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return;
    const VariantPtr owner(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetNameOwner",
                                                       g_variant_new("(s)", service_name), G_VARIANT_TYPE("(s)"),
                                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    std::string now;
    if (owner) {
        const gchar* name = nullptr;
        g_variant_get(owner.get(), "(&s)", &name);
        now = name != nullptr ? name : "";
    }
    const std::lock_guard lock(*mutex);
    if (now == *last_owner) return;
    if (!last_owner->empty()) secret_service_disconnect();
    *last_owner = std::move(now);
}

// Asks the keyring to unlock `collection` (its password dialog; this waits for the answer). False
// when the user dismissed it or it could not show, when the place may show none, or when the user
// dismissed one before and has not asked since; the error when the keyring failed.
base::Result<bool> unlock(SecretService* service, SecretCollection* collection, KeyringDialog dialog) {
    if (dialog == KeyringDialog::never) return secret_collection_get_locked(collection) == FALSE;
    const std::lock_guard turn(dialog_turn());
    // Another read's dialog may have unlocked it meanwhile.
    if (secret_collection_get_locked(collection) == FALSE) return true;
    if (dialog_dismissed()) return false;
    GError* raw = nullptr;
    GList* objects = g_list_append(nullptr, collection);
    GList* unlocked = nullptr;
    gint count = 0;
    {
        const KeyringDialogSpan showing;
        count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &raw);
    }
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (raw != nullptr) {
        if (g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE) {
            g_error_free(raw);
            return false;
        }
        return read_error(raw);
    }
    if (count < 1) dialog_dismissed() = true;
    return count >= 1;
}

std::string object_path(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

// The keyring a place names, or the default one when it names none or one that is gone (`gone`
// says which). Null when there is no default keyring at all (nothing was written to one).
struct Target {
    CollectionPtr collection;
    bool gone = false;
    std::string path() const { return collection ? object_path(collection.get()) : std::string(); }
};
base::Result<Target> collection_at(SecretService* service, const std::string& path) {
    GError* raw = nullptr;
    Target target;
    if (!path.empty()) {
        if (secret_service_load_collections_sync(service, nullptr, &raw) == FALSE) return read_error(raw);
        GList* all = secret_service_get_collections(service);
        for (GList* at = all; at != nullptr && !target.collection; at = at->next) {
            if (object_path(at->data) == path)
                target.collection.reset(static_cast<SecretCollection*>(g_object_ref(at->data)));
        }
        g_list_free_full(all, g_object_unref);
        if (target.collection) return target;
        // The daemon listed its keyrings and this one is not among them: deleted since.
        target.gone = true;
    }
    target.collection.reset(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    if (raw != nullptr) return read_error(raw);
    return target;
}

// The keyring of that path among the service's, null when it is not there.
base::Result<CollectionPtr> collection_named(SecretService* service, const std::string& path) {
    GError* raw = nullptr;
    if (secret_service_load_collections_sync(service, nullptr, &raw) == FALSE) return read_error(raw);
    CollectionPtr named;
    GList* all = secret_service_get_collections(service);
    for (GList* at = all; at != nullptr && !named; at = at->next) {
        if (object_path(at->data) == path) named.reset(static_cast<SecretCollection*>(g_object_ref(at->data)));
    }
    g_list_free_full(all, g_object_unref);
    return named;
}

// The keyrings that are locked, but for `except`. A keyring that its daemon has never unlocked lists
// no items, so a search that found nothing says nothing about them.
base::Result<std::vector<CollectionPtr>> other_locked_collections(SecretService* service, const std::string& except) {
    GError* raw = nullptr;
    if (secret_service_load_collections_sync(service, nullptr, &raw) == FALSE) return read_error(raw);
    std::vector<CollectionPtr> locked;
    GList* all = secret_service_get_collections(service);
    for (GList* at = all; at != nullptr; at = at->next) {
        auto* collection = static_cast<SecretCollection*>(at->data);
        if (secret_collection_get_locked(collection) == FALSE) continue;
        if (object_path(collection) == except) continue;
        locked.emplace_back(static_cast<SecretCollection*>(g_object_ref(collection)));
    }
    g_list_free_full(all, g_object_unref);
    return locked;
}

// The items of the service and account, of `folder` or `path` only where one is given. Locked items
// are listed, never unlocked here: whether a dialog may show is unlock()'s to say.
base::Result<ItemsPtr> search(SecretService* service, const CredentialEntry& entry, const std::string& folder,
                              const std::string& path = {}) {
    GError* raw = nullptr;
    const auto attrs = attributes(entry, folder, path);
    ItemsPtr items(
        secret_service_search_sync(service, schema(), attrs.get(),
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_ALL),
                                   nullptr, &raw));
    if (raw != nullptr) {
        if (g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE) {
            g_error_free(raw);
            return ItemsPtr();
        }
        return read_error(raw);
    }
    return items;
}

// The entry's item for a place, the list that holds it, and its owner as the keyring says.
struct FoundItem {
    ItemsPtr items;
    SecretItem* item = nullptr;
    ItemOwner owner;
};

// Of `items`, the first that `wanted` takes, an unlocked one before a locked one. A locked one counts
// only in the keyring `locked_only_in` names, where it names one.
SecretItem* first_item(GList* items, const std::function<bool(const ItemOwner&)>& wanted, ItemOwner& owner,
                       const std::string& locked_only_in) {
    SecretItem* locked = nullptr;
    ItemOwner locked_owner;
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        const auto found = item_owner(item);
        if (!found || !wanted(*found)) continue;
        if (secret_item_get_locked(item) == FALSE) {
            owner = *found;
            return item;
        }
        if (locked == nullptr && (locked_only_in.empty() || item_collection(item) == locked_only_in)) {
            locked = item;
            locked_owner = *found;
        }
    }
    if (locked != nullptr) owner = std::move(locked_owner);
    return locked;
}

// A folder's entry by its id, else by the folder's path, else (adopting) one no folder owns; an entry
// of the whole user is the one no folder owns. A generic entry lives in the default keyring: a locked
// item elsewhere is not taken for it (`default_path`).
base::Result<FoundItem> find_item(SecretService* service, const CredentialEntry& entry, const KeyringPlace& place,
                                  const std::string& default_path) {
    FoundItem found;
    const bool generic = place.folder.empty() && place.folder_path.empty();
    const auto take = [&](ItemsPtr items, const std::function<bool(const ItemOwner&)>& wanted,
                          const std::string& locked_only_in) {
        SecretItem* item = first_item(items.get(), wanted, found.owner, locked_only_in);
        if (item == nullptr) return false;
        found.items = std::move(items);
        found.item = item;
        return true;
    };
    if (!place.folder.empty()) {
        // Its own item, the one with this folder's path first (a copy of the folder shares the id).
        auto items = TRY(search(service, entry, place.folder));
        GList* const list = items.get();
        ItemOwner owner;
        if (!place.folder_path.empty()) {
            if (SecretItem* item = first_item(list, [&](const ItemOwner& o) { return o.path == place.folder_path; },
                                              owner, {})) {
                found.owner = owner;
                found.item = item;
                found.items = std::move(items);
                return found;
            }
        }
        if (take(std::move(items), [&](const ItemOwner& o) { return o.folder == place.folder; }, {})) return found;
    }
    if (!place.folder_path.empty()) {
        if (take(TRY(search(service, entry, {}, place.folder_path)),
                 [&](const ItemOwner& o) { return o.path == place.folder_path; }, {}))
            return found;
    }
    if (generic || place.adopt_unowned) {
        take(
            TRY(search(service, entry, {})), [](const ItemOwner& o) { return o.folder.empty(); },
            generic ? (default_path.empty() ? std::string("/") : default_path) : std::string());
    }
    return found;
}

// Deletes the unlocked items of `items` that `doomed` takes.
base::Result<void> delete_items(GList* items, const std::function<bool(const ItemOwner&)>& doomed) {
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        const auto owner = item_owner(item);
        if (!owner || !doomed(*owner)) continue;
        GError* raw = nullptr;
        if (secret_item_delete_sync(item, nullptr, &raw) == FALSE) return store_error(raw);
    }
    return {};
}

// Removes the items no folder owns of the entry's service and account: an adopted one, once the
// folder's own is written or removed.
base::Result<void> drop_unowned(SecretService* service, const CredentialEntry& entry) {
    auto items = TRY(search(service, entry, {}));
    return delete_items(items.get(), [](const ItemOwner& o) { return o.folder.empty(); });
}

FoundCredential answer_of(KeyringAnswer answer) { return FoundCredential{answer, std::nullopt, {}, {}, {}}; }

// GDBus answers a call to an object path nobody serves with UnknownMethod ("Object does not exist
// at path …"): the alias of the default keyring names a keyring that is not there.
bool names_missing_keyring(const GError* error) {
    return error != nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

class SecretServiceBackend final : public CredentialBackend {
public:
    // The keyring that holds the entry is unlocked first (the one it was written to, else the default):
    // one whose daemon has never unlocked it lists none of its items, locked or not, so a search alone
    // would answer "nothing stored". A miss there is "nothing stored" for an entry of the whole user
    // (it is written to the default); a folder's entry whose keyring is not known may be in another
    // locked keyring, unlocked too as the place's dialog allows, else the answer is locked.
    base::Result<FoundCredential> get(const CredentialEntry& entry, const KeyringPlace& place) override {
        forget_service_of_an_ended_daemon();
        GError* raw = nullptr;
        const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        if (!service) return read_error(raw);
        const Target target = TRY(collection_at(service.get(), place.collection));
        const std::string target_path = target.path();
        // A keyring that is gone is not stood in for by unlocking the default: its entry is gone, unless
        // an unlocked keyring holds it.
        if (!target.gone && target.collection && secret_collection_get_locked(target.collection.get()) != FALSE) {
            if (!TRY(unlock(service.get(), target.collection.get(), place.dialog)))
                return answer_of(KeyringAnswer::locked);
        }
        const bool generic = place.folder.empty() && place.folder_path.empty();
        FoundItem hit = TRY(find_item(service.get(), entry, place, target_path));
        if (hit.item == nullptr && target.gone) return answer_of(KeyringAnswer::keyring_gone);
        if (hit.item == nullptr && place.collection.empty() && !generic) {
            const auto others = TRY(other_locked_collections(service.get(), target_path));
            if (!others.empty()) {
                for (const auto& other : others) {
                    if (!TRY(unlock(service.get(), other.get(), place.dialog))) return answer_of(KeyringAnswer::locked);
                }
                hit = TRY(find_item(service.get(), entry, place, target_path));
            }
        }
        SecretItem* const item = hit.item;
        if (item == nullptr) return FoundCredential{};
        if (secret_item_get_locked(item) != FALSE) {
            // Listed but locked (its keyring was locked after this daemon had unlocked it).
            const CollectionPtr holder = TRY(collection_named(service.get(), item_collection(item)));
            if (!holder || !TRY(unlock(service.get(), holder.get(), place.dialog)))
                return answer_of(KeyringAnswer::locked);
            if (secret_item_load_secret_sync(item, nullptr, &raw) == FALSE) return read_error(raw);
        }
        const ValuePtr value(secret_item_get_secret(item));
        if (!value) {
            if (secret_item_get_locked(item) != FALSE) return answer_of(KeyringAnswer::locked);
            return base::fail(errors::keyring_unreadable, "the keyring did not hand out the secret");
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        return FoundCredential{KeyringAnswer::found, std::string(data, length), item_collection(item),
                               std::move(hit.owner.folder), std::move(hit.owner.path)};
    }

    base::Result<std::string> set(const CredentialEntry& entry, std::string_view secret,
                                  const KeyringPlace& place) override {
        forget_service_of_an_ended_daemon();
        GError* raw = nullptr;
        const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        if (!service) return store_error(raw);
        // Where the entry was written before, so that it stays in one keyring; else (none noted, or
        // that keyring is gone) the default.
        std::string where;
        CollectionPtr target;
        if (!place.collection.empty()) {
            target = TRY(collection_named(service.get(), place.collection));
            if (target) where = place.collection;
        }
        if (!target) target = TRY(collection_at(service.get(), {})).collection;
        // A locked keyring asks for its password as the write goes in, unless the place may show none.
        if (place.dialog == KeyringDialog::never && target && secret_collection_get_locked(target.get()) != FALSE)
            return base::fail(errors::keyring_locked, std::string(errors::keyring_locked_message));
        // A path only on a folder's entry. (Named: the attribute table borrows its text.)
        const std::string path = place.folder.empty() ? std::string() : place.folder_path;
        const auto write_once = [&]() -> KeyringWrite {
            GError* error = nullptr;
            const auto attrs = attributes(entry, place.folder, path);
            const ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
            const std::string label = entry.account + "." + entry.service;
            const gboolean stored = secret_password_storev_binary_sync(schema(), attrs.get(),
                                                                       where.empty() ? SECRET_COLLECTION_DEFAULT
                                                                                     : where.c_str(),
                                                                       label.c_str(), value.get(), nullptr, &error);
            if (!error && stored) return {};
            const bool missing = names_missing_keyring(error);
            return {store_error(error), missing};
        };
        {
            // A locked keyring, or one the write makes, asks for its password as the write goes in.
            std::optional<KeyringDialogSpan> showing;
            if (!target || secret_collection_get_locked(target.get()) != FALSE) showing.emplace();
            TRY(write_through_new_keyring(write_once, default_keyring_exists,
                                          [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }));
        }
        if (!place.folder.empty()) {
            // The folder's item of an earlier release (no path) or of its path before a move: one entry
            // per folder.
            auto own = TRY(search(service.get(), entry, place.folder));
            TRY(delete_items(own.get(),
                             [&](const ItemOwner& o) { return o.folder == place.folder && o.path != path; }));
            if (place.adopt_unowned) TRY(drop_unowned(service.get(), entry));
        }
        if (!where.empty()) return where;
        return TRY(collection_at(service.get(), {})).path();
    }

    // What a read of the place would find: the folder's items, else those of its path, and the
    // unowned ones where it adopts them; for an entry of the whole user, the one no folder owns.
    base::Result<void> remove(const CredentialEntry& entry, const KeyringPlace& place) override {
        forget_service_of_an_ended_daemon();
        GError* raw = nullptr;
        const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        if (!service) return store_error(raw);
        const bool generic = place.folder.empty() && place.folder_path.empty();
        if (!place.folder.empty()) {
            auto own = TRY(search(service.get(), entry, place.folder));
            TRY(delete_items(own.get(), [&](const ItemOwner& o) { return o.folder == place.folder; }));
        } else if (!place.folder_path.empty()) {
            auto at_path = TRY(search(service.get(), entry, {}, place.folder_path));
            TRY(delete_items(at_path.get(), [&](const ItemOwner& o) { return o.path == place.folder_path; }));
        }
        if (generic || place.adopt_unowned) TRY(drop_unowned(service.get(), entry));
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

namespace {
std::function<void(bool)>& dialog_listener() {
    thread_local std::function<void(bool)> listener;
    return listener;
}
}  // namespace

void listen_for_keyring_dialogs(std::function<void(bool showing)> listener) { dialog_listener() = std::move(listener); }
KeyringDialogSpan::KeyringDialogSpan() {
    if (const auto& listener = dialog_listener()) listener(true);
}
KeyringDialogSpan::~KeyringDialogSpan() {
    try {
        if (const auto& listener = dialog_listener()) listener(false);
    } catch (...) {  // a destructor lets nothing out
    }
}

bool keyring_dialog_dismissed() { return dialog_dismissed(); }
void keyring_dialog_asked() { dialog_dismissed() = false; }
void keyring_dialog_was_dismissed() { dialog_dismissed() = true; }

struct KeyringWatch::State {
    std::function<void()> changed;
    GDBusConnection* bus = nullptr;
    std::vector<guint> subscriptions;
    GDBusSignalCallback on_signal = nullptr;
    bool ended = false;
};

KeyringWatch::KeyringWatch(std::function<void()> changed) : m_state(std::make_shared<State>()) {
    m_state->changed = std::move(changed);
    m_state->on_signal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                            GVariant* parameters, gpointer data) {
        try {
            // A daemon that ended is no news (a read now would only start another); one that began is.
            if (g_strcmp0(member, "NameOwnerChanged") == 0) {
                const gchar* owner = nullptr;
                g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
                if (owner == nullptr || *owner == '\0') return;
            }
            static_cast<State*>(data)->changed();
        } catch (const std::exception&) {  // nothing may leave a GLib callback
        }
    };
    // The bus is taken without waiting; the state lives until its answer, whenever the watch ends.
    auto hold = std::make_unique<std::shared_ptr<State>>(m_state);
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
            State& state = **held;
            BusPtr bus(g_bus_get_finish(result, nullptr));
            if (!bus || state.ended) return;
            // A keyring locked or unlocked (gnome-keyring says so both ways), or another daemon.
            const std::array<std::array<const char*, 4>, 3> signals{{
                {service_name, "org.freedesktop.Secret.Service", "CollectionChanged", nullptr},
                {service_name, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                 "org.freedesktop.Secret.Collection"},
                {"org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", service_name},
            }};
            for (const auto& [sender, interface, member, arg0] : signals) {
                state.subscriptions.push_back(
                    g_dbus_connection_signal_subscribe(bus.get(), sender, interface, member, nullptr, arg0,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, state.on_signal, &state, nullptr));
            }
            state.bus = bus.release();
        },
        hold.release());
}

KeyringWatch::~KeyringWatch() {
    m_state->ended = true;
    if (m_state->bus == nullptr) return;
    for (const guint id : m_state->subscriptions) g_dbus_connection_signal_unsubscribe(m_state->bus, id);
    g_object_unref(m_state->bus);
}

}  // namespace orvane::platform
