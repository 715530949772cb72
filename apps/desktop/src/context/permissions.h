#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/authority.h"

namespace orvane::context {

// Allowed and denied JSON values of a scope ({"url": "https://*"}).
struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// A named permission: the commands it allows or denies, and scope values for the shell commands that
// read them. Its identifier is also its key in its manifest.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow_commands;
    std::vector<std::string> deny_commands;
    Scope scope;
};

// The permissions of the application or of one shell module, with the module's default set. Only a
// catalogue: the decisions come from the resolved grants.
struct PermissionManifest {
    std::string key;
    std::vector<std::string> default_set;  // permission identifiers
    std::vector<Permission> permissions;
};

// Who may call one command: label globs ("*" matches any run of characters), the origin, and the number
// of a command scope. Only the webview patterns take part in decisions: a webview is judged by its own
// label, never by the window that holds it, so a child webview in the main window is never "main".
struct Grant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::string> remote;  // a URL pattern; unset: the program's own pages
    std::optional<std::uint32_t> command_scope;
    std::string permission;  // the permission the grant was resolved from
};

// The command keys: application commands by name, shell commands as "<module>:<command>".
std::vector<PermissionManifest> permission_manifests();
std::map<std::string, std::vector<Grant>, std::less<>> resolved_grants();
std::map<std::uint32_t, Scope> command_scopes();
std::map<std::string, Scope, std::less<>> global_scopes();  // by module manifest key

// The application commands of the manifest: the dispatcher's commands plus `secret_get` and
// `secret_list`, which nobody is granted.
std::vector<std::string_view> application_commands();

// The streaming services' HTTPS domains whose pages a streaming surface may report media from.
std::vector<std::string_view> streaming_domains();

// The command authority built from the resolved grants. Immutable; safe from any thread.
class GrantAuthority final : public shell::CommandAuthority {
public:
    // Compiles every remote pattern; fails when one does not compile.
    static base::Result<std::unique_ptr<GrantAuthority>> create();
    ~GrantAuthority() override;

    // The grants that admit the call, with the permissions they came from and the scopes they name, or
    // nothing when none does.
    std::optional<shell::Grants> admit(std::string_view command, const shell::Caller& caller) const override;

private:
    struct Compiled;
    explicit GrantAuthority(std::unique_ptr<const Compiled> compiled);
    std::unique_ptr<const Compiled> m_compiled;
};

}  // namespace orvane::context
