/*
 * Keeps credentials in a vector of items and the keyrings in a map from name to locked flag, both
 * guarded by one mutex. Reads, writes and removals first ask the failure hook and only then take
 * the mutex. Reads unlock what they may and search with find_locked; writes can be parked before
 * they change anything. Test callbacks, the hook and the dialog answer, run with the mutex
 * released, so state looked up before such a callback has to be looked up again after it.
 */
#include "platform/memory_credentials.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/secret_service.h"

namespace orvane::platform {
namespace {

// True when the place names neither folder nor path. A keyring name alone still leaves it generic.
bool is_generic(const KeyringPlace& place) { return place.folder.empty() && place.folder_path.empty(); }

bool same_entry(const MemoryCredentials::Item& item, const CredentialEntry& entry) {
    return item.service == entry.service && item.account == entry.account;
}

FoundCredential answer_of(KeyringAnswer answer) { return FoundCredential{answer, std::nullopt, {}, {}, {}}; }

}  // namespace

// Copies the hook and code under the mutex and calls the hook without it, so a hook may call back
// into this object. Callers must not hold the mutex, which is not recursive.
std::optional<base::Error> MemoryCredentials::failure(Op op, const CredentialEntry& entry) const {
    FailureHook hook;
    std::optional<base::CodeName> code;
    {
        const std::lock_guard lock(m_mutex);
        hook = m_hook;
        code = m_failure_code;
    }
    auto why = hook ? hook(op, entry) : std::nullopt;
    if (!why) return std::nullopt;
    if (code) return base::make_error(*code, std::move(*why));
    return base::Error{base::ErrorCode::Unavailable, std::move(*why)};
}

// Enters and returns with the lock held, but releases it while the dialog is answered. Pointers
// into m_items and map iterators obtained before the call may be stale afterwards. A keyring that
// does not exist counts as unlocked.
bool MemoryCredentials::unlock_locked(std::unique_lock<std::mutex>& lock, const std::string& collection,
                                      KeyringDialog dialog) {
    const auto is_locked = [&] {
        const auto it = m_keyrings.find(collection);
        return it != m_keyrings.end() && it->second;
    };
    if (!is_locked()) return true;
    // After one dismissal further reads fail here without a dialog, and so without raising the
    // count, until keyring_dialog_asked is called.
    if (dialog == KeyringDialog::never || keyring_dialog_dismissed()) return false;
    ++m_dialogs;
    // Copied while the lock is held, because set_dialog_answer may replace the function once it is
    // released.
    const auto answer = m_dialog_answer;
    lock.unlock();
    bool unlocked = false;
    {
        // The inner scope ends the span as soon as the answer is in, before the lock is taken
        // again and a dismissal is noted. Having no answer function counts as a dismissal.
        const KeyringDialogSpan showing;
        unlocked = answer && answer();
    }
    lock.lock();
    if (!unlocked) {
        keyring_dialog_was_dismissed();
        return false;
    }
    // Looked up again rather than remembered, since the keyring may have been deleted while the
    // lock was released.
    if (const auto it = m_keyrings.find(collection); it != m_keyrings.end()) it->second = false;
    return true;
}

// Tries the closest match first. For folder "f1" at "/a" that is an item of f1 at "/a", then one
// of f1 at another path, then any folder's item at "/a", and last, only with adopt_unowned, an
// item without a folder. The pointer is valid only while the mutex is held and m_items is
// unchanged.
const MemoryCredentials::Item* MemoryCredentials::find_locked(const CredentialEntry& entry,
                                                              const KeyringPlace& place) const {
    // The earliest item in m_items wins. Items in a locked keyring are passed over, so null means
    // "not visible now" rather than "does not exist".
    const auto first = [&](auto wanted) -> const Item* {
        for (const auto& item : m_items) {
            const auto keyring = m_keyrings.find(item.collection);
            if (keyring == m_keyrings.end() || keyring->second) continue;  // a locked keyring lists nothing
            if (same_entry(item, entry) && wanted(item)) return &item;
        }
        return nullptr;
    };
    if (!place.folder.empty()) {
        if (!place.folder_path.empty()) {
            if (const Item* own = first(
                    [&](const Item& i) { return i.folder == place.folder && i.path == place.folder_path; }))
                return own;
        }
        if (const Item* own = first([&](const Item& i) { return i.folder == place.folder; })) return own;
    }
    if (!place.folder_path.empty()) {
        if (const Item* at_path = first([&](const Item& i) { return i.path == place.folder_path; })) return at_path;
    }
    if (is_generic(place) || place.adopt_unowned) return first([](const Item& i) { return i.folder.empty(); });
    return nullptr;
}

base::Result<FoundCredential> MemoryCredentials::get(const CredentialEntry& entry, const KeyringPlace& place) {
    if (auto why = failure(Op::Read, entry)) return std::unexpected(std::move(*why));
    std::unique_lock lock(m_mutex);
    std::string target(default_keyring);
    // A place that names a deleted keyring is still searched for in the keyrings that are
    // unlocked; keyring_gone is answered only when that finds nothing.
    bool gone = false;
    if (!place.collection.empty()) {
        if (m_keyrings.contains(place.collection)) target = place.collection;
        else gone = true;
    }
    if (!gone && !unlock_locked(lock, target, place.dialog)) return answer_of(KeyringAnswer::locked);
    const Item* item = find_locked(entry, place);
    if (item == nullptr && gone) return answer_of(KeyringAnswer::keyring_gone);
    // A folder's entry without a known keyring might sit in any locked one, so those are unlocked
    // before it is called absent. A generic entry, or a place that names its keyring, does not
    // cause these extra dialogs.
    if (item == nullptr && place.collection.empty() && !is_generic(place)) {
        // The names are collected first because unlock_locked releases the mutex, and the map
        // could change in the middle of a loop over it.
        std::vector<std::string> others;
        for (const auto& [name, locked] : m_keyrings) {
            if (locked && name != target) others.push_back(name);
        }
        for (const auto& other : others) {
            // One keyring left locked is enough to make the answer unknown, so the remaining ones
            // are not asked for.
            if (!unlock_locked(lock, other, place.dialog)) return answer_of(KeyringAnswer::locked);
        }
        item = find_locked(entry, place);
    }
    if (item == nullptr) return FoundCredential{};
    return FoundCredential{KeyringAnswer::found, item->secret, item->collection, item->folder, item->path};
}

base::Result<std::string> MemoryCredentials::set(const CredentialEntry& entry, std::string_view secret,
                                                 const KeyringPlace& place) {
    if (auto why = failure(Op::Write, entry)) return std::unexpected(std::move(*why));
    std::unique_lock lock(m_mutex);
    // The write waits before it touches any item, and the wait releases the mutex, so a test can
    // inspect the old state or make other calls meanwhile. The count is raised before the
    // notification, because wait_for_held_write tests it.
    if (m_hold) {
        ++m_held;
        m_write_held.notify_all();
        m_writes_released.wait(lock, [&] { return !m_hold; });
        --m_held;
    }
    // An unknown keyring name falls back to the default one, and the returned name tells the
    // caller where the secret went. If the default itself was deleted, the lookup below makes it
    // again, unlocked.
    const std::string where = !place.collection.empty() && m_keyrings.contains(place.collection)
                                  ? place.collection
                                  : std::string(default_keyring);
    // A write asks for a locked keyring's password, unless its place may show no dialog.
    if (m_keyrings[where]) {
        const bool may_show = place.dialog == KeyringDialog::may_show;
        if (may_show) ++m_dialogs;
        const auto answer = m_dialog_answer;
        lock.unlock();
        const bool unlocked = may_show && answer && answer();
        lock.lock();
        if (!unlocked) {
            if (may_show) keyring_dialog_was_dismissed();
            return base::fail(errors::keyring_locked, std::string(errors::keyring_locked_message));
        }
        m_keyrings[where] = false;
    }
    // A path is stored only together with a folder; an entry of the whole user has none.
    const std::string path = place.folder.empty() ? std::string() : place.folder_path;
    // One item per folder (and one of the whole user) in each keyring, as the daemon replaces an item of
    // the same attributes; the folder's items of another path, and an adopted one, go.
    std::erase_if(m_items, [&](const Item& i) {
        if (!same_entry(i, entry)) return false;
        if (place.folder.empty()) return i.folder.empty() && i.collection == where;
        // Writing folder "f" at "/b" into "memory" drops f's items at "/a" from every keyring and
        // its item at "/b" in "memory", but leaves an item at "/b" in another keyring.
        if (i.folder == place.folder) return i.path != path || i.collection == where;
        return place.adopt_unowned && i.folder.empty();
    });
    m_items.push_back(Item{entry.service, entry.account, place.folder, path, where, std::string(secret)});
    return where;
}

// Removes all matching items or none, and succeeds when there are none. It never shows a dialog.
base::Result<void> MemoryCredentials::remove(const CredentialEntry& entry, const KeyringPlace& place) {
    if (auto why = failure(Op::Remove, entry)) return std::unexpected(std::move(*why));
    const std::lock_guard lock(m_mutex);
    const auto doomed = [&](const Item& i) {
        if (!same_entry(i, entry)) return false;
        // When a folder is named its items go whatever their path; the path selects items only
        // when no folder is given.
        if (!place.folder.empty()) {
            if (i.folder == place.folder) return true;
        } else if (!place.folder_path.empty() && i.path == place.folder_path) {
            return true;
        }
        return (is_generic(place) || place.adopt_unowned) && i.folder.empty();
    };
    // Checked over all items before the first is erased, so that a locked keyring fails the call
    // with nothing changed.
    for (const auto& item : m_items) {
        if (doomed(item) && m_keyrings[item.collection])
            return base::fail(errors::keyring_locked, std::string(errors::keyring_locked_message));
    }
    std::erase_if(m_items, doomed);
    return {};
}

void MemoryCredentials::set_failure_hook(FailureHook hook) {
    const std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

void MemoryCredentials::set_failure_code(std::optional<base::CodeName> code) {
    const std::lock_guard lock(m_mutex);
    m_failure_code = code;
}

// Items that share a key, such as one entry in two keyrings, collapse into one, and the later in
// m_items wins. Account "token" of folder "f1" appears as "token#f1".
std::map<std::pair<std::string, std::string>, std::string> MemoryCredentials::entries() const {
    const std::lock_guard lock(m_mutex);
    std::map<std::pair<std::string, std::string>, std::string> out;
    for (const auto& item : m_items)
        out[{item.service, item.folder.empty() ? item.account : item.account + "#" + item.folder}] = item.secret;
    return out;
}

std::vector<MemoryCredentials::Item> MemoryCredentials::items() const {
    const std::lock_guard lock(m_mutex);
    return m_items;
}

// Appends without looking for an existing item, so a test can set up duplicates that a write would
// have replaced. A keyring already there keeps its locked state.
void MemoryCredentials::add_item(Item item) {
    const std::lock_guard lock(m_mutex);
    m_keyrings.try_emplace(item.collection, false);
    m_items.push_back(std::move(item));
}

void MemoryCredentials::add_keyring(const std::string& collection) {
    const std::lock_guard lock(m_mutex);
    m_keyrings.try_emplace(collection, false);
}

// Creates the keyring if it does not exist. Locking hides its items from reads but keeps them, so
// unlocking shows them again.
void MemoryCredentials::set_locked(bool locked, const std::string& collection) {
    const std::lock_guard lock(m_mutex);
    m_keyrings[collection] = locked;
}

void MemoryCredentials::delete_keyring(const std::string& collection) {
    const std::lock_guard lock(m_mutex);
    m_keyrings.erase(collection);
    std::erase_if(m_items, [&](const Item& i) { return i.collection == collection; });
}

void MemoryCredentials::set_dialog_answer(std::function<bool()> answer) {
    const std::lock_guard lock(m_mutex);
    m_dialog_answer = std::move(answer);
}

int MemoryCredentials::dialogs_shown() const {
    const std::lock_guard lock(m_mutex);
    return m_dialogs;
}

void MemoryCredentials::hold_writes() {
    const std::lock_guard lock(m_mutex);
    m_hold = true;
}

// The flag is cleared under the mutex so that no waiter can miss the change between its check and
// its sleep. The count falls only as each writer wakes, so held_writes may stay above zero for a
// moment.
void MemoryCredentials::release_writes() {
    {
        const std::lock_guard lock(m_mutex);
        m_hold = false;
    }
    m_writes_released.notify_all();
}

int MemoryCredentials::held_writes() const {
    const std::lock_guard lock(m_mutex);
    return m_held;
}

// Returns true at once if a write is already waiting, and false if none is by the time the limit
// has passed.
bool MemoryCredentials::wait_for_held_write(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_write_held.wait_for(lock, limit, [&] { return m_held > 0; });
}

}  // namespace orvane::platform
