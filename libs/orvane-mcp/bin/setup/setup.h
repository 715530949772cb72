#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "setup/clients.h"
#include "setup/config_write.h"

namespace orvane::devmcp::setup {

// `orvane-mcp setup`: registers orvane-mcp as the MCP server "orvane" with coding tools, lists them,
// prints snippets, shows dry-run diffs and keeps the agent instructions block. Single-threaded; it
// touches only the coding tools' files and the project's instruction files.

struct AllDetected {
    bool operator==(const AllDetected&) const = default;
};
using ClientSelection = std::variant<std::monostate, AllDetected, std::vector<SetupClient>>;

struct ProjectScope {
    std::optional<std::string> folder;
    bool operator==(const ProjectScope&) const = default;
};
struct GlobalScope {
    bool operator==(const GlobalScope&) const = default;
};
using SetupScope = std::variant<std::monostate, ProjectScope, GlobalScope>;

struct SetupArgs {
    ClientSelection clients;
    SetupScope scope;
    std::optional<std::string> binary;
    bool print = false, dry_run = false, instructions = false, list = false;
};

std::string_view setup_usage_text();

// The arguments after "setup"; every failure is a Usage error.
SetupResult<SetupArgs> parse_setup_args(const std::vector<std::string>& args);

// Appends everything it reports to `out`; returns whether no client failed. Its only error is a
// binary path that is not absolute.
SetupResult<bool> run_setup(const SetupArgs& args, SetupContext context, std::string& out);

// The scope a client gets when neither --project nor --global is given.
SetupScope default_scope(SetupClient client, const SetupContext& context);

// The whole command: parses, takes the context, runs, prints; returns the exit code (0, 1 or 2).
int setup_main(const std::vector<std::string>& args);

}  // namespace orvane::devmcp::setup
