#include "pagedata/secret_scope.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "base/result.h"

#include <fmt/format.h>

namespace orvane::pagedata {
namespace {

// Each secret once, in the order first met: a set beside the list, since thousands may be held.
struct Distinct {
    std::vector<std::string> list;
    std::unordered_set<std::string> seen;
    void add(const std::string& secret) {
        if (seen.insert(secret).second) list.push_back(secret);
    }
};

// A scope of an ended run, and until when its secrets of no open tab count.
struct Retained {
    std::shared_ptr<SecretScope> scope;
    std::chrono::steady_clock::time_point until;
};

// Every tool path of the process (MCP sessions, scripts, the browser agent) answers about the same
// tabs, so the scopes that mask those answers are held process-wide.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<SecretScope>> scopes;
    std::vector<Retained> retained;
    // What an earlier run kept, restored: its own share of the bounds.
    std::vector<std::weak_ptr<SecretScope>> restored;
    // The tabs the window brought back, once it has said.
    std::optional<std::set<std::string, std::less<>>> came_back;
};

Registry& registry() {
    static Registry r;
    return r;
}

struct Listener {
    std::mutex mutex;
    std::function<void()> call;
};
Listener& listener() {
    static Listener l;
    return l;
}

void tab_secrets_changed() {
    std::function<void()> call;
    {
        const std::lock_guard lock(listener().mutex);
        call = listener().call;
    }
    if (call) call();
}

}  // namespace

base::Result<void> SecretScope::add(std::optional<std::string> tab, std::string secret) {
    if (secret.empty()) return {};
    TRY(room_for_held_secret(secret));
    add_typed(std::move(tab), std::move(secret));
    return {};
}

void SecretScope::add_typed(std::optional<std::string> tab, std::string secret) {
    if (secret.empty()) return;
    const bool tabbed = tab.has_value();
    {
        const std::lock_guard lock(m_mutex);
        if (!m_secrets.emplace(std::move(tab), std::move(secret)).second) return;
    }
    if (tabbed) tab_secrets_changed();
}

std::vector<std::string> SecretScope::secrets(bool with_untabbed) const {
    Distinct out;
    const std::lock_guard lock(m_mutex);
    for (const auto& [tab, secret] : m_secrets) {
        if (with_untabbed || tab) out.add(secret);
    }
    return std::move(out.list);
}

void SecretScope::forget_tab(std::string_view tab) {
    const std::lock_guard lock(m_mutex);
    for (auto it = m_secrets.begin(); it != m_secrets.end();) {
        if (it->first && *it->first == tab) {
            auto node = m_secrets.extract(it++);
            node.value().first.reset();
            m_secrets.insert(std::move(node));
        } else {
            ++it;
        }
    }
}

bool SecretScope::holds_tab_secrets() const {
    const std::lock_guard lock(m_mutex);
    return std::ranges::any_of(m_secrets, [](const auto& entry) { return entry.first.has_value(); });
}

std::map<std::string, std::vector<std::string>, std::less<>> SecretScope::tab_secrets() const {
    std::map<std::string, std::vector<std::string>, std::less<>> out;
    const std::lock_guard lock(m_mutex);
    // The set holds each pair once, so a tab's list has each secret once.
    for (const auto& [tab, secret] : m_secrets) {
        if (tab) out[*tab].push_back(secret);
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
    r.retained.push_back({std::move(scope), std::chrono::steady_clock::now() + hold});
}

std::chrono::milliseconds ended_run_secrets_hold() {
    static const std::chrono::milliseconds hold = [] {
        constexpr std::chrono::milliseconds standard = std::chrono::minutes(30);
        const char* text = std::getenv("ORVANE_SECRET_HOLD_MS");
        if (text == nullptr) return standard;
        const std::string_view digits(text);
        std::uint64_t ms = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || ms > 86400000)
            return standard;
        return std::chrono::milliseconds(ms);
    }();
    return hold;
}

void forget_tab_secrets(std::string_view tab) {
    std::vector<std::shared_ptr<SecretScope>> scopes;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        for (const auto& weak : r.scopes) {
            if (auto scope = weak.lock()) scopes.push_back(std::move(scope));
        }
    }
    // Outside the registry's lock: a scope's last owner may let it go meanwhile.
    for (const auto& scope : scopes) scope->forget_tab(tab);
    tab_secrets_changed();
}

namespace {

bool is_restored(const Registry& r, const std::shared_ptr<SecretScope>& scope) {
    return std::ranges::any_of(r.restored, [&](const std::weak_ptr<SecretScope>& s) { return s.lock() == scope; });
}

// Every secret of every live or retained scope; those this run typed only; or those an earlier run
// kept for tabs that are open again.
enum class HeldBy { any, this_run, restored_open_tabs };
std::vector<std::string> held_secrets(HeldBy by) {
    std::vector<std::pair<std::shared_ptr<SecretScope>, bool>> live;  // whole, or its open tabs' only
    std::vector<std::shared_ptr<SecretScope>> done;                   // let go outside the lock
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        const auto now = std::chrono::steady_clock::now();
        std::vector<SecretScope*> hold_over;
        for (auto it = r.retained.begin(); it != r.retained.end();) {
            if (it->until > now || it->scope->holds_tab_secrets()) {
                if (it->until <= now) hold_over.push_back(it->scope.get());
                ++it;
                continue;
            }
            done.push_back(std::move(it->scope));
            it = r.retained.erase(it);
        }
        for (const auto& weak : r.scopes) {
            auto scope = weak.lock();
            if (!scope || std::ranges::find(done, scope) != done.end()) continue;
            const bool restored = is_restored(r, scope);
            if ((by == HeldBy::this_run && restored) || (by == HeldBy::restored_open_tabs && !restored)) continue;
            // A retained scope past its hold counts only with what its open tabs can still show; a
            // restored tab that did not come back, or was closed, no longer counts against the room.
            const bool whole = by != HeldBy::restored_open_tabs &&
                               std::ranges::find(hold_over, scope.get()) == hold_over.end();
            live.emplace_back(std::move(scope), whole);
        }
    }
    Distinct out;
    for (const auto& [scope, whole] : live) {
        for (const auto& secret : whole ? scope->all() : scope->of_open_tabs()) out.add(secret);
    }
    return std::move(out.list);
}

}  // namespace

std::vector<std::string> held_typed_secrets() { return held_secrets(HeldBy::any); }

base::Result<void> room_for_held_secret(std::string_view secret) {
    if (const auto held = held_secrets(HeldBy::any); std::ranges::find(held, secret) != held.end()) return {};
    // The kept entry holds the restored open tabs' secrets beside this run's, and never drops them:
    // new typing gets only the room they leave.
    Distinct counted;
    for (const std::string& kept : held_secrets(HeldBy::restored_open_tabs)) counted.add(kept);
    const std::size_t restored = counted.list.size();
    for (const std::string& typed : held_secrets(HeldBy::this_run)) counted.add(typed);
    HeldTally tally;
    for (const std::string& known : counted.list) tally.add(known);
    if (tally.fits(secret)) return {};
    const auto hold = std::chrono::duration_cast<std::chrono::minutes>(ended_run_secrets_hold());
    std::string text = fmt::format(
        "Orvane already masks {} typed secrets ({} KiB), as many as it can hold, so it "
        "types no new secret now: a secret is let go {} min after its run ends, once the "
        "tab it was typed into is closed",
        tally.count(), (tally.bytes() + 1023) / 1024, hold.count());
    if (restored > 0) {
        text += restored == 1 ? std::string(
                                    "; 1 of them was kept from the last run for a tab that is open again, and "
                                    "closing that tab makes room")
                              : fmt::format(
                                    "; {} of them were kept from the last run for tabs that are open again, "
                                    "and closing those tabs makes room",
                                    restored);
    }
    return base::fail(errors::held_secrets_full, std::move(text));
}

SecretMask held_secret_mask() {
    // Prepared again only when the held secrets changed: most answers and drawer events come while
    // they stay the same, and preparing a thousand takes longer than comparing them.
    static std::mutex mutex;
    static std::vector<std::string> last_held;
    static SecretMask last_mask;
    std::vector<std::string> held = held_typed_secrets();
    {
        const std::lock_guard lock(mutex);
        if (held == last_held) return last_mask;
    }
    SecretMask mask(held);
    const std::lock_guard lock(mutex);
    last_held = std::move(held);
    last_mask = mask;
    return mask;
}

std::string without_held_secrets(std::string text) {
    held_secret_mask().mask(text);
    return text;
}

nlohmann::ordered_json value_without_held_secrets(nlohmann::ordered_json value) {
    held_secret_mask().mask(value);
    return value;
}

TabSecrets held_tab_secrets(TypedIn typed_in) {
    std::vector<std::shared_ptr<SecretScope>> scopes;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        for (const auto& weak : r.scopes) {
            auto scope = weak.lock();
            if (!scope) continue;
            const bool restored = is_restored(r, scope);
            if (typed_in == TypedIn::any || restored == (typed_in == TypedIn::earlier_runs))
                scopes.push_back(std::move(scope));
        }
    }
    std::map<std::string, Distinct, std::less<>> distinct;
    for (const auto& scope : scopes) {
        for (const auto& [tab, secrets] : scope->tab_secrets()) {
            for (const auto& secret : secrets) distinct[tab].add(secret);
        }
    }
    TabSecrets out;
    for (auto& [tab, secrets] : distinct) out.emplace(tab, std::move(secrets.list));
    return out;
}

namespace {

// The restored tabs that did not come back leave the entry; outside the registry's lock.
void forget_tabs_not_back(const std::shared_ptr<SecretScope>& scope, const std::set<std::string, std::less<>>& back) {
    bool forgot = false;
    for (const auto& [tab, secrets] : scope->tab_secrets()) {
        if (back.contains(tab)) continue;
        scope->forget_tab(tab);
        forgot = true;
    }
    if (forgot) tab_secrets_changed();
}

}  // namespace

void restore_tab_secrets(const TabSecrets& tabs, std::chrono::steady_clock::duration hold) {
    if (tabs.empty()) return;
    auto scope = open_secret_scope();
    // Typed already, and within the bounds, checked as the entry was read.
    for (const auto& [tab, secrets] : tabs) {
        for (const auto& secret : secrets) scope->add_typed(tab, secret);
    }
    std::optional<std::set<std::string, std::less<>>> back;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        r.restored.push_back(scope);
        back = r.came_back;
    }
    if (back) forget_tabs_not_back(scope, *back);
    retain_secret_scope(std::move(scope), hold);
}

void tabs_came_back(const std::vector<std::string>& tabs) {
    std::set<std::string, std::less<>> back(tabs.begin(), tabs.end());
    std::vector<std::shared_ptr<SecretScope>> restored;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        r.came_back = back;
        for (const auto& weak : r.restored) {
            if (auto scope = weak.lock()) restored.push_back(std::move(scope));
        }
    }
    for (const auto& scope : restored) forget_tabs_not_back(scope, back);
}

void set_tab_secrets_listener(std::function<void()> call) {
    const std::lock_guard lock(listener().mutex);
    listener().call = std::move(call);
}

}  // namespace orvane::pagedata
