#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_records/records.h"

namespace orvane::test_records {

// The newest runs whose reports read, at most `limit`, newest first; unreadable folders are skipped
// and do not count. Blocking.
std::vector<RunResult> list_run_results(const std::filesystem::path& runs_dir, std::size_t limit);

// The screenshot to show for a run: the last one of step `step` when given (and nothing else), else
// the first failed step's, the run's own, or the last step's that has one.
std::optional<std::string> pick_run_screenshot(const Report&, std::optional<std::uint64_t> step);

// The "steps" of a stored run as test_run_get shows them: failed steps (every step when `verbose`) in
// their full form, without the request lines unless `verbose`; the others as one short object. Field
// order: the tool result it goes into is sorted once.
nlohmann::ordered_json run_steps_json(const std::vector<Step>& steps, bool verbose);

}  // namespace orvane::test_records
