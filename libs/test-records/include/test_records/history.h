#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"

namespace orvane::test_records {

// The run history "test-history.jsonl": one compact JSON line per finished run of a saved test, oldest
// first. Blocking file work: asynchronous callers run it on the blocking pool.

struct HistoryEntry {
    std::string testId{};
    std::optional<std::string> env{};
    std::optional<std::string> projectRoot{};
    std::string status{};
    std::string runId{};
    std::optional<std::string> reportId{};
    std::int64_t at = 0;
    std::uint64_t durationMs = 0;
    std::optional<std::string> collectionRunId{};
    bool operator==(const HistoryEntry&) const = default;
};

// Keys testId, env, projectRoot, status, runId, reportId, at, durationMs, collectionRunId; absent
// values left out. The desktop commands answer entries in this form.
nlohmann::ordered_json history_entry_json(const HistoryEntry&);
// The same as one compact line, without the line feed.
std::string history_entry_text(const HistoryEntry&);
// One line: testId, status, runId, at and durationMs required, the others optional (null is absent),
// unknown keys ignored.
base::JsonResult<HistoryEntry> parse_history_entry(std::string_view line);

struct HistoryFilter {
    std::optional<std::string> testId{};
    std::optional<std::string> env{};
    std::optional<std::filesystem::path> projectRoot{};
};

// "test-history.jsonl" in the parent of the test-runs folder (inside it when it has no parent).
std::filesystem::path history_path(const std::filesystem::path& runs_dir);

// Adds one line. Past 2 MiB the file is rewritten with its newest 5000 readable entries, but only from a
// complete read: a file that cannot be read back whole is left as it is. Appends and trims of the
// process go one at a time, whatever the path.
base::Result<void> append_history(const std::filesystem::path& path, const HistoryEntry&);

// Every readable entry, oldest first. Lines that do not read are skipped, one by one; a missing or
// unreadable file gives none.
std::vector<HistoryEntry> read_history_file(const std::filesystem::path& path);

bool history_entry_matches(const HistoryFilter&, const HistoryEntry&);
// Matching entries, newest `at` first (ties in file order), at most `limit` (clamped to 1..200).
std::vector<HistoryEntry> read_history(const std::filesystem::path& path, const HistoryFilter&, std::size_t limit);
// Matching entries grouped by test id (byte order), each list newest first and at most `per_test`
// long (clamped to 1..50).
std::map<std::string, std::vector<HistoryEntry>> recent_history_by_test(const std::filesystem::path& path,
                                                                        const HistoryFilter&, std::size_t per_test);

// "2026-11-04 15:30:12 UTC passed env staging 4210ms 20261104-153012-login (collection col-3f9a)".
std::string format_history_line(const HistoryEntry&);

}  // namespace orvane::test_records
