#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>

#include "base/result.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/context.h"
#include "shell/updater.h"

namespace orvane::shell {

enum class BackendKind {
    Gtk,       // GTK 3 + WebKitGTK: needs a display
    Headless,  // fake webviews driven by tests (shell/headless.h)
};

// Assembles an App: facilities, managed state, the setup step and the invoke handler. Used once,
// on the main thread, before the event loop runs.
class Builder {
public:
    Builder& backend(BackendKind kind);
    // The program's data folder: the program's own pages keep their website data (local storage)
    // under it. Without one that data lives in memory.
    Builder& data_dir(std::optional<std::filesystem::path> dir);

    Builder& with_opener();
    Builder& with_dialogs();
    Builder& with_updater(UpdaterFactory factory);

    template <typename T>
    Builder& manage(std::shared_ptr<T> state) {
        m_states.emplace(std::type_index(typeid(T)), std::move(state));
        return *this;
    }
    // Runs once on the main thread when the loop is ready, after the configured windows exist.
    Builder& setup(std::function<void(App&)> step);
    // Every admitted call that is not for one of the shell's own modules goes here.
    Builder& invoke_handler(InvokeHandler handler);
    // The program's label rule for bridges; without one no webview gets a bridge.
    Builder& bridge_policy(BridgePolicy policy);

    // Prepares the toolkit and the runtime and registers the state and facilities; no window exists
    // yet. Marks the calling thread as the main thread.
    base::Result<std::unique_ptr<App>> build(Context context);

private:
    BackendKind m_backend = BackendKind::Gtk;
    std::optional<std::filesystem::path> m_data_dir;
    bool m_opener = false;
    bool m_dialogs = false;
    UpdaterFactory m_updater;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    std::function<void(App&)> m_setup;
    InvokeHandler m_invoke_handler;
    BridgePolicy m_bridge_policy;
};

}  // namespace orvane::shell
