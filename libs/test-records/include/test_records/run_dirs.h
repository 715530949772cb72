#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane::test_records {

// Run folders inside the test-runs folder (and the collection reports' own folder). Blocking file work:
// call it on the blocking pool.

// A run id: 17 to 64 bytes, eight ASCII digits, "-", six digits, "-", then lower-case ASCII letters,
// digits and "-". The one check before an id becomes part of a path, so no id climbs out of its folder.
bool is_run_id(std::string_view id);

// "orvane://test-runs/<id>": the MCP resource of a run, announced when its report is rewritten.
std::string test_run_uri(std::string_view id);
// The run id of such a resource address; nothing unless the rest is a run id.
std::optional<std::string> test_run_id_in_uri(std::string_view uri);

// A test name as an id stem: ASCII letters and digits (accented Latin letters folded), other characters
// as single dashes between them, at most 40 characters (41 when a dash stood at the 40th), "test" when
// nothing is left.
std::string slugify(std::string_view name);

// "YYYYMMDD-HHMMSS-<slug>" of a start time in Unix milliseconds (UTC, floored to the second).
std::string run_id_for(std::int64_t unix_ms, std::string_view name);

struct CreatedRunDir {
    std::string id;
    std::filesystem::path path;
};
// Creates the folder of a new run; a name taken in the same second gets "-2" to "-99".
base::Result<CreatedRunDir> create_run_dir(const std::filesystem::path& runs_dir, std::int64_t unix_ms,
                                           std::string_view name);

// The run folders (real folders named by run ids), newest first, at most 1000. Never fails.
std::vector<std::string> list_run_dirs(const std::filesystem::path& runs_dir);

// Deletes the folders beyond the newest `keep` (at least 1), never `current`; answers the deleted names.
std::vector<std::string> prune_run_dirs(const std::filesystem::path& runs_dir, std::uint64_t keep,
                                        std::optional<std::string_view> current);

// "01-test.png", "03-step2-login-form.png": a screenshot's file name in its run folder.
std::string screenshot_file_name(std::uint64_t sequence, std::optional<std::uint64_t> step,
                                 std::optional<std::string_view> name);
// "03-step2-login-form.dom.txt" beside that screenshot.
std::string dom_snapshot_file_name(std::string_view screenshot_file);

}  // namespace orvane::test_records
