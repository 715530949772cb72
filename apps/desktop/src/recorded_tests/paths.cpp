/*
 * Each function joins a fixed name onto the data folder, looked up afresh on every call; this code
 * neither creates nor checks the result, so the path may not exist.
 */
#include "recorded_tests/paths.h"

#include <string_view>

#include "base/paths.h"

namespace orvane::recorded_tests {
namespace {

std::optional<std::filesystem::path> in_data_dir(std::string_view name) {
    auto data = base::data_dir();
    if (!data) return std::nullopt;
    return *data / name;
}

}  // namespace

std::optional<std::filesystem::path> test_runs_dir() { return in_data_dir("test-runs"); }

std::optional<std::filesystem::path> tests_dir() { return in_data_dir("tests"); }
std::optional<std::filesystem::path> projects_file() { return in_data_dir("projects.json"); }

}  // namespace orvane::recorded_tests
