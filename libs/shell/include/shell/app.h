#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/command.h"
#include "shell/context.h"
#include "shell/updater.h"

namespace orvane::shell {

class Backend;
class Opener;

// The application's own origin: pages served from the embedded assets live under it.
inline constexpr std::string_view app_scheme = "orvane";
inline constexpr std::string_view app_origin = "orvane://localhost";

// True for a URL of the application's own origin.
bool is_app_url(std::string_view url);
// "index.html", "/pip.html" → "orvane://localhost/index.html"; absolute URLs are kept.
std::string app_url(std::string_view page_or_url);

// Which bridge a webview gets:
// - App: the program's own pages (top frame only, per-launch secret);
// - Streaming: streaming surfaces (in the probe script world only);
// - None: everything else, browser tabs among them.
enum class BridgeKind { App, Streaming, None };
// The program's rule that gives a webview its bridge from its label alone (Builder::bridge_policy).
// Called on the main thread when a webview is made.
using BridgePolicy = std::function<BridgeKind(std::string_view webview_label)>;

// The script world in which a streaming surface's bridge and its probe scripts live; the page's own
// scripts cannot reach it.
inline constexpr std::string_view probe_world = "orvane-probe";

// A child webview's place inside its window, in logical pixels.
struct Bounds {
    double x = 0, y = 0, width = 0, height = 0;
};

class Webview;

// Where a page load is: started, or finished (also when it failed and the engine shows its error page).
enum class LoadPhase { Started, Finished };

// A top-frame navigation about to load, before anything of its page runs. A server redirect asks
// again with its new address, as a redirect.
struct Navigation {
    std::string url;
    // A click, a form sent or a key the user pressed started it (a redirect keeps its load's answer).
    bool user_initiated = false;
    bool redirect = false;
};

struct WebviewConfig {
    std::string label;
    std::string url;  // an application page ("index.html") or an absolute URL
    Bounds bounds;
    // Website data of a page outside the application: a folder, or nullopt to keep it in memory.
    // Webviews with the same folder share one web context (cookies, storage, cache); the context
    // goes when the last of them closes.
    std::optional<std::filesystem::path> data_dir;
    std::vector<std::string> probe_scripts;  // streaming surfaces: run in the probe world, every frame
    // Run in the page's own (main) world of every frame at document start, before the page's scripts.
    std::vector<std::string> page_scripts;
    // The user-agent text pages see; empty keeps the engine's own.
    std::string user_agent;
    // The engine's developer tools may be opened on the webview.
    bool developer_tools = false;
    // A page asks for a new window with this URL: true lets the engine open it in a popup window of
    // its own (no label, not a webview of the App), false refuses it. Unset refuses every request.
    // Main thread.
    std::function<bool(std::string_view url)> on_new_window;
    // What the frame of a window that this page opened says, from its page's title and address, each
    // time either changes. Main thread; it must not block. Unset shows the title, else the address.
    std::function<std::string(std::string_view title, std::string_view url)> popup_title;
    // A page load of the top frame started or finished, with the page's URL. Main thread; it must not
    // block.
    std::function<void(Webview&, LoadPhase, std::string_view url)> on_page_load;
    // The page's title (Webview::title) changed. Main thread; it must not block.
    std::function<void(Webview&)> on_title_change;
    // Asked before each top-frame navigation loads (redirects included); false stops it and the
    // webview keeps the page it had. Main thread; it must not block. Unset lets every one through.
    std::function<bool(Webview&, const Navigation&)> on_navigation;
};

// A webview by label. Main thread only; look it up again rather than keeping the pointer, since the
// window that holds it may close.
class Webview {
public:
    virtual ~Webview() = default;
    Webview(const Webview&) = delete;
    Webview& operator=(const Webview&) = delete;

    const std::string& label() const { return m_label; }
    const std::string& window_label() const { return m_window_label; }
    BridgeKind bridge_kind() const { return m_bridge_kind; }

    // The page's current address ("" before the first load).
    virtual std::string url() const = 0;
    // The page's own title ("" while it has none, or where the backend shows no pages).
    virtual std::string title() const { return {}; }
    // Why the page at url() could not be loaded, while the engine's error page stands in for it; ""
    // while the webview shows a page of its own.
    virtual std::string load_failure() const { return {}; }
    // The address and HTTP status of the document shown, as its server answered it; a status of 0
    // when the engine had none (a file, an error page, no load yet).
    struct DocumentStatus {
        std::string url;
        int status = 0;
    };
    virtual DocumentStatus document_status() const { return {}; }
    // Whether the page's process has ended and no load has started since: the view holds no live page.
    virtual bool page_ended() const { return false; }
    virtual void navigate(std::string_view url) = 0;
    // Runs a script in the page's main world; its result is not awaited.
    virtual void evaluate_script(std::string_view script) = 0;
    virtual void set_bounds(const Bounds&) = 0;
    // Where set_bounds last put it (a window's own page: its origin and nothing else).
    virtual Bounds bounds() const = 0;
    virtual void set_visible(bool) = 0;
    // Loads the current page again (the cache still serves what it may).
    virtual void reload() = 0;
    // The engine's developer tools for this webview: whether they are open, and opening or closing
    // them (nothing happens where the webview does not allow them).
    virtual bool devtools_open() const = 0;
    virtual void set_devtools_open(bool open) = 0;

protected:
    Webview(std::string label, std::string window_label, BridgeKind bridge_kind)
        : m_label(std::move(label)), m_window_label(std::move(window_label)), m_bridge_kind(bridge_kind) {}

private:
    friend class App;
    // Hands one bridge message (a reply or an event) to the page's bridge script.
    // Key order is kept to the page: payloads with a declared member order arrive in it.
    virtual void deliver(const nlohmann::ordered_json& message) = 0;
    // The same message as JSON text the program wrote; a backend that can hand text on as it stands
    // overrides this, the others get it read back into a value.
    virtual void deliver_text(const std::string& message);

    std::string m_label;
    std::string m_window_label;
    BridgeKind m_bridge_kind;
};

// What happened to a top-level window. Moved carries the new outer position in physical pixels; Shown
// comes when the window manager has put the window on the screen.
struct WindowEvent {
    enum class Kind { Resized, Moved, Destroyed, Shown } kind = Kind::Resized;
    double x = 0, y = 0;
};

// A monitor's rectangle in physical pixels and its scale factor.
struct Monitor {
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1;
};

struct PhysicalPoint {
    double x = 0, y = 0;
};
struct PhysicalSize {
    double width = 0, height = 0;
};

// A top-level window by label. Its own page is the webview of the same label. Main thread only.
class Window {
public:
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    virtual void set_title(std::string_view title) = 0;
    virtual void show() = 0;
    // Closes the window and every webview in it.
    virtual void close() = 0;
    // Starts moving the window with the pointer, for the page's drag regions.
    virtual void start_dragging() = 0;
    // Shows the window and gives it the keyboard focus.
    virtual void present() = 0;
    // Position of the outer window and size of the content area, in logical pixels.
    virtual void move_to(double x, double y) = 0;
    virtual void resize_to(double width, double height) = 0;
    // Nothing while the toolkit cannot tell (the window is not mapped yet).
    virtual std::optional<double> scale_factor() const = 0;
    virtual std::optional<PhysicalSize> inner_size() const = 0;
    virtual std::optional<PhysicalPoint> outer_position() const = 0;
    // The monitors of the window's display.
    virtual std::vector<Monitor> monitors() const = 0;
    // Where the window is, in logical pixels, as the display has it now: its outer frame (with what the
    // window manager draws round it), its content area, and the work area (the screen less panels and
    // docks) of the monitor it is on, or the nearest one when it is on none. Nothing until the window
    // is on the screen.
    struct Placement {
        Bounds frame, content, work_area;
    };
    virtual std::optional<Placement> placement() const = 0;
    // The program ends: the window's own page gets its beforeunload (it saves what it holds back), as
    // at a close by the window's button, and `done` runs once the engine says it may close. The
    // window stays. Right away for a window without a page of the program's own.
    virtual void let_page_save(std::function<void()> done) { std::exchange(done, {})(); }

    // One hook for the window's moves, resizes and destruction (after the window has left the App's
    // tables). Main thread; it must not throw. A later call replaces the hook.
    void set_event_hook(std::function<void(const WindowEvent&)> hook) { m_event_hook = std::move(hook); }
    // A further hook for another owner, heard after the one above; it stays as long as the window.
    void add_event_listener(std::function<void(const WindowEvent&)> listener) {
        m_event_listeners.push_back(std::move(listener));
    }
    // Called by the backends and the App.
    void notify(const WindowEvent& event) {
        if (m_event_hook) m_event_hook(event);
        for (const auto& listener : m_event_listeners) listener(event);
    }

protected:
    explicit Window(std::string label) : m_label(std::move(label)) {}

private:
    std::string m_label;
    std::function<void(const WindowEvent&)> m_event_hook;
    std::vector<std::function<void(const WindowEvent&)>> m_event_listeners;
};

// What the run handler hears from the event loop.
enum class RunEvent { Ready, Exit };

// A request for one of the file dialogs, as the page sends it.
struct FileDialogRequest {
    enum class Kind { Open, Save } kind = Kind::Open;
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> default_path;
    struct Filter {
        std::string name;
        std::vector<std::string> extensions;
    };
    std::vector<Filter> filters;
};

// The shell application: windows and webviews by label, managed state by type, the page bridge,
// events and the facilities. Built by Builder; lives until the end of run() and its clean-up.
class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Context& context() const { return m_context; }

    // Managed state, found by its type. Registering a type twice keeps the first and returns false.
    // Safe from any thread.
    template <typename T>
    bool manage(std::shared_ptr<T> state) {
        const std::unique_lock lock(m_state_mutex);
        return m_states.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        const std::shared_lock lock(m_state_mutex);
        const auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // Windows and webviews. Main thread only.
    Window* window(std::string_view label);
    Webview* webview(std::string_view label);
    std::vector<std::string> webview_labels() const;
    base::Result<Window*> create_window(const WindowConfig& config);
    // A window whose own page is a web page outside the program, set up as `page` says (its label,
    // url and bounds are the window's).
    base::Result<Window*> create_window(const WindowConfig& config, const WebviewConfig& page);
    base::Result<Webview*> add_child_webview(std::string_view window_label, const WebviewConfig& config);
    void close_webview(std::string_view label);

    // Expires when the app is destroyed (on the main thread), so closures queued for the main thread
    // can tell that the app they captured is gone.
    std::weak_ptr<void> liveness() const { return m_alive; }

    // Events, to the program's own pages only, and only to those that listen to the event. Safe from
    // any thread. emit_to takes a window or webview label.
    // The payload's key order reaches the page unchanged.
    void emit(std::string_view event, nlohmann::ordered_json payload);
    void emit_to(std::string_view label, std::string_view event, nlohmann::ordered_json payload);

    // The opener facility (system browser, default file handler, reveal in the file manager).
    // nullptr when the builder did not install it.
    Opener* opener() { return m_opener.get(); }
    // Sets up an updater from the configuration, when the updater facility is installed.
    std::expected<std::unique_ptr<Updater>, UpdateError> updater() const;

    // What run() does once the loop is ready: creates the configured windows marked for creation at
    // start, then runs the setup step. Headless tests call it themselves and pump the loop.
    base::Result<void> ready();

    // Runs the event loop on the calling (main) thread: creates the configured windows, runs the
    // setup step, then serves events until the last window closes, exit() is called or SIGTERM or
    // SIGINT arrives (status 0); the windows still open then let their pages save first, for at most
    // 1.5 s. Fails when a configured window cannot be created (the setup step does not run then).
    base::Result<int> run(std::function<void(App&, RunEvent)> handler = {});
    // Ends the event loop with this status. Safe from any thread.
    void exit(int status);

    // Called by the backends: a bridge message from a page, and a new document in a webview.
    void handle_message(Webview& from, std::string_view text);
    void page_changed(Webview& webview);
    void window_destroyed(std::string_view label);

    // The bridge the program's policy gives a webview of this label; None without a policy.
    BridgeKind bridge_kind_for(std::string_view webview_label) const;

    // The language the program's own page in this window last declared (its root's lang, sent with
    // each bridge message); empty until it has said. Main thread only.
    std::string page_language(std::string_view window_label) const;

    // The per-launch secret every bridge message of the program's own pages carries.
    const std::string& bridge_secret() const { return m_secret; }
    Backend& backend() { return *m_backend; }

private:
    friend class Builder;
    struct Alive {};
    App(Context context, std::unique_ptr<Backend> backend);
    base::Result<Window*> create_window_with(const WindowConfig& config, const WebviewConfig* page);

    void deliver_reply(const std::string& label, const nlohmann::json& id, bool ok, nlohmann::ordered_json value);
    void deliver_reply_text(const std::string& label, const nlohmann::json& id, JsonText value);
    void deliver_event(const std::string& label_filter, bool by_window_too, const std::string& event,
                       const nlohmann::ordered_json& payload);
    bool run_shell_command(CommandCall& call);
    // The end of run(): the open windows' pages save what they hold back (Window::let_page_save).
    void let_pages_save();
    void handle_listen(CommandCall& call, bool listen);
    void handle_dialog(CommandCall& call, FileDialogRequest::Kind kind);

    Context m_context;
    std::unique_ptr<Backend> m_backend;
    std::string m_secret;
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>();

    mutable std::shared_mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;

    // Main thread only.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::map<std::string, std::unique_ptr<Webview>, std::less<>> m_webviews;
    std::map<std::string, std::map<std::string, int, std::less<>>, std::less<>> m_listeners;
    std::map<std::string, std::string, std::less<>> m_page_languages;  // by window label

    InvokeHandler m_invoke_handler;
    BridgePolicy m_bridge_policy;
    std::function<void(App&)> m_setup;
    std::unique_ptr<Opener> m_opener;
    bool m_dialogs = false;
    UpdaterFactory m_updater;
    std::optional<std::filesystem::path> m_data_dir;
    struct Loop;
    std::unique_ptr<Loop> m_loop;
};

}  // namespace orvane::shell
