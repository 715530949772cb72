/*
 * Adds a few small commands to the dispatcher, among them the liveness probe, the collection
 * report and the mini-window check, and separately the one that opens a streaming app's window.
 * Registration ends at the first command that fails and returns its error, so those after it are
 * not added.
 */
#include "app/builtin_commands.h"

#include <utility>

#include "context/labels.h"
#include "recorded_tests/paths.h"
#include "recorded_tests/report_commands.h"
#include "shell/app.h"

namespace orvane::app {

base::Result<void> register_builtin_commands(Dispatcher& dispatcher) {
    // The liveness probe: any payload (the UI sends a `value` key) is ignored.
    TRY(dispatcher.add("ping", []() -> CommandResult { return "pong"; }));
    TRY(recorded_tests::register_collection_report(dispatcher, recorded_tests::shell_opener(),
                                                   [] { return recorded_tests::test_runs_dir(); }));
    TRY(recorded_tests::register_collection_stop(dispatcher));
    // Whether the mini window is open: a window labelled "pip" exists.
    return dispatcher.add("pip_is_open", [](const CallContext& context) -> CommandResult {
        // A call without an app answers false, not an error.
        return context.app != nullptr && context.app->window(context::pip_label) != nullptr;
    });
}

// The body comes in as a function, so nothing here depends on the streaming code. It is moved into
// the handler, which keeps it for later calls.
base::Result<void> register_streaming_app_open(
    Dispatcher& dispatcher, std::function<base::Result<void>(shell::App*, const std::string&)> open_app_window) {
    return dispatcher.add("streaming_app_open",
                          [open = std::move(open_app_window)](const CallContext& context,
                                                              const std::string& service_id) -> CommandResult {
                              if (auto opened = open(context.app, service_id); !opened) {
                                  return command_error(opened.error().message);
                              }
                              return nullptr;
                          });
}

}  // namespace orvane::app
