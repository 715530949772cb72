#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "pagedata/errors.h"
#include "pagedata/mask.h"

namespace orvane::pagedata {

// The secrets that one script run typed, with the tab each was typed into, for as long as the run holds
// them: while its scope lives, every tool answer, drawer event and report is masked with them, whatever
// tab it is about and whoever asks (the script, a coding agent, the browser agent), since another page of
// the same site can show what was typed into one. Thread-safe.
class SecretScope {
public:
    // A secret about to be typed into `tab`, or into no tab in particular: held from now on, unless it
    // is not held yet and there is no room for it beside what is (room_for_held_secret), when the
    // refusal says so (errors::held_secrets_full) and it must not be typed. Empty secrets are ignored.
    base::Result<void> add(std::optional<std::string> tab, std::string secret);
    // A secret that was typed already: held whatever the bounds, since the page may show it.
    void add_typed(std::optional<std::string> tab, std::string secret);
    // Every secret of the scope, each once.
    std::vector<std::string> all() const { return secrets(true); }
    // Those typed into a tab that is still open, each once.
    std::vector<std::string> of_open_tabs() const { return secrets(false); }
    // The tab closed: its secrets count from now on as typed into no tab in particular, for the rest of
    // the scope's life and its hold.
    void forget_tab(std::string_view tab);
    // Whether any secret typed into a tab that is still open is left.
    bool holds_tab_secrets() const;
    // The secrets by the tab they were typed into, those of no tab in particular left out.
    std::map<std::string, std::vector<std::string>, std::less<>> tab_secrets() const;

private:
    std::vector<std::string> secrets(bool with_untabbed) const;

    mutable std::mutex m_mutex;
    std::set<std::pair<std::optional<std::string>, std::string>> m_secrets;
};

// A new scope, known to held_typed_secrets until its last owner lets it go.
std::shared_ptr<SecretScope> open_secret_scope();

// Retains an ended run's scope: a tab's address, page, history, captured requests and console can show
// what the run typed into it for as long as the tab is open, so those secrets stay until
// forget_tab_secrets says the tab closed and `hold` is over; the others stay for `hold`.
void retain_secret_scope(std::shared_ptr<SecretScope> scope, std::chrono::steady_clock::duration hold);
// 30 minutes; the environment's ORVANE_SECRET_HOLD_MS (a whole number of milliseconds, at most a day)
// stands in for it when set, so that a test can reach its end. Read once, on the first call.
std::chrono::milliseconds ended_run_secrets_hold();

// The tab closed: every scope holds what was typed into it for the rest of its hold only.
void forget_tab_secrets(std::string_view tab);

// Every secret of every live or retained scope, each once: what every answer, event and report is
// masked with, whichever tab it is about.
std::vector<std::string> held_typed_secrets();
// The most typed secrets held at once, and the most bytes they take in all: every answer about every
// tab is masked with each, and the kept entry (kept_entry.h) holds them across a restart. They bound
// what this run's scopes hold together with what an earlier run kept for tabs that are open again
// (every restored tab until tabs_came_back says which came back), since the entry never drops those;
// a restored tab that did not come back, or was closed, no longer counts.
inline constexpr std::size_t most_held_secrets = 1000;
inline constexpr std::size_t most_held_secret_bytes = std::size_t{64} * 1024;
// A count of secrets against those bounds.
class HeldTally {
public:
    // Whether one more secret stays within them.
    bool fits(std::string_view secret) const {
        return m_count < most_held_secrets && m_bytes + secret.size() <= most_held_secret_bytes;
    }
    void add(std::string_view secret) {
        ++m_count;
        m_bytes += secret.size();
    }
    std::size_t count() const { return m_count; }
    std::size_t bytes() const { return m_bytes; }

private:
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
};
// Whether `secret` can be held beside what is: it already is, or there is room for one more beside
// what this run's scopes hold and the restored open tabs' secrets. Checked before a secret is typed, so
// that a call is refused (errors::held_secrets_full, with a text that says why and when room comes
// back, and that closing the restored tabs makes room where they hold some) rather than typing what
// could not be masked or kept; what was typed is held whatever the count.
base::Result<void> room_for_held_secret(std::string_view secret);
// The same, prepared for masking: for an answer of several parts, masked with one state of the holds.
SecretMask held_secret_mask();
// The text, and every string of the value, with every held secret masked.
std::string without_held_secrets(std::string text);
nlohmann::ordered_json value_without_held_secrets(nlohmann::ordered_json value);

// The secrets typed into each tab that is still open, of every live or retained scope: what a restored
// tab can show again after a restart. Those typed in this run, those an earlier run kept, or both.
using TabSecrets = std::map<std::string, std::vector<std::string>, std::less<>>;
enum class TypedIn { this_run, earlier_runs, any };
TabSecrets held_tab_secrets(TypedIn = TypedIn::any);
// What an earlier run of the program kept of held_tab_secrets: held as an ended run's secrets are,
// for `hold` and while each tab is open.
void restore_tab_secrets(const TabSecrets& tabs, std::chrono::steady_clock::duration hold);
// The tabs the window brought back from its saved workspace, once it has. A tab an earlier run kept
// secrets for that is not among them will not come back: its secrets count as typed into no tab from
// then on (held for the rest of their hold) and leave the kept entry. Before the earlier run's
// secrets are restored, it applies when they are.
void tabs_came_back(const std::vector<std::string>& tabs);
// Called after held_tab_secrets may have changed (a secret typed into a tab, a tab closed), on the
// thread that changed it and outside every lock of this file; it must not block. One listener for the
// process, set at start-up; an empty function removes it.
void set_tab_secrets_listener(std::function<void()> listener);

}  // namespace orvane::pagedata
