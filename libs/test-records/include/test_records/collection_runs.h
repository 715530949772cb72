#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvane::test_records {

// The record of one collection run, its JSON forms and its report folder. Plain values; the report
// writer is blocking file work (run it on the blocking pool).

struct CollectionTestResult {
    std::string id{};
    std::string name{};
    bool readOnly = false;
    // "pending", "running", "passed", "failed", "stopped" or "skipped".
    std::string status = "pending";
    std::optional<std::string> runId{};
    std::optional<std::string> replayId{};
    std::optional<std::string> reportPath{};
    std::uint64_t durationMs = 0;
    std::optional<std::string> reason{};
    bool operator==(const CollectionTestResult&) const = default;
};

struct CollectionRun {
    std::string collectionRunId{};
    std::optional<std::string> reportId{};
    std::string collectionId{};
    std::string name{};
    std::string projectRoot{};
    std::optional<std::string> env{};
    std::optional<std::string> baseUrl{};
    bool protected_ = false;  // the JSON key "protected"
    std::string status = "running";
    std::optional<std::string> tabId{};
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::uint64_t passed = 0, failed = 0, skipped = 0;
    std::vector<CollectionTestResult> perTest{};
    std::int64_t startedAt = 0;
    std::optional<std::int64_t> endedAt{};
    std::uint64_t durationMs = 0;
    std::optional<std::string> startedBy{};
    std::string reportHtml{}, reportJson{};  // "" until the report is written
    std::int64_t ts = 0;
    bool operator==(const CollectionRun&) const = default;
};

// Keys in record order (version first, always 1); absent optional values left out, the report paths
// always present. What "report.json" is written from.
nlohmann::ordered_json collection_run_json(const CollectionRun&);
// The same as compact text: the "tests:collection" event's payload.
std::string collection_run_text(const CollectionRun&);

// Sets passed, failed and skipped from the per-test statuses ("pending", "running" and "stopped"
// count in none).
void count_collection_results(CollectionRun&);
// The final status: "stopped" when the stop was asked for or a test stopped, else "failed" when one
// failed, "passed" when one passed, "skipped" otherwise (an empty collection included).
std::string_view collection_status(const CollectionRun&, bool stop_requested);

// "collection-runs" beside the test-runs folder (inside it when it has no parent).
std::filesystem::path collection_runs_dir(const std::filesystem::path& runs_dir);

// The one-page summary; every text from the record escaped, test reports linked where the run id is one.
std::string render_collection_report_html(const CollectionRun&);

// Writes a report folder (named like a run folder, from startedAt and the collection id) with
// "report.json" and "report.html", both carrying the report's reportId, reportHtml and reportJson, then
// keeps the newest 50 report folders. Answers the record with those fields set; on an error the caller's
// record stays as it was (a folder already created stays too).
base::Result<CollectionRun> write_collection_report(const std::filesystem::path& collection_runs_dir,
                                                    CollectionRun record);

}  // namespace orvane::test_records
