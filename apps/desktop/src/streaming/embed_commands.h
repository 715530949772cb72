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

// `video_source_probe`: what the server of a video address the Mini TV could not play answers, so the
// player can say what happened: {"reached": true, "status", "contentType"?, "allowOrigin"?} or
// {"reached": false, "failure": "refused" | "timeout" | "unreachable" | "invalid", "message"}.
// "allowOrigin" is the answer's Access-Control-Allow-Origin, when it has one. Only the status line and
// headers are read: one byte of the body is asked for and nothing of it is kept.
asio::awaitable<CommandResult> video_source_probe(std::string url);

base::Result<void> register_embed_commands(app::Dispatcher&);

}  // namespace orvane::streaming
