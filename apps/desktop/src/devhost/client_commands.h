#pragma once
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "devhost/coding_clients.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// The `target` argument: exactly one of the six client names, case as written.
template <>
struct ArgDecoder<devhost::ClientId> {
    static constexpr ArgKind kind = ArgKind::Choice;
    static base::Result<devhost::ClientId> decode(const nlohmann::json&);
};

}  // namespace orvane::app

namespace orvane::devhost {

// `devmcp_client_targets`: one record per coding tool, in table order: detected, installed, up to date.
boost::asio::awaitable<app::CommandResult> devmcp_client_targets(app::CallContext context);
// `devmcp_client_install` / `devmcp_client_uninstall`: adds or removes the `orvane` entry of one tool
// and answers what was done.
boost::asio::awaitable<app::CommandResult> devmcp_client_install(app::CallContext context, ClientId target);
boost::asio::awaitable<app::CommandResult> devmcp_client_uninstall(app::CallContext context, ClientId target);

base::Result<void> register_client_commands(app::Dispatcher&);

}  // namespace orvane::devhost
