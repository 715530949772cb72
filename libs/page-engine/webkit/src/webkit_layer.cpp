#include "engine/webkit_layer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "base/json_write.h"
#include "base/logging.h"
#include "base/url.h"
#include "shell/app.h"
#include "shell/gtk.h"
#include "shell/main_thread.h"
#include "webkit_internal.h"

namespace orvane::engine {

namespace webkit {

void ReplySlot::ok(nlohmann::json value) {
    if (auto sender = take()) sender->send(std::move(value));
}

void ReplySlot::error(int code, std::string_view message) {
    const nlohmann::json reply = {{"code", code}, {"message", message}};
    if (auto sender = take()) sender->send(std::unexpected(protocol_error(cdp_error_text(base::write_json(reply)))));
}

void ReplySlot::refused(std::string_view why) {
    if (auto sender = take()) {
        sender->send(base::fail(base::ErrorCode::Unavailable, "the web engine refused the DevTools call: " + std::string(why)));
    }
}

void ReplySlot::drop() { (void)take(); }

std::optional<base::OneshotSender<base::Result<nlohmann::json>>> ReplySlot::take() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_sender, std::nullopt);
}

ViewState::~ViewState() {
    for (auto& [item, id] : history_ids) g_object_unref(item);
    for (auto& [id, script] : scripts) webkit_user_script_unref(script);
}

void ViewState::track(const Slot& slot) {
    std::erase_if(pending, [](const auto& weak) { return weak.expired(); });
    pending.push_back(slot);
}

namespace {
std::int64_t g_next_context = 0;
std::int64_t g_next_history = 0;
}  // namespace

std::int64_t next_context_id() { return ++g_next_context; }
std::int64_t next_history_id() { return ++g_next_history; }

nlohmann::json frame_json(const ViewState& state) {
    const gchar* uri = webkit_web_view_get_uri(state.view);
    const std::string url = uri != nullptr ? uri : "about:blank";
    const auto parsed = base::Url::parse(url);
    return {{"id", state.frame_id},
            {"loaderId", fmt::format("{:032X}", state.document)},
            {"url", url},
            {"securityOrigin", parsed ? parsed->origin().serialize() : "null"},
            {"mimeType", "text/html"}};
}

void run_then_answer(WebKitWebView* view, const std::string& script, const char* world, Slot slot) {
    auto box = std::make_unique<Slot>(std::move(slot));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
            GError* raw = nullptr;
            const ObjectPtr<JSCValue> ignored(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
            const ErrorPtr error(raw);
            guarded("engine: script run", *slot, [&] { (*slot)->ok(nlohmann::json::object()); });
        },
        box.release());
}

void answer_after_page(WebKitWebView* view, Slot slot) { run_then_answer(view, "0", engine_world, std::move(slot)); }

std::optional<std::string> string_param(const nlohmann::json& params, std::string_view key, const Slot& slot,
                                        bool required) {
    if (params.is_object()) {
        const auto it = params.find(key);
        if (it != params.end() && it->is_string()) return it->get<std::string>();
        if (it == params.end() && !required) return std::string();
    }
    slot->error(invalid_params, fmt::format("Invalid parameters: {}: string value expected", key));
    return std::nullopt;
}

}  // namespace webkit

namespace {

using namespace webkit;

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::devmcp::engine"); }

using Handler = void (*)(ViewState&, const nlohmann::json&, const Slot&);

const std::unordered_map<std::string_view, Handler>& handlers() {
    static const std::unordered_map<std::string_view, Handler> table = {
        {"Page.enable", page_enable},
        {"Page.getFrameTree", page_get_frame_tree},
        {"Page.createIsolatedWorld", page_create_isolated_world},
        {"Runtime.evaluate", runtime_evaluate},
        {"Runtime.callFunctionOn", runtime_call_function_on},
        {"Runtime.terminateExecution", runtime_terminate_execution},
        {"Page.getNavigationHistory", page_get_navigation_history},
        {"Page.navigateToHistoryEntry", page_navigate_to_history_entry},
        {"Page.reload", page_reload},
        {"Page.getLayoutMetrics", page_get_layout_metrics},
        {"Input.dispatchMouseEvent", input_dispatch_mouse_event},
        {"Input.dispatchKeyEvent", input_dispatch_key_event},
        {"Input.insertText", input_insert_text},
        {"Page.captureScreenshot", page_capture_screenshot},
        {"Storage.clearDataForOrigin", storage_clear_data_for_origin},
        {"Network.getCookies", network_get_cookies},
        {"Network.deleteCookies", network_delete_cookies},
        {"Page.addScriptToEvaluateOnNewDocument", page_add_script},
        {"Page.removeScriptToEvaluateOnNewDocument", page_remove_script},
    };
    return table;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* state = static_cast<ViewState*>(data);
    // A new document: the isolated worlds of the old one are gone with it.
    ++state->document;
    shell::at_c_boundary("engine: load-changed", [&] {
        const nlohmann::json params = {{"frame", frame_json(*state)}, {"type", "Navigation"}};
        const auto hooks = state->hooks;  // a hook may subscribe again while we call
        for (const auto& hook : hooks) {
            // One hook's failure is its own: the others still hear of the new document.
            shell::at_c_boundary("engine: Page.frameNavigated hook", [&] { hook("Page.frameNavigated", params); });
        }
    });
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* state = static_cast<ViewState*>(data);
    state->destroyed = true;
    shell::at_c_boundary("engine: view destroyed", [&] {
        state->hooks.clear();
        auto pending = std::exchange(state->pending, {});
        for (const auto& weak : pending) {
            if (const auto slot = weak.lock()) slot->drop();
        }
    });
}

std::atomic<std::uint64_t> g_transports{0};

}  // namespace

std::shared_ptr<WebkitTransport> WebkitTransport::create(std::shared_ptr<WebkitViews> views, int parked_below,
                                                         WebkitTransportOptions options) {
    return std::shared_ptr<WebkitTransport>(new WebkitTransport(std::move(views), parked_below, std::move(options)));
}

WebkitTransport::WebkitTransport(std::shared_ptr<WebkitViews> views, int parked_below, WebkitTransportOptions options)
    : m_views(std::move(views)), m_parked_below(parked_below), m_options(std::move(options)),
      m_state_key(fmt::format("orvane-engine-state-{}", ++g_transports)) {}

WebkitTransport::~WebkitTransport() = default;

namespace {

// The view's state under this transport's key, made on first use.
ViewState* view_state(WebKitWebView* view, const std::string& key, const WebkitTransportOptions& options) {
    if (auto* found = static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), key.c_str()))) return found;
    auto* state = new ViewState();
    state->view = view;
    state->on_capture_encoding = options.on_capture_encoding;
    static std::uint64_t frames = 0;
    state->frame_id = fmt::format("{:032X}", ++frames);
    // The handlers are disconnected when the view (and with it the state) is finalized.
    g_object_set_data_full(G_OBJECT(view), key.c_str(), state, [](gpointer p) { delete static_cast<ViewState*>(p); });
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
    g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), state);
    return state;
}

}  // namespace

asio::awaitable<base::Result<nlohmann::json>> WebkitTransport::call(std::string label, std::string method,
                                                                    nlohmann::json params) {
    auto [tx, rx] = base::oneshot<base::Result<nlohmann::json>>();
    auto slot = std::make_shared<ReplySlot>(std::move(tx));
    shell::run_on_main([self = shared_from_this(), slot, label = std::move(label), method = std::move(method),
                        params = std::move(params)] {
        // The closure's reference is the last one unless a handler keeps the slot: a view that is
        // gone, or a method that never reports, ends the call as "the tab went away".
        WebKitWebView* view = self->m_views->find(label);
        if (view == nullptr) return;
        ViewState* state = view_state(view, self->m_state_key, self->m_options);
        if (state->destroyed) return;
        const auto handler = handlers().find(method);
        if (handler == handlers().end()) {
            slot->error(method_not_found, fmt::format("'{}' wasn't found", method));
            return;
        }
        state->track(slot);
        guarded(method.c_str(), slot, [&] { handler->second(*state, params, slot); });
    });
    slot.reset();
    auto reply = co_await rx.receive();
    if (!reply) co_return base::fail(base::ErrorCode::Closed, "the tab went away");
    co_return std::move(*reply);
}

bool WebkitTransport::subscribe_frame_navigated(std::string label, EventHook hook) {
    shell::run_on_main([self = shared_from_this(), label = std::move(label), hook = std::move(hook)] {
        WebKitWebView* view = self->m_views->find(label);
        if (view == nullptr) {
            log()->debug("devmcp: could not subscribe to Page.frameNavigated; stale contexts are retried instead{}",
                         base::log::fields({{"error", "no webview is labelled " + label}}));
            return;
        }
        view_state(view, self->m_state_key, self->m_options)->hooks.push_back(hook);
    });
    return true;
}

asio::awaitable<std::optional<std::vector<std::string>>> WebkitTransport::live_labels() {
    // GCC 12 destroys a capturing lambda written inside a co_await expression twice: name it first.
    auto list = [views = m_views] { return views->labels(); };
    try {
        co_return co_await shell::await_on_main(std::move(list));
    } catch (const std::runtime_error&) {
        co_return std::nullopt;  // the main loop has ended
    }
}

asio::awaitable<InputFocus> WebkitTransport::input_focus(std::string label) {
    auto query = [views = m_views, parked_below = m_parked_below, label = std::move(label)] {
        InputFocus focus;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w != nullptr && !focus.any_window_focused; w = w->next) {
            focus.any_window_focused = gtk_window_is_active(GTK_WINDOW(w->data));
        }
        g_list_free(windows);
        WebKitWebView* view = views->find(label);
        if (view == nullptr) return focus;
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (!GTK_IS_WINDOW(top)) return focus;
        focus.window_focused = gtk_window_is_active(GTK_WINDOW(top));
        GdkWindow* surface = gtk_widget_get_window(top);
        const bool shown = gtk_widget_get_visible(top) && surface != nullptr &&
                           (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) == 0;
        // The UI hides a tab by parking it far off-screen in its window's layer.
        int x = 0, y = 0;
        GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
        if (GTK_IS_FIXED(parent)) {
            gtk_container_child_get(GTK_CONTAINER(parent), GTK_WIDGET(view), "x", &x, "y", &y, nullptr);
        }
        focus.tab_shown = shown && x >= parked_below && y >= parked_below;
        return focus;
    };
    try {
        co_return co_await shell::await_on_main(std::move(query));
    } catch (const std::runtime_error&) {
        co_return InputFocus{};
    }
}

namespace {

// Engine operations queued on the main thread may run after the app is gone (tests build several
// apps in one process): a gone app has no views.
class ShellViews final : public WebkitViews {
public:
    explicit ShellViews(shell::App& app) : m_app(app), m_alive(app.liveness()) {}
    WebKitWebView* find(std::string_view label) override {
        shell::Webview* webview = m_alive.expired() ? nullptr : m_app.webview(label);
        return webview != nullptr ? shell::web_view_of(*webview) : nullptr;
    }
    std::vector<std::string> labels() override {
        return m_alive.expired() ? std::vector<std::string>{} : m_app.webview_labels();
    }

private:
    shell::App& m_app;
    std::weak_ptr<void> m_alive;
};

}  // namespace

std::shared_ptr<WebkitViews> shell_webkit_views(shell::App& app) { return std::make_shared<ShellViews>(app); }

}  // namespace orvane::engine
