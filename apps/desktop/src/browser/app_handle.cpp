#include "browser/app_handle.h"

#include "context/labels.h"
#include "engine/webkit_layer.h"
#include "shell/app.h"

namespace orvane::browser {

std::shared_ptr<AppHandle> app_handle(shell::App& app) {
    if (auto found = app.state<AppHandle>()) return found;
    auto made = std::make_shared<AppHandle>();
    made->app = &app;
    made->transport = engine::WebkitTransport::create(engine::shell_webkit_views(app), context::parked_below);
    // Two first uses at once: the first registration wins and both use it.
    app.manage(std::move(made));
    return app.state<AppHandle>();
}

std::shared_ptr<engine::Transport> page_transport(shell::App& app) { return app_handle(app)->transport; }

}  // namespace orvane::browser
