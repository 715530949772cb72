#include "platform/memory_credentials.h"

namespace orvane::platform {

std::optional<base::Error> MemoryCredentials::failure(Op op, const CredentialEntry& entry) const {
    FailureHook hook;
    std::optional<base::CodeName> code;
    {
        const std::lock_guard lock(m_mutex);
        hook = m_hook;
        code = m_failure_code;
    }
    auto why = hook ? hook(op, entry) : std::nullopt;
    if (!why) return std::nullopt;
    if (code) return base::make_error(*code, std::move(*why));
    return base::Error{base::ErrorCode::Unavailable, std::move(*why)};
}

base::Result<std::optional<std::string>> MemoryCredentials::read(const CredentialEntry& entry) {
    if (auto why = failure(Op::Read, entry)) return std::unexpected(std::move(*why));
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find({entry.service, entry.account});
    if (it == m_entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

base::Result<void> MemoryCredentials::write(const CredentialEntry& entry, std::string_view secret) {
    if (auto why = failure(Op::Write, entry)) return std::unexpected(std::move(*why));
    const std::lock_guard lock(m_mutex);
    m_entries[{entry.service, entry.account}] = std::string(secret);
    return {};
}

base::Result<void> MemoryCredentials::remove(const CredentialEntry& entry) {
    if (auto why = failure(Op::Remove, entry)) return std::unexpected(std::move(*why));
    const std::lock_guard lock(m_mutex);
    m_entries.erase({entry.service, entry.account});
    return {};
}

namespace {
CredentialEntry of_folder(const CredentialEntry& entry, const KeyringPlace& place) {
    if (place.folder.empty()) return entry;
    return CredentialEntry{entry.service, entry.account + "#" + place.folder};
}
}  // namespace

base::Result<FoundCredential> MemoryCredentials::find(const CredentialEntry& entry, const KeyringPlace& place) {
    auto secret = TRY(read(of_folder(entry, place)));
    if (!secret && place.adopt_unowned && !place.folder.empty()) secret = TRY(read(entry));
    FoundCredential found;
    found.answer = secret ? KeyringAnswer::found : KeyringAnswer::absent;
    if (secret) found.collection = "memory";
    found.secret = std::move(secret);
    return found;
}

base::Result<std::string> MemoryCredentials::put(const CredentialEntry& entry, std::string_view secret,
                                                 const KeyringPlace& place) {
    TRY(write(of_folder(entry, place), secret));
    if (place.adopt_unowned && !place.folder.empty()) TRY(remove(entry));
    return std::string("memory");
}

base::Result<void> MemoryCredentials::drop(const CredentialEntry& entry, const KeyringPlace& place) {
    TRY(remove(of_folder(entry, place)));
    if (place.adopt_unowned && !place.folder.empty()) TRY(remove(entry));
    return {};
}

void MemoryCredentials::set_failure_hook(FailureHook hook) {
    const std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

void MemoryCredentials::set_failure_code(std::optional<base::CodeName> code) {
    const std::lock_guard lock(m_mutex);
    m_failure_code = code;
}

std::map<std::pair<std::string, std::string>, std::string> MemoryCredentials::entries() const {
    const std::lock_guard lock(m_mutex);
    return m_entries;
}

}  // namespace orvane::platform
