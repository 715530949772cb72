/*
 * Builds the short views of stored runs: result rows for a listing, one screenshot to show for a
 * run, and the steps as JSON. list_run_results reads only the head of each report, while the other
 * two work on steps that the caller has already loaded. Nothing is cached between calls.
 */
#include "test_records/listing.h"

#include <algorithm>

#include "test_records/report_files.h"
#include "test_records/run_dirs.h"

namespace orvane::test_records {
namespace {

// The step's own evidence wins over shots attached to its actions, even when an action's shot is
// later; within each source the last one is taken.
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
        // Counts rows, not folders: with a limit of 3 and one unreadable report among the first
        // four folders, the fourth still gets its row. A limit of 0 reads no report.
        if (rows.size() >= limit) break;
        auto stored = read_run_report(runs_dir, name, ReportPart::head);
        if (!stored) continue;
        rows.push_back(run_result(stored->report, stored->dir));
    }
    return rows;
}

std::optional<std::string> pick_run_screenshot(const Report& report, std::optional<std::uint64_t> step) {
    if (step) {
        // A step asked for by index gets its own shot or nothing, with no fall back to another
        // step.
        const auto it = std::ranges::find_if(report.steps, [&](const Step& s) { return s.index == *step; });
        return it == report.steps.end() ? std::nullopt : last_shot_of(*it);
    }
    // Without an index the order is the first failed step, the run's own evidence, then the latest
    // step that has a shot.
    const auto failed = std::ranges::find_if(report.steps, [](const Step& s) { return s.status == Status::failed; });
    if (failed != report.steps.end())
        if (auto shot = last_shot_of(*failed)) return shot;
    if (report.evidence && !report.evidence->screenshots.empty()) return report.evidence->screenshots.back().file;
    for (auto it = report.steps.rbegin(); it != report.steps.rend(); ++it)
        if (auto shot = last_shot_of(*it)) return shot;
    return std::nullopt;
}

namespace {

nlohmann::ordered_json short_step(const Step& s) {
    nlohmann::ordered_json shots = nlohmann::ordered_json::array();
    for (const Shot& shot : s.evidence.screenshots) shots.push_back(shot.file);
    for (const Action& a : s.actions)
        if (a.shot) shots.push_back(*a.shot);
    // Stays null when no network evidence was recorded, which keeps that apart from a count of
    // zero.
    nlohmann::ordered_json requests = nullptr;
    if (s.evidence.network) requests = {{"total", s.evidence.network->total}, {"failed", s.evidence.network->failed}};
    return {{"index", s.index},
            {"name", s.name},
            {"status", status_name(s.status)},
            {"durationMs", s.durationMs},
            {"url", s.evidence.url ? nlohmann::ordered_json(*s.evidence.url) : nlohmann::ordered_json(nullptr)},
            {"actions", s.actions.size()},
            {"screenshots", std::move(shots)},
            {"requests", std::move(requests)}};
}

}  // namespace

nlohmann::ordered_json run_steps_json(const std::vector<Step>& steps, bool verbose) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Step& s : steps) {
        // Short output still gives failed steps nearly in full; only the others shrink to counts
        // and file names.
        if (!verbose && s.status != Status::failed) {
            out.push_back(short_step(s));
            continue;
        }
        nlohmann::ordered_json full = step_json(s);
        if (!verbose) {
            // Request lines are the bulk of a step; the failing requests and counts stay.
            auto& evidence = full["evidence"];
            if (const auto network = evidence.find("network"); network != evidence.end()) network->erase("lines");
        }
        out.push_back(std::move(full));
    }
    return out;
}

}  // namespace orvane::test_records
