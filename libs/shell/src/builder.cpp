/*
 * Collects the program's choices through chained setters, then build turns them into an App with a
 * started backend. A repeated setter call replaces the earlier value.
 */
#include "shell/builder.h"

#include "backend.h"
#include "platform/random.h"
#include "shell/main_thread.h"
#include "shell/opener.h"

namespace orvane::shell {
Builder& Builder::backend(BackendKind kind) {
    m_backend = kind;
    return *this;
}

// Without a folder the GTK backend keeps the website data of the program's own pages in memory
// only.
Builder& Builder::data_dir(std::optional<std::filesystem::path> dir) {
    m_data_dir = std::move(dir);
    return *this;
}

Builder& Builder::with_opener() {
    m_opener = true;
    return *this;
}

Builder& Builder::with_dialogs() {
    m_dialogs = true;
    return *this;
}

Builder& Builder::with_updater(UpdaterFactory factory) {
    m_updater = std::move(factory);
    return *this;
}

Builder& Builder::setup(std::function<void(App&)> step) {
    m_setup = std::move(step);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    m_invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::bridge_policy(BridgePolicy policy) {
    m_bridge_policy = std::move(policy);
    return *this;
}

// Moves the handlers, states and policy out of the builder, so a builder serves for one build,
// even one that fails.
base::Result<std::unique_ptr<App>> Builder::build(Context context) {
    set_main_thread();
    auto backend = m_backend == BackendKind::Gtk ? make_gtk_backend() : make_headless_backend();
    auto app = std::unique_ptr<App>(new App(std::move(context), std::move(backend)));
    app->m_bridge_policy = std::move(m_bridge_policy);
    // The launch secret keeps frames and remote pages out of the program's bridge: no secret, no App.
    auto secret = platform::random_hex(16);
    if (!secret) return std::unexpected(secret.error());
    app->m_secret = std::move(*secret);
    app->m_data_dir = m_data_dir;
    // The secret is already in place when the backend starts, and the App is on the heap, so the
    // address the backend receives stays valid when the pointer is returned.
    if (auto started = app->m_backend->start(*app, m_data_dir); !started) return std::unexpected(started.error());
    app->m_states = std::move(m_states);
    app->m_invoke_handler = std::move(m_invoke_handler);
    app->m_setup = std::move(m_setup);
    app->m_dialogs = m_dialogs;
    app->m_updater = std::move(m_updater);
    // Made after start, so the launcher comes from a backend that is already running.
    if (m_opener) app->m_opener = std::make_unique<Opener>(app->m_backend->make_launcher());
    return app;
}

}  // namespace orvane::shell
