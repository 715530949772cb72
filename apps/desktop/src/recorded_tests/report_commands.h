#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::recorded_tests {

// The opener facility's file operations, for the calling application; each fails with the system's
// error text.
struct FileOpener {
    // Shows the file selected in the file manager.
    std::function<base::Result<void>(shell::App*, const std::filesystem::path&)> reveal;
    // Opens it with the program the system associates with its type.
    std::function<base::Result<void>(shell::App*, const std::filesystem::path&)> open;
};
// The shell's opener of the calling application.
FileOpener shell_opener();

// Opens `target`, or with `reveal` shows it in its folder; null, or the error string `open_failure`
// (or "could not show the report: ") and the system's text. When the system has no program for it
// the error is {"error": "no_handler", "message", "path"}: `path` is the file, or its folder for a
// reveal, for the UI to show another way.
app::CommandResult open_or_reveal(const FileOpener& opener, const app::CallContext& context,
                                  const std::filesystem::path& target, bool reveal, std::string_view open_failure);

// `tests_open_collection_report` {reportId, reveal?}: opens or reveals "report.html" of a collection run;
// `runs_dir` finds the test runs folder.
base::Result<void> register_collection_report(app::Dispatcher&, FileOpener opener,
                                              std::function<std::optional<std::filesystem::path>()> runs_dir);

// `tests_collection_stop` {collectionRunId}: stops a running collection, answered at once.
base::Result<void> register_collection_stop(app::Dispatcher&);

}  // namespace orvane::recorded_tests
