/*
 * Turns a (scope, key) pair into a backend entry and keeps, in each scope, one extra entry that
 * lists the scope's keys one per line. Writes and deletes go to the backend first and then to that
 * list, whose read-modify-write is serialised by a mutex per scope. Reads return the backend's
 * detailed answer, which generic_value reduces to a value, nothing, or an error. One store is
 * shared by the process: it is made on first use unless another was installed, and the keychain
 * functions go through it.
 */
#include "platform/credential_store.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/secret_service.h"

namespace orvane::platform {
namespace {

// Only the message gains a prefix. The code and the code name pass through unchanged, so callers
// can still tell a locked keyring from other failures.
std::unexpected<base::Error> keyring_error(const base::Error& cause) {
    return std::unexpected(base::Error{cause.code, "keyring error: " + cause.message, cause.code_name});
}

std::unexpected<base::Error> reserved_key() {
    return base::fail(base::ErrorCode::InvalidData,
                      "the key \"__index\" is reserved for the list of a scope's keys and cannot be written");
}

}  // namespace

// Reduces the answers to three outcomes: the secret, an empty optional when the entry does not
// exist, or an error. A locked keyring is an error because whether it holds the entry is unknown;
// reporting "nothing" could lead a caller to treat a stored value as missing.
base::Result<std::optional<std::string>> generic_value(base::Result<FoundCredential> found) {
    if (!found) return std::unexpected(std::move(found).error());
    switch (found->answer) {
    case KeyringAnswer::found: return std::move(found->secret);
    // The keyring that held it was deleted: so was the entry.
    case KeyringAnswer::absent:
    case KeyringAnswer::keyring_gone: return std::optional<std::string>{};
    case KeyringAnswer::locked: break;
    }
    return base::fail(errors::keyring_locked, std::string(errors::keyring_locked_message));
}

namespace {

// Splits at '\n' and drops one '\r' before it: "a\r\nb" gives "a" and "b". A final newline yields
// an empty last line and an empty text yields one empty line, which is why credential_index_read
// handles an empty value itself.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// The inverse of split_lines, with no newline at the end, so that reading the list back adds no
// empty key.
std::string join_lines(const std::vector<std::string>& keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += '\n';
        out += keys[i];
    }
    return out;
}

}  // namespace

CredentialStore::CredentialStore(std::string application_id, std::shared_ptr<CredentialBackend> backend)
    : m_application_id(std::move(application_id)), m_backend(std::move(backend)) {}

// The scope becomes part of the service name: application "app" with scope "mail" and key "token"
// gives service "app.mail", account "token".
CredentialEntry CredentialStore::credential_entry(std::string_view scope, std::string_view key) const {
    return CredentialEntry{m_application_id + "." + std::string(scope), std::string(key)};
}

// Unlike the write and the delete, this accepts the index key, because credential_index_read
// fetches the list through it.
base::Result<FoundCredential> CredentialStore::credential_get(std::string_view scope, std::string_view key,
                                                              const KeyringPlace& place) {
    auto found = m_backend->get(credential_entry(scope, key), place);
    if (!found) return keyring_error(found.error());
    return found;
}

// Returns the name of the keyring the value went to. The value is written before its key is
// listed, so a failed write never adds a key to the index. An error from the index update is
// returned although the value is already stored.
base::Result<std::string> CredentialStore::credential_set(std::string_view scope, std::string_view key,
                                                          std::string_view value, const KeyringPlace& place) {
    if (key == index_key) return reserved_key();
    auto collection = m_backend->set(credential_entry(scope, key), value, place);
    if (!collection) return keyring_error(collection.error());
    TRY(credential_index_update(scope, key, IndexChange::Add));
    return collection;
}

base::Result<void> CredentialStore::credential_delete(std::string_view scope, std::string_view key,
                                                      const KeyringPlace& place) {
    if (key == index_key) return reserved_key();
    if (auto removed = m_backend->remove(credential_entry(scope, key), place); !removed) {
        return keyring_error(removed.error());
    }
    // Other folders may still keep an entry of a folder's key: the index lists keys, not items.
    if (!place.folder.empty() || !place.folder_path.empty()) return {};
    return credential_index_update(scope, key, IndexChange::Remove);
}

// A missing entry and an empty one both mean that the scope has no keys. A locked or failing
// keyring is an error, not an empty list.
base::Result<std::vector<std::string>> CredentialStore::credential_index_read(std::string_view scope) {
    const auto value = TRY(generic_value(credential_get(scope, index_key)));
    if (!value || value->empty()) return std::vector<std::string>{};
    return split_lines(*value);
}

// The index never lists itself. Writers of different scopes take different mutexes and do not wait
// for each other.
base::Result<void> CredentialStore::credential_index_update(std::string_view scope, std::string_view key,
                                                            IndexChange change) {
    if (key == index_key) return {};
    // The index is a read-modify-write of one entry: two writers of one scope would each drop the
    // other's key.
    const std::lock_guard lock(scope_lock(scope));
    return index_update_locked(scope, key, change);
}

base::Result<void> CredentialStore::index_update_locked(std::string_view scope, std::string_view key,
                                                        IndexChange change) {
    // A failed read returns here, before anything is written. Going on with an empty list would
    // replace the stored index and lose the other keys.
    auto keys = TRY(credential_index_read(scope));
    if (change == IndexChange::Add) {
        // Adding a key that is already listed leaves one copy, so setting a value repeatedly does
        // not grow the index.
        if (std::ranges::find(keys, key) == keys.end()) keys.emplace_back(key);
    } else {
        std::erase(keys, key);
    }
    // Written back even when unchanged, so a broken index entry is repaired by the next write.
    if (auto written = m_backend->set(credential_entry(scope, index_key), join_lines(keys)); !written) {
        return keyring_error(written.error());
    }
    return {};
}

// m_locks_mutex guards only the map. The reference stays usable after it is released because each
// scope's mutex has its own heap allocation, which later insertions do not move.
std::mutex& CredentialStore::scope_lock(std::string_view scope) {
    const std::lock_guard lock(m_locks_mutex);
    auto it = m_scope_locks.find(scope);
    if (it == m_scope_locks.end()) it = m_scope_locks.emplace(std::string(scope), std::make_unique<std::mutex>()).first;
    return *it->second;
}

std::string_view application_identifier() { return ORVANE_APP_IDENTIFIER; }

namespace {

struct StoreSlot {
    std::mutex mutex;
    std::shared_ptr<CredentialStore> store;
};

StoreSlot& store_slot() {
    static StoreSlot slot;
    return slot;
}

}  // namespace

// The backend is created on the first call, under the slot's mutex, so threads racing here get the
// same store. Callers receive their own shared_ptr, so a store they are using survives a later
// install.
std::shared_ptr<CredentialStore> credential_store() {
    auto& slot = store_slot();
    const std::lock_guard lock(slot.mutex);
    if (!slot.store) {
        slot.store = std::make_shared<CredentialStore>(std::string(application_identifier()),
                                                       make_secret_service_backend());
    }
    return slot.store;
}

// Installed before the first credential_store call, the given store keeps the Secret Service
// backend from being made at all. A null pointer clears the slot, and the next call makes the
// default store again.
void install_credential_store(std::shared_ptr<CredentialStore> store) {
    auto& slot = store_slot();
    const std::lock_guard lock(slot.mutex);
    slot.store = std::move(store);
}

// Reads with no folder, path or keyring named; a value that does not exist is an empty optional,
// not an error.
base::Result<std::optional<std::string>> keychain_get(std::string_view scope, std::string_view key) {
    return generic_value(credential_store()->credential_get(scope, key));
}

base::Result<void> keychain_set(std::string_view scope, std::string_view key, std::string_view value) {
    TRY(credential_store()->credential_set(scope, key, value));
    return {};
}

}  // namespace orvane::platform
