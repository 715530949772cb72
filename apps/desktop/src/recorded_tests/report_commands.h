#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::recorded_tests {

// A run id of a test or collection run: 17 to 64 bytes, eight ASCII digits, "-", six ASCII digits,
// "-", then at least one ASCII lower-case letter, digit or "-". Checked before an id becomes part of a
// path, so no id can climb out of its folder.
bool is_valid_run_id(std::string_view id);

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

// `tests_open_collection_report` {reportId, reveal?}: opens or reveals "report.html" of a collection run;
// `runs_dir` finds the test runs folder.
base::Result<void> register_collection_report(app::Dispatcher&, FileOpener opener,
                                              std::function<std::optional<std::filesystem::path>()> runs_dir);

}  // namespace orvane::recorded_tests
