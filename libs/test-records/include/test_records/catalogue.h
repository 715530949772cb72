#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "test_records/saved_tests.h"

namespace orvane::test_records {

// The saved tests of several folders: the known projects' ".orvane/tests" and the temporary tests
// folder. Projects come in as their root folders, in the caller's order (the projects library resolves
// them). Blocking: run it on the blocking pool. Reads only.

struct FoundSavedTest {
    SavedTest test{};
    // The project it was found in, or that a temporary test belongs to; none for a temporary test
    // without a project.
    std::optional<std::filesystem::path> project_root{};
};

// The test of that id: the first known project that has it (only the chosen one when given), else the
// temporary folder. Errors: the id rule's sentence, "no saved test <id> (test_list lists them)", or
// a temporary test whose project is no longer known.
base::Result<FoundSavedTest> find_saved_test(std::string_view id,
                                             const std::optional<std::filesystem::path>& chosen_root,
                                             std::span<const std::filesystem::path> project_roots,
                                             const std::optional<std::filesystem::path>& temporary_dir);

// Project tests (project by project) then temporary tests, each with the newest of the last 1000 runs
// as lastRun. With a chosen root: its project's tests and the temporary tests saved for it. The ticket
// filter keeps tests whose ticket holds it, case aside. Never fails.
std::vector<SavedTestEntry> list_all_saved_tests(std::span<const std::filesystem::path> project_roots,
                                                 const std::optional<std::filesystem::path>& temporary_dir,
                                                 const std::optional<std::filesystem::path>& runs_dir,
                                                 const std::optional<std::filesystem::path>& chosen_root,
                                                 const std::optional<std::string>& ticket);

// {test, source, steps, runs}: the entry, the script, its literal step names and its newest 10 runs.
nlohmann::ordered_json saved_test_detail(const FoundSavedTest&, const std::optional<std::filesystem::path>& runs_dir);

}  // namespace orvane::test_records
