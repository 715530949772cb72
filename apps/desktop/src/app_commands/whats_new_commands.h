#pragma once
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// The what's-new commands. Each does its work (the state file, the notes) as one job on the blocking
// pool; a job that ends abnormally answers "what's new task failed: " and its description.
asio::awaitable<CommandResult> whats_new_pending();
asio::awaitable<CommandResult> whats_new_list(std::uint32_t limit);
asio::awaitable<CommandResult> whats_new_dismiss();
asio::awaitable<CommandResult> whats_new_get_enabled();
asio::awaitable<CommandResult> whats_new_set_enabled(bool enabled);

base::Result<void> register_whats_new_commands(Dispatcher&);

}  // namespace orvane::app
