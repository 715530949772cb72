#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"

// The headless backend's test surface: webviews are fake pages that the test drives in place of
// the page's bridge script, and the main loop is pumped by the test.
namespace orvane::shell::headless {

struct ReplyRecord {
    bool ok = false;
    nlohmann::json value;
};

class Page final : public Webview {
public:
    Page(App& app, const std::string& label, std::string window_label, std::string url);
    // A child webview: keeps what the configuration asks of the engine, for tests to read and fire.
    Page(App& app, std::string window_label, const WebviewConfig& config);

    std::string url() const override { return m_url; }
    std::string title() const override { return m_title; }
    bool page_ended() const override { return m_page_ended; }
    void navigate(std::string_view url) override;
    void evaluate_script(std::string_view script) override { m_scripts.emplace_back(script); }
    void set_bounds(const Bounds& bounds) override { m_bounds = bounds; }
    void set_visible(bool visible) override { m_visible = visible; }
    void reload() override { ++m_reloads; }
    bool devtools_open() const override { return m_devtools; }
    void set_devtools_open(bool open) override { m_devtools = open && m_config.developer_tools; }

    // What the engine would report: a load of the top frame that starts or finishes at `url` (the
    // page's address becomes it), and a page asking for a new window (the answer of the hook).
    void load(LoadPhase phase, std::string_view url);
    // The page's title as the engine last told it; a load that starts clears it.
    void set_title(std::string title) {
        m_title = std::move(title);
        if (m_config.on_title_change) m_config.on_title_change(*this);
    }
    bool request_new_window(std::string_view url);
    // The page's process ended, as the engine would report it; the next navigation brings a page back.
    void end_page() { m_page_ended = true; }
    // A top-frame navigation as the engine would ask it: the hook's answer, and a started load when
    // it lets the navigation through.
    bool request_navigation(const Navigation& navigation);
    const WebviewConfig& config() const { return m_config; }
    int reloads() const { return m_reloads; }

    // Posts a message exactly as a page script would (the text handed to postMessage).
    void post(std::string_view text);
    // Calls a command the way the bridge script does, with the launch secret unless told otherwise;
    // returns the call's id.
    std::string invoke(std::string_view cmd, nlohmann::json args = nlohmann::json::object(), bool with_secret = true);
    // Subscribes to an event through the shell (the call's id is returned).
    std::string listen(std::string_view event) { return invoke("event:listen", {{"event", event}}); }

    // Every reply that reached the page for a call, in order (a correct shell sends exactly one).
    std::vector<ReplyRecord> replies(std::string_view id) const;
    // Payloads of the events delivered to the page, in order.
    std::vector<nlohmann::json> events(std::string_view event) const;
    // Every event delivered to the page, in order: {"event": name, "payload": payload}.
    std::vector<nlohmann::json> all_events() const;
    // Payloads of the events delivered to the page, with their key order as sent.
    std::vector<nlohmann::ordered_json> ordered_events(std::string_view event) const;
    // Values of the replies to a call, with their key order as sent.
    std::vector<nlohmann::ordered_json> ordered_replies(std::string_view id) const;
    const std::vector<std::string>& scripts() const { return m_scripts; }
    Bounds bounds() const override { return m_bounds; }
    bool visible() const { return m_visible; }

private:
    void deliver(const nlohmann::ordered_json& message) override {
        m_delivered.push_back(message);
    }

    App& m_app;
    std::string m_url;
    std::string m_title;
    bool m_page_ended = false;
    WebviewConfig m_config;
    Bounds m_bounds;
    bool m_visible = true;
    bool m_devtools = false;
    int m_reloads = 0;
    int m_next_id = 0;
    // As sent: the readers that compare values convert them, the ordered ones keep the key order.
    std::vector<nlohmann::ordered_json> m_delivered;
    std::vector<std::string> m_scripts;
};

// A fake top-level window: how it was built and where it is, in logical pixels.
struct WindowState {
    WindowConfig config;
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1;
    bool centred = false;  // placed by the backend because the config gave no position
    bool visible = true;
    int presents = 0;
    std::vector<std::string> requests;  // "move x,y" and "resize WxH", in order
};
// The state of a window, or nullptr.
WindowState* window_state(App& app, std::string_view label);
// The monitors windows report (default: one 1920 x 1080 at 0, 0, scale 1).
void set_monitors(App& app, std::vector<Monitor> monitors);
// What the user does with a window: the window takes the place and its event hook hears of it.
void user_moves(App& app, std::string_view label, double x, double y);
void user_resizes(App& app, std::string_view label, double width, double height);

// The fake page of a webview, or nullptr (no such label, or not a headless app).
Page* page(App& app, std::string_view label);

// File dialogs answer with what the responder returns (null, "cancelled", when none is set).
void set_dialog_responder(App& app, std::function<nlohmann::json(const FileDialogRequest&)> responder);
// What the opener handed to the system: launched URIs, and "show:" + URI for files shown.
const std::vector<std::string>& launched(App& app);
// How often a window was asked to start dragging.
int drag_requests(App& app, std::string_view window_label);

}  // namespace orvane::shell::headless
