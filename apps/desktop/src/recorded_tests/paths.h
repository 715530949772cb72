#pragma once
#include <filesystem>
#include <optional>

namespace orvane::recorded_tests {

// Where recorded tests keep their files in the data folder; nullopt without a data folder.
// The data folder's "test-runs": one folder per run.
std::optional<std::filesystem::path> test_runs_dir();
// The saved tests ("tests") and the project list ("projects.json").
std::optional<std::filesystem::path> tests_dir();
std::optional<std::filesystem::path> projects_file();

}  // namespace orvane::recorded_tests
