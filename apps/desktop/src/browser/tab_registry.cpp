/*
 * Keeps the process-wide tables behind the tab commands: the webview label and profile of open
 * tabs, the profiles being opened or deleted, and one async lock per tab id. An open takes the
 * tab's lock, then a profile hold, records the profile and only then drops the hold, so a project
 * profile is visible as in use throughout. A deletion looks at both records and holds before it
 * marks the profile. The three tables have separate mutexes, and no function here holds two of
 * them at once.
 */
#include "browser/tab_registry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

namespace orvane::browser {
namespace {

struct WebviewTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> labels;
};
WebviewTable& webviews() {
    static WebviewTable table;
    return table;
}

// The profile registry and the holds share one lock: a deletion's in-use check and its hold, and a
// new tab's hold and its record, must each be one step against the other.
struct ProfileTable {
    std::mutex mutex;
    std::unordered_map<std::string, TabProfile> by_tab;
    // A multiset, so two holds by one tab id count as two and dropping one leaves the other in
    // force.
    std::map<std::string, std::multiset<std::string>> opening;  // profile id → tab ids being opened on it
    std::set<std::string> deleting;
};
ProfileTable& profiles() {
    static ProfileTable table;
    return table;
}

// Weak pointers let a tab's mutex die with its last user; the table alone never keeps one alive.
struct TabLocks {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<base::AsyncMutex>> locks;
};
TabLocks& tab_locks() {
    static TabLocks table;
    return table;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

}  // namespace

void register_tab_webview(const std::string& tab_id, std::string label) {
    const std::lock_guard lock(webviews().mutex);
    webviews().labels[tab_id] = std::move(label);
}

void forget_tab_webview(const std::string& tab_id) {
    const std::lock_guard lock(webviews().mutex);
    webviews().labels.erase(tab_id);
}

std::vector<std::string> tab_webview_labels() {
    const std::lock_guard lock(webviews().mutex);
    std::vector<std::string> out;
    out.reserve(webviews().labels.size());
    for (const auto& [_, label] : webviews().labels) out.push_back(label);
    return out;
}

void remember_tab_profile(const std::string& tab_id, TabProfile profile) {
    const std::lock_guard lock(profiles().mutex);
    profiles().by_tab[tab_id] = std::move(profile);
}

void forget_tab_profile(const std::string& tab_id) {
    const std::lock_guard lock(profiles().mutex);
    profiles().by_tab.erase(tab_id);
}

// A tab without a record answers the Default profile, the same as a tab recorded on it.
TabProfile tab_profile_of(std::string_view tab_id) {
    const std::lock_guard lock(profiles().mutex);
    const auto it = profiles().by_tab.find(std::string(tab_id));
    return it == profiles().by_tab.end() ? TabProfile{} : it->second;
}

// The answer is a snapshot that can be outdated once the lock is released, so begin_profile_delete
// repeats the check under its own lock.
std::vector<std::string> profile_in_use(std::string_view id) {
    std::vector<std::string> out;
    {
        const std::lock_guard lock(profiles().mutex);
        for (const auto& [tab, profile] : profiles().by_tab) {
            if (profile.kind == TabProfile::Kind::Project && profile.id == id) out.push_back(tab);
        }
    }
    std::ranges::sort(out);
    return out;
}

ProfileOpenHold::ProfileOpenHold(ProfileOpenHold&& other) noexcept
    : m_profile(std::move(other.m_profile)), m_tab(std::move(other.m_tab)) {
    // An empty id marks a hold that has been moved from. The clear is explicit because a
    // moved-from string may keep its text, and both destructors would then release.
    other.m_profile.clear();
}

ProfileOpenHold::~ProfileOpenHold() {
    if (m_profile.empty()) return;
    const std::lock_guard lock(profiles().mutex);
    auto& opening = profiles().opening;
    const auto it = opening.find(m_profile);
    if (it == opening.end()) return;
    // Erasing by iterator removes one entry; erasing by value would also drop other holds of the
    // same tab.
    if (const auto tab = it->second.find(m_tab); tab != it->second.end()) it->second.erase(tab);
    if (it->second.empty()) opening.erase(it);
}

base::Result<ProfileOpenHold> hold_profile_for_open(const std::string& profile_id, const std::string& tab_id) {
    const std::lock_guard lock(profiles().mutex);
    if (profiles().deleting.contains(profile_id)) {
        return base::fail(base::ErrorCode::Unavailable,
                          fmt::format("profile {} is being deleted; open the tab again once the deletion has finished",
                                      profile_id));
    }
    profiles().opening[profile_id].insert(tab_id);
    return ProfileOpenHold(profile_id, tab_id);
}

ProfileDeleteHold::ProfileDeleteHold(ProfileDeleteHold&& other) noexcept : m_profile(std::move(other.m_profile)) {
    other.m_profile.clear();
}

ProfileDeleteHold::~ProfileDeleteHold() {
    if (m_profile.empty()) return;
    const std::lock_guard lock(profiles().mutex);
    profiles().deleting.erase(m_profile);
}

base::Result<ProfileDeleteHold> begin_profile_delete(const std::string& profile_id) {
    const std::lock_guard lock(profiles().mutex);
    // A set, because a tab whose record is written but whose hold is not yet dropped appears in
    // both tables and should be named once.
    std::set<std::string> tabs;
    for (const auto& [tab, profile] : profiles().by_tab) {
        if (profile.kind == TabProfile::Kind::Project && profile.id == profile_id) tabs.insert(tab);
    }
    if (const auto it = profiles().opening.find(profile_id); it != profiles().opening.end()) {
        tabs.insert(it->second.begin(), it->second.end());
    }
    if (!tabs.empty()) {
        return base::fail(base::ErrorCode::Unavailable,
                          fmt::format("profile {} is in use by {} — close those tabs first", profile_id,
                                      join({tabs.begin(), tabs.end()})));
    }
    // insert reports false when the id is already there, so of two deletions of one profile only
    // the first gets a hold.
    if (!profiles().deleting.insert(profile_id).second) {
        return base::fail(base::ErrorCode::Unavailable, fmt::format("profile {} is already being deleted", profile_id));
    }
    return ProfileDeleteHold(profile_id);
}

asio::awaitable<TabLock> lock_tab(std::string tab_id) {
    std::shared_ptr<base::AsyncMutex> mutex;
    {
        const std::lock_guard lock(tab_locks().mutex);
        auto& locks = tab_locks().locks;
        // The sweep must come before the slot is made: a new slot is empty, counts as expired and
        // would be erased with the rest.
        std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = locks[tab_id];
        // The pointer can still expire after the sweep if its last user lets go, so the result is
        // tested again here.
        mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<base::AsyncMutex>();
            slot = mutex;
        }
    }
    // The table's mutex is already released, so waiting for one tab blocks no other. The local
    // shared pointer keeps this tab's mutex alive meanwhile, so later callers find the same one.
    auto guard = co_await mutex->lock();
    co_return TabLock{std::move(mutex), std::move(guard)};
}

}  // namespace orvane::browser
