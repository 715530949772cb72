#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "platform/credential_store.h"

namespace orvane::platform {

// A credential backend held in memory, for tests, that answers as the Secret Service does: items with
// a folder and a path, keyrings that can be locked (a read that may show a dialog shows one, counted,
// and honours a dismissal as keyring_dialog_asked says) or deleted, and writes a test can hold. A
// failure hook lets a test make chosen calls fail the way an unreachable or locked store does.
class MemoryCredentials final : public CredentialBackend {
public:
    enum class Op { Read, Write, Remove };
    // Returns the store's description of a failure for this call, or nullopt to let it through.
    using FailureHook = std::function<std::optional<std::string>(Op, const CredentialEntry&)>;
    // The keyring everything is written to unless a place names another.
    static constexpr std::string_view default_keyring = "memory";

    struct Item {
        std::string service;
        std::string account;
        std::string folder;
        std::string path;
        std::string collection{default_keyring};
        std::string secret;
    };

    base::Result<FoundCredential> get(const CredentialEntry&, const KeyringPlace& place = {}) override;
    base::Result<std::string> set(const CredentialEntry&, std::string_view secret,
                                  const KeyringPlace& place = {}) override;
    base::Result<void> remove(const CredentialEntry&, const KeyringPlace& place = {}) override;

    void set_failure_hook(FailureHook hook);
    // The code the hook's failures carry (platform/errors.h), as the real store's do when it has one.
    void set_failure_code(std::optional<base::CodeName> code);
    // A copy of every entry, keyed by (service, account), a folder's by (service, "<account>#<folder>").
    std::map<std::pair<std::string, std::string>, std::string> entries() const;
    std::vector<Item> items() const;
    // An item as an earlier release, another folder or a copy of this one wrote it (its keyring is
    // made if needed).
    void add_item(Item item);

    // A keyring beside the default (unlocked), or a keyring locked or unlocked. A locked keyring hands
    // out nothing and lists no items, as one its daemon has not unlocked since it started.
    void add_keyring(const std::string& collection);
    void set_locked(bool locked, const std::string& collection = std::string(default_keyring));
    // Deletes a keyring and its items: a place that names it reads keyring_gone.
    void delete_keyring(const std::string& collection);
    // What the user does with a dialog: true unlocks the keyring, false (the default) dismisses it.
    void set_dialog_answer(std::function<bool()> answer);
    int dialogs_shown() const;

    // While held, every write waits (before it is done) until released; held_writes counts the
    // waiting ones and wait_for_held_write waits up to `limit` for one to be waiting.
    void hold_writes();
    void release_writes();
    int held_writes() const;
    bool wait_for_held_write(std::chrono::milliseconds limit);

private:
    std::optional<base::Error> failure(Op, const CredentialEntry&) const;
    // With the lock held: the keyring unlocked as the place's dialog allows.
    bool unlock_locked(std::unique_lock<std::mutex>& lock, const std::string& collection, KeyringDialog dialog);
    const Item* find_locked(const CredentialEntry&, const KeyringPlace&) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_writes_released;
    std::condition_variable m_write_held;
    std::vector<Item> m_items;
    std::map<std::string, bool, std::less<>> m_keyrings{{std::string(default_keyring), false}};
    std::function<bool()> m_dialog_answer;
    int m_dialogs = 0;
    bool m_hold = false;
    int m_held = 0;
    FailureHook m_hook;
    std::optional<base::CodeName> m_failure_code;
};

}  // namespace orvane::platform
