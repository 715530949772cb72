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

// Whether a read may show the keyring's unlock dialog. `may_show`: it may, but once the user dismissed
// a dialog no read shows one until the user's own action says so (keyring_dialog_asked, which a caller
// that is that action calls first: an Unlock, a "Read again"). The rule is the store's, decided where
// the keyring is asked to unlock.
enum class KeyringDialog { never, may_show };

// Where an entry lives in the store, and what its read may do. A default place is the generic scope:
// an entry of the whole user, in the default keyring.
struct KeyringPlace {
    // The data folder that owns the item (its attribute "folder"); "" for an item of the whole user.
    std::string folder;
    // The data folder's absolute path, recorded on the item (attribute "path"). A folder's entry whose
    // id is not found is looked up by it: the record of the id was lost.
    std::string folder_path;
    // The keyring (collection, by its D-Bus object path) the item was written to; "" when it is the
    // default or not known, when a locked keyring other than the default may hold a folder's entry.
    std::string collection;
    // An item of the same service and account that no folder owns (written before items had one) is
    // this folder's: read as its own, and removed once the folder's own item is written.
    bool adopt_unowned = false;
    KeyringDialog dialog = KeyringDialog::may_show;
};

// What a read saw.
enum class KeyringAnswer {
    found,   // the secret
    absent,  // no such item, and nothing that could hold it is locked
    locked,  // the keyring that holds it, or may, is locked: its password was not given or not asked for
    // The place names a keyring, the daemon listed its keyrings, and that one is not among them (it was
    // deleted): the entry is gone with it.
    keyring_gone,
};
struct FoundCredential {
    KeyringAnswer answer = KeyringAnswer::absent;
    std::optional<std::string> secret;
    // The keyring the item is in (found), "" when not known.
    std::string collection;
    // The item's folder id, "" for an item no folder owns; its recorded path, "" when it has none.
    std::string folder;
    std::string folder_path;
};

// The OS credential store itself, one secret (UTF-8 text) per entry. Every call may block (a D-Bus
// round trip, an unlock dialog): call it from the blocking pool, or before the event loop runs.
// Failures carry the store's own description and code (platform/errors.h). Implementations are safe
// from any thread.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;
    // The entry at that place. A folder's entry is found by its folder id; else, where the place gives
    // the folder's path, by an item recorded with that path; else, where it adopts one, by an item that
    // no folder owns. An entry of the whole user lives in the default keyring: a miss there is absent
    // whatever other keyrings are locked; a folder's entry whose keyring is not known may be in a locked
    // one, which is unlocked as the place's dialog allows (else locked).
    virtual base::Result<FoundCredential> get(const CredentialEntry&, const KeyringPlace& place = {}) = 0;
    // Creates or replaces the entry (recording the place's folder and path); returns the keyring it was
    // written to ("" when not known): the place's keyring, or the default where it names none or one
    // that is gone. A write that replaces an adopted item removes that one. A locked keyring asks for
    // its password unless the place may show no dialog (then errors::keyring_locked): a dismissal
    // before does not stop a write, which keeps what the user gave.
    virtual base::Result<std::string> set(const CredentialEntry&, std::string_view secret,
                                          const KeyringPlace& place = {}) = 0;
    // Removes the entry (and, where the place adopts one, the item no folder owns); a missing entry is
    // success.
    virtual base::Result<void> remove(const CredentialEntry&, const KeyringPlace& place = {}) = 0;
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
    // The backend's calls on the scope's entry. Set and delete refuse the key "__index" (writing it
    // would replace the scope's index) and keep the index: a key is listed once written, and unlisted
    // once deleted from the generic scope (other folders may still keep one of a folder's key).
    base::Result<FoundCredential> credential_get(std::string_view scope, std::string_view key,
                                                 const KeyringPlace& place = {});
    base::Result<std::string> credential_set(std::string_view scope, std::string_view key, std::string_view value,
                                             const KeyringPlace& place = {});
    base::Result<void> credential_delete(std::string_view scope, std::string_view key, const KeyringPlace& place = {});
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

// A generic read as a value: the secret, nullopt for no entry, a locked keyring as the error
// errors::keyring_locked (whose message says to unlock it in the window); other failures as they are.
base::Result<std::optional<std::string>> generic_value(base::Result<FoundCredential> found);

// The program's credential access on credential_store(), in the generic scope. Blocking: from
// asynchronous code call them through base::run_blocking.
// A value, nullopt when there is no entry, or the error: a locked keyring is errors::keyring_locked.
base::Result<std::optional<std::string>> keychain_get(std::string_view scope, std::string_view key);
// Creates or replaces the entry, then lists the key in the scope's index; the first failed write is
// the error. Refuses the key "__index".
base::Result<void> keychain_set(std::string_view scope, std::string_view key, std::string_view value);

}  // namespace orvane::platform
