#include "pagedata/secret_scope.h"

#include <algorithm>

namespace orvane::pagedata {
namespace {

void add_once(std::vector<std::string>& out, const std::string& secret) {
    if (std::ranges::find(out, secret) == out.end()) out.push_back(secret);
}

// Every tool path of the process (MCP sessions, scripts, the browser agent) answers about the same
// tabs, so the scopes that mask those answers are kept process-wide.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<SecretScope>> scopes;
    std::vector<std::pair<std::shared_ptr<SecretScope>, std::chrono::steady_clock::time_point>> retained;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void SecretScope::add(std::optional<std::string> tab, std::string secret) {
    if (secret.empty()) return;
    const std::lock_guard lock(m_mutex);
    for (const auto& [known_tab, known] : m_secrets) {
        if (known == secret && (!known_tab || known_tab == tab)) return;
    }
    m_secrets.emplace_back(std::move(tab), std::move(secret));
}

std::vector<std::string> SecretScope::of_tab(std::optional<std::string_view> tab) const {
    std::vector<std::string> out;
    const std::lock_guard lock(m_mutex);
    for (const auto& [known_tab, secret] : m_secrets) {
        if (!tab || !known_tab || *known_tab == *tab) add_once(out, secret);
    }
    return out;
}

std::shared_ptr<SecretScope> open_secret_scope() {
    auto scope = std::make_shared<SecretScope>();
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    std::erase_if(r.scopes, [](const std::weak_ptr<SecretScope>& s) { return s.expired(); });
    r.scopes.push_back(scope);
    return scope;
}

void retain_secret_scope(std::shared_ptr<SecretScope> scope, std::chrono::steady_clock::duration hold) {
    if (!scope) return;
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.retained.emplace_back(std::move(scope), std::chrono::steady_clock::now() + hold);
}

std::vector<std::string> typed_secrets_of_tab(std::optional<std::string_view> tab) {
    std::vector<std::shared_ptr<SecretScope>> live;
    std::vector<std::shared_ptr<SecretScope>> expired;  // let go outside the lock
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = r.retained.begin(); it != r.retained.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            expired.push_back(std::move(it->first));
            it = r.retained.erase(it);
        }
        for (const auto& weak : r.scopes) {
            if (auto scope = weak.lock()) live.push_back(std::move(scope));
        }
    }
    // Asked outside the registry's lock: a scope's last owner may let it go meanwhile.
    std::vector<std::string> out;
    for (const auto& scope : live) {
        for (const auto& secret : scope->of_tab(tab)) add_once(out, secret);
    }
    return out;
}

}  // namespace orvane::pagedata
