#pragma once
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace orvane::agent_runtime {

class AgentState;

// A token that expires within this many seconds is renewed before it is used.
inline constexpr std::uint64_t token_renewal_margin_secs = 60;
inline constexpr std::uint64_t default_token_lifetime_secs = 3600;

// Makes sure the agent holds a KIVO token that does not expire within the margin: registers the
// account once per run for a passkey, then logs in. Never fails; without a token the turn goes on.
boost::asio::awaitable<void> ensure_kivo_login(AgentState& state);

// Where the login goes: the first demo-network service in the catalog that declares an auth endpoint,
// else the KIVO base URL of the first demo-network id.
std::string kivo_auth_base(const AgentState& state);

// The session token, waiting for a login in progress; empty when none has succeeded.
boost::asio::awaitable<std::string> kivo_session_token(AgentState& state);

}  // namespace orvane::agent_runtime
