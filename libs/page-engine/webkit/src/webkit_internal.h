#pragma once
// Internals of the WebKitGTK layer, shared by its method handlers. Everything here runs on the
// shell's main thread unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/oneshot.h"
#include "base/result.h"
#include "engine/transport.h"
#include "shell/c_boundary.h"
#include "shell/glib_ptr.h"

namespace orvane::engine::webkit {

using shell::gtk::CharPtr;
using shell::gtk::ErrorPtr;
using shell::gtk::ObjectPtr;

// The world in which the layer runs its own helper scripts; pages cannot see it.
inline constexpr const char* engine_world = "orvane-engine";

// Where one call's answer goes. Any thread may report; the first report wins and later ones are
// dropped. drop(), or the last reference going without a report, ends the call without an answer
// ("the tab went away").
class ReplySlot {
public:
    // Receives the answer, or nullopt when the call ended without one. Called at most once, on the
    // reporting thread.
    using Deliver = std::move_only_function<void(std::optional<base::Result<nlohmann::json>>)>;

    explicit ReplySlot(base::OneshotSender<base::Result<nlohmann::json>> sender);
    explicit ReplySlot(Deliver deliver) : m_deliver(std::move(deliver)) {}
    ~ReplySlot();
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    void ok(nlohmann::json value);
    // A protocol error with Chromium's code and message.
    void error(int code, std::string_view message);
    // The layer could not hand the method to WebKit.
    void refused(std::string_view why);
    void drop();

private:
    void report(std::optional<base::Result<nlohmann::json>> answer);

    std::mutex m_mutex;
    Deliver m_deliver;
};
using Slot = std::shared_ptr<ReplySlot>;

// Protocol error codes, as Chromium uses them.
inline constexpr int server_error = -32000;
inline constexpr int invalid_params = -32602;
inline constexpr int method_not_found = -32601;

// The body of a handler or of a WebKit callback, which returns into WebKit's C frames: what it throws
// is logged under `where` and ends the call as a server error (a call already answered stays so).
template <typename F>
void guarded(const char* where, const Slot& slot, F&& fn) noexcept {
    // fn may free whatever holds `slot` (a callback's data), so the error path keeps its own.
    const Slot kept = slot;  // NOLINT(performance-unnecessary-copy-initialization): see above
    shell::at_c_boundary(where, [&] {
        try {
            std::forward<F>(fn)();
        } catch (const std::exception& e) {
            kept->error(server_error, std::string("Internal error: ") + e.what());
            throw;
        }
    });
}

// An execution context the layer handed out: a named world in one document of the view.
struct Context {
    std::string world;
    std::uint64_t document = 0;
};

// The layer's state for one view, kept on the view and freed with it.
struct ViewState {
    WebKitWebView* view = nullptr;  // not owned: the state lives on the view
    std::string frame_id;
    std::uint64_t document = 0;  // counts committed loads; contexts of older documents are stale
    std::map<std::int64_t, Context> contexts;
    std::vector<EventHook> hooks;
    std::vector<std::weak_ptr<ReplySlot>> pending;
    // Stable ids for back-forward items; the layer holds a reference to each item it numbered.
    std::map<WebKitBackForwardListItem*, std::int64_t> history_ids;
    std::optional<std::int64_t> blank_entry_id;  // the entry of a view that has loaded nothing yet
    std::map<std::string, WebKitUserScript*> scripts;  // referenced
    std::int64_t next_script = 0;
    bool destroyed = false;
    // Counts the ends of the page's web process (stopped by the layer, crashed, out of memory), and
    // why the last one happened: a call that was in the page then lost its answer with it.
    std::uint64_t process_ends = 0;
    std::string ended_why;
    std::function<void()> on_capture_encoding;  // from the transport's options
    guint32 input_clock = 0;                     // the last synthesized input event's time
    guint32 last_press_time = 0;

    ~ViewState();
    void track(const Slot& slot);
};

// The page's web process is about to end, or has ended, for this reason.
void note_process_end(ViewState& state, std::string why);

// Transport-wide counters (main thread).
std::int64_t next_context_id();
std::int64_t next_history_id();

// The handlers: each answers through the slot, now or from a WebKit callback.
void page_enable(ViewState&, const nlohmann::json&, const Slot&);
void page_get_frame_tree(ViewState&, const nlohmann::json&, const Slot&);
void page_create_isolated_world(ViewState&, const nlohmann::json&, const Slot&);
void runtime_evaluate(ViewState&, const nlohmann::json&, const Slot&);
void runtime_call_function_on(ViewState&, const nlohmann::json&, const Slot&);
void page_get_navigation_history(ViewState&, const nlohmann::json&, const Slot&);
void page_navigate_to_history_entry(ViewState&, const nlohmann::json&, const Slot&);
void page_reload(ViewState&, const nlohmann::json&, const Slot&);
void runtime_terminate_execution(ViewState&, const nlohmann::json&, const Slot&);
void page_get_layout_metrics(ViewState&, const nlohmann::json&, const Slot&);
void page_add_script(ViewState&, const nlohmann::json&, const Slot&);
void page_remove_script(ViewState&, const nlohmann::json&, const Slot&);
void input_dispatch_mouse_event(ViewState&, const nlohmann::json&, const Slot&);
void input_dispatch_key_event(ViewState&, const nlohmann::json&, const Slot&);
void input_insert_text(ViewState&, const nlohmann::json&, const Slot&);
void page_capture_screenshot(ViewState&, const nlohmann::json&, const Slot&);
void storage_clear_data_for_origin(ViewState&, const nlohmann::json&, const Slot&);
void network_get_cookies(ViewState&, const nlohmann::json&, const Slot&);
void network_delete_cookies(ViewState&, const nlohmann::json&, const Slot&);

// The main frame's description, as "Page.getFrameTree" and "Page.frameNavigated" carry it.
nlohmann::json frame_json(const ViewState&);

// Runs `script` in `world` (nullptr: the page's own) and answers ok({}) once it has run, whatever
// it returned or threw.
void run_then_answer(WebKitWebView* view, const std::string& script, const char* world, Slot slot);
// Answers ok({}) once WebKit has handled what was sent to the page before: a round trip through
// the web process, whose messages are handled in order.
void answer_after_page(WebKitWebView* view, Slot slot);

// Parameter readers: the value, or nullopt after answering the slot with invalid-params.
std::optional<std::string> string_param(const nlohmann::json& params, std::string_view key, const Slot& slot,
                                        bool required = true);

}  // namespace orvane::engine::webkit
