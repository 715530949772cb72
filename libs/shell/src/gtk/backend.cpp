#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../backend.h"
#include "../bridge.h"
#include "../gio_launcher.h"
#include "base/logging.h"
#include "caret_rest.h"
#include "error_page.h"
#include "page_painting_gtk.h"
#include "shell/assets.h"
#include "shell/c_boundary.h"
#include "shell/glib_ptr.h"
#include "shell/gtk.h"
#include "shell/main_thread.h"
#include "shell/work_area.h"

namespace orvane::shell {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("shell::gtk"); }

using gtk::CharPtr;
using gtk::ObjectPtr;

class GtkBackend;

using PopupTitle = std::function<std::string(std::string_view, std::string_view)>;

class GtkWebview final : public Webview {
public:
    GtkWebview(App& app, std::string label, std::string window_label, BridgeKind kind, WebKitWebView* view,
               WebKitUserContentManager* content, GtkFixed* parent)
        : Webview(std::move(label), std::move(window_label), kind), m_app(app), m_view(view), m_content(content),
          m_parent(parent) {
        g_object_ref_sink(m_view);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
        if (kind != BridgeKind::App) g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_terminated), this);
        g_signal_connect(m_view, "destroy", G_CALLBACK(on_destroy), this);
        if (m_content != nullptr) {
            g_object_ref(m_content);
            g_signal_connect(m_content, "script-message-received::orvane", G_CALLBACK(on_message), this);
        }
    }

    ~GtkWebview() override {
        g_signal_handlers_disconnect_by_data(m_view, this);
        forget_recovery();
        if (m_content != nullptr) {
            g_signal_handlers_disconnect_by_data(m_content, this);
            g_object_unref(m_content);
        }
        // A window's own page goes with its window; a child webview leaves its window here.
        if (m_parent != nullptr && !m_destroyed) gtk_widget_destroy(GTK_WIDGET(m_view));
        g_object_unref(m_view);
    }

    std::string url() const override {
        // A stopped load can leave its address on the view; the page shown is the one committed.
        if (m_show_committed && !m_committed.empty()) return m_committed;
        const gchar* uri = webkit_web_view_get_uri(m_view);
        return uri != nullptr ? uri : "";
    }
    std::string load_failure() const override { return m_load_failure; }
    bool page_ended() const override { return m_page_ended; }
    DocumentStatus document_status() const override {
        if (m_error_page_loading || m_error_page_shown) return {};
        WebKitWebResource* main = webkit_web_view_get_main_resource(m_view);
        if (main == nullptr) return {};
        WebKitURIResponse* response = webkit_web_resource_get_response(main);
        const gchar* uri = webkit_web_resource_get_uri(main);
        if (response == nullptr || uri == nullptr) return {};
        return {uri, static_cast<int>(webkit_uri_response_get_status_code(response))};
    }
    std::string title() const override {
        // Our own error page has a title too, but it names no page.
        if (m_error_page_loading || m_error_page_shown) return {};
        const gchar* title = webkit_web_view_get_title(m_view);
        return title != nullptr ? title : "";
    }
    void navigate(std::string_view url) override { webkit_web_view_load_uri(m_view, app_url(url).c_str()); }
    void evaluate_script(std::string_view script) override {
        webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    void set_bounds(const Bounds& b) override {
        if (m_parent == nullptr) return;
        gtk_fixed_move(m_parent, GTK_WIDGET(m_view), static_cast<int>(b.x), static_cast<int>(b.y));
        gtk_widget_set_size_request(GTK_WIDGET(m_view), std::max(1, static_cast<int>(b.width)),
                                    std::max(1, static_cast<int>(b.height)));
        m_bounds = b;
        // A view moved out of sight must not keep the keyboard: the window's page gets it back.
        const bool out_of_sight = b.x + b.width <= 0 || b.y + b.height <= 0;
        if (out_of_sight && gtk_widget_has_focus(GTK_WIDGET(m_view)) != FALSE) {
            if (GtkWidget* page = window_page()) gtk_widget_grab_focus(page);
        }
    }
    Bounds bounds() const override { return m_bounds; }
    void set_visible(bool visible) override { gtk_widget_set_visible(GTK_WIDGET(m_view), visible); }
    void reload() override { webkit_web_view_reload(m_view); }
    bool devtools_open() const override {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view);
        return inspector != nullptr && webkit_web_inspector_get_web_view(inspector) != nullptr;
    }
    void set_devtools_open(bool open) override {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view);
        if (inspector == nullptr) return;
        if (open) {
            webkit_web_inspector_show(inspector);
        } else {
            webkit_web_inspector_close(inspector);
        }
    }

    WebKitWebView* view() const { return m_view; }
    // Keys that go to the window's page before this view's page sees them.
    void set_page_keys(const std::vector<KeyChord>& keys) {
        m_page_keys.clear();
        for (const auto& k : keys) {
            const guint keyval = gdk_keyval_from_name(k.key.c_str());
            if (keyval == GDK_KEY_VoidSymbol) {
                log()->warn("unknown key name {} for the window's page", k.key);
                continue;
            }
            GdkModifierType mods{};
            if (k.ctrl) mods = static_cast<GdkModifierType>(mods | GDK_CONTROL_MASK);
            if (k.alt) mods = static_cast<GdkModifierType>(mods | GDK_MOD1_MASK);
            if (k.shift) mods = static_cast<GdkModifierType>(mods | GDK_SHIFT_MASK);
            m_page_keys.push_back({gdk_keyval_to_lower(keyval), mods});
        }
        if (!m_page_keys.empty() && m_key_handler == 0) {
            m_key_handler = g_signal_connect(m_view, "key-press-event", G_CALLBACK(on_key_press), this);
        }
    }
    void set_hooks(const WebviewConfig& config) {
        m_on_new_window = config.on_new_window;
        m_popup_title = config.popup_title;
        m_on_page_load = config.on_page_load;
        m_on_navigation = config.on_navigation;
        if (m_on_navigation) g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        m_on_title_change = config.on_title_change;
        if (m_on_title_change) g_signal_connect(m_view, "notify::title", G_CALLBACK(on_title_notify), this);
        WebKitSettings* settings = webkit_web_view_get_settings(m_view);
        if (!config.user_agent.empty()) webkit_settings_set_user_agent(settings, config.user_agent.c_str());
        if (config.developer_tools) webkit_settings_set_enable_developer_extras(settings, TRUE);
    }

private:
    void deliver(const nlohmann::ordered_json& message) override { evaluate_delivery(bridge::delivery_script(message)); }
    void deliver_text(const std::string& message) override { evaluate_delivery(bridge::delivery_script_for_text(message)); }
    void evaluate_delivery(const std::string& script) {
        // A streaming surface's bridge lives in the probe world, out of the page's reach.
        const char* world = bridge_kind() == BridgeKind::Streaming ? probe_world.data() : nullptr;
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), world,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // The page of the window this child view sits in: the overlay's main child under the view's layer.
    GtkWidget* window_page() const {
        if (m_parent == nullptr) return nullptr;
        GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(m_parent));
        return overlay != nullptr && GTK_IS_BIN(overlay) ? gtk_bin_get_child(GTK_BIN(overlay)) : nullptr;
    }
    // Runs before the engine hands the key to the page, as the signal's default handler does that.
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
        return at_c_boundary("shell: key press", gboolean{FALSE}, [&] {
            auto* self = static_cast<GtkWebview*>(data);
            constexpr auto held = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
            const guint keyval = gdk_keyval_to_lower(event->keyval);
            const auto mods = static_cast<GdkModifierType>(event->state & held);
            const bool owned = std::any_of(self->m_page_keys.begin(), self->m_page_keys.end(),
                                           [&](const PageKey& k) { return k.keyval == keyval && k.mods == mods; });
            GtkWidget* page = owned ? self->window_page() : nullptr;
            if (page == nullptr) return gboolean{FALSE};
            gtk_widget_grab_focus(page);
            gtk_widget_event(page, reinterpret_cast<GdkEvent*>(event));
            return gboolean{TRUE};
        });
    }
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        at_c_boundary("shell: bridge message", [&] {
            auto* self = static_cast<GtkWebview*>(data);
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            if (!jsc_value_is_string(value)) return;
            const CharPtr text(jsc_value_to_string(value));
            self->m_app.handle_message(*self, text.get());
        });
    }
    // The engine asks the policy of every frame's navigations alike and says nothing of the frame,
    // and only the top frame's loads reach load-changed, whose address is the new one only for loads
    // the program started and for redirects. So: a link followed or a form sent by the user is judged
    // here, before anything is fetched (in a frame too); a redirect of the top frame when it arrives;
    // a load the program started when it starts; and any other top-frame load, a page's own script's,
    // when it commits, which is as soon as this engine names it: a refused one is sent back at once.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        return at_c_boundary("shell: decide-policy", gboolean{FALSE}, [&] {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return gboolean{FALSE};
            auto* self = static_cast<GtkWebview*>(data);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
            if (uri == nullptr || webkit_navigation_action_is_redirect(action) != FALSE) return gboolean{FALSE};
            const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
            auto& recent = self->m_recent_actions;
            if (recent.size() >= 16) recent.erase(recent.begin());
            recent.emplace_back(uri, gesture);
            const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
            if (!gesture || (kind != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && kind != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED)) {
                return gboolean{FALSE};
            }
            Navigation navigation{uri, true, false};
            if (self->m_on_navigation(*self, navigation)) {
                self->m_judged = uri;
                return gboolean{FALSE};
            }
            webkit_policy_decision_ignore(decision);
            return gboolean{TRUE};
        });
    }
    // Whether the top frame's load that starts at `uri` was the user's: the latest decision for it.
    bool user_started(std::string_view uri) const {
        for (auto it = m_recent_actions.rbegin(); it != m_recent_actions.rend(); ++it) {
            if (it->first == uri) return it->second;
        }
        return false;
    }
    // Asks the navigation hook about the top frame's load at its new address; false when the hook
    // refused it: a provisional load is stopped, a committed one sent back to the last page.
    bool admit_load(WebKitLoadEvent event) {
        if (!m_on_navigation) return true;
        if (event == WEBKIT_LOAD_COMMITTED) m_show_committed = false;
        const std::string now = url();
        const bool known = event == WEBKIT_LOAD_REDIRECTED || (event == WEBKIT_LOAD_STARTED && now != m_committed) ||
                           event == WEBKIT_LOAD_COMMITTED;
        if (!known || now == m_judged) {
            if (event == WEBKIT_LOAD_COMMITTED) m_committed = now;
            return true;
        }
        Navigation navigation;
        navigation.url = now;
        navigation.redirect = event == WEBKIT_LOAD_REDIRECTED;
        if (event == WEBKIT_LOAD_STARTED) m_load_user_started = user_started(now);
        navigation.user_initiated = m_load_user_started;
        m_judged = now;
        if (m_on_navigation(*this, navigation)) {
            if (event == WEBKIT_LOAD_COMMITTED) m_committed = now;
            return true;
        }
        if (event == WEBKIT_LOAD_COMMITTED) {
            // Too late to stop: the page goes back to where it was.
            if (!m_committed.empty()) webkit_web_view_load_uri(m_view, m_committed.c_str());
            return false;
        }
        m_refused_load = true;
        m_show_committed = true;
        webkit_web_view_stop_loading(m_view);
        return false;
    }
    static void on_title_notify(WebKitWebView*, GParamSpec*, gpointer data) {
        at_c_boundary("shell: title", [&] {
            auto* self = static_cast<GtkWebview*>(data);
            if (self->m_on_title_change) self->m_on_title_change(*self);
        });
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        at_c_boundary("shell: load-changed", [&] {
            auto* self = static_cast<GtkWebview*>(data);
            if (event == WEBKIT_LOAD_STARTED) self->m_page_ended = false;
            // A load the crash cut short may still finish; the page is back once the new one has.
            if (event == WEBKIT_LOAD_COMMITTED && self->m_recovered_script != nullptr) {
                self->m_recovery_committed = true;
            }
            if (event == WEBKIT_LOAD_FINISHED && self->m_recovery_committed) self->forget_recovery();
            if (event == WEBKIT_LOAD_STARTED && !self->m_error_page_loading) self->m_refused_load = false;
            // A refused load ends without its page: nothing of it is reported.
            if (self->m_refused_load) {
                if (event == WEBKIT_LOAD_FINISHED) self->m_refused_load = false;
                return;
            }
            if (!self->m_error_page_loading && event != WEBKIT_LOAD_FINISHED && !self->admit_load(event)) return;
            if (event == WEBKIT_LOAD_COMMITTED) self->m_app.page_changed(*self);
            if (event == WEBKIT_LOAD_STARTED && !self->m_error_page_loading) {
                self->m_error_page_shown = false;
                // The failed load finishes before the error page's own load starts: that start keeps
                // the failure, any later one ends it.
                if (!std::exchange(self->m_failure_page_starting, false)) self->m_load_failure.clear();
            }
            // The error page of a failed load is part of that load, not one of its own.
            if (self->m_error_page_loading) {
                if (event == WEBKIT_LOAD_FINISHED) self->m_error_page_loading = false;
                return;
            }
            if (!self->m_on_page_load) return;
            if (event == WEBKIT_LOAD_STARTED) self->m_on_page_load(*self, LoadPhase::Started, self->url());
            if (event == WEBKIT_LOAD_FINISHED) self->m_on_page_load(*self, LoadPhase::Finished, self->url());
        });
    }
    // WebKitGTK leaves the view blank when a page cannot be loaded: show what went wrong instead, at the
    // failing address, so a reload tries it again.
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        return at_c_boundary("shell: load-failed", gboolean{FALSE}, [&] {
            auto* self = static_cast<GtkWebview*>(data);
            // Stopped loads and downloads are no failures to show.
            if (self->m_refused_load) return gboolean{TRUE};
            if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
                return gboolean{FALSE};
            }
            // In the language of the program's own page in this window, as it last said.
            const std::string page =
                gtk_error_page::html(uri != nullptr ? uri : "", error, self->m_app.page_language(self->window_label()));
            self->m_error_page_loading = true;
            self->m_error_page_shown = true;
            self->m_load_failure = gtk_error_page::reason(error);
            self->m_failure_page_starting = true;
            webkit_web_view_load_alternate_html(view, page.c_str(), uri, nullptr);
            return gboolean{TRUE};
        });
    }
    // A page asks for a new window: refused (null) unless the hook lets it open in a window of its own.
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
        return at_c_boundary("shell: create", static_cast<GtkWidget*>(nullptr), [&]() -> GtkWidget* {
            auto* self = static_cast<GtkWebview*>(data);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
            if (!self->m_on_new_window || !self->m_on_new_window(uri != nullptr ? uri : "")) return nullptr;
            return open_popup(view, self->m_popup_title);
        });
    }
    static GtkWidget* open_popup(WebKitWebView* opener, const PopupTitle& title);
    static gboolean on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        return at_c_boundary("shell: web-process-terminated", gboolean{FALSE}, [&] {
            auto* self = static_cast<GtkWebview*>(data);
            self->m_page_ended = true;
            log()->warn("the web process of {} ended ({})", self->label(),
                        reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
            // Without a new load the window keeps its last frame and takes no input: the program's
            // own page comes back by itself. Other pages are the page engine's to report.
            if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && self->bridge_kind() == BridgeKind::App) {
                self->reload_after_crash();
            }
            return gboolean{FALSE};
        });
    }
    // A page that ends again soon after coming back waits before the next load, twice as long each
    // time, so one that cannot stay up never keeps a core busy restarting.
    void reload_after_crash() {
        mark_next_load_recovered();
        const gint64 now = g_get_monotonic_time();
        const bool again_soon = m_crash_reload_at != 0 && now - m_crash_reload_at < crash_quiet_us;
        m_crash_delay_s = again_soon ? std::clamp(m_crash_delay_s * 2, crash_first_delay_s, crash_longest_delay_s) : 0;
        m_crash_reload_at = now + gint64{m_crash_delay_s} * G_USEC_PER_SEC;
        if (m_crash_delay_s == 0) {
            webkit_web_view_reload(m_view);
            return;
        }
        log()->warn("{} ended again soon after it came back; loading it again in {} s", label(), m_crash_delay_s);
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, m_crash_delay_s,
            [](gpointer view) noexcept -> gboolean {
                // The view may have left its window meanwhile; then there is nothing to bring back.
                if (gtk_widget_get_parent(GTK_WIDGET(view)) != nullptr) webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(m_view), g_object_unref);
    }
    // The page that comes back is told so (bridge::recovered_script), so that it restores the window
    // as it was instead of greeting a new start; the loads after it are ordinary again.
    void mark_next_load_recovered() {
        if (m_content == nullptr || m_recovered_script != nullptr) return;
        m_recovered_script = webkit_user_script_new(bridge::recovered_script().data(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, m_recovered_script);
    }
    void forget_recovery() {
        if (m_recovered_script == nullptr) return;
        webkit_user_content_manager_remove_script(m_content, m_recovered_script);
        webkit_user_script_unref(std::exchange(m_recovered_script, nullptr));
        m_recovery_committed = false;
    }
    static constexpr gint64 crash_quiet_us = gint64{30} * G_USEC_PER_SEC;
    static constexpr guint crash_first_delay_s = 2;
    static constexpr guint crash_longest_delay_s = 60;
    static void on_destroy(GtkWidget*, gpointer data) { static_cast<GtkWebview*>(data)->m_destroyed = true; }

    App& m_app;
    WebKitWebView* m_view;
    WebKitUserContentManager* m_content;
    GtkFixed* m_parent;  // child webviews only
    Bounds m_bounds;
    bool m_destroyed = false;
    bool m_page_ended = false;  // its process ended and no load has started since
    bool m_error_page_loading = false;
    bool m_error_page_shown = false;
    std::string m_load_failure;  // why the page the error page stands in for failed
    bool m_failure_page_starting = false;
    struct PageKey {
        guint keyval;
        GdkModifierType mods;
    };
    std::vector<PageKey> m_page_keys;
    gulong m_key_handler = 0;
    std::function<bool(std::string_view)> m_on_new_window;
    PopupTitle m_popup_title;
    std::function<void(Webview&, LoadPhase, std::string_view)> m_on_page_load;
    std::function<void(Webview&)> m_on_title_change;
    std::function<bool(Webview&, const Navigation&)> m_on_navigation;
    std::vector<std::pair<std::string, bool>> m_recent_actions;  // uri, user gesture; the latest last
    bool m_load_user_started = false;
    bool m_refused_load = false;
    bool m_show_committed = false;  // a refused load left its address on the view
    std::string m_committed;  // the top frame's committed address
    std::string m_judged;     // the address the hook last let through in the current load
    gint64 m_crash_reload_at = 0;  // when the page last came back (or will) after its process ended
    guint m_crash_delay_s = 0;
    WebKitUserScript* m_recovered_script = nullptr;  // ours, in m_content until the page is back
    bool m_recovery_committed = false;
};

// The engine gives every new window at least this size, and exactly this where the page asked for none
// (a link opened from the engine's own menu): no size asked for that a person could use.
constexpr int engine_least_window_side = 100;

// What a popup's view carries from the moment it is made: its opener's window and work area then (the
// opener may be gone when the popup is ready), and how its window is titled.
struct PopupOrigin {
    Bounds opener{0, 0, 800, 600};
    Bounds work;
    PopupTitle title;
};
constexpr const char* popup_origin_key = "orvane-popup-origin";

PopupOrigin* popup_origin(WebKitWebView* view) {
    return static_cast<PopupOrigin*>(g_object_get_data(G_OBJECT(view), popup_origin_key));
}

// The popup's window says which page it shows, as its opener's hook words it: by default its title,
// else its address.
void title_popup_window(WebKitWebView* view) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!GTK_IS_WINDOW(window)) return;
    const gchar* title = webkit_web_view_get_title(view);
    const gchar* uri = webkit_web_view_get_uri(view);
    const std::string_view page_title = title != nullptr ? title : "", address = uri != nullptr ? uri : "";
    const PopupOrigin* origin = popup_origin(view);
    const std::string shown = origin != nullptr && origin->title ? origin->title(page_title, address)
                              : !page_title.empty()              ? std::string(page_title)
                                                                 : std::string(address);
    gtk_window_set_title(GTK_WINDOW(window), shown.c_str());
}

// Ctrl+W closes the popup's window, as it closes a browser's, before its page sees the key.
gboolean on_popup_key(GtkWidget* window, GdkEventKey* event, gpointer) {
    const auto mods = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
    if (gdk_keyval_to_lower(event->keyval) != GDK_KEY_w || mods != GDK_CONTROL_MASK) return FALSE;
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
}

// A popup's view shares its opener's context and settings. It gets a window of its own when the engine
// says it is ready, which the engine's menu ("Open Link in New Window") says twice: the view has one
// window, the first. The window owns the view, so closing it ends the page and its sound; the window
// goes too when the page closes itself.
GtkWidget* GtkWebview::open_popup(WebKitWebView* opener, const PopupTitle& title) {
    GtkWidget* popup = webkit_web_view_new_with_related_view(opener);
    auto origin = std::make_unique<PopupOrigin>();
    origin->title = title;
    GtkWidget* opener_window = gtk_widget_get_toplevel(GTK_WIDGET(opener));
    if (GTK_IS_WINDOW(opener_window)) {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(GTK_WINDOW(opener_window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(opener_window), &width, &height);
        origin->opener = Bounds{double(x), double(y), double(width), double(height)};
        GdkDisplay* display = gtk_widget_get_display(opener_window);
        GdkWindow* own = gtk_widget_get_window(opener_window);
        GdkMonitor* monitor = own != nullptr ? gdk_display_get_monitor_at_window(display, own)
                                             : gdk_display_get_primary_monitor(display);
        if (monitor != nullptr) {
            GdkRectangle area{};
            gdk_monitor_get_workarea(monitor, &area);
            origin->work = Bounds{double(area.x), double(area.y), double(area.width), double(area.height)};
        }
    }
    g_object_set_data_full(G_OBJECT(popup), popup_origin_key, origin.release(),
                           [](gpointer p) { std::unique_ptr<PopupOrigin>(static_cast<PopupOrigin*>(p)); });
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                         at_c_boundary("shell: popup ready", [&] {
                             if (GtkWidget* shown = gtk_widget_get_parent(GTK_WIDGET(view))) {
                                 gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(shown)));
                                 return;
                             }
                             GdkRectangle asked{};
                             webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
                             const PopupOrigin& origin = *popup_origin(view);
                             // The size the page asked for, else its opener's.
                             const bool sized = asked.width > engine_least_window_side &&
                                                asked.height > engine_least_window_side;
                             const LogicalSize size = sized ? LogicalSize{asked.width, asked.height}
                                                            : LogicalSize{static_cast<int>(origin.opener.width),
                                                                          static_cast<int>(origin.opener.height)};
                             const WindowPlace at = new_window_place(origin.opener, size, origin.work,
                                                                     {engine_least_window_side,
                                                                      engine_least_window_side});
                             GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                             gtk_window_set_default_size(GTK_WINDOW(window), at.size.width, at.size.height);
                             gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(at.x)),
                                             static_cast<int>(std::lround(at.y)));
                             g_signal_connect(window, "key-press-event", G_CALLBACK(on_popup_key), nullptr);
                             gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
                             title_popup_window(view);
                             gtk_widget_show_all(window);
                         });
                     }),
                     nullptr);
    const auto retitle = +[](WebKitWebView* view, GParamSpec*, gpointer) {
        at_c_boundary("shell: popup title", [&] { title_popup_window(view); });
    };
    g_signal_connect(popup, "notify::title", G_CALLBACK(retitle), nullptr);
    g_signal_connect(popup, "notify::uri", G_CALLBACK(retitle), nullptr);
    g_signal_connect(popup, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                         GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
                         gtk_widget_destroy(gtk_widget_is_toplevel(toplevel) ? toplevel : GTK_WIDGET(view));
                     }),
                     nullptr);
    return popup;
}

class GtkWindowImpl final : public Window {
public:
    // `page` is the window's own page when it is one of the program's: it hears beforeunload before
    // the window closes.
    GtkWindowImpl(App& app, std::string label, GtkWidget* window, GtkFixed* children, std::vector<KeyChord> page_keys,
                  WebKitWebView* page)
        : Window(std::move(label)),
          m_app(app),
          m_window(window),
          m_children(children),
          m_page_keys(std::move(page_keys)),
          m_page(page) {
        g_object_ref_sink(m_window);
        g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
        g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(m_window, "map-event", G_CALLBACK(on_map), this);
        if (m_page != nullptr) {
            // Held until the destructor lets go of its signal: the window's destruction destroys it first.
            g_object_ref(m_page);
            g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
            g_signal_connect(m_page, "close", G_CALLBACK(on_page_closed), this);
        }
    }
    ~GtkWindowImpl() override {
        if (m_close_timeout != 0) g_source_remove(m_close_timeout);
        if (m_page != nullptr) {
            g_signal_handlers_disconnect_by_data(m_page, this);
            g_object_unref(m_page);
        }
        g_signal_handlers_disconnect_by_data(m_window, this);
        if (!m_destroyed) gtk_widget_destroy(m_window);
        g_object_unref(m_window);
    }

    void set_title(std::string_view title) override { gtk_window_set_title(GTK_WINDOW(m_window), std::string(title).c_str()); }
    void show() override { gtk_widget_show(m_window); }
    void close() override {
        if (!m_destroyed) gtk_widget_destroy(m_window);
    }
    void start_dragging() override {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(m_window)));
        GdkWindow* own = gtk_widget_get_window(m_window);
        if (pointer == nullptr || own == nullptr) return;
        // The page asks after its press has come and gone through the web process: a quick click can
        // be over by then. A move begun with the button already up is never ended by its release, and
        // the window manager then carries the window with the pointer until the next click.
        GdkModifierType state{};
        gdk_window_get_device_position(own, pointer, nullptr, nullptr, &state);
        if ((state & GDK_BUTTON1_MASK) == 0) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, x, y, GDK_CURRENT_TIME);
    }

    void present() override { gtk_window_present(GTK_WINDOW(m_window)); }
    void move_to(double x, double y) override {
        gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    }
    void resize_to(double width, double height) override {
        gtk_window_resize(GTK_WINDOW(m_window), std::max(1, static_cast<int>(std::lround(width))),
                          std::max(1, static_cast<int>(std::lround(height))));
    }
    // GTK 3 works in logical pixels; the physical values are those times the scale factor.
    std::optional<double> scale_factor() const override {
        if (m_destroyed) return std::nullopt;
        return static_cast<double>(gtk_widget_get_scale_factor(m_window));
    }
    std::optional<PhysicalSize> inner_size() const override {
        if (m_destroyed) return std::nullopt;
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
        const double scale = gtk_widget_get_scale_factor(m_window);
        return PhysicalSize{w * scale, h * scale};
    }
    std::optional<PhysicalPoint> outer_position() const override {
        if (m_destroyed) return std::nullopt;
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
        const double scale = gtk_widget_get_scale_factor(m_window);
        return PhysicalPoint{x * scale, y * scale};
    }
    std::vector<Monitor> monitors() const override {
        std::vector<Monitor> out;
        GdkDisplay* display = gtk_widget_get_display(m_window);
        const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < count; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle r{};
            gdk_monitor_get_geometry(monitor, &r);
            const double scale = gdk_monitor_get_scale_factor(monitor);
            out.push_back(Monitor{r.x * scale, r.y * scale, r.width * scale, r.height * scale, scale});
        }
        return out;
    }
    std::optional<Placement> placement() const override {
        if (m_destroyed) return std::nullopt;
        GdkWindow* own = gtk_widget_get_window(m_window);
        if (own == nullptr || (gdk_window_get_state(own) & GDK_WINDOW_STATE_WITHDRAWN) != 0) return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(m_window), own);
        if (monitor == nullptr) return std::nullopt;
        // Asked of the server: the toolkit's own idea of the size lags behind it just after mapping.
        GdkRectangle frame{}, content{}, area{};
        gdk_window_get_frame_extents(own, &frame);
        gdk_window_get_geometry(own, nullptr, nullptr, &content.width, &content.height);
        gdk_window_get_origin(own, &content.x, &content.y);
        gdk_monitor_get_workarea(monitor, &area);
        const auto bounds = [](const GdkRectangle& r) {
            return Bounds{double(r.x), double(r.y), double(r.width), double(r.height)};
        };
        return Placement{bounds(frame), bounds(content), bounds(area)};
    }

    void let_page_save(std::function<void()> done) override {
        if (m_page == nullptr || m_destroyed || m_page_saved) {
            done();
            return;
        }
        m_page_saved = std::move(done);
        webkit_web_view_try_close(m_page);
    }

    GtkWindow* window() const { return GTK_WINDOW(m_window); }
    GtkFixed* children() const { return m_children; }
    const std::vector<KeyChord>& page_keys() const { return m_page_keys; }

private:
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        self->m_destroyed = true;
        at_c_boundary("shell: window destroyed", [&] { self->m_app.window_destroyed(self->label()); });
    }

    // Closing the window (its close button, the window manager) first lets the page save what it
    // has not saved yet: it gets beforeunload, and the window goes when the engine says the page
    // may close, or after a short wait for a page that does not answer.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        if (self->m_close_timeout != 0) return TRUE;
        self->m_closing = true;
        self->m_close_timeout = g_timeout_add(close_wait_ms, on_close_timeout, self);
        webkit_web_view_try_close(self->m_page);
        return TRUE;
    }
    static void on_page_closed(WebKitWebView*, gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        if (self->m_page_saved) {
            at_c_boundary("shell: page saved before the end", [&] { std::exchange(self->m_page_saved, {})(); });
            return;
        }
        // A page's own window.close() does not close the program's window.
        if (self->m_closing) self->close();
    }
    static gboolean on_close_timeout(gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        self->m_close_timeout = 0;
        self->close();
        return G_SOURCE_REMOVE;
    }

    // Configure events report both; the hook hears which of the two changed.
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        at_c_boundary("shell: window configured", [&] {
            const bool moved = !self->m_configured || event->x != self->m_last.x || event->y != self->m_last.y;
            const bool resized = !self->m_configured || event->width != self->m_last.width || event->height != self->m_last.height;
            self->m_configured = true;
            self->m_last = GdkRectangle{event->x, event->y, event->width, event->height};
            const double scale = gtk_widget_get_scale_factor(self->m_window);
            if (resized) self->notify(WindowEvent{WindowEvent::Kind::Resized});
            if (moved) self->notify(WindowEvent{WindowEvent::Kind::Moved, event->x * scale, event->y * scale});
        });
        return FALSE;
    }

    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        at_c_boundary("shell: window shown", [&] { self->notify(WindowEvent{WindowEvent::Kind::Shown}); });
        return FALSE;
    }

    App& m_app;
    GtkWidget* m_window;
    bool m_configured = false;
    GdkRectangle m_last{};
    GtkFixed* m_children;  // child webviews sit here, over the window's own page
    std::vector<KeyChord> m_page_keys;
    WebKitWebView* m_page;  // a reference of ours; null for a page outside the program
    static constexpr guint close_wait_ms = 1500;
    guint m_close_timeout = 0;
    bool m_closing = false;
    std::function<void()> m_page_saved;  // the end of the program waits for the page's close
    bool m_destroyed = false;
};

struct DialogDone {
    std::function<void(nlohmann::json)> done;
    bool multiple = false;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    const ObjectPtr<GtkNativeDialog> owned(dialog);
    const std::unique_ptr<DialogDone> state(static_cast<DialogDone*>(data));
    at_c_boundary("shell: file dialog response", [&] {
        nlohmann::json chosen = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            nlohmann::json paths = nlohmann::json::array();
            for (GSList* f = files; f != nullptr; f = f->next) paths.push_back(static_cast<const char*>(f->data));
            g_slist_free_full(files, g_free);
            if (state->multiple) {
                chosen = std::move(paths);
            } else if (!paths.empty()) {
                chosen = paths[0];
            }
        }
        state->done(std::move(chosen));
    });
}

void serve_request(WebKitURISchemeRequest* request, gpointer data);

class GtkBackend final : public Backend {
public:
    ~GtkBackend() override {
        for (auto& [_, context] : m_tab_contexts) forget(context);
        forget(m_ephemeral_context);
        m_app_context.reset();
    }

    base::Result<void> start(App& app, const std::optional<std::filesystem::path>& data_dir) override {
        m_app = &app;
        if (!gtk_init_check(nullptr, nullptr)) {
            return base::fail(base::ErrorCode::Unavailable,
                              "cannot open a display (set DISPLAY or WAYLAND_DISPLAY, or run under xvfb-run)");
        }
        gtk::install_caret_rest();
        // Before the first page process starts: they read it when they do.
        gtk::choose_page_painting();
        // The program's own pages keep their saved state (local storage) across runs.
        ObjectPtr<WebKitWebsiteDataManager> manager(
            data_dir ? webkit_website_data_manager_new(
                           "base-data-directory", (*data_dir / "webview" / "data").c_str(), "base-cache-directory",
                           (*data_dir / "webview" / "cache").c_str(), nullptr)
                     : webkit_website_data_manager_new_ephemeral());
        m_app_context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
        // The scheme exists in this context alone: tabs and streaming surfaces cannot load the UI.
        webkit_web_context_register_uri_scheme(m_app_context.get(), app_scheme.data(), serve_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_app_context.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.data());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.data());
        return {};
    }

    base::Result<std::pair<std::unique_ptr<Window>, std::unique_ptr<Webview>>> create_window(
        App& app, const WindowConfig& config, const WebviewConfig* page_config) override {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
        if (config.min_width || config.min_height) {
            GdkGeometry geometry{};
            geometry.min_width = config.min_width.value_or(0);
            geometry.min_height = config.min_height.value_or(0);
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
        if (config.x && config.y) gtk_window_move(GTK_WINDOW(window), *config.x, *config.y);
        else if (config.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
        if (config.all_workspaces) gtk_window_stick(GTK_WINDOW(window));

        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(window), overlay);
        auto page = page_config != nullptr ? make_webview(app, config.label, config.label, *page_config, nullptr)
                                           : make_webview(app, config.label, config.label, WebviewConfig{}, nullptr);
        if (page_config != nullptr) page->set_hooks(*page_config);
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(page->view()));
        // Child webviews are placed over the page; the empty parts of the layer let input through.
        GtkWidget* children = gtk_fixed_new();
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), children);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), children, TRUE);

        const bool own_page = page_config == nullptr && is_app_url(app_url(config.url));
        auto impl = std::make_unique<GtkWindowImpl>(app, config.label, window, GTK_FIXED(children), config.page_keys,
                                                    own_page ? page->view() : nullptr);
        webkit_web_view_load_uri(page->view(), app_url(config.url).c_str());
        // Children are shown now, so showing the window later never reveals a hidden child webview.
        gtk_widget_show_all(overlay);
        if (config.visible) gtk_widget_show(window);
        return std::pair(std::unique_ptr<Window>(std::move(impl)), std::unique_ptr<Webview>(std::move(page)));
    }

    base::Result<std::unique_ptr<Webview>> create_child_webview(App& app, Window& window,
                                                                 const WebviewConfig& config) override {
        auto& parent = static_cast<GtkWindowImpl&>(window);
        auto view = make_webview(app, config.label, window.label(), config, parent.children());
        view->set_hooks(config);
        view->set_page_keys(parent.page_keys());
        gtk_fixed_put(parent.children(), GTK_WIDGET(view->view()), static_cast<int>(config.bounds.x),
                      static_cast<int>(config.bounds.y));
        view->set_bounds(config.bounds);
        gtk_widget_show(GTK_WIDGET(view->view()));
        webkit_web_view_load_uri(view->view(), app_url(config.url).c_str());
        return std::unique_ptr<Webview>(std::move(view));
    }

    void show_file_dialog(Window* parent, const FileDialogRequest& request,
                          std::function<void(nlohmann::json)> done) override {
        const bool save = request.kind == FileDialogRequest::Kind::Save;
        const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWindow* transient = parent != nullptr ? static_cast<GtkWindowImpl*>(parent)->window() : nullptr;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            request.title.empty() ? nullptr : request.title.c_str(), transient, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        const bool multiple = !save && request.multiple;
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        for (const auto& f : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (request.default_path) {
                const std::filesystem::path path(*request.default_path);
                if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
                gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
            }
        }
        auto* state = new DialogDone{std::move(done), multiple};
        g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), state);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    std::unique_ptr<Launcher> make_launcher() override { return make_gio_launcher(); }

    App& app() { return *m_app; }

private:
    // The webview of `label`; `config` gives what a page outside the program needs (website data,
    // scripts), the label and window come from the caller.
    std::unique_ptr<GtkWebview> make_webview(App& app, const std::string& label, const std::string& window_label,
                                             const WebviewConfig& config, GtkFixed* parent) {
        const BridgeKind kind = app.bridge_kind_for(label);
        ObjectPtr<WebKitWebContext> browsing;
        if (kind != BridgeKind::App) browsing = browsing_context(config.data_dir);
        WebKitWebContext* context = kind == BridgeKind::App ? m_app_context.get() : browsing.get();
        ObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        if (kind == BridgeKind::App) {
            add_script(content.get(), bridge::app_script(app.bridge_secret()), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                       nullptr);
            webkit_user_content_manager_register_script_message_handler(content.get(), bridge::handler_name.data());
        } else if (kind == BridgeKind::Streaming) {
            // The top frame's alone: a frame inside the page would call with the top page's standing.
            add_script(content.get(), bridge::streaming_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                       probe_world.data());
            for (const auto& script : config.probe_scripts) {
                add_script(content.get(), script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, probe_world.data());
            }
            webkit_user_content_manager_register_script_message_handler_in_world(
                content.get(), bridge::handler_name.data(), probe_world.data());
        }
        if (kind != BridgeKind::App) {
            for (const auto& script : config.page_scripts) {
                add_script(content.get(), script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
            }
        }
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  content.get(), nullptr));
        return std::make_unique<GtkWebview>(app, label, window_label, kind, view,
                                            kind == BridgeKind::None ? nullptr : content.get(), parent);
    }

    static void add_script(WebKitUserContentManager* content, const std::string& source,
                           WebKitUserContentInjectedFrames frames, const char* world) {
        WebKitUserScript* script =
            world != nullptr
                ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                   world, nullptr, nullptr)
                : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                         nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    // Pages outside the program: one context per website-data folder, or one kept in memory. The views
    // hold their context; this only finds it again, so a context (and with it the engine's hold on its
    // folder, or the private data kept in memory) ends when its last view does.
    ObjectPtr<WebKitWebContext> browsing_context(const std::optional<std::filesystem::path>& data_dir) {
        WebKitWebContext*& context = data_dir ? m_tab_contexts[data_dir->string()] : m_ephemeral_context;
        if (context != nullptr) return ObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_ref(context)));
        ObjectPtr<WebKitWebsiteDataManager> manager(
            data_dir ? webkit_website_data_manager_new("base-data-directory", (*data_dir / "data").c_str(),
                                                       "base-cache-directory", (*data_dir / "cache").c_str(), nullptr)
                     : webkit_website_data_manager_new_ephemeral());
        if (data_dir) {
            // Without this WebKit keeps cookies in memory only.
            webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                         (*data_dir / "data" / "cookies.sqlite").c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        }
        // The caller's reference; the first view takes its own.
        context = webkit_web_context_new_with_website_data_manager(manager.get());
        g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&context));
        return ObjectPtr<WebKitWebContext>(context);
    }

    static void forget(WebKitWebContext*& context) {
        if (context != nullptr) g_object_remove_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&context));
        context = nullptr;
    }

    App* m_app = nullptr;
    ObjectPtr<WebKitWebContext> m_app_context;
    WebKitWebContext* m_ephemeral_context = nullptr;
    // std::map keeps the addresses of its values, which the weak pointers point at.
    std::map<std::string, WebKitWebContext*> m_tab_contexts;
};

base::Result<ServedAsset> find_asset(const Context& context, const char* path) {
    if (!context.assets) return base::fail(base::ErrorCode::NotFound, "no embedded assets");
    try {
        return serve_asset(*context.assets, path != nullptr ? path : "/", context.config.csp);
    } catch (const std::exception& e) {
        return base::fail(base::ErrorCode::Internal, std::string("cannot serve ") + (path != nullptr ? path : "/") +
                                                         ": " + e.what());
    }
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    App& app = static_cast<GtkBackend*>(data)->app();
    auto served = find_asset(app.context(), webkit_uri_scheme_request_get_path(request));
    if (!served) {
        const gtk::ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message.c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const ServedAsset asset = std::move(served).value();
    GBytes* body = g_bytes_new(asset.bytes.data(), asset.bytes.size());
    ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    const auto size = static_cast<gint64>(g_bytes_get_size(body));
    g_bytes_unref(body);
    ObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), asset.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset.mime_type.c_str());
    if (const auto& policy = asset.content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

GtkWindow* gtk_window_of(Window& window) {
    auto* impl = dynamic_cast<GtkWindowImpl*>(&window);
    return impl != nullptr ? impl->window() : nullptr;
}

WebKitWebView* web_view_of(Webview& webview) {
    auto* impl = dynamic_cast<GtkWebview*>(&webview);
    return impl != nullptr ? impl->view() : nullptr;
}

}  // namespace orvane::shell
