#pragma once
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "base/result.h"
#include "browser/tab_records.h"

// The process-wide tables of the tabs: which webview label each tab id has, which profile each tab
// webview was created with, the project profiles being opened or deleted, and one lock per tab id.
// The tab commands run as tasks on any worker thread and developer mode reads the tables from its
// own tasks, so they live process-wide. Every call takes its table's lock for one map operation and
// never across a wait or a call out. Thread-safe.
namespace orvane::browser {
namespace asio = boost::asio;

// Tab id to webview label: the webviews browser_tabs_hide_all moves away.
void register_tab_webview(const std::string& tab_id, std::string label);
void forget_tab_webview(const std::string& tab_id);
std::vector<std::string> tab_webview_labels();

// Tab id to the profile its webview was created with (Default when nothing is recorded).
void remember_tab_profile(const std::string& tab_id, TabProfile profile);
void forget_tab_profile(const std::string& tab_id);
TabProfile tab_profile_of(std::string_view tab_id);
// The tab ids recorded on the project profile `id`, in byte order.
std::vector<std::string> profile_in_use(std::string_view id);

// A new tab on a project profile holds the profile from before its folder is made until its profile
// is recorded, so a deletion can neither start under it nor be missed by it.
class ProfileOpenHold {
public:
    ProfileOpenHold() = default;
    ProfileOpenHold(ProfileOpenHold&& other) noexcept;
    ProfileOpenHold& operator=(ProfileOpenHold&&) = delete;
    ~ProfileOpenHold();

private:
    friend base::Result<ProfileOpenHold> hold_profile_for_open(const std::string&, const std::string&);
    ProfileOpenHold(std::string profile, std::string tab) : m_profile(std::move(profile)), m_tab(std::move(tab)) {}
    std::string m_profile, m_tab;
};
// Fails while the profile is being deleted.
base::Result<ProfileOpenHold> hold_profile_for_open(const std::string& profile_id, const std::string& tab_id);

// A deletion holds its profile against new tabs for its whole run.
class ProfileDeleteHold {
public:
    ProfileDeleteHold() = default;
    ProfileDeleteHold(ProfileDeleteHold&& other) noexcept;
    ProfileDeleteHold& operator=(ProfileDeleteHold&&) = delete;
    ~ProfileDeleteHold();

private:
    friend base::Result<ProfileDeleteHold> begin_profile_delete(const std::string&);
    explicit ProfileDeleteHold(std::string profile) : m_profile(std::move(profile)) {}
    std::string m_profile;
};
// Fails with "profile {id} is in use by {tabs} — close those tabs first" while tabs are on it or
// opening on it, and when another deletion of it runs.
base::Result<ProfileDeleteHold> begin_profile_delete(const std::string& profile_id);

// Commands for one tab id run one after another (two first opens must not race to create one label).
// The lock is held while the guard lives.
struct TabLock {
    std::shared_ptr<base::AsyncMutex> mutex;
    base::AsyncMutex::Guard guard;
};
asio::awaitable<TabLock> lock_tab(std::string tab_id);

}  // namespace orvane::browser
