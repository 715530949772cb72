#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "platform/credential_store.h"

namespace orvane::platform {

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret: one item per entry,
// under the program's own schema with the attributes "service" and "account" (and, for a data
// folder's entry, "folder" and "path"), so `secret-tool lookup service <service> account <key>` finds
// it. An entry of the whole user lives in the default collection. Without a reachable
// service every call fails with its error; nothing is ever written anywhere else.
std::shared_ptr<CredentialBackend> make_secret_service_backend();

// Whether the service has a default keyring: its "default" alias names a keyring that is there.
// Only asks: it never unlocks or creates one, so it never shows a dialog. False when no service
// answers. Blocking (D-Bus round trips); any thread.
bool default_keyring_exists();

// Whether the user dismissed a password dialog of the keyring in this process since they last asked
// for one, and the user's asking (their Unlock, their "Read again"), which a caller that is that
// action calls before its read: between the two no read shows a dialog (KeyringDialog::may_show reads
// answer `locked`). One dialog shows at a time. Any thread. A backend that shows dialogs of its own
// (the tests' in-memory one) notes a dismissal with keyring_dialog_was_dismissed.
bool keyring_dialog_dismissed();
void keyring_dialog_asked();
void keyring_dialog_was_dismissed();

// Who waits on the keyring's dialog: a thread that calls the store may listen (one listener per
// thread, an empty one removes it) and hears `true` just before a call of it may show the dialog and
// `false` once the dialog's answer is in. Backends mark that span with KeyringDialogSpan, so that the
// store, which decides whether it asks, is also the one that says so.
void listen_for_keyring_dialogs(std::function<void(bool showing)> listener);
class KeyringDialogSpan {
public:
    KeyringDialogSpan();
    KeyringDialogSpan(const KeyringDialogSpan&) = delete;
    KeyringDialogSpan& operator=(const KeyringDialogSpan&) = delete;
    ~KeyringDialogSpan();
};

// Calls `changed` whenever a keyring is locked or unlocked, or another daemon takes the service, for
// as long as it lives. Made, destroyed and called on one thread that runs the default main context
// (the main thread); it never waits for the bus. `changed` must not block.
class KeyringWatch {
public:
    explicit KeyringWatch(std::function<void()> changed);
    KeyringWatch(const KeyringWatch&) = delete;
    KeyringWatch& operator=(const KeyringWatch&) = delete;
    ~KeyringWatch();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// One write to the keyring, and whether it failed because the keyring it went to did not exist.
struct KeyringWrite {
    base::Result<void> result;
    bool keyring_missing = false;
};

// The first write into a keyring that does not exist yet makes the daemon create it (asking the
// user for its password), and the daemon can answer that write with "no such keyring" while the new
// one is still being set up. Such a write is made again, briefly, once the keyring does exist. Any
// other failure, or a keyring that still does not exist (the user dismissed its dialog), is
// returned at once: writing again would only ask the user a second time.
base::Result<void> write_through_new_keyring(const std::function<KeyringWrite()>& write,
                                             const std::function<bool()>& keyring_exists,
                                             const std::function<void(std::chrono::milliseconds)>& pause);

}  // namespace orvane::platform
