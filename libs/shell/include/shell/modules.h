#pragma once
#include <string_view>

// Command keys of the shell's own modules, as pages send them and as the authority grants them:
// "<module>:<command>". The shell answers these itself after the authority admitted them; they never
// reach the program's invoke handler.
namespace orvane::shell::commands {

inline constexpr std::string_view dialog_open = "dialog:open";
inline constexpr std::string_view dialog_save = "dialog:save";

inline constexpr std::string_view opener_open_url = "opener:open_url";
inline constexpr std::string_view opener_open_path = "opener:open_path";
inline constexpr std::string_view opener_reveal_item_in_dir = "opener:reveal_item_in_dir";

inline constexpr std::string_view event_listen = "event:listen";
inline constexpr std::string_view event_unlisten = "event:unlisten";

inline constexpr std::string_view window_start_dragging = "window:start_dragging";

}  // namespace orvane::shell::commands
