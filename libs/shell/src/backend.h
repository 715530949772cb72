#pragma once
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app.h"
#include "shell/opener.h"

namespace orvane::shell {

// What App asks of a toolkit. Every call is on the main thread.
class Backend {
public:
    virtual ~Backend() = default;

    // Prepares the toolkit and the program's web context; called once by Builder::build.
    virtual base::Result<void> start(App& app, const std::optional<std::filesystem::path>& data_dir) = 0;
    // A top-level window and its own page (the webview of the same label): the program's page, or a
    // web page set up as `page` says.
    virtual base::Result<std::pair<std::unique_ptr<Window>, std::unique_ptr<Webview>>> create_window(
        App& app, const WindowConfig& config, const WebviewConfig* page) = 0;
    virtual base::Result<std::unique_ptr<Webview>> create_child_webview(App& app, Window& window,
                                                                         const WebviewConfig& config) = 0;
    // Shows a file dialog over `parent` (may be null) and calls done with a path, a list or null.
    virtual void show_file_dialog(Window* parent, const FileDialogRequest& request,
                                  std::function<void(nlohmann::json)> done) = 0;
    // How the opener reaches the system.
    virtual std::unique_ptr<Launcher> make_launcher() = 0;
};

std::unique_ptr<Backend> make_gtk_backend();
std::unique_ptr<Backend> make_headless_backend();

}  // namespace orvane::shell
