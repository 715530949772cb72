#pragma once
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::streaming {

namespace asio = boost::asio;
using app::CommandResult;

// `video_embed_base`: the loopback embed server's base address (started on the first call), or why
// it could not start.
asio::awaitable<CommandResult> video_embed_base();

// `video_embed_providers`: the provider table; answered at once, never an error.
CommandResult video_embed_providers();

base::Result<void> register_embed_commands(app::Dispatcher&);

}  // namespace orvane::streaming
