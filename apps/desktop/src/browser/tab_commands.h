#pragma once
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/profiles.h"
#include "ipc/dispatcher.h"

namespace orvane::browser {
namespace asio = boost::asio;
using app::CallContext;
using app::CommandResult;

// The user-agent text of every tab webview: a desktop Safari 17.6 on macOS.
const std::string& tab_user_agent();

// Where a hidden tab is parked: off-screen, still loaded and running.
inline constexpr double hidden_position = -100000;

// The tab webview commands. Each answers null or an error text; none checks its caller (the
// permission manifest gives them to the main window). Commands for one tab id run one at a time.
// browser_tab_open of a tab whose page is alive keeps that page and answers {kept: true, url, title}.
asio::awaitable<CommandResult> browser_tab_open(CallContext context, std::string tab_id, std::optional<std::string> url,
                                                double x, double y, double w, double h,
                                                std::optional<ProfileRequest> profile);
asio::awaitable<CommandResult> browser_tab_navigate(CallContext context, std::string tab_id, std::string url);
asio::awaitable<CommandResult> browser_tab_set_bounds(CallContext context, std::string tab_id, double x, double y,
                                                      double w, double h);
asio::awaitable<CommandResult> browser_tab_hide(CallContext context, std::string tab_id);
asio::awaitable<CommandResult> browser_tabs_hide_all(CallContext context);
asio::awaitable<CommandResult> browser_tab_close(CallContext context, std::string tab_id);
asio::awaitable<CommandResult> browser_tab_toggle_devtools(CallContext context, std::string tab_id);
// The tabs of the panels the window brought back from its saved workspace, once at its start: a tab an
// earlier run kept typed secrets for that is not among them is gone (told through the tabs_restored hook).
asio::awaitable<CommandResult> browser_tabs_restored(std::vector<std::string> tab_ids);

base::Result<void> register_tab_commands(app::Dispatcher&);

}  // namespace orvane::browser
