#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvane::engine {
namespace asio = boost::asio;

class TabEngineRegistry;
class TabRecoveries;

// What input could have reached, read from the tab's window after the last input method.
struct InputFocus {
    bool any_window_focused = false;  // some window of the program has the focus
    bool window_focused = false;      // the window holding the tab has it
    bool tab_shown = false;           // that window is shown and the tab is not parked off-screen
    bool operator==(const InputFocus&) const = default;
};

// A DevTools method and its parameters.
struct MethodCall {
    std::string method;
    nlohmann::json params;
};

// A DevTools event of one tab: its method name and parameters. Called on the transport's event
// thread (the UI thread for the WebKitGTK layer); it must not block.
using EventHook = std::function<void(std::string_view method, const nlohmann::json& params)>;

// The one channel between the page engine and a web engine. The client code calls nothing but
// call(); events arrive through the hook, and the rest is what the engine needs of the shell.
// Each transport keeps the engine state of its tabs (one transport, so one registry, per process)
// and the recoveries running on them; its owner stops those before letting it go.
class Transport {
public:
    Transport();
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Sends one DevTools method to the tab labelled `label` and waits for its result object or an
    // error text. No time limit: callers bound it. Calls may overlap; each gets its own reply.
    virtual asio::awaitable<base::Result<nlohmann::json>> call(std::string label, std::string method,
                                                               nlohmann::json params) = 0;
    // Sends the methods to the tab in order, each once the one before it has been answered, and
    // answers their results in the same order. The first failure ends the batch with its error and
    // nothing after it is sent. No time limit: callers bound it. A transport whose calls cross
    // threads crosses once per batch; by default the methods go one call() at a time.
    virtual asio::awaitable<base::Result<std::vector<nlohmann::json>>> call_batch(std::string label,
                                                                                 std::vector<MethodCall> calls);
    // Asks that the tab's "Page.frameNavigated" events go to the hook for the tab's life. Returns
    // false when the request could not be handed over (try again later); never waits for it.
    virtual bool subscribe_frame_navigated(std::string label, EventHook hook) = 0;
    // The labels of the live webviews, or nullopt when they cannot be listed now.
    virtual asio::awaitable<std::optional<std::vector<std::string>>> live_labels() = 0;
    // The window state of the tab after input. Never fails: a query that fails counts as described
    // for InputFocus's fields (not focused; a position that can't be read counts as on screen).
    virtual asio::awaitable<InputFocus> input_focus(std::string label) = 0;

    TabEngineRegistry& engines() { return *m_engines; }
    TabRecoveries& recoveries() { return *m_recoveries; }

private:
    std::unique_ptr<TabEngineRegistry> m_engines;
    std::unique_ptr<TabRecoveries> m_recoveries;
};

// A tab's webview as the page engine sees it: where to send methods. Cheap to copy.
struct WebviewHandle {
    std::shared_ptr<Transport> transport;
    std::string label;
};

// Finds the webview of a tab id (under the program's tab label), or answers the lookup's error
// text. The developer-mode host supplies it.
using TabWebview = std::function<base::Result<WebviewHandle>(std::string_view tab_id)>;

// The transport operation every page-engine step goes through.
asio::awaitable<base::Result<nlohmann::json>> engine_call(const WebviewHandle& webview, std::string method,
                                                          nlohmann::json params);

// The ordered batch of methods every multi-method step (a click, a run of keys) goes through.
asio::awaitable<base::Result<std::vector<nlohmann::json>>> engine_call_batch(WebviewHandle webview,
                                                                             std::vector<MethodCall> calls);

// The error text of a failed DevTools reply: its `message`, else its `/error/message`, else the raw
// text (or "the DevTools protocol call failed" when it is blank); at most 500 characters.
std::string cdp_error_text(std::string_view reply);

// The failure of a protocol method, with its text already made.
base::Error protocol_error(std::string text);

}  // namespace orvane::engine
