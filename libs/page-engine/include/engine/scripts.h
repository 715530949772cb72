#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "engine/attach.h"
#include "engine/evaluate.h"
#include "engine/transport.h"

namespace orvane::engine {

// A registered script runs in every frame of a new document; the wrapper keeps it to the top one.
std::string top_frame_only(std::string_view source);

// "Page.addScriptToEvaluateOnNewDocument" with the wrapped source, in the named world or the page's.
MethodCall add_script_params(std::string_view source, std::optional<std::string_view> world_name);
MethodCall remove_script_params(std::string identifier);

// Removes every kept registration of the tab; answers the first error. An identifier whose removal
// did not happen (an error, or the run was abandoned) is kept, so a later removal can take it out.
asio::awaitable<base::Result<void>> remove_kept_scripts(CdpPage page);

// Registers the capture script (page world) and the page library (isolated world) for the tab's new
// documents in place of the kept ones, under the tab's script lock. Every identifier the engine
// hands back is kept, also when the second registration fails.
asio::awaitable<base::Result<void>> install_world_scripts(WebviewHandle webview, std::string capture_script,
                                                          std::string page_library);
asio::awaitable<base::Result<void>> uninstall_world_scripts(WebviewHandle webview);

// The two runs within 10 s; a failure goes to the debug log only.
asio::awaitable<base::Result<void>> cdp_install(WebviewHandle webview, std::string capture_script,
                                                std::string page_library);
asio::awaitable<base::Result<void>> cdp_uninstall(WebviewHandle webview);

// Starts cdp_install / cdp_uninstall in the background and returns at once.
base::Result<void> cdp_install_task(WebviewHandle webview, std::string_view capture_script,
                                    std::string_view page_library);
void cdp_uninstall_task(WebviewHandle webview);

}  // namespace orvane::engine
