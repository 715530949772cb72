#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/transport.h"

typedef struct _WebKitWebView WebKitWebView;  // NOLINT(bugprone-reserved-identifier): WebKit's own name

namespace orvane::shell {
class App;
}

namespace orvane::engine {

// What the WebKitGTK layer needs of the shell: the view behind a webview label. Main thread only.
class WebkitViews {
public:
    virtual ~WebkitViews() = default;
    // The live view labelled `label`, or nullptr.
    virtual WebKitWebView* find(std::string_view label) = 0;
    virtual std::vector<std::string> labels() = 0;
};

// The shell's webviews by label. The app must outlive the views object.
std::shared_ptr<WebkitViews> shell_webkit_views(shell::App& app);

// What a test may hook into the WebKitGTK layer.
struct WebkitTransportOptions {
    // Runs on the thread that cuts and encodes each capture, just before it starts (never the main
    // thread); tests record that thread.
    std::function<void()> on_capture_encoding;
};

// The page engine's transport in the product: the DevTools methods the engine sends, answered on
// the shell's main thread with WebKitGTK's own means and Chromium's JSON shapes. Each view gets its
// state (execution contexts, history ids, registered scripts) when first used; it goes with the
// view. Calls still waiting when a view is destroyed end with "the tab went away".
class WebkitTransport final : public Transport, public std::enable_shared_from_this<WebkitTransport> {
public:
    // `parked_below`: the program hides a tab by moving it far off-screen in its window's layer; a
    // tab whose x or y lies below this counts as not shown.
    static std::shared_ptr<WebkitTransport> create(std::shared_ptr<WebkitViews> views, int parked_below,
                                                   WebkitTransportOptions options = {});
    ~WebkitTransport() override;

    asio::awaitable<base::Result<nlohmann::json>> call(std::string label, std::string method,
                                                       nlohmann::json params) override;
    // The methods go to their handlers one after another on the main thread, each once the one
    // before it has been answered, with one hop there and one back for the whole batch.
    asio::awaitable<base::Result<std::vector<nlohmann::json>>> call_batch(std::string label,
                                                                          std::vector<MethodCall> calls) override;
    bool subscribe_frame_navigated(std::string label, EventHook hook) override;
    asio::awaitable<std::optional<std::vector<std::string>>> live_labels() override;
    asio::awaitable<InputFocus> input_focus(std::string label) override;

    // Main thread: the key under which this transport keeps its state on a view.
    const std::string& state_key() const { return m_state_key; }

private:
    WebkitTransport(std::shared_ptr<WebkitViews> views, int parked_below, WebkitTransportOptions options);

    std::shared_ptr<WebkitViews> m_views;
    int m_parked_below;
    WebkitTransportOptions m_options;
    std::string m_state_key;
};

}  // namespace orvane::engine
