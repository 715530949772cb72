#pragma once
#include <memory>

#include "engine/transport.h"

namespace orvane::shell {
class App;
}

namespace orvane::browser {

// What the browser keeps per application, as the shell's managed state: a handle that tasks and
// hooks hold weakly (it goes with the App, so a late task finds it gone instead of a dangling App),
// and the page engine's transport over the App's webviews.
struct AppHandle {
    shell::App* app = nullptr;
    std::shared_ptr<engine::Transport> transport;
};

// The App's handle, made on first use. Any thread.
std::shared_ptr<AppHandle> app_handle(shell::App& app);

// The page engine's transport over the App's tab webviews (WebKitGTK), one per App.
std::shared_ptr<engine::Transport> page_transport(shell::App& app);

}  // namespace orvane::browser
