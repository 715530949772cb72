#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "devhost/secrets_gate.h"
#include "devmcp/tool_host.h"

namespace orvane::devhost {
namespace asio = boost::asio;

// Keeps the secrets typed into open tabs in the OS credential store (one entry of the scope "session"
// per data folder), never in a file, so that after a restart a restored tab is masked with what it
// was masked with before. Three parts: the data folder's note (kept_note.h), the keyring jobs
// (keyring_jobs.h) and the gate with its table of states (secrets_gate.h); this file joins them.
//
// What the last run kept is "not known" until this run's read of the folder's entry settles, and only
// what those secrets could show waits for them (secrets_gate.h says what that is). The keyring's
// password dialog may show for the start's read and the user's Unlock; after the user dismissed one,
// no read shows another until their Unlock. Started once at start-up on the main thread. Nothing here
// blocks: the keyring is read and written by the keyring jobs, the gate lives on a strand of its own.
void keep_tab_secrets_across_restarts();

// Waits for what the last run kept to be known, as far as `about` could show it (any thread): at
// most `limit` from the moment the read in progress began, so that calls queued behind others never
// wait in full one after another. Known at once where nothing kept concerns it. Every wait also tells
// the gate where its tab is.
asio::awaitable<devmcp::RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds limit,
                                                                          std::optional<TabAbout> about);

// What is done with a wait for a tab while what it could show is not known.
enum class WhileUnknown {
    keep_latest,  // a later one of the same tab and kind replaces it (a page's save)
    drop,         // dropped: what it sends is sent again once known (the drawer lists again)
};
// Runs `run` once what the tab at `url` could show is known: at once where nothing kept concerns it,
// else once it is known, in the order they came. From any thread; runs on the gate's strand.
void once_tab_secrets_known(std::string tab_id, std::string url, std::string kind, WhileUnknown,
                            std::function<void()> run);

// The restored browser tabs that came back from the saved workspace (once, at start), and a tab that
// closed: the one place each is told, for the gate and the held secrets alike.
void kept_tabs_came_back(std::vector<std::string> tab_ids);
void kept_tab_closed(std::string tab_id);

// How the kept secrets stand for the window (known where nothing waits for them).
asio::awaitable<devmcp::RestoredTabSecrets> kept_secrets_status();
// The notice this run has for the window ("keyring_gone", or ""), for a window that asks after it was
// said (its page started, or came back).
asio::awaitable<std::string> kept_secrets_notice();
// The user asked to unlock the keyring: reads it with its password dialog, and answers how it stands.
asio::awaitable<devmcp::RestoredTabSecrets> unlock_kept_secrets();
// What the window hears: each change of kept_secrets_status, and once a notice ("keyring_gone": the
// keyring that held the entry no longer exists). On the gate's strand; must not block. One for the
// process.
void set_kept_secrets_listener(std::function<void(devmcp::RestoredTabSecrets, std::string_view notice)> listener);
// The text form of a state: "known", "reading", "locked", "unreadable".
std::string_view kept_secrets_state_name(devmcp::RestoredTabSecrets);

// The process's end: no keyring job starts from now on (kept_secrets' own jobs included), and it waits
// a moment for one that writes (keyring_jobs.h). From the program's exit path, before statics go.
void end_kept_secrets();

}  // namespace orvane::devhost
