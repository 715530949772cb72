#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "devmcp/tool_host.h"
#include "pagedata/secret_scope.h"

namespace orvane::devhost {
namespace asio = boost::asio;

// Keeps the secrets typed into open tabs in the OS credential store (one entry of the scope
// "session"), never in a file, so that after a restart a restored tab is masked with what it was
// masked with before. Started once at start-up: it first reads back what the last run stored (a locked
// keyring asks for its password, and the read waits for the answer), then writes the store again after
// each secret typed into a tab and each tab that closes. A restored tab counts as open until the user
// closes its panel, whether or not its view was made. The store is written on the blocking pool, one
// write at a time, each with the newest state, and never while what it holds is not known: such a
// write reads it first. These calls never block.
void keep_tab_secrets_across_restarts();

// Waits for the read of what the last run stored and says how it stands (any thread): at most `limit`
// from the moment the read in progress began, so that calls queued behind others never wait in full
// one after another. A read that could not see the entry (a locked keyring, one that failed) is tried
// again, once at a time. Only "no keyring at all" reads as known without having seen the entry.
asio::awaitable<devmcp::RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds limit);

// Runs `run` once the entry is known: at once when it is, else when a read settles it (on the store's
// thread), in the order given (what a window shows or saves of a tab, masked when it runs). Never
// reads the keyring itself. At most 1,000 wait; later ones are dropped while the entry is not known.
void once_restored_tab_secrets_known(std::function<void()> run);

}  // namespace orvane::devhost
