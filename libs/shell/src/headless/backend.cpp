/*
 * Runs the shell's windows and pages with no display: a window is a plain record, a page is a
 * message endpoint, and what would go to the desktop lands in lists and counters. HeadlessBackend
 * creates the windows and pages and owns the monitor list, the launch log and the drag counts,
 * which windows and launchers reach by reference. The functions of the headless namespace find
 * these objects again through the App with a dynamic_cast, so with another backend they do nothing
 * or give an empty answer. Calls from a page go to App::handle_message as JSON text, and what came
 * back is read from m_delivered.
 */
#include <glib.h>

#include <map>

#include "../backend.h"
#include "shell/headless.h"
#include "shell/main_thread.h"

namespace orvane::shell {
namespace {

class HeadlessBackend;

// Position and size are kept in logical units, and the getters for physical values multiply by the
// scale: 800x600 at scale 2 gives an inner size of 1600x1200.
class FakeWindow final : public Window {
public:
    FakeWindow(App& app, HeadlessBackend& backend, const WindowConfig& config);
    void set_title(std::string_view title) override { m_state.config.title = title; }
    void show() override { m_state.visible = true; }
    void close() override { m_app.window_destroyed(label()); }
    void start_dragging() override;
    void present() override {
        m_state.visible = true;
        ++m_state.presents;
    }
    // Applies the request at once and logs it too. std::to_string writes six decimals, so
    // move_to(10, 20) logs "move 10.000000,20.000000". No Moved event is sent from here;
    // user_moves does that.
    void move_to(double x, double y) override {
        m_state.x = x;
        m_state.y = y;
        m_state.requests.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void resize_to(double width, double height) override {
        m_state.width = width;
        m_state.height = height;
        m_state.requests.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    std::optional<double> scale_factor() const override { return m_state.scale; }
    std::optional<PhysicalSize> inner_size() const override {
        return PhysicalSize{m_state.width * m_state.scale, m_state.height * m_state.scale};
    }
    std::optional<PhysicalPoint> outer_position() const override { return PhysicalPoint{m_state.x * m_state.scale, m_state.y * m_state.scale}; }
    std::vector<Monitor> monitors() const override;
    std::optional<Placement> placement() const override;

    headless::WindowState& state() { return m_state; }

private:
    App& m_app;
    HeadlessBackend& m_backend;
    headless::WindowState m_state;
};

class RecordingLauncher final : public Launcher {
public:
    // Keeps a reference to the backend's `launched`, so a launcher must not outlive the backend
    // that made it.
    explicit RecordingLauncher(std::vector<std::string>& log) : m_log(log) {}
    base::Result<void> launch_uri(const std::string& uri) override {
        m_log.push_back(uri);
        return {};
    }
    base::Result<void> show_items(const std::vector<std::string>& uris) override {
        // The prefix tells items to be shown from addresses to be opened, as both share one log.
        for (const auto& uri : uris) m_log.push_back("show:" + uri);
        return {};
    }

private:
    std::vector<std::string>& m_log;
};

class HeadlessBackend final : public Backend {
public:
    base::Result<void> start(App&, const std::optional<std::filesystem::path>&) override { return {}; }

    // With a page configuration, the window's label and address replace those in a copy of it, so
    // the page is found under the window's label. Without one, the page is built from the label
    // and the address alone.
    base::Result<std::pair<std::unique_ptr<Window>, std::unique_ptr<Webview>>> create_window(
        App& app, const WindowConfig& config, const WebviewConfig* page_config) override {
        std::unique_ptr<Window> window = std::make_unique<FakeWindow>(app, *this, config);
        std::unique_ptr<Webview> page;
        if (page_config != nullptr) {
            WebviewConfig own = *page_config;
            own.label = config.label;
            own.url = config.url;
            page = std::make_unique<headless::Page>(app, config.label, own);
        } else {
            page = std::make_unique<headless::Page>(app, config.label, config.label, app_url(config.url));
        }
        return std::pair(std::move(window), std::move(page));
    }

    base::Result<std::unique_ptr<Webview>> create_child_webview(App& app, Window& window,
                                                                 const WebviewConfig& config) override {
        auto page = std::make_unique<headless::Page>(app, window.label(), config);
        // The Page constructor stores the configuration but does not apply its bounds, so they are
        // set here.
        page->set_bounds(config.bounds);
        return std::unique_ptr<Webview>(std::move(page));
    }

    void show_file_dialog(Window*, const FileDialogRequest& request,
                          std::function<void(nlohmann::json)> done) override {
        // Answered from the loop, as a real dialog would be.
        auto chosen = responder ? responder(request) : nlohmann::json(nullptr);
        // The responder has already run on the caller's stack; only `done` waits for the loop,
        // holding the answer by value. With no responder set the answer is JSON null.
        queue_on_main([done = std::move(done), chosen = std::move(chosen)] { done(chosen); });
    }

    std::unique_ptr<Launcher> make_launcher() override { return std::make_unique<RecordingLauncher>(launched); }

    std::function<nlohmann::json(const FileDialogRequest&)> responder;
    std::vector<std::string> launched;
    // Drag requests counted by window label; the transparent comparison lets drag_requests look up
    // a string_view without building a string.
    std::map<std::string, int, std::less<>> drags;
    std::vector<Monitor> monitors{Monitor{0, 0, 1920, 1080, 1}};
};

FakeWindow::FakeWindow(App& app, HeadlessBackend& backend, const WindowConfig& config)
    : Window(config.label), m_app(app), m_backend(backend) {
    m_state.config = config;
    m_state.width = config.width;
    m_state.height = config.height;
    m_state.visible = config.visible;
    // An explicit position wins over centring, but only when both coordinates are given; x alone
    // is ignored.
    if (config.x && config.y) {
        m_state.x = *config.x;
        m_state.y = *config.y;
    } else if (config.centred && !backend.monitors.empty()) {
        const Monitor& m = backend.monitors.front();
        // Monitor values are physical and the window's are logical, hence the divisions. A
        // 3840x2160 monitor at 0,0 with scale 2 is 1920x1080 in logical units, so an 800x600
        // window is put at 560,240.
        m_state.x = m.x / m.scale + (m.width / m.scale - m_state.width) / 2;
        m_state.y = m.y / m.scale + (m.height / m.scale - m_state.height) / 2;
        m_state.centred = true;
    }
}

std::vector<Monitor> FakeWindow::monitors() const { return m_backend.monitors; }

// No frame round it; the work area is the whole of the first monitor.
std::optional<Window::Placement> FakeWindow::placement() const {
    // A hidden window has no placement, nor has any window while the monitor list is empty.
    if (!m_state.visible || m_backend.monitors.empty()) return std::nullopt;
    const Monitor& m = m_backend.monitors.front();
    // A scale of zero or less counts as 1, which keeps the divisions below finite.
    const double scale = m.scale > 0 ? m.scale : 1;
    const Bounds own{m_state.x, m_state.y, m_state.width, m_state.height};
    return Placement{own, own, Bounds{m.x / scale, m.y / scale, m.width / scale, m.height / scale}};
}

void FakeWindow::start_dragging() { ++m_backend.drags[label()]; }

// Null when the App runs on another backend, so callers test the result before they use it.
HeadlessBackend* headless_backend(App& app) { return dynamic_cast<HeadlessBackend*>(&app.backend()); }

}  // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

namespace headless {

// Takes the address as given, so the caller runs app_url first; the constructor below does that
// itself.
Page::Page(App& app, const std::string& label, std::string window_label, std::string url)
    : Webview(label, std::move(window_label), app.bridge_kind_for(label)), m_app(app), m_url(std::move(url)) {}

Page::Page(App& app, std::string window_label, const WebviewConfig& config)
    : Webview(config.label, std::move(window_label), app.bridge_kind_for(config.label)), m_app(app),
      m_url(app_url(config.url)), m_config(config) {}

// A Started phase begins a new page: the ended flag and the old title are cleared and the App is
// told before the hook runs, so the hook sees the new page's state. Other phases only update the
// address and call the hook.
void Page::load(LoadPhase phase, std::string_view url) {
    m_url = url;
    if (phase == LoadPhase::Started) {
        m_page_ended = false;
        m_title.clear();
        m_app.page_changed(*this);
    }
    if (m_config.on_page_load) m_config.on_page_load(*this, phase, m_url);
}

bool Page::request_new_window(std::string_view url) { return m_config.on_new_window && m_config.on_new_window(url); }

// With no hook the navigation is allowed. A refusal leaves the address and title as they were,
// because load is reached only after the hook has agreed. Only the Started phase is reported; the
// caller reports later phases through load.
bool Page::request_navigation(const Navigation& navigation) {
    if (m_config.on_navigation && !m_config.on_navigation(*this, navigation)) return false;
    load(LoadPhase::Started, navigation.url);
    return true;
}

// Unlike request_navigation, this asks no on_navigation hook and reports no load phase.
void Page::navigate(std::string_view url) {
    m_url = app_url(url);
    m_page_ended = false;
    m_app.page_changed(*this);
}

void Page::post(std::string_view text) { m_app.handle_message(*this, text); }

// Returns the id that replies and ordered_replies take. Ids count up within one page, so two pages
// can use the same one. Without with_secret the message has no `secret` key at all, rather than an
// empty one.
std::string Page::invoke(std::string_view cmd, nlohmann::json args, bool with_secret) {
    std::string id = "call-" + std::to_string(++m_next_id);
    nlohmann::json message = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    if (with_secret) message["secret"] = m_app.bridge_secret();
    post(message.dump());
    return id;
}

// Empty until a reply has been delivered. Lookups with a default pass over deliveries that lack a
// `kind` or an `id` instead of throwing.
std::vector<ReplyRecord> Page::replies(std::string_view id) const {
    std::vector<ReplyRecord> out;
    for (const auto& m : m_delivered) {
        if (m.value("kind", "") == "reply" && m.value("id", "") == id) {
            out.push_back({m.at("ok").get<bool>(), nlohmann::json(m.at("value"))});
        }
    }
    return out;
}

// Converting to nlohmann::json sorts the keys of each object; use ordered_events where the
// delivered key order matters.
std::vector<nlohmann::json> Page::events(std::string_view event) const {
    const auto ordered = ordered_events(event);
    return {ordered.begin(), ordered.end()};
}

// Keeps the delivery order across different event names, which the lookups by name cannot show.
std::vector<nlohmann::json> Page::all_events() const {
    std::vector<nlohmann::json> out;
    for (const auto& m : m_delivered) {
        if (m.value("kind", "") == "event") {
            out.push_back({{"event", nlohmann::json(m.at("event"))}, {"payload", nlohmann::json(m.at("payload"))}});
        }
    }
    return out;
}

std::vector<nlohmann::ordered_json> Page::ordered_events(std::string_view event) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& m : m_delivered) {
        if (m.value("kind", "") == "event" && m.value("event", "") == event) out.push_back(m.at("payload"));
    }
    return out;
}

std::vector<nlohmann::ordered_json> Page::ordered_replies(std::string_view id) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& m : m_delivered) {
        if (m.value("kind", "") == "reply" && m.value("id", "") == id) out.push_back(m.at("value"));
    }
    return out;
}

Page* page(App& app, std::string_view label) { return dynamic_cast<Page*>(app.webview(label)); }

void set_dialog_responder(App& app, std::function<nlohmann::json(const FileDialogRequest&)> responder) {
    if (auto* backend = headless_backend(app)) backend->responder = std::move(responder);
}

const std::vector<std::string>& launched(App& app) {
    // Gives the returned reference something lasting to refer to when there is no headless
    // backend.
    static const std::vector<std::string> none;
    auto* backend = headless_backend(app);
    return backend != nullptr ? backend->launched : none;
}

// The pointer leads into the window itself, so it can be used to change the state, such as the
// scale, and is valid only while the window exists.
WindowState* window_state(App& app, std::string_view label) {
    auto* window = dynamic_cast<FakeWindow*>(app.window(label));
    return window != nullptr ? &window->state() : nullptr;
}

// Windows that are already placed stay where they are; the new list shows in their next monitors
// or placement call.
void set_monitors(App& app, std::vector<Monitor> monitors) {
    if (auto* backend = headless_backend(app)) backend->monitors = std::move(monitors);
}

// Takes logical coordinates but reports physical ones: x = 100 at scale 2 is sent as 200. The
// state changes before the event, so a listener that asks for outer_position gets the new place.
void user_moves(App& app, std::string_view label, double x, double y) {
    auto* window = dynamic_cast<FakeWindow*>(app.window(label));
    if (window == nullptr) return;
    window->state().x = x;
    window->state().y = y;
    window->notify(WindowEvent{WindowEvent::Kind::Moved, x * window->state().scale, y * window->state().scale});
}

void user_resizes(App& app, std::string_view label, double width, double height) {
    auto* window = dynamic_cast<FakeWindow*>(app.window(label));
    if (window == nullptr) return;
    window->state().width = width;
    window->state().height = height;
    // The event is given no size, so a listener has to ask inner_size, which already returns the
    // new one.
    window->notify(WindowEvent{WindowEvent::Kind::Resized});
}

int drag_requests(App& app, std::string_view window_label) {
    auto* backend = headless_backend(app);
    if (backend == nullptr) return 0;
    const auto it = backend->drags.find(window_label);
    return it == backend->drags.end() ? 0 : it->second;
}

}  // namespace headless
}  // namespace orvane::shell
