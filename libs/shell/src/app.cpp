/*
 * Keeps the windows and webviews of the running program in two maps by label, answers the messages
 * pages post through their bridge, and runs the GLib main loop around it all. A page message
 * passes the bridge checks, then the authority, then the shell's own commands, and only then the
 * program's invoke handler; replies and events travel back through run_on_main. Work queued that
 * way holds a weak reference to m_alive, so it does nothing once the App is gone. run() starts the
 * loop, lets ready() open the configured windows, and after the loop ends gives pages time to save
 * before everything is freed.
 */
#include "shell/app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>

#include <glib-unix.h>
#include <glib.h>

#include "backend.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/logging.h"
#include "shell/main_thread.h"
#include "shell/modules.h"
#include "shell/opener.h"

namespace orvane::shell {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("shell"); }

// Null when the payload is not JSON, is not an object or lacks the key. The pointer leads into the
// payload, so it lasts no longer than the payload does.
const nlohmann::json* arg(const Payload& payload, std::string_view key) {
    const auto* json = std::get_if<nlohmann::json>(&payload);
    if (json == nullptr || !json->is_object()) return nullptr;
    const auto it = json->find(key);
    return it == json->end() ? nullptr : &*it;
}

// Reads the page's arguments leniently: a missing key or one of the wrong type counts as not
// given, so "multiple": "yes" yields false and no error.
FileDialogRequest dialog_request(const Payload& payload, FileDialogRequest::Kind kind) {
    FileDialogRequest request;
    request.kind = kind;
    const auto flag = [&](std::string_view key) {
        const auto* v = arg(payload, key);
        return v != nullptr && v->is_boolean() && v->get<bool>();
    };
    const auto text = [&](std::string_view key) -> std::optional<std::string> {
        const auto* v = arg(payload, key);
        return v != nullptr && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
    };
    request.title = text("title").value_or("");
    request.directory = flag("directory");
    request.multiple = flag("multiple");
    request.default_path = text("defaultPath");
    if (const auto* filters = arg(payload, "filters"); filters != nullptr && filters->is_array()) {
        // Entries that are not objects are skipped. An object without a usable name or extensions
        // still becomes a filter, with those parts empty.
        for (const auto& f : *filters) {
            if (!f.is_object()) continue;
            FileDialogRequest::Filter filter;
            if (const auto n = f.find("name"); n != f.end() && n->is_string()) filter.name = n->get<std::string>();
            if (const auto e = f.find("extensions"); e != f.end() && e->is_array()) {
                for (const auto& ext : *e) {
                    if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
                }
            }
            request.filters.push_back(std::move(filter));
        }
    }
    return request;
}

}  // namespace

// exit() may come from any thread while run() starts or ends the loop, so every field is atomic.
struct App::Loop {
    // Null until run() publishes the loop; holds the one reference that ~App() gives back.
    std::atomic<GMainLoop*> loop = nullptr;
    // What run() returns after a normal end; the last exit() to store it wins.
    std::atomic<int> status = 0;
    // Never cleared, so an exit() that comes before run() keeps the loop from being entered at
    // all.
    std::atomic<bool> quit_requested = false;
};

// The prefix alone would not do: the character after the origin must end it. The origin followed
// by "/a" or "?q" passes, while the origin followed by ".other" or ":81" is a different host or
// port and fails.
bool is_app_url(std::string_view url) {
    const std::string_view origin = app_origin;
    return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/' ||
                                       url[origin.size()] == '?' || url[origin.size()] == '#');
}

// Full URLs, about: and data: addresses stay as they are; anything else is a page of the app.
// "index.html" and "/index.html" both become the origin plus "/index.html", and an empty string
// becomes the origin plus "/".
std::string app_url(std::string_view page_or_url) {
    if (page_or_url.find("://") != std::string_view::npos || page_or_url.starts_with("about:") ||
        page_or_url.starts_with("data:")) {
        return std::string(page_or_url);
    }
    while (page_or_url.starts_with('/')) page_or_url.remove_prefix(1);
    return std::string(app_origin) + "/" + std::string(page_or_url);
}

App::App(Context context, std::unique_ptr<Backend> backend)
    : m_context(std::move(context)), m_backend(std::move(backend)), m_loop(std::make_unique<Loop>()) {}

App::~App() {
    // Must come first: from here on, queued events and replies fail to lock their weak reference
    // and leave this object alone.
    m_alive.reset();
    // Child webviews first: their widgets live inside the windows.
    m_webviews.clear();
    m_windows.clear();
    if (GMainLoop* loop = m_loop->loop.exchange(nullptr)) g_main_loop_unref(loop);
}

// Without a policy a webview gets no bridge, and handle_message drops whatever it posts.
BridgeKind App::bridge_kind_for(std::string_view webview_label) const {
    return m_bridge_policy ? m_bridge_policy(webview_label) : BridgeKind::None;
}

Window* App::window(std::string_view label) {
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Webview* App::webview(std::string_view label) {
    const auto it = m_webviews.find(label);
    return it == m_webviews.end() ? nullptr : it->second.get();
}

std::vector<std::string> App::webview_labels() const {
    std::vector<std::string> labels;
    labels.reserve(m_webviews.size());
    for (const auto& [label, _] : m_webviews) labels.push_back(label);
    return labels;
}

base::Result<Window*> App::create_window(const WindowConfig& config) { return create_window_with(config, nullptr); }

base::Result<Window*> App::create_window(const WindowConfig& config, const WebviewConfig& page) {
    return create_window_with(config, &page);
}

// A window and its page share one label, so the label must be free in both maps. When the backend
// fails, nothing has been recorded and the label stays free.
base::Result<Window*> App::create_window_with(const WindowConfig& config, const WebviewConfig* page_config) {
    if (m_windows.contains(config.label) || m_webviews.contains(config.label)) {
        return base::fail(base::ErrorCode::InvalidData, "a window or webview labelled " + config.label + " already exists");
    }
    auto created = m_backend->create_window(*this, config, page_config);
    if (!created) return std::unexpected(created.error());
    auto& [window, page] = *created;
    // Taken before the move into the map; moving a unique_ptr leaves the object where it is, so
    // the pointer returned stays good until the window is removed.
    Window* out = window.get();
    m_webviews.emplace(config.label, std::move(page));
    m_windows.emplace(config.label, std::move(window));
    return out;
}

// The child goes only into m_webviews; its tie to the parent is its window_label(), which
// window_destroyed uses to find it again.
base::Result<Webview*> App::add_child_webview(std::string_view window_label, const WebviewConfig& config) {
    Window* parent = window(window_label);
    if (parent == nullptr) {
        return base::fail(base::ErrorCode::NotFound, "no window labelled " + std::string(window_label));
    }
    if (m_windows.contains(config.label) || m_webviews.contains(config.label)) {
        return base::fail(base::ErrorCode::InvalidData, "a window or webview labelled " + config.label + " already exists");
    }
    auto created = m_backend->create_child_webview(*this, *parent, config);
    if (!created) return std::unexpected(created.error());
    Webview* out = created->get();
    m_webviews.emplace(config.label, std::move(*created));
    return out;
}

// A label that names a window closes the whole window, and the maps are left for window_destroyed
// to clean up. Otherwise only the child webview goes; an unknown label does nothing.
void App::close_webview(std::string_view label) {
    if (Window* w = window(label)) {
        w->close();
        return;
    }
    const auto it = m_webviews.find(label);
    if (it == m_webviews.end()) return;
    // Held until the function returns, so the webview is destroyed after both maps have forgotten
    // it and no lookup made meanwhile can find it half gone.
    auto doomed = std::move(it->second);
    m_webviews.erase(it);
    m_listeners.erase(std::string(label));
}

void App::window_destroyed(std::string_view label) {
    // Called from inside the toolkit's destroy handling, possibly from Window::close itself: the
    // objects are freed once that call has returned.
    std::vector<std::unique_ptr<Webview>> webviews;
    for (auto it = m_webviews.begin(); it != m_webviews.end();) {
        // Matches the window's own page and its child webviews alike. The listeners are erased
        // while it->first is still valid, before the map entry goes.
        if (it->second->window_label() == label) {
            m_listeners.erase(it->first);
            webviews.push_back(std::move(it->second));
            it = m_webviews.erase(it);
        } else {
            ++it;
        }
    }
    std::unique_ptr<Window> window;
    if (const auto it = m_windows.find(label); it != m_windows.end()) {
        window = std::move(it->second);
        m_windows.erase(it);
    }
    // The window is out of the maps but still alive here. A handler that opens another window at
    // this point keeps the program running, since the check for the last window comes afterwards.
    if (window) window->notify(WindowEvent{WindowEvent::Kind::Destroyed});
    // Shared because std::function needs a copyable target, which a lambda holding unique_ptrs
    // would not be.
    auto doomed = std::make_shared<std::pair<std::unique_ptr<Window>, std::vector<std::unique_ptr<Webview>>>>(
        std::move(window), std::move(webviews));
    // Always queued, never run at once, as the toolkit is still using these objects. Webviews go
    // before the window that holds their widgets.
    queue_on_main([doomed] {
        doomed->second.clear();
        doomed->first.reset();
    });
    if (m_windows.empty()) exit(0);
}

// Listener counts belong to the page that registered them; the next page in this webview starts
// with none and hears only what it asks for itself.
void App::page_changed(Webview& webview) { m_listeners.erase(webview.label()); }

// May be called from any thread. The event name is copied because the caller's view may be gone by
// the time the main loop gets to it.
void App::emit(std::string_view event, nlohmann::ordered_json payload) {
    run_on_main([alive = std::weak_ptr(m_alive), this, event = std::string(event), payload = std::move(payload)] {
        if (alive.lock()) deliver_event({}, false, event, payload);
    });
}

void App::emit_to(std::string_view label, std::string_view event, nlohmann::ordered_json payload) {
    run_on_main([alive = std::weak_ptr(m_alive), this, label = std::string(label), event = std::string(event),
                 payload = std::move(payload)] {
        if (alive.lock()) deliver_event(label, true, event, payload);
    });
}

// Main thread only, as it walks the maps unlocked. An empty filter lets each webview through; with
// by_window_too, the filter "main" reaches the webview "main" and also the child webviews in the
// window "main".
void App::deliver_event(const std::string& label_filter, bool by_window_too, const std::string& event,
                        const nlohmann::ordered_json& payload) {
    for (const auto& [label, webview] : m_webviews) {
        if (!label_filter.empty() && label != label_filter &&
            !(by_window_too && webview->window_label() == label_filter)) {
            continue;
        }
        // Events are for the program's own pages only, never for a remote page.
        if (webview->bridge_kind() != BridgeKind::App || !is_app_url(webview->url())) continue;
        const auto listening = m_listeners.find(label);
        if (listening == m_listeners.end()) continue;
        const auto count = listening->second.find(event);
        if (count == listening->second.end() || count->second <= 0) continue;
        webview->deliver(nlohmann::ordered_json{{"kind", "event"}, {"event", event}, {"payload", payload}});
    }
}

// Looks the webview up again by label, since it may have been closed while the command ran; the
// reply is then dropped.
void App::deliver_reply(const std::string& label, const nlohmann::json& id, bool ok, nlohmann::ordered_json value) {
    Webview* target = webview(label);
    if (target == nullptr) return;
    // The page may have navigated away since it asked; an answer meant for an app page must not
    // reach whatever is shown now.
    if (target->bridge_kind() == BridgeKind::App && !is_app_url(target->url())) return;
    target->deliver(nlohmann::ordered_json{{"kind", "reply"}, {"id", id}, {"ok", ok}, {"value", std::move(value)}});
}

// For results that are already JSON text, under the same conditions as deliver_reply. With id 7
// and the text [1,2] the message becomes {"kind":"reply","id":7,"ok":true,"value":[1,2]}. The text
// goes in unchecked, so it must be one valid JSON value.
void App::deliver_reply_text(const std::string& label, const nlohmann::json& id, JsonText value) {
    Webview* target = webview(label);
    if (target == nullptr) return;
    if (target->bridge_kind() == BridgeKind::App && !is_app_url(target->url())) return;
    // The message is built around the text in place: a large answer is not copied again.
    value.text.insert(0, R"({"kind":"reply","id":)" + base::write_json(id) + R"(,"ok":true,"value":)");
    value.text += '}';
    target->deliver_text(value.text);
}

// Parses the text back into a value for deliver(), keeping the order of its keys. Text that does
// not parse is dropped without a word.
void Webview::deliver_text(const std::string& message) {
    auto read = base::parse_ordered_json(message);
    if (read) deliver(*read);
}

// Turns one posted message into a CommandCall and finds who answers it. Until an id and a command
// name have been read there is nothing to address a reply to, so bad messages are only logged;
// after that, each refusal is sent back as an error.
void App::handle_message(Webview& from, std::string_view text) {
    const BridgeKind kind = from.bridge_kind();
    if (kind == BridgeKind::None) return;
    // A streaming surface is a remote page: its messages are read with the strict reader and its depth cap.
    auto parsed = base::parse_json(text);
    if (!parsed || !parsed->is_object()) {
        log()->debug("dropped a bridge message from {} that is not a JSON object", from.label());
        return;
    }
    nlohmann::json message = std::move(*parsed);
    if (kind == BridgeKind::App) {
        // Only the top frame's bridge knows the launch secret; frames inside the page post without it.
        const auto secret = message.find("secret");
        if (secret == message.end() || !secret->is_string() || secret->get_ref<const std::string&>() != m_secret) {
            log()->debug("dropped a bridge message from {} without the launch secret", from.label());
            return;
        }
        // A language tag ("en", "es", "pt-BR"): letters, digits and hyphens, kept short.
        const auto lang = message.find("lang");
        if (lang != message.end() && lang->is_string()) {
            const auto& tag = lang->get_ref<const std::string&>();
            const bool plain = !tag.empty() && tag.size() <= 35 && std::ranges::all_of(tag, [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            });
            // Kept per window, so the pages of one window share an entry and the latest message
            // wins. A tag that fails the test leaves the earlier one in place.
            if (plain) m_page_languages[from.window_label()] = tag;
        }
    }
    const auto id = message.find("id");
    const auto cmd = message.find("cmd");
    // The id is the page's own and goes back unchanged in the reply, so a string or a number will
    // do.
    if (id == message.end() || !(id->is_string() || id->is_number()) || cmd == message.end() || !cmd->is_string()) {
        log()->debug("dropped a malformed bridge message from {}", from.label());
        return;
    }
    std::string name = cmd->get<std::string>();
    // contains() is asked first because operator[] would insert a missing key. Only the value is
    // moved out, so the id iterator above stays valid for the reply below.
    nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();

    // A snapshot from the moment the message arrived: the authority judges the URL that the page
    // had then, even if it navigates before the command ends.
    Caller caller{from.label(), from.window_label(), from.url(), false, this, m_alive};
    caller.local = is_app_url(caller.url);

    // A command may answer from any thread: both callbacks hop to the main thread before they
    // touch the webviews. They hold the label and not the Webview, which may be freed before the
    // answer comes.
    Reply reply(
        [alive = std::weak_ptr(m_alive), this, label = from.label(), id = *id](bool ok, nlohmann::ordered_json value) {
            run_on_main([alive, this, label, id, ok, value = std::move(value)]() mutable {
                if (alive.lock()) deliver_reply(label, id, ok, std::move(value));
            });
        },
        "Command " + name + " ended without a reply",
        [alive = std::weak_ptr(m_alive), this, label = from.label(), id = *id](JsonText value) {
            run_on_main([alive, this, label, id, value = std::move(value)]() mutable {
                if (alive.lock()) deliver_reply_text(label, id, std::move(value));
            });
        });

    const CommandAuthority* authority = m_context.authority.get();
    // Without an authority nothing is admitted, so every command is refused.
    auto grants = authority != nullptr ? authority->admit(name, caller) : std::nullopt;
    if (!grants) {
        reply.err("Command " + name + " not allowed by ACL");
        return;
    }
    // The locals are moved from here; later code must read them through call.
    CommandCall call{std::move(name), std::move(args), std::move(caller), std::move(reply), std::move(*grants)};
    // The shell's own commands come first, so the invoke handler cannot take over one that the
    // shell answers.
    if (run_shell_command(call)) return;
    bool taken = false;
    if (m_invoke_handler) {
        try {
            // Returning true means that the handler has taken on the reply, now or later; false
            // leads to the unknown-command error below.
            taken = m_invoke_handler(call);
        } catch (const std::exception& e) {
            log()->error("invoke handler failed on {}: {}", call.name, e.what());
            call.reply.err("Command " + call.name + " failed: " + e.what());
            return;
        }
    }
    if (!taken) call.reply.err(unknown_command_error(call.name));
}

std::string App::page_language(std::string_view window_label) const {
    const auto it = m_page_languages.find(window_label);
    return it == m_page_languages.end() ? std::string() : it->second;
}

// True means the command was dealt with, even if the answer was an error. Dialog and opener
// commands whose facility is not installed return false and go on to the invoke handler.
bool App::run_shell_command(CommandCall& call) {
    const std::string_view name = call.name;
    if (name == commands::event_listen || name == commands::event_unlisten) {
        handle_listen(call, name == commands::event_listen);
        return true;
    }
    if (m_dialogs && (name == commands::dialog_open || name == commands::dialog_save)) {
        handle_dialog(call, name == commands::dialog_open ? FileDialogRequest::Kind::Open : FileDialogRequest::Kind::Save);
        return true;
    }
    if (m_opener && (name == commands::opener_open_url || name == commands::opener_open_path ||
                     name == commands::opener_reveal_item_in_dir)) {
        m_opener->handle(call);
        return true;
    }
    if (name == commands::window_start_dragging) {
        // The window comes from the caller and not from the arguments, so a page can drag only the
        // window it sits in.
        if (Window* w = window(call.caller.window_label)) {
            w->start_dragging();
            call.reply.ok(nullptr);
        } else {
            call.reply.err("no window labelled " + call.caller.window_label);
        }
        return true;
    }
    return false;
}

// Counts listeners per webview and event name, so that deliver_event can skip pages that do not
// listen. Two listens and one unlisten leave 1 and events still arrive; the second unlisten
// removes the entry. An unlisten with no listen before it is answered ok as well.
void App::handle_listen(CommandCall& call, bool listen) {
    const auto* event = arg(call.payload, "event");
    if (event == nullptr || !event->is_string() || event->get_ref<const std::string&>().empty()) {
        call.reply.err("invalid args `event` for command `" + call.name + "`: expected a non-empty string");
        return;
    }
    auto& counts = m_listeners[call.caller.webview_label];
    const auto& key = event->get_ref<const std::string&>();
    if (listen) {
        // Who listens to what tells why an event went unheard (a page still loading, for one).
        if (++counts[key] == 1) log()->debug("{} listens to {}", call.caller.webview_label, key);
    } else if (const auto it = counts.find(key); it != counts.end() && --it->second <= 0) {
        counts.erase(it);
    }
    call.reply.ok(nullptr);
}

void App::handle_dialog(CommandCall& call, FileDialogRequest::Kind kind) {
    // The user's choice may come after this call has returned and the CommandCall is gone, so the
    // callback keeps the Reply alive. Sharing it lets the callback be copied without copying the
    // Reply.
    auto reply = std::make_shared<Reply>(std::move(call.reply));
    m_backend->show_file_dialog(window(call.caller.window_label), dialog_request(call.payload, kind),
                                [reply](const nlohmann::json& chosen) { reply->ok(chosen); });
}

// Calls the factory anew each time, with the configured settings and the running version; nothing
// is cached here.
std::expected<std::unique_ptr<Updater>, UpdateError> App::updater() const {
    if (!m_updater) return std::unexpected(UpdateError{UpdateErrorKind::NotConfigured, "the updater facility is not installed"});
    return m_updater(m_context.config.updater, m_context.config.version);
}

// Opens the windows in configuration order and stops at the first failure, in which case the setup
// hook does not run. The hook comes last so that it can look the windows up.
base::Result<void> App::ready() {
    for (const auto& config : m_context.config.windows) {
        if (!config.create_at_start) continue;
        if (auto created = create_window(config); !created) return std::unexpected(created.error());
    }
    if (m_setup) m_setup(*this);
    return {};
}

namespace {

// Lives on the stack of run() and borrows what it points to, so the idle source must be gone
// before run() returns.
struct ReadyStep {
    App* app;
    std::function<void(App&, RunEvent)>* handler;
    GMainLoop* loop;
    std::optional<base::Error> error;
    bool ran = false;
};

gboolean run_ready_step(gpointer data) {
    auto& step = *static_cast<ReadyStep*>(data);
    // Set before anything can fail: GLib drops the source after this call whatever happens, and
    // run() must not remove it a second time.
    step.ran = true;
    try {
        if (auto ready = step.app->ready(); !ready) {
            step.error = ready.error();
        } else if (*step.handler) {
            (*step.handler)(*step.app, RunEvent::Ready);
        }
    } catch (const std::exception& e) {
        // A start that threw halfway is a failed start, not a half-set-up program.
        step.error = base::Error{base::ErrorCode::Internal, std::string("the program could not start: ") + e.what()};
    } catch (...) {
        step.error = base::Error{base::ErrorCode::Internal, "the program could not start"};
    }
    // Quits the loop directly and not through exit(), since run() reports the error and no exit
    // status is involved.
    if (step.error) g_main_loop_quit(step.loop);
    return G_SOURCE_REMOVE;
}

// SIGTERM and SIGINT end the loop the way closing the last window does, so the exit steps run.
struct StopSignal {
    App* app;
    const char* name;
};

// GLib calls this from the main loop and not inside the signal handler itself, so logging and
// locking are allowed here.
gboolean on_stop_signal(gpointer data) {
    const auto& signal = *static_cast<const StopSignal*>(data);
    try {
        log()->info("{} received; exiting", signal.name);
        signal.app->exit(0);
    } catch (...) {
        // Nothing may escape into GLib; a failed quit leaves the next signal to try again.
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Blocks until exit() or a failed start ends the loop, and gives back the exit status or the
// start's error. The program's handler sees Ready once the windows exist, and Exit while they
// still do.
base::Result<int> App::run(std::function<void(App&, RunEvent)> handler) {
    GMainLoop* loop = m_loop->loop.load();
    if (loop == nullptr) {
        loop = g_main_loop_new(nullptr, FALSE);
        m_loop->loop.store(loop);
    }
    ReadyStep step{this, &handler, loop, std::nullopt};
    // Queued before the loop runs, so the start happens inside it; the high priority puts it ahead
    // of sources with the default one.
    const guint source = g_idle_add_full(G_PRIORITY_HIGH, run_ready_step, &step, nullptr);
    StopSignal term{this, "SIGTERM"}, interrupt{this, "SIGINT"};
    // Once these watches go, GLib puts the default actions back: a second signal during the exit
    // steps ends the process at once.
    const guint term_watch = g_unix_signal_add(SIGTERM, on_stop_signal, &term);
    const guint interrupt_watch = g_unix_signal_add(SIGINT, on_stop_signal, &interrupt);
    // The loop is published before quit_requested is read, and exit() sets quit_requested before it
    // reads the loop: an exit() racing with this line is seen by one side or the other.
    if (!m_loop->quit_requested) g_main_loop_run(loop);
    g_source_remove(term_watch);
    g_source_remove(interrupt_watch);
    // An exit() before the loop started leaves the step unrun; its source still points at the
    // local step and has to go.
    if (!step.ran) g_source_remove(source);
    // A failed start skips the exit steps: no saving and no Exit event. Windows that were already
    // open stay until ~App().
    if (step.error) return std::unexpected(*step.error);
    let_pages_save();
    if (handler) handler(*this, RunEvent::Exit);
    m_webviews.clear();
    m_windows.clear();
    return m_loop->status.load();
}

void App::let_pages_save() {
    // A quit that did not close the windows (a signal, exit()) would drop what the pages save only
    // when they close: the panels opened a moment ago, say. The loop has ended; this serves it until
    // every page answered or the wait is over. A second signal meanwhile ends the process at once.
    constexpr auto limit = std::chrono::milliseconds(1500);
    // Shared with the callbacks, so a page that answers after the deadline still counts down
    // memory that exists. With no windows it starts at 0 and the wait ends at once.
    const auto waiting = std::make_shared<std::size_t>(m_windows.size());
    for (const auto& [label, window] : m_windows) {
        try {
            window->let_page_save([waiting] { --*waiting; });
        } catch (const std::exception& e) {
            // A page that could not be asked counts as answered; otherwise it would hold up the
            // exit for the full limit.
            --*waiting;
            log()->warn("window {}: its page could not save before the end: {}", label, e.what());
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (*waiting > 0 && std::chrono::steady_clock::now() < deadline) {
        // Does not block, as a blocking iteration could sleep past the deadline when no event
        // comes. The 2 ms pause keeps the idle wait from spinning.
        if (g_main_context_iteration(nullptr, FALSE) == FALSE) g_usleep(2000);
    }
    if (*waiting > 0) log()->info("{} window pages did not answer before the end", *waiting);
}

// May be called from any thread, before run() too. The status is stored before the request, so a
// run() that sees the request also finds the status.
void App::exit(int status) {
    m_loop->status = status;
    m_loop->quit_requested = true;
    GMainLoop* loop = m_loop->loop.load();
    if (loop == nullptr) return;  // run() has not published its loop yet and will see quit_requested
    // Quitting from the loop's own thread: a quit issued elsewhere before g_main_loop_run starts is lost.
    g_main_loop_ref(loop);
    // The closure owns the reference taken above, so the loop outlives an ~App() that drops its
    // own reference first. On the main thread this runs at once.
    run_on_main([loop] {
        g_main_loop_quit(loop);
        g_main_loop_unref(loop);
    });
}

}  // namespace orvane::shell
