#pragma once
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "ipc/dispatcher.h"
#include "kivo/state.h"

namespace orvane::agent_runtime {

class AgentState;

// The KIVO state of the managed agent state (one catalog for turns and commands), or null when start-up
// did not build one.
std::shared_ptr<kivo::KivoState> kivo_state_of(const app::CallContext&);

// `kivo_list_services`: the catalog in memory, one item per service with its keys in byte order.
app::asio::awaitable<app::CommandResult> kivo_list_services(app::CallContext);
// `kivo_services`: runs discovery when due and answers {services, discoveredAt, reached}.
app::asio::awaitable<app::CommandResult> kivo_services(app::CallContext);
// `kivo_register_domain`: true when the service is in the catalog afterwards, false when the domain
// has no KIVO manifest; refused domains answer a sentence.
app::asio::awaitable<app::CommandResult> kivo_register_domain(app::CallContext, std::string domain);

base::Result<void> register_kivo_commands(app::Dispatcher&);

}  // namespace orvane::agent_runtime
