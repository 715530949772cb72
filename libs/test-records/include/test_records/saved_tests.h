#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"
#include "test_records/records.h"

namespace orvane::test_records {

// Saved test files: "<id>.orvane.js", a block comment holding the JSON header and then the script.
// Blocking file work with no state and no locks: asynchronous callers run it on the blocking pool.
// Errors are base::Error values whose message is the sentence a tool or command answers.

enum class Author { agent, human };
std::string_view author_name(Author);

// The header of a saved test file, fields in the order they are written.
struct Meta {
    std::uint32_t version = 1;
    std::string id{};
    std::string name{};
    std::optional<std::string> ticket{};
    std::optional<std::string> env{};
    std::optional<std::string> baseUrl{};
    std::vector<std::string> credentials{};
    RecordMode record = RecordMode::steps;
    Author author = Author::agent;
    std::optional<std::string> client{};
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    bool temporary = false;
    std::optional<std::int64_t> expiresAt{};
    std::optional<std::string> projectRoot{};
    bool readOnly = false;
    bool operator==(const Meta&) const = default;
};

// A saved test as read: its header (with the id of its file name), the script exactly as stored
// (ending with the writer's line feed) and the file's path.
struct SavedTest {
    Meta meta{};
    std::string script{};
    std::filesystem::path path{};
};

nlohmann::ordered_json meta_json(const Meta&);
// The header object's strict reader: unknown keys skipped, a repeated key refused.
base::JsonResult<Meta> read_meta(base::JsonReader&);

// 1 to 48 of a-z, 0-9 and "-", not starting with "-".
bool is_saved_test_id(std::string_view id);
// <root>/.orvane/tests
std::filesystem::path project_tests_dir(const std::filesystem::path& project_root);
// "<id>.orvane.js"
std::string saved_test_file_name(std::string_view id);

// The whole file: "/* orvane-test <header> */", a line feed, the script without trailing white space,
// a line feed. "*/" inside the header is written "*\/", so the header never closes the comment early.
std::string write_saved_test_file(const Meta&, std::string_view script);
// The header and the script of a file's text.
base::Result<std::pair<Meta, std::string>> parse_saved_test_file(std::string_view text);

// The test of that id in the folder; a link, a folder or a missing file is "no saved test <id>".
base::Result<SavedTest> read_saved_test(const std::filesystem::path& folder, std::string_view id);
// Whether the file of a valid id exists in the folder (links followed).
bool saved_test_exists(const std::filesystem::path& folder, std::string_view id);

enum class Replace { no, yes };
// Writes the test named by meta.id into the folder and answers the file's path. Without Replace::yes
// the file is published only if no file of that id exists at that instant: of two saves racing for one
// id, the second is refused with "already exists" (code `errors::already_exists`) and nothing is
// overwritten. A folder that is a link, or a link or non-folder ".orvane" above ".orvane/tests", is
// refused. A failed save leaves an earlier file of that id untouched.
base::Result<std::filesystem::path> save_saved_test_file(const std::filesystem::path& folder, const Meta&,
                                                         std::string_view script, Replace);

// Deletes a test as read by read_saved_test. A project test (not temporary) needs `confirmed`.
base::Result<void> delete_saved_test(const SavedTest&, bool confirmed);

// At most 500 candidate files, newest `updatedAt` first, then by id. Never fails: unreadable folders
// and files give fewer tests.
std::vector<SavedTest> list_saved_tests_in(const std::filesystem::path& folder);
// The ids of the project's saved tests (<root>/.orvane/tests) that list_saved_tests_in reads.
std::vector<std::string> project_saved_test_ids(const std::filesystem::path& project_root);

// The slug of the name, else the first of slug-2 … slug-999 that is free in every folder (the plain
// slug when all are taken).
std::string unique_test_id(std::string_view name, std::span<const std::filesystem::path> folders);

// now + days (7 when absent, clamped to 1..90) in Unix milliseconds.
std::int64_t expiry_time(std::int64_t now_unix_ms, std::optional<std::uint64_t> days);

// Deletes the listed tests whose expiresAt is not later than now; answers their ids in listing order.
// Files that cannot be deleted are left and not reported.
std::vector<std::string> purge_expired_tests(const std::filesystem::path& folder, std::int64_t now_unix_ms);

// Credential names a script uses (credential: 'x' or credential("x")), first appearance order, once each.
std::vector<std::string> credentials_used_by_script(std::string_view script);
// Literal orvane.step names in script order, at most 100.
std::vector<std::string> step_names_in_script(std::string_view script);
// Whether the text contains "orvane.test(" anywhere.
bool uses_test_api(std::string_view script);

// One test as listings show it; `lastRun` is filled by the listings that look at run folders.
struct LastRun {
    std::string runId{};
    std::string status{};
    std::int64_t at = 0;
    std::uint64_t durationMs = 0;
};
struct SavedTestEntry {
    Meta meta{};
    std::string path{};
    std::optional<LastRun> lastRun{};
};
SavedTestEntry saved_test_entry(const SavedTest&);
// Keys id, slug, name, ticket, temporary, expiresAt, projectRoot, env, credentials, record, author,
// readOnly, createdAt, updatedAt, path, lastRun; absent values left out.
nlohmann::ordered_json saved_test_entry_json(const SavedTestEntry&);
// A listing's lastRun of one run: "stopped" for a stopped run, else its status word.
LastRun last_run_of(const RunResult&);

}  // namespace orvane::test_records
