#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "devmcp/tools.h"
#include "projects/config.h"
#include "projects/resolution.h"
#include "sandbox/sandbox.h"

namespace orvane::devmcp {

// The project a script run types credentials for: its folder (none for a temporary test), its parsed
// configuration and the env it runs against. Shared read-only for the length of the run.
struct ScriptProject {
    std::optional<std::filesystem::path> root;
    projects::ProjectConfig config;
    std::optional<projects::RunEnv> env;
};

// The known projects of a call: the calling session's client roots that look like projects, then
// the user's folders. Reads the disk on the blocking pool.
asio::awaitable<std::vector<projects::KnownProject>> known_projects_for(ToolHost& host, std::uint64_t session_id);

// run_script's `project` and `env`: the project's configuration and env, a URL env without a
// project, nothing when neither is given, or the refusal.
asio::awaitable<std::expected<std::shared_ptr<const ScriptProject>, std::string>> resolve_script_project(
    ToolHost& host, std::uint64_t session_id, const nlohmann::json& args);

// A script's type or fill call that names a credential: the checks, the origin rule, the value
// resolved outside the script and typed through the type tool, the result masked. `secret` is the
// typed value when it was a secret or a code, for the run's own masking.
struct CredentialFill {
    std::optional<std::string> secret;
    sandbox::ScriptReply reply;
};
asio::awaitable<CredentialFill> fill_with_credential(ToolHost& host, SessionContext& session, nlohmann::json arguments,
                                                     std::optional<std::string> default_tab,
                                                     std::shared_ptr<const ScriptProject> project, std::string run_id,
                                                     std::uint64_t* ran);

asio::awaitable<ToolOutcome> tool_orvane_project_info(ToolCall& call);

}  // namespace orvane::devmcp
