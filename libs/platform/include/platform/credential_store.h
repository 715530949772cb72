#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane::platform {

// One credential of the OS store: the service names the application and the scope, the account the key.
struct CredentialEntry {
    std::string service;
    std::string account;
    bool operator==(const CredentialEntry&) const = default;
};

// Where an entry that belongs to one data folder lives in the store, and what its read may do.
struct KeyringPlace {
    // The data folder that owns the item (its attribute "folder"); "" for an item of the whole user.
    std::string folder;
    // The keyring (collection, by its D-Bus object path) the item was last written to; "" when not
    // known, when a locked keyring other than the default may hold it.
    std::string collection;
    // An item of the same service and account that no folder owns (written before items had one) is
    // this folder's: read as its own, and removed once the folder's own item is written.
    bool adopt_unowned = false;
    // Whether the keyring may ask the user for its password (a prompt); without, a locked keyring
    // answers `locked` at once.
    bool may_ask = true;
    // A read nobody asked for (at start, for an agent's call): once the user dismissed a password
    // dialog, it shows none until the user asks (keyring_dialog_asked).
    bool unasked = false;
};

// What a read of a placed entry saw.
enum class KeyringAnswer {
    found,   // the secret
    absent,  // no such item, and nothing that could hold it is locked
    locked,  // the keyring that holds it, or may, is locked: its password was not given or not asked for
};
struct FoundCredential {
    KeyringAnswer answer = KeyringAnswer::absent;
    std::optional<std::string> secret;
    // The keyring the item is in (found), "" when not known.
    std::string collection;
};

// The OS credential store itself, one secret (UTF-8 text) per entry. Every call may block (a D-Bus
// round trip, an unlock prompt): call it from the blocking pool, or before the event loop runs.
// Failures carry the store's own description. Implementations are safe from any thread.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;
    // The secret, or nullopt when the store has no such entry; an entry whose secret could not be
    // read (a locked keyring) fails with errors::keyring_unreadable.
    virtual base::Result<std::optional<std::string>> read(const CredentialEntry&) = 0;
    // Creates or replaces the entry.
    virtual base::Result<void> write(const CredentialEntry&, std::string_view secret) = 0;
    // Removes the entry; a missing entry is success.
    virtual base::Result<void> remove(const CredentialEntry&) = 0;

    // The same for an entry of a data folder. A store without keyrings or folders of its own treats
    // every entry as the user's: these call read, write and remove.
    virtual base::Result<FoundCredential> find(const CredentialEntry&, const KeyringPlace&);
    // Returns the keyring the item was written to ("" when not known).
    virtual base::Result<std::string> put(const CredentialEntry&, std::string_view secret, const KeyringPlace&);
    virtual base::Result<void> drop(const CredentialEntry&, const KeyringPlace&);
};

// The account of each scope's index entry: the scope's keys, one per line, in first-write order.
inline constexpr std::string_view index_key = "__index";

enum class IndexChange { Add, Remove };

// The scoped secret store: every secret the program keeps goes through here, addressed by a scope word
// ("session", "byok", "plugin", "orvane-test", "kivo") and a key. The entry's service is the
// application identifier, ".", and the scope; its account is the key. Writing or deleting a key also
// updates the scope's index entry. Errors read "keyring error: " and the store's description, and keep
// the store's code (platform/errors.h) where it has one.
//
// Blocking like the backend. Safe from any thread: index updates of one scope are serialised, so
// concurrent writers never lose a key (across processes nothing is serialised).
class CredentialStore {
public:
    CredentialStore(std::string application_id, std::shared_ptr<CredentialBackend> backend);
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    const std::string& application_id() const { return m_application_id; }

    CredentialEntry credential_entry(std::string_view scope, std::string_view key) const;
    base::Result<std::optional<std::string>> credential_get(std::string_view scope, std::string_view key);
    // Refuses the key "__index": writing it would replace the scope's index.
    base::Result<void> credential_set(std::string_view scope, std::string_view key, std::string_view value);
    // Refuses the key "__index" like credential_set. A missing entry is success.
    base::Result<void> credential_delete(std::string_view scope, std::string_view key);
    // An entry of a data folder (KeyringPlace); put and drop keep the scope's index like set and delete.
    base::Result<FoundCredential> credential_find(std::string_view scope, std::string_view key, const KeyringPlace&);
    base::Result<std::string> credential_put(std::string_view scope, std::string_view key, std::string_view value,
                                             const KeyringPlace&);
    base::Result<void> credential_drop(std::string_view scope, std::string_view key, const KeyringPlace&);
    base::Result<std::vector<std::string>> credential_index_read(std::string_view scope);
    base::Result<void> credential_index_update(std::string_view scope, std::string_view key, IndexChange change);

private:
    std::mutex& scope_lock(std::string_view scope);
    base::Result<void> index_update_locked(std::string_view scope, std::string_view key, IndexChange change);

    std::string m_application_id;
    std::shared_ptr<CredentialBackend> m_backend;
    std::mutex m_locks_mutex;
    std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> m_scope_locks;
};

// The application identifier the program's credentials are named after (a build setting).
std::string_view application_identifier();

// The program's store: the Secret Service under application_identifier(), created on first use. Tests
// put an in-memory store in its place. Process-wide because every subsystem that keeps a secret reaches
// it without being handed one; the shared pointer keeps a replaced store alive for calls in flight.
std::shared_ptr<CredentialStore> credential_store();
void install_credential_store(std::shared_ptr<CredentialStore> store);

// The program's credential access on credential_store(). Blocking: from asynchronous code call them
// through base::run_blocking.
// A value, nullopt when there is no entry, or the error.
base::Result<std::optional<std::string>> keychain_get(std::string_view scope, std::string_view key);
// Creates or replaces the entry, then lists the key in the scope's index; the first failed write is
// the error. Refuses the key "__index".
base::Result<void> keychain_set(std::string_view scope, std::string_view key, std::string_view value);

}  // namespace orvane::platform
