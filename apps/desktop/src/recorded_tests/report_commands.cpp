/*
 * Registers two commands: one opens a collection run's report or shows it in its folder, the other
 * stops a collection run. The report command reaches the desktop only through the two functions of
 * a FileOpener, which shell_opener builds over the app's opener and which can be replaced by
 * others. Its result then passes through open_or_reveal, which turns a failure into the error the
 * window receives.
 */
#include "recorded_tests/report_commands.h"

#include <system_error>
#include <utility>

#include "devmcp/collections.h"
#include "recorded_tests/paths.h"
#include "shell/app.h"
#include "shell/opener.h"
#include "test_records/collection_runs.h"
#include "test_records/run_dirs.h"

namespace orvane::recorded_tests {
namespace {

namespace fs = std::filesystem;
using app::CallContext;
using app::command_error;
using app::CommandResult;

}  // namespace

// The open_failure text is used only when opening fails and must bring its own trailing separator,
// as in "could not open it: "; revealing has a fixed text.
CommandResult open_or_reveal(const FileOpener& opener, const CallContext& context, const fs::path& target, bool reveal,
                             std::string_view open_failure) {
    auto done = reveal ? opener.reveal(context.app, target) : opener.open(context.app, target);
    if (done) return nullptr;
    std::string message = std::string(reveal ? "could not show the report: " : open_failure) + done.error().message;
    // Only the no-handler failure goes on to the structured error, whose path the window can use;
    // other failures end here as a plain message.
    if (done.error().code_name != shell::no_handler_code) return command_error(std::move(message));
    // For a failed reveal the path is the containing folder: ".../abc/report.html" gives
    // ".../abc". For a failed open it is the file itself.
    const fs::path shown = reveal ? target.parent_path() : target;
    return std::unexpected(
        nlohmann::json{{"error", shell::no_handler_code}, {"message", std::move(message)}, {"path", shown.string()}});
}

FileOpener shell_opener() {
    // Looked up at each call, so the opener need not exist when the commands are registered. A
    // null app counts as having none.
    const auto opener_of = [](shell::App* app) -> shell::Opener* { return app ? app->opener() : nullptr; };
    return FileOpener{
        .reveal = [opener_of](shell::App* app, const fs::path& path) -> base::Result<void> {
            auto* opener = opener_of(app);
            if (!opener) return base::fail(base::ErrorCode::Unavailable, "the opener is not installed");
            return opener->reveal(path);
        },
        .open = [opener_of](shell::App* app, const fs::path& path) -> base::Result<void> {
            auto* opener = opener_of(app);
            if (!opener) return base::fail(base::ErrorCode::Unavailable, "the opener is not installed");
            return opener->open_path(path);
        },
    };
}

base::Result<void> register_collection_report(app::Dispatcher& dispatcher, FileOpener opener,
                                              std::function<std::optional<fs::path>()> runs_dir) {
    // The developer-mode window check comes from the command table and runs before this body.
    return dispatcher.add("tests_open_collection_report",
                          [opener = std::move(opener),
                           runs_dir = std::move(runs_dir)](const CallContext& context, const std::string& report_id,
                                                           std::optional<bool> reveal) -> CommandResult {
                              const auto test_runs = runs_dir();
                              if (!test_runs) return command_error("no data directory");
                              // Must come before the id is joined to the path: with operator/ an
                              // absolute text would replace the runs folder, and ".." would lead
                              // out of it.
                              if (!test_records::is_run_id(report_id)) return command_error("not a collection report id");
                              const fs::path report = test_records::collection_runs_dir(*test_runs) / report_id /
                                                      "report.html";
                              std::error_code ec;
                              // With the error_code overload a missing file or a failed lookup
                              // gives false instead of throwing, so both end in the same message.
                              if (!fs::is_regular_file(report, ec)) {
                                  return command_error("no report for collection run " + report_id);
                              }
                              // Without a reveal argument the report is opened.
                              return open_or_reveal(opener, context, report, reveal.value_or(false),
                                                    "could not open it: ");
                          });
}

base::Result<void> register_collection_stop(app::Dispatcher& dispatcher) {
    return dispatcher.add("tests_collection_stop", [](const std::string& collection_run_id) -> CommandResult {
        if (auto stopped = devmcp::stop_collection_run(collection_run_id); !stopped) {
            return command_error(stopped.error().message);
        }
        return nullptr;
    });
}

}  // namespace orvane::recorded_tests
