#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "base/result.h"

namespace orvane::app {

// Registers the commands the dispatcher answers itself that need nothing from other subsystems:
// `ping`. command_dispatcher() does this on first use.
base::Result<void> register_builtin_commands(Dispatcher&);

// A run id of a test or collection run: 17 to 64 bytes, eight ASCII digits, "-", six ASCII digits,
// "-", then at least one ASCII lower-case letter, digit or "-". Checked before an id becomes part of a
// path, so no id can climb out of its folder.
bool is_valid_run_id(std::string_view id);

// The data folder's "test-runs", or nullopt when the system gives no application-data folder.
std::optional<std::filesystem::path> test_runs_dir();
// "collection-runs" beside the test runs folder.
std::filesystem::path collection_runs_dir(const std::filesystem::path& test_runs);

// The opener facility's file operations; each fails with the system's error text.
struct FileOpener {
    std::function<base::Result<void>(const std::filesystem::path&)> reveal;  // show it selected in the file manager
    std::function<base::Result<void>(const std::filesystem::path&)> open;    // open it with the associated program
};

// `tests_open_collection_report`: opens or reveals "report.html" of a collection run. Registered once
// the shell's opener exists; `runs_dir` finds the test runs folder.
base::Result<void> register_collection_report(Dispatcher&, FileOpener opener,
                                              std::function<std::optional<std::filesystem::path>()> runs_dir);

// `pip_is_open`: whether a window labelled "pip" exists, as the mini-window owner tells it.
base::Result<void> register_pip_is_open(Dispatcher&, std::function<bool(shell::App*)> pip_window_exists);

// `streaming_app_open` {serviceId}: the streaming owner's body opens or focuses the service's own
// window; its error message becomes the reply's error string.
base::Result<void> register_streaming_app_open(
    Dispatcher&, std::function<base::Result<void>(shell::App*, const std::string& service_id)> open_app_window);

}  // namespace orvane::app
