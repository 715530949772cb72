#include "test_records/listing.h"

#include <algorithm>

#include "test_records/report_files.h"
#include "test_records/run_dirs.h"

namespace orvane::test_records {
namespace {

std::optional<std::string> last_shot_of(const Step& step) {
    if (!step.evidence.screenshots.empty()) return step.evidence.screenshots.back().file;
    for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it)
        if (it->shot) return it->shot;
    return std::nullopt;
}

}  // namespace

std::vector<RunResult> list_run_results(const std::filesystem::path& runs_dir, std::size_t limit) {
    std::vector<RunResult> rows;
    for (const std::string& name : list_run_dirs(runs_dir)) {
        if (rows.size() >= limit) break;
        auto stored = read_run_report(runs_dir, name);
        if (!stored) continue;
        rows.push_back(run_result(stored->report, stored->dir));
    }
    return rows;
}

std::optional<std::string> pick_run_screenshot(const Report& report, std::optional<std::uint64_t> step) {
    if (step) {
        const auto it = std::ranges::find_if(report.steps, [&](const Step& s) { return s.index == *step; });
        return it == report.steps.end() ? std::nullopt : last_shot_of(*it);
    }
    const auto failed = std::ranges::find_if(report.steps, [](const Step& s) { return s.status == Status::failed; });
    if (failed != report.steps.end())
        if (auto shot = last_shot_of(*failed)) return shot;
    if (report.evidence && !report.evidence->screenshots.empty()) return report.evidence->screenshots.back().file;
    for (auto it = report.steps.rbegin(); it != report.steps.rend(); ++it)
        if (auto shot = last_shot_of(*it)) return shot;
    return std::nullopt;
}

}  // namespace orvane::test_records
