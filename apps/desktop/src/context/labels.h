#pragma once
// The one label scheme of the program's windows and webviews. Every rule that reads a label is
// here; the shell and the page engine stay generic and get what they need from start-up.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {
enum class BridgeKind;
}

namespace orvane::context {

// The main window and its page.
inline constexpr std::string_view main_label = "main";
// The mini (picture-in-picture) window and its page.
inline constexpr std::string_view pip_label = "pip";
// A tab's webview: this prefix, then the tab id.
inline constexpr std::string_view tab_label_prefix = "orvane-tab-";
// The tab ids of streaming services begin with this.
inline constexpr std::string_view streaming_tab_id_prefix = "streaming-app-";
// A streaming service's tab: tab_label_prefix + streaming_tab_id_prefix + the service.
inline constexpr std::string_view streaming_tab_label_prefix = "orvane-tab-streaming-app-";
// A streaming service's own window (and its page): this prefix, then the service.
inline constexpr std::string_view app_window_label_prefix = "orvane-app-";
static_assert(streaming_tab_label_prefix.substr(0, tab_label_prefix.size()) == tab_label_prefix &&
              streaming_tab_label_prefix.substr(tab_label_prefix.size()) == streaming_tab_id_prefix);

// The UI hides a tab by parking it far off-screen in its window's layer: a tab whose x or y lies
// below this counts as parked, never as shown.
inline constexpr int parked_below = -49999;

// Declaration order is also the first sort key of a resource snapshot's webviews.
enum class WebviewKind { Main, Browser, Streaming, AppWindow, Pip, Other };

struct WindowLabelClass {
    WebviewKind kind = WebviewKind::Other;
    std::optional<std::string> tab_id;  // browser and streaming tabs only
    bool operator==(const WindowLabelClass&) const = default;
};
// What a webview is, from its label alone: "main", "pip", "orvane-tab-<id>" (streaming when the id
// begins with "streaming-app-"), "orvane-app-<service>"; anything else is other.
WindowLabelClass classify_window_label(std::string_view label);

// The program's bridge policy, which start-up hands to the shell's builder: "main" and "pip" get
// the app bridge; streaming windows ("orvane-app-*") and streaming tabs ("orvane-tab-streaming-app-*")
// the streaming bridge; everything else, browser tabs among them, none.
shell::BridgeKind bridge_kind_for(std::string_view label);

}  // namespace orvane::context
