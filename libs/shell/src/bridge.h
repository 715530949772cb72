#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::shell::bridge {

// The script message handler every bridge posts to.
inline constexpr std::string_view handler_name = "orvane";

// The bridge of the program's own pages: window.__ORVANE_IPC__ (invoke, listen) in the top frame of
// an application page, every message carrying the per-launch secret; plus the link-click and
// drag-region handling of those pages.
std::string app_script(std::string_view secret);

// Run at document start in the top frame of a program's page that loads again after its process
// ended: window.__ORVANE_RECOVERED__ is true there, and in no other load.
std::string_view recovered_script();

// The bridge of a streaming surface, for its probe scripts: invoke only, in the probe world.
std::string streaming_script();

// The script that hands one reply or event to a page's bridge.
std::string delivery_script(const nlohmann::ordered_json& message);
// The same for a message the program already wrote as JSON text.
std::string delivery_script_for_text(std::string_view message_json);

}  // namespace orvane::shell::bridge
