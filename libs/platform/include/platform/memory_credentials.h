#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

    void set_failure_hook(FailureHook hook);
    // A copy of every entry, keyed by (service, account).
    std::map<std::pair<std::string, std::string>, std::string> entries() const;

private:
    std::optional<std::string> failure(Op, const CredentialEntry&) const;

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_entries;
    FailureHook m_hook;
};

}  // namespace orvane::platform
