#include "platform/memory_credentials.h"

namespace orvane::platform {

std::optional<std::string> MemoryCredentials::failure(Op op, const CredentialEntry& entry) const {
    FailureHook hook;
    {
        const std::lock_guard lock(m_mutex);
        hook = m_hook;
    }
    return hook ? hook(op, entry) : std::nullopt;
}

base::Result<std::optional<std::string>> MemoryCredentials::read(const CredentialEntry& entry) {
    if (auto why = failure(Op::Read, entry)) return base::fail(base::ErrorCode::Unavailable, *why);
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find({entry.service, entry.account});
    if (it == m_entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

base::Result<void> MemoryCredentials::write(const CredentialEntry& entry, std::string_view secret) {
    if (auto why = failure(Op::Write, entry)) return base::fail(base::ErrorCode::Unavailable, *why);
    const std::lock_guard lock(m_mutex);
    m_entries[{entry.service, entry.account}] = std::string(secret);
    return {};
}

base::Result<void> MemoryCredentials::remove(const CredentialEntry& entry) {
    if (auto why = failure(Op::Remove, entry)) return base::fail(base::ErrorCode::Unavailable, *why);
    const std::lock_guard lock(m_mutex);
    m_entries.erase({entry.service, entry.account});
    return {};
}

void MemoryCredentials::set_failure_hook(FailureHook hook) {
    const std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

std::map<std::pair<std::string, std::string>, std::string> MemoryCredentials::entries() const {
    const std::lock_guard lock(m_mutex);
    return m_entries;
}

}  // namespace orvane::platform
