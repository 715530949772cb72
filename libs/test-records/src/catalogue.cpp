/*
 * Finds one saved test by id, or lists them all, across project folders and one folder of
 * temporary tests, and joins each test to its recorded runs. Tests come from the saved-test
 * readers and runs from the report heads in the run folders; the two meet only through the test
 * id. Project folders are searched before the temporary one. Nothing is kept between calls, so
 * each call reads the disk again.
 */
#include "test_records/catalogue.h"

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/unicode.h"
#include "test_records/errors.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"

namespace orvane::test_records {
namespace fs = std::filesystem;
namespace {

// Counts runs of the one test, not folders looked at: a test with fewer matching runs has every
// run folder walked.
constexpr std::size_t max_detail_runs = 10;

// Without a chosen root every project is in scope.
bool in_scope(const fs::path& root, const std::optional<fs::path>& chosen) {
    return !chosen || base::same_folder(root, *chosen);
}

}  // namespace

// The first project in list order that holds the id wins, and the temporary folder is tried only
// when no project in scope has it.
base::Result<FoundSavedTest> find_saved_test(std::string_view id, const std::optional<fs::path>& chosen_root,
                                             std::span<const fs::path> project_roots,
                                             const std::optional<fs::path>& temporary_dir) {
    // The id becomes part of a file name, so its form is checked before any folder is touched.
    if (!is_saved_test_id(id))
        return base::fail(base::ErrorCode::InvalidData,
                          "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
    for (const fs::path& root : project_roots) {
        if (!in_scope(root, chosen_root)) continue;
        // Any read failure, not only a missing file, moves the search on to the next root.
        if (auto test = read_saved_test(project_tests_dir(root), id)) return FoundSavedTest{*std::move(test), root};
    }
    if (temporary_dir) {
        if (auto test = read_saved_test(*temporary_dir, id)) {
            if (!test->meta.projectRoot) return FoundSavedTest{*std::move(test), std::nullopt};
            const fs::path owner = *test->meta.projectRoot;
            // A match answers with the path from project_roots rather than the one stored in the
            // test, so callers get the project list's own spelling of the folder.
            const auto known = std::ranges::find_if(project_roots, [&](const fs::path& root) {
                return base::same_folder(root, owner);
            });
            if (known != project_roots.end()) return FoundSavedTest{*std::move(test), *known};
            return base::fail(
                base::ErrorCode::NotFound,
                fmt::format("the temporary test {} belongs to {}, which is not one of Orvane's projects now: add it "
                            "in Orvane → Settings → Developer → Projects",
                            id, *test->meta.projectRoot));
        }
    }
    return base::fail(errors::unknown_test, fmt::format("no saved test {} (test_list lists them)", id));
}

std::vector<SavedTestEntry> list_all_saved_tests(std::span<const fs::path> project_roots,
                                                 const std::optional<fs::path>& temporary_dir,
                                                 const std::optional<fs::path>& runs_dir,
                                                 const std::optional<fs::path>& chosen_root,
                                                 const std::optional<std::string>& ticket) {
    // The first readable report seen for a test id is kept and later ones are skipped, so which
    // run counts as the last follows the order list_run_dirs gives.
    std::map<std::string, LastRun, std::less<>> last_runs;
    if (runs_dir) {
        for (const std::string& name : list_run_dirs(*runs_dir)) {
            auto stored = read_run_report(*runs_dir, name, ReportPart::head);
            if (!stored || !stored->report.testId || last_runs.contains(*stored->report.testId)) continue;
            last_runs.emplace(*stored->report.testId, last_run_of(run_result(stored->report, stored->dir)));
        }
    }
    std::vector<SavedTestEntry> out;
    for (const fs::path& root : project_roots) {
        if (!in_scope(root, chosen_root)) continue;
        for (const SavedTest& test : list_saved_tests_in(project_tests_dir(root))) {
            SavedTestEntry entry = saved_test_entry(test);
            // The folder the test was found in replaces whatever root its header holds.
            entry.meta.projectRoot = root.string();
            out.push_back(std::move(entry));
        }
    }
    if (temporary_dir) {
        for (const SavedTest& test : list_saved_tests_in(*temporary_dir)) {
            // With a chosen root, a temporary test that names no project is left out as well.
            if (chosen_root && !(test.meta.projectRoot && base::same_folder(*test.meta.projectRoot, *chosen_root)))
                continue;
            out.push_back(saved_test_entry(test));
        }
    }
    // Matches part of the ticket without regard to case: "abc-1" keeps a test with ticket
    // "ABC-12". Tests without a ticket are dropped, while an empty filter keeps them.
    if (ticket && !ticket->empty()) {
        const std::string wanted = base::to_lower(*ticket);
        std::erase_if(out, [&](const SavedTestEntry& e) {
            return !e.meta.ticket || base::to_lower(*e.meta.ticket).find(wanted) == std::string::npos;
        });
    }
    for (SavedTestEntry& entry : out)
        if (const auto it = last_runs.find(entry.meta.id); it != last_runs.end()) entry.lastRun = it->second;
    return out;
}

nlohmann::ordered_json saved_test_detail(const FoundSavedTest& found, const std::optional<fs::path>& runs_dir) {
    SavedTestEntry entry = saved_test_entry(found.test);
    // A temporary test keeps the root from its own header; any other shows the root it was found
    // under.
    if (!found.test.meta.temporary) {
        entry.meta.projectRoot = found.project_root ? std::optional(found.project_root->string()) : std::nullopt;
    }
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    if (runs_dir) {
        for (const std::string& name : list_run_dirs(*runs_dir)) {
            if (runs.size() >= max_detail_runs) break;
            auto stored = read_run_report(*runs_dir, name, ReportPart::head);
            // testId is optional, and an absent one compares unequal to any id, so runs without a
            // test are skipped here too.
            if (!stored || stored->report.testId != found.test.meta.id) continue;
            const RunResult run = run_result(stored->report, stored->dir);
            // Must come before the push: the first matching run gives lastRun and is also the
            // first entry of "runs".
            if (runs.empty()) entry.lastRun = last_run_of(run);
            runs.push_back(run_result_json(run));
        }
    }
    nlohmann::ordered_json out;
    out["test"] = saved_test_entry_json(entry);
    out["source"] = found.test.script;
    out["steps"] = step_names_in_script(found.test.script);
    out["runs"] = std::move(runs);
    return out;
}

}  // namespace orvane::test_records
