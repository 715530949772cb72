/*
 * Reaches the shell's webviews by posting small closures to the main thread and awaiting their
 * answers, and converts between tab ids and webview labels. Each closure carries the raw app
 * pointer together with a weak liveness handle and tests the handle before using the pointer. A
 * vanished app is therefore answered like a missing webview, with an empty result or an error. The
 * label functions at the end need no app: `lookup_tab_by_id` builds a label and accepts it only if
 * `parse_tab_label` gives the same id back.
 */
#include "devhost/tab_access.h"


#include "context/labels.h"
#include "shell/app.h"
#include "shell/main_thread.h"
#include "streaming/services.h"

namespace orvane::devhost {
namespace {

class ShellTabAccess final : public TabAccess {
public:
    explicit ShellTabAccess(shell::App& app) : m_app(&app), m_alive(app.liveness()) {}

    // Background tasks may outlive the app (tests build several in one process): every closure checks
    // on the main thread, where the app is destroyed, that it is still there.
    asio::awaitable<std::vector<std::string>> labels() override {
        auto read = [app = m_app, alive = m_alive] {
            return alive.expired() ? std::vector<std::string>{} : app->webview_labels();
        };
        co_return co_await shell::await_on_main(std::move(read));
    }
    // The label is taken by value because the coroutine may run after the caller's string is gone;
    // the closure then takes its own copy to the main thread.
    asio::awaitable<std::optional<std::string>> url(std::string label) override {
        auto read = [app = m_app, alive = m_alive, label]() -> std::optional<std::string> {
            // The expiry test must come first: it keeps `app` from being dereferenced once the app
            // is destroyed. The view pointer is used only inside this closure and never leaves the
            // main thread.
            shell::Webview* view = alive.expired() ? nullptr : app->webview(label);
            if (view == nullptr) return std::nullopt;
            return view->url();
        };
        co_return co_await shell::await_on_main(std::move(read));
    }
    asio::awaitable<std::optional<std::string>> load_failure(std::string label) override {
        auto read = [app = m_app, alive = m_alive, label]() -> std::optional<std::string> {
            shell::Webview* view = alive.expired() ? nullptr : app->webview(label);
            if (view == nullptr) return std::nullopt;
            std::string failure = view->load_failure();
            // The shell's empty text means that nothing failed, which callers see as nullopt.
            if (failure.empty()) return std::nullopt;
            return failure;
        };
        co_return co_await shell::await_on_main(std::move(read));
    }
    asio::awaitable<std::optional<DocumentStatus>> document_status(std::string label) override {
        auto read = [app = m_app, alive = m_alive, label]() -> std::optional<DocumentStatus> {
            shell::Webview* view = alive.expired() ? nullptr : app->webview(label);
            if (view == nullptr) return std::nullopt;
            const shell::Webview::DocumentStatus document = view->document_status();
            // Values outside 1 to 999 count as no status, which also makes the narrowing cast
            // lossless: 404 passes through as 404, while 0 and 1200 both give nullopt.
            if (document.status <= 0 || document.status > 999) return std::nullopt;
            return DocumentStatus{document.url, static_cast<std::uint16_t>(document.status)};
        };
        co_return co_await shell::await_on_main(std::move(read));
    }
    // Success means that the webview was told to navigate, not that the page has loaded.
    asio::awaitable<base::Result<void>> navigate(std::string label, std::string url) override {
        auto go = [app = m_app, alive = m_alive, label, url]() -> base::Result<void> {
            shell::Webview* view = alive.expired() ? nullptr : app->webview(label);
            if (view == nullptr) return base::fail(base::ErrorCode::NotFound, "the tab's webview is gone");
            view->navigate(url);
            return {};
        };
        co_return co_await shell::await_on_main(std::move(go));
    }
    base::Result<void> emit_to_main(std::string event, nlohmann::ordered_json payload) override {
        // This early test only lets the caller hear of an app already gone. A success below means
        // the event was queued; if the app goes before the closure runs, the event is dropped
        // silently.
        if (m_alive.expired()) return base::fail(base::ErrorCode::Unavailable, "the window is gone");
        // The app may be destroyed between a check here and the call: only the main thread, where it
        // is destroyed, can check and call in one step.
        shell::run_on_main([app = m_app, alive = m_alive, event = std::move(event), payload = std::move(payload)]() mutable {
            if (!alive.expired()) app->emit_to("main", event, std::move(payload));
        });
        return {};
    }

private:
    // Dereferenced only on the main thread, after `m_alive` was found unexpired.
    shell::App* m_app;
    std::weak_ptr<void> m_alive;
};

}  // namespace

// Defaults for implementations that cannot tell: they report no failure and no status instead of
// having to override these.
asio::awaitable<std::optional<std::string>> TabAccess::load_failure(std::string) { co_return std::nullopt; }
asio::awaitable<std::optional<TabAccess::DocumentStatus>> TabAccess::document_status(std::string) {
    co_return std::nullopt;
}

std::shared_ptr<TabAccess> shell_tab_access(shell::App& app) { return std::make_shared<ShellTabAccess>(app); }

std::optional<TabLabel> parse_tab_label(std::string_view label) {
    const auto kind = context::classify_window_label(label);
    switch (kind.kind) {
        case context::WebviewKind::Browser:
        case context::WebviewKind::Streaming:
            // An empty id would name no particular tab, so it is refused like a missing one.
            if (!kind.tab_id || kind.tab_id->empty()) return std::nullopt;
            return TabLabel{*kind.tab_id, kind.kind == context::WebviewKind::Streaming};
        case context::WebviewKind::AppWindow:
            // App windows exist only for the services of the table; any other "orvane-app-" label is no tab.
            if (!streaming::surface_from_label(label)) return std::nullopt;
            // An app window has no separate id: its whole label serves as the tab id, and it
            // always counts as streaming.
            return TabLabel{std::string(label), true};
        default:
            return std::nullopt;
    }
}

// An id that already starts with the app window prefix is used as the label itself; any other gets
// the tab prefix in front.
std::optional<std::string> lookup_tab_by_id(std::string_view tab_id) {
    std::string label = tab_id.starts_with(context::app_window_label_prefix)
                            ? std::string(tab_id)
                            : std::string(context::tab_label_prefix) + std::string(tab_id);
    const auto parsed = parse_tab_label(label);
    // The comparison refuses an id whose label parses to a different id, so one tab cannot be
    // reached under two spellings.
    if (!parsed || parsed->tab_id != tab_id) return std::nullopt;
    return label;
}

}  // namespace orvane::devhost
