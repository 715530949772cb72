#pragma once
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/site_data.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// A `kinds` element: exactly one of the seven names, case as written.
template <>
struct ArgDecoder<engine::SiteDataKind> {
    static constexpr ArgKind kind = ArgKind::Choice;
    static base::Result<engine::SiteDataKind> decode(const nlohmann::json&);
};

}  // namespace orvane::app

namespace orvane::browser {
namespace asio = boost::asio;

// ["all"] when the list is absent, empty or holds "all"; else its kinds once each, in first order.
std::vector<engine::SiteDataKind> normalize_site_data_kinds(const std::optional<std::vector<engine::SiteDataKind>>&);

// `browser_tab_clear_site_data`: clears the kinds of the tab page's site in the tab's profile,
// reloads on request, and answers {host, cleared, kinds, reloaded} (with "warning" when the page
// stopped answering part-way: then "cleared" is what was cleared). The dispatcher admits only "main".
asio::awaitable<app::CommandResult> browser_tab_clear_site_data(app::CallContext context, std::string tab_id,
                                                                std::optional<std::vector<engine::SiteDataKind>> kinds,
                                                                std::optional<bool> reload);
// `browser_tab_hard_reload`: reloads past the cache within 3 s; does not wait for the page.
asio::awaitable<app::CommandResult> browser_tab_hard_reload(app::CallContext context, std::string tab_id);

base::Result<void> register_site_data_commands(app::Dispatcher&);

}  // namespace orvane::browser
