#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "devmcp/tool_host.h"
#include "pagedata/secret_scope.h"

namespace orvane::devhost {
namespace asio = boost::asio;

// Keeps the secrets typed into open tabs in the OS credential store (one entry of the scope "session"
// per data folder), never in a file, so that after a restart a restored tab is masked with what it
// was masked with before. The data folder notes (never a secret) whether it left an entry, which
// keyring holds it, and which tabs of which sites it kept secrets for.
//
// Only what those secrets could show waits for them: the restored tabs they were typed into and any
// tab of those tabs' sites, for as long as one of those restored tabs is open. A data folder that
// kept nothing, or whose kept tabs are all closed, waits for nothing and reads no keyring.
//
// The keyring's password dialog is shown at start (when something was kept) and when the user asks
// (unlock_kept_secrets); after the user dismissed it, the keyring is read again without a dialog on
// each call and whenever a keyring is locked or unlocked, never with one. Started once at start-up
// on the main thread. Nothing here blocks: the keyring is read and written on the blocking pool, the
// wait's state lives on a strand of its own.
void keep_tab_secrets_across_restarts();

// What a wait is about: one tab (its id, and its address when known), or every tab (nullopt).
struct TabAbout {
    std::string id;
    std::string url;
};

// Waits for what the last run kept to be known, as far as `about` could show it (any thread): at
// most `limit` from the moment the read in progress began, so that calls queued behind others never
// wait in full one after another. Known at once where nothing kept concerns it.
asio::awaitable<devmcp::RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds limit,
                                                                          std::optional<TabAbout> about);

// What is done with a wait for a tab while what it could show is not known.
enum class WhileUnknown {
    keep_latest,  // a later one of the same tab and kind replaces it (a page's save)
    drop,         // dropped: what it sends is sent again once known (the drawer lists again)
};
// Runs `run` once what the tab at `url` could show is known: at once where nothing kept concerns it,
// else once it is known, in the order they came. From any thread; runs on the wait's strand.
void once_tab_secrets_known(std::string tab_id, std::string url, std::string kind, WhileUnknown,
                            std::function<void()> run);

// The restored tabs that came back from the saved workspace (once, at start), and a tab that closed.
void kept_tabs_came_back(std::vector<std::string> tab_ids);
void kept_tab_closed(std::string tab_id);

// How the kept secrets stand for the window (known where nothing waits for them).
asio::awaitable<devmcp::RestoredTabSecrets> kept_secrets_status();
// The user asked to unlock the keyring: reads it with its password dialog, and answers how it stands.
asio::awaitable<devmcp::RestoredTabSecrets> unlock_kept_secrets();
// Hears each change of kept_secrets_status (on the wait's strand; must not block). One for the process.
void set_kept_secrets_listener(std::function<void(devmcp::RestoredTabSecrets)> listener);
// The text form of a state: "known", "reading", "locked", "unreadable".
std::string_view kept_secrets_state_name(devmcp::RestoredTabSecrets);

}  // namespace orvane::devhost
