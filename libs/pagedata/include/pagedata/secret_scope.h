#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::pagedata {

// The secrets that one script run typed, by the tab they were typed into, for as long as the run keeps
// them: while its scope lives, every tool answer about one of those tabs is masked with them, whoever
// asks (the script, a coding agent, the browser agent). Thread-safe.
class SecretScope {
public:
    // A secret typed into `tab`; without a tab it counts for every tab. Empty secrets are ignored.
    void add(std::optional<std::string> tab, std::string secret);
    // The scope's secrets typed into `tab` or into no tab in particular; every one without a tab.
    std::vector<std::string> of_tab(std::optional<std::string_view> tab) const;
    std::vector<std::string> all() const { return of_tab(std::nullopt); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::optional<std::string>, std::string>> m_secrets;
};

// A new scope, known to typed_secrets_of_tab until its last owner lets it go.
std::shared_ptr<SecretScope> open_secret_scope();

// Keeps an ended run's scope for `hold` more: an agent that looks at the page after the run (the page
// still shows what it echoed) gets the answers masked too.
void retain_secret_scope(std::shared_ptr<SecretScope> scope, std::chrono::steady_clock::duration hold);
inline constexpr std::chrono::minutes ended_run_secrets_hold{30};

// The secrets of every live scope for an answer about `tab` (every live secret without a tab), each
// once.
std::vector<std::string> typed_secrets_of_tab(std::optional<std::string_view> tab);

}  // namespace orvane::pagedata
