#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "test_records/records.h"

namespace orvane::test_records {

// Payloads of the events that tell the Tests panel about saved-test runs. Plain values; any thread.
// Each writer gives the members in their declared order, optional ones left out when absent.

// "tests:finished": a run of a saved test has ended.
struct TestsFinished {
    std::string runId{}, testId{};
    std::string status{};      // "stopped" for a stopped run, else the report's status word
    std::string reportHtml{};  // "" when the run left no report
    std::string summary{};     // "" when the run left no report
    std::optional<std::string> video{}, error{}, reportId{};
    std::int64_t ts = 0;
};
nlohmann::ordered_json tests_finished_json(const TestsFinished&);

// The payload for a run that ended: from its report and folder when it left one (`report` null
// otherwise, with "the test recorded no run" when no error says why).
TestsFinished tests_finished_for(std::string live_run_id, std::string test_id, const Report* report,
                                 const std::filesystem::path& run_dir, bool stopped, std::optional<std::string> error,
                                 std::int64_t ts);

// "tests:open": the Tests panel is asked to show a saved test, and maybe a run started for it.
struct TestsOpenPlay {
    std::string runId{}, tabId{}, startedBy{};
    std::uint64_t slowMoMs = 0;
};
struct TestsOpen {
    std::string testId{}, name{};
    std::optional<std::string> env{}, projectRoot{};
    std::optional<TestsOpenPlay> play{};
    std::int64_t ts = 0;
};
nlohmann::ordered_json tests_open_json(const TestsOpen&);

// "tests:progress": a step of a running test changed state.
struct ProgressAction {
    std::string kind{}, label{};  // the label is page text: the writer cleans it
    bool ok = false;
};
struct TestsProgress {
    std::string runId{}, testId{};
    std::uint64_t stepIndex = 0;
    std::string stepName{};
    std::string status{};  // "running", "paused", "passed" or "failed"
    std::optional<ProgressAction> action{};
    std::optional<std::string> error{}, reportId{};
    std::int64_t ts = 0;
};
nlohmann::ordered_json tests_progress_json(const TestsProgress&);

}  // namespace orvane::test_records
