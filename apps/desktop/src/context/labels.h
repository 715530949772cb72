#pragma once
// The one label scheme of the program's windows and webviews. Every rule that reads a label is
// here; the shell and the page engine stay generic and get what they need from start-up.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {
enum class BridgeKind;
}

namespace orvane::context {
namespace detail {
// Prefixes laid end to end at compile time, so that a prefix made of two is spelled once.
template <const std::string_view&... parts>
struct Joined {
    static constexpr std::array<char, (parts.size() + ...)> chars = [] {
        std::array<char, (parts.size() + ...)> out{};
        std::size_t at = 0;
        for (const std::string_view part : {parts...}) {
            for (const char c : part) out[at++] = c;
        }
        return out;
    }();
    static constexpr std::string_view text{chars.data(), chars.size()};
};
}  // namespace detail

// The main window and its page.
inline constexpr std::string_view main_label = "main";
// The mini (picture-in-picture) window and its page.
inline constexpr std::string_view pip_label = "pip";
// A tab's webview: this prefix, then the tab id.
inline constexpr std::string_view tab_label_prefix = "orvane-tab-";
// The tab ids of streaming services begin with this.
inline constexpr std::string_view streaming_tab_id_prefix = "streaming-app-";
// A streaming service's tab: these two prefixes, then the service.
inline constexpr std::string_view streaming_tab_label_prefix =
    detail::Joined<tab_label_prefix, streaming_tab_id_prefix>::text;
// A streaming service's own window (and its page): this prefix, then the service.
inline constexpr std::string_view app_window_label_prefix = "orvane-app-";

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
