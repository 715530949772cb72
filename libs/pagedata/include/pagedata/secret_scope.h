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
    // `with_untabbed` false leaves out those typed into no tab in particular.
    std::vector<std::string> of_tab(std::optional<std::string_view> tab, bool with_untabbed = true) const;
    std::vector<std::string> all() const { return of_tab(std::nullopt); }
    // Drops the secrets typed into `tab`.
    void forget_tab(std::string_view tab);
    // Whether any secret typed into a tab is left.
    bool holds_tab_secrets() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::optional<std::string>, std::string>> m_secrets;
};

// A new scope, known to typed_secrets_of_tab until its last owner lets it go.
std::shared_ptr<SecretScope> open_secret_scope();

// Keeps an ended run's scope: a tab's address, page, history, captured requests and console can show
// what the run typed into it for as long as the tab is open, so its secrets stay until
// forget_tab_secrets says the tab closed; those typed into no tab in particular stay for `hold`.
void retain_secret_scope(std::shared_ptr<SecretScope> scope, std::chrono::steady_clock::duration hold);
// 30 minutes; the environment's ORVANE_SECRET_HOLD_MS (a whole number of milliseconds, at most a day)
// stands in for it when set, so that a test can reach its end.
std::chrono::milliseconds ended_run_secrets_hold();

// The tab closed: nothing of it is left to show a secret, so every scope drops what was typed into it.
void forget_tab_secrets(std::string_view tab);

// The secrets of every live or kept scope for an answer about `tab` (every secret without a tab),
// each once.
std::vector<std::string> typed_secrets_of_tab(std::optional<std::string_view> tab);

}  // namespace orvane::pagedata
