#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "platform/credential_store.h"

namespace orvane::platform {

// A credential backend held in memory, for tests. A failure hook lets a test make chosen calls fail
// the way an unreachable or locked store does.
class MemoryCredentials final : public CredentialBackend {
public:
    enum class Op { Read, Write, Remove };
    // Returns the store's description of a failure for this call, or nullopt to let it through.
    using FailureHook = std::function<std::optional<std::string>(Op, const CredentialEntry&)>;

    base::Result<std::optional<std::string>> read(const CredentialEntry&) override;
    base::Result<void> write(const CredentialEntry&, std::string_view secret) override;
    base::Result<void> remove(const CredentialEntry&) override;
    // An entry of a folder is kept under the account "<account>#<folder>"; the one keyring is "memory".
    base::Result<FoundCredential> find(const CredentialEntry&, const KeyringPlace&) override;
    base::Result<std::string> put(const CredentialEntry&, std::string_view secret, const KeyringPlace&) override;
    base::Result<void> drop(const CredentialEntry&, const KeyringPlace&) override;

    void set_failure_hook(FailureHook hook);
    // The code the hook's failures carry (platform/errors.h), as the real store's do when it has one.
    void set_failure_code(std::optional<base::CodeName> code);
    // A copy of every entry, keyed by (service, account).
    std::map<std::pair<std::string, std::string>, std::string> entries() const;

private:
    std::optional<base::Error> failure(Op, const CredentialEntry&) const;

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_entries;
    FailureHook m_hook;
    std::optional<base::CodeName> m_failure_code;
};

}  // namespace orvane::platform
