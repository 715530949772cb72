/*
 * Runs DevTools-style method calls against WebKitGTK views and brings each answer back to the
 * coroutine that asked. A call hops to the main thread, finds the view by label, gets or creates
 * the state stored on that view, and passes both to the handler listed for the method, which
 * answers through a slot. Signals connected when the state is made keep its document count,
 * process-end reason and destroyed flag current. A batch sends its methods one at a time, each
 * started from the main loop after the one before it has answered. A slot that dies unanswered
 * closes the caller's channel, which the waiting coroutine turns into a Closed error.
 */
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

ReplySlot::ReplySlot(base::OneshotSender<base::Result<nlohmann::json>> sender)
    : m_deliver([sender = std::move(sender)](std::optional<base::Result<nlohmann::json>> answer) mutable {
          // Without an answer the sender goes with this function, which closes the channel.
          if (answer) sender.send(std::move(*answer));
      }) {}

// After a normal answer this does nothing, because m_deliver is already empty. The boundary is
// needed because destructors are noexcept: an exception escaping from the delivery would end the
// process.
ReplySlot::~ReplySlot() {
    shell::at_c_boundary("engine: reply slot", [&] { report(std::nullopt); });
}

void ReplySlot::ok(nlohmann::json value) { report(std::move(value)); }

// The reply takes the shape Chromium gives, so callers handle both engines' protocol errors alike:
// an unknown method becomes an object with code -32601 and the message "'X' wasn't found".
void ReplySlot::error(int code, std::string_view message) {
    const nlohmann::json reply = {{"code", code}, {"message", message}};
    report(std::unexpected(protocol_error(cdp_error_text(base::write_json(reply)))));
}

// Uses the Unavailable code instead of a protocol error, so a caller can tell "the method never
// got to WebKit" from an error reply to the method itself.
void ReplySlot::refused(std::string_view why) {
    report(base::fail(base::ErrorCode::Unavailable, "the web engine refused the DevTools call: " + std::string(why)));
}

void ReplySlot::drop() { report(std::nullopt); }

// Taking the function out under the lock is what makes the first report win: a later or concurrent
// one finds nullptr and does nothing. Delivery runs after the lock is released, so a callback that
// reports again on the same slot does not deadlock.
void ReplySlot::report(std::optional<base::Result<nlohmann::json>> answer) {
    Deliver deliver;
    {
        const std::lock_guard lock(m_mutex);
        deliver = std::exchange(m_deliver, nullptr);
    }
    if (deliver) deliver(std::move(answer));
}

// Releases the references held for the two maps. While an item is in history_ids its reference
// also keeps its address from being reused, so a pointer key cannot come to mean another item.
ViewState::~ViewState() {
    for (auto& [item, id] : history_ids) g_object_unref(item);
    for (auto& [id, script] : scripts) webkit_user_script_unref(script);
}

// Holds the slot weakly: a strong reference here would keep an unanswered call open until the view
// went away. Ended slots are swept out on each call, so the list does not grow with the number of
// calls made.
void ViewState::track(const Slot& slot) {
    std::erase_if(pending, [](const auto& weak) { return weak.expired(); });
    pending.push_back(slot);
}

// The count lets a call compare its value at the start with the value later: if they differ, the
// process ended in between, and ended_why holds the latest reason.
void note_process_end(ViewState& state, std::string why) {
    ++state.process_ends;
    state.ended_why = std::move(why);
}

namespace {
std::int64_t g_next_context = 0;
std::int64_t g_next_history = 0;
}  // namespace

// Ids start at 1 and are shared by all views, so an id from one view does not match a context of
// another. The counters are plain integers, which holds only while they are used from the main
// thread.
std::int64_t next_context_id() { return ++g_next_context; }
std::int64_t next_history_id() { return ++g_next_history; }

nlohmann::json frame_json(const ViewState& state) {
    // Null until the view has an address to report; such a view is described as about:blank.
    const gchar* uri = webkit_web_view_get_uri(state.view);
    const std::string url = uri != nullptr ? uri : "about:blank";
    const auto parsed = base::Url::parse(url);
    // The loaderId follows the document count, so it changes with each committed load: document 10
    // gives 31 zeros and then "A". An address that does not parse gets "null", the usual text for
    // an opaque origin.
    return {{"id", state.frame_id},
            {"loaderId", fmt::format("{:032X}", state.document)},
            {"url", url},
            {"securityOrigin", parsed ? parsed->origin().serialize() : "null"},
            {"mimeType", "text/html"}};
}

void run_then_answer(WebKitWebView* view, const std::string& script, const char* world, Slot slot) {
    // The C callback carries a single pointer, so the shared slot is boxed on the heap. release()
    // below gives the box to WebKit, and the callback takes it back.
    auto box = std::make_unique<Slot>(std::move(slot));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owned again before anything else happens, so the box is freed on each way out of the
            // callback.
            const std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
            GError* raw = nullptr;
            // The finish call collects the result and any error so that both are freed here.
            // Neither is looked at: a script that threw is still answered with ok({}).
            const ObjectPtr<JSCValue> ignored(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
            const ErrorPtr error(raw);
            guarded("engine: script run", *slot, [&] { (*slot)->ok(nlohmann::json::object()); });
        },
        box.release());
}

void answer_after_page(WebKitWebView* view, Slot slot) { run_then_answer(view, "0", engine_world, std::move(slot)); }

// Absent and wrong are different cases: with required false, a missing key gives an empty string,
// but a key holding a number is still an error. On nullopt the slot has been answered, so the
// caller just returns.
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
    // The keys are views of string literals, which live as long as the program. A method has to be
    // listed here to be reachable; others are answered with method_not_found.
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
    // Commit is the point where the new document replaces the old one; the started, redirected and
    // finished events leave the count alone.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* state = static_cast<ViewState*>(data);
    // A new document: the isolated worlds of the old one are gone with it.
    ++state->document;
    shell::at_c_boundary("engine: load-changed", [&] {
        // Built after the count was raised, so the loaderId that hooks receive is already the new
        // document's.
        const nlohmann::json params = {{"frame", frame_json(*state)}, {"type", "Navigation"}};
        const auto hooks = state->hooks;  // a hook may subscribe again while we call
        for (const auto& hook : hooks) {
            // One hook's failure is its own: the others still hear of the new document.
            shell::at_c_boundary("engine: Page.frameNavigated hook", [&] { hook("Page.frameNavigated", params); });
        }
    });
}

// Only records why the process ended. It neither answers the pending slots nor marks the view
// destroyed, so later calls still reach the view.
void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* state = static_cast<ViewState*>(data);
    shell::at_c_boundary("engine: web-process-terminated", [&] {
        switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: note_process_end(*state, "the page crashed"); break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            note_process_end(*state, "the page used more memory than allowed and was ended");
            break;
        // Only the layer's own stop ends it this way, and that has counted it already.
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: break;
        }
    });
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* state = static_cast<ViewState*>(data);
    // Set first, because the state outlives this signal: it is freed at finalization, and until
    // then dispatch_to_view must be able to see that the view is finished.
    state->destroyed = true;
    shell::at_c_boundary("engine: view destroyed", [&] {
        state->hooks.clear();
        // The list is moved out before the loop, since drop() runs delivery code and the loop must
        // not depend on a vector that could change under it.
        auto pending = std::exchange(state->pending, {});
        for (const auto& weak : pending) {
            // A slot that no longer locks has already ended, and one that was answered but is
            // still held ignores the drop.
            if (const auto slot = weak.lock()) slot->drop();
        }
    });
}

// Numbers the transports so each gets its own state key, the first being "orvane-engine-state-1".
// Two transports using the same view therefore keep separate contexts, hooks and pending calls.
std::atomic<std::uint64_t> g_transports{0};

}  // namespace

// Instances have to start out in a shared_ptr, because call() and subscribe_frame_navigated() use
// shared_from_this().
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
    // Returning early also keeps the signals below connected once per state; a second connection
    // would count each load twice.
    if (auto* found = static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), key.c_str()))) return found;
    auto* state = new ViewState();
    state->view = view;
    state->on_capture_encoding = options.on_capture_encoding;
    // Shared by all transports and views, so frame ids differ between tabs. It is not atomic and
    // relies on the main thread.
    static std::uint64_t frames = 0;
    state->frame_id = fmt::format("{:032X}", ++frames);
    // The handlers are disconnected when the view (and with it the state) is finalized.
    g_object_set_data_full(G_OBJECT(view), key.c_str(), state, [](gpointer p) { delete static_cast<ViewState*>(p); });
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
    g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), state);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), state);
    return state;
}

}  // namespace

namespace {

// Hands one method to its handler on the main thread. A view that is gone, or a method that never
// reports, leaves the slot unanswered: when its last reference goes the call ends as "the tab went
// away".
void dispatch_to_view(WebkitViews& views, const std::string& state_key, const WebkitTransportOptions& options,
                      const std::string& label, const std::string& method, const nlohmann::json& params,
                      const Slot& slot) {
    // The view is looked up before the method, so an unknown method on a missing tab ends as "the
    // tab went away" and not as method_not_found.
    WebKitWebView* view = views.find(label);
    if (view == nullptr) return;
    ViewState* state = view_state(view, state_key, options);
    if (state->destroyed) return;
    const auto handler = handlers().find(method);
    if (handler == handlers().end()) {
        slot->error(method_not_found, fmt::format("'{}' wasn't found", method));
        return;
    }
    // Tracked before the handler runs, so that a view destroyed while the handler waits for WebKit
    // can still end the call.
    state->track(slot);
    guarded(method.c_str(), slot, [&] { handler->second(*state, params, slot); });
}

// One batch on the main thread: the methods, the answers so far and where the whole answer goes.
struct BatchRun {
    // The run holds its own copies of what it needs from the transport, so it can continue on the
    // main thread without keeping the transport alive.
    std::shared_ptr<WebkitViews> views;
    std::string state_key;
    WebkitTransportOptions options;
    std::string label;
    std::vector<MethodCall> calls;
    // Index of the next call to send; while an answer is awaited it already points past the call
    // in flight.
    std::size_t next = 0;
    // Since calls run one at a time, results[i] is the answer to calls[i].
    std::vector<nlohmann::json> results;
    base::OneshotSender<base::Result<std::vector<nlohmann::json>>> reply;
    // Set when the caller stopped waiting (its time limit passed): what is left is not sent.
    std::shared_ptr<std::atomic<bool>> abandoned;
};

void advance_batch(const std::shared_ptr<BatchRun>& run);

// A method's answer, on the main thread. Without an answer the run just ends: its reply goes with
// it, which tells the caller the tab went away.
void on_batch_answer(const std::shared_ptr<BatchRun>& run, std::optional<base::Result<nlohmann::json>> answer) {
    if (!answer) return;
    // The first error ends the batch. If the second of three calls fails, the caller gets that
    // error alone: the first result is discarded and the third call is not sent.
    if (!*answer) {
        run->reply.send(std::unexpected(std::move(*answer).error()));
        return;
    }
    run->results.push_back(std::move(**answer));
    advance_batch(run);
}

void advance_batch(const std::shared_ptr<BatchRun>& run) {
    // Checked before each send. A method already in flight is not called back, but nothing follows
    // it.
    if (run->abandoned->load()) return;
    // An empty batch arrives here at once, with next and size both 0, and replies with an empty
    // list.
    if (run->next == run->calls.size()) {
        run->reply.send(std::move(run->results));
        return;
    }
    // The reference stays valid during the handler because the calls vector is not changed once
    // the run has started.
    MethodCall& call = run->calls[run->next++];
    // The answer may come on any thread, or inside the handler itself: the next method always
    // starts from the main loop, never from within the one before it.
    auto slot = std::make_shared<ReplySlot>([run](std::optional<base::Result<nlohmann::json>> answer) {
        // Capturing run is what keeps the batch alive between methods. The run does not hold the
        // slot in return, so there is no cycle, and a slot that dies unanswered lets the run go
        // too.
        shell::queue_on_main([run, answer = std::move(answer)]() mutable { on_batch_answer(run, std::move(answer)); });
    });
    dispatch_to_view(*run->views, run->state_key, run->options, run->label, call.method, call.params, slot);
}

}  // namespace

asio::awaitable<base::Result<nlohmann::json>> WebkitTransport::call(std::string label, std::string method,
                                                                    nlohmann::json params) {
    auto [tx, rx] = base::oneshot<base::Result<nlohmann::json>>();
    auto slot = std::make_shared<ReplySlot>(std::move(tx));
    // Holding self keeps the transport, and with it the key and options passed by reference, alive
    // until the main thread has run this.
    shell::run_on_main([self = shared_from_this(), slot, label = std::move(label), method = std::move(method),
                        params = std::move(params)] {
        dispatch_to_view(*self->m_views, self->m_state_key, self->m_options, label, method, params, slot);
    });
    // Gives up the coroutine's own reference before waiting. If it were kept, the slot could not
    // die while the coroutine is suspended, and a call nobody answers would wait forever.
    slot.reset();
    auto reply = co_await rx.receive();
    // Two layers are unwrapped here: an empty reply means the channel closed without an answer,
    // while a delivered one may itself hold an error from the handler.
    if (!reply) co_return base::fail(base::ErrorCode::Closed, "the tab went away");
    co_return std::move(*reply);
}

asio::awaitable<base::Result<std::vector<nlohmann::json>>> WebkitTransport::call_batch(std::string label,
                                                                                      std::vector<MethodCall> calls) {
    auto [tx, rx] = base::oneshot<base::Result<std::vector<nlohmann::json>>>();
    // The initializers are positional and must follow the field order of BatchRun; the 0 and the
    // empty braces are next and results.
    auto run = std::make_shared<BatchRun>(BatchRun{m_views, m_state_key, m_options, std::move(label), std::move(calls), 0,
                                                   {}, std::move(tx), std::make_shared<std::atomic<bool>>(false)});
    run->results.reserve(run->calls.size());
    // Ends the run where it stands when this coroutine goes, answered or dropped by a time limit.
    struct Abandon {
        std::shared_ptr<std::atomic<bool>> flag;
        // Runs on a normal return and also when the suspended coroutine is destroyed. It shares
        // only the flag, so it does not keep the run or its reply channel open.
        ~Abandon() { flag->store(true); }
    } const abandon{run->abandoned};
    shell::run_on_main([run]() mutable { advance_batch(run); });
    // Needed for the same reason as the slot reset in call(): the run owns the sending end, so a
    // reference kept here would hold the channel open.
    run.reset();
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
        // Creates the state if no call has used this view yet, so a hook can be in place before
        // the first method. Hooks stay until the view is destroyed.
        view_state(view, self->m_state_key, self->m_options)->hooks.push_back(hook);
    });
    // Returned whatever the main thread finds: a missing view shows up only in the debug log.
    return true;
}

// An empty list means there are no views, while nullopt means the question could not be asked.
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
        // Stops at the first active window. This part does not depend on the label, so
        // any_window_focused is filled in even when the view is not found.
        for (GList* w = windows; w != nullptr && !focus.any_window_focused; w = w->next) {
            focus.any_window_focused = gtk_window_is_active(GTK_WINDOW(w->data));
        }
        // Frees only the list; the windows in it belong to GTK.
        g_list_free(windows);
        WebKitWebView* view = views->find(label);
        if (view == nullptr) return focus;
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        // For a view that is not inside a window, GTK returns the topmost widget it has, which
        // need not be a window.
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
        // Both coordinates must reach the limit. With parked_below at -1000, a tab at x = -5000
        // counts as hidden and one at x = 0, y = 40 as shown. A view whose parent is not a
        // GtkFixed keeps 0, 0.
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
        // Liveness is tested before m_app is touched, since the reference dangles once the app is
        // gone.
        shell::Webview* webview = m_alive.expired() ? nullptr : m_app.webview(label);
        return webview != nullptr ? shell::web_view_of(*webview) : nullptr;
    }
    std::vector<std::string> labels() override {
        return m_alive.expired() ? std::vector<std::string>{} : m_app.webview_labels();
    }

private:
    shell::App& m_app;
    // Weak, so that holding the views does not prolong what the app uses to signal its life.
    std::weak_ptr<void> m_alive;
};

}  // namespace

std::shared_ptr<WebkitViews> shell_webkit_views(shell::App& app) { return std::make_shared<ShellViews>(app); }

}  // namespace orvane::engine
