#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "devmcp/script.h"
#include "devmcp/tools.h"
#include "projects/config.h"
#include "test_records/collection_runs.h"
#include "test_records/saved_tests.h"

namespace orvane::devmcp {

// The project's collections as the collections_list tool's data: one object per collection in id
// order, each test with whether a saved test has its id and that test's readOnly flag (null when there
// is none; the first saved test of the id counts). Keys in byte order.
nlohmann::json collections_json(const std::map<std::string, projects::Collection>& collections,
                                const std::vector<test_records::Meta>& saved);

// collections_list: the project's collections, envs and the collection check's error, as text and data.
asio::awaitable<ToolOutcome> tool_collections_list(ToolCall& call);

// One test of a planned collection run: its header, and why it will not run when it will not.
struct CollectionPlanItem {
    test_records::Meta meta;
    std::optional<std::string> skip_reason;
};

// What a collection run will do, settled before it starts.
struct CollectionPlan {
    std::string collection_id;
    std::string name;
    std::optional<std::string> env;       // none: each test's own default
    std::optional<std::string> base_url;  // present exactly when env is
    bool is_protected = false;
    std::vector<CollectionPlanItem> items;  // in the collection's order
};

// Plans a run of one collection of the project at `root` on the requested env (else the default, else
// the first by name; a URL is not an env here). Tests that may not run on a protected env carry their
// reason. Blocking (reads the saved tests): call it on the blocking pool. Errors are the sentences the
// callers answer.
base::Result<CollectionPlan> plan_collection_run(const std::filesystem::path& root,
                                                 const projects::ProjectConfig& config, std::string_view collection_id,
                                                 const std::optional<std::string>& env);

// The collection_run tool's refusal when every test of a non-empty plan would be skipped.
std::optional<std::string> nothing_to_run(const CollectionPlan&);

// "col-" and 12 lower-case hex digits of fresh random bytes.
base::Result<std::string> new_collection_run_id();
// The replay id of the test at one-based `position`: "play-", the run id's 12 digits, "-", position.
std::string collection_replay_id(std::string_view collection_run_id, std::size_t position);

// The record before the first test: every test pending, or skipped with the plan's reason, counted.
test_records::CollectionRun collection_record(const CollectionPlan&, std::string collection_run_id,
                                              const std::filesystem::path& project_root,
                                              std::optional<std::string> started_by, std::int64_t now_ms);

// The collection_run tool's text: a summary line, one line per test, the report's path.
std::string format_collection_text(const test_records::CollectionRun&);

// The stop of one collection run, shared by the run and whoever may stop it. The run puts the stop of
// the test it is running in the slot; a stop sets the flag and stops that test too. Any thread.
class CollectionControl {
public:
    explicit CollectionControl(std::string collection_run_id) : m_id(std::move(collection_run_id)) {}
    const std::string& collection_run_id() const noexcept { return m_id; }

    void request_stop();
    bool stop_requested() const noexcept { return m_stop.load(); }
    // How to stop the test now running (the user's stop of its replay); empty between tests.
    void set_running_test(const std::function<void()>& stop_test);

private:
    const std::string m_id;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::function<void()> m_stop_test;
};

// The process-wide table of running collection runs, by collectionRunId. Entering an id that is
// already there replaces it.
void enter_running_collection(std::shared_ptr<CollectionControl>);
void leave_running_collection(std::string_view collection_run_id);
// Stops the run of that id; "no running collection <id>" when there is none.
base::Result<void> stop_collection_run(std::string_view collection_run_id);

// How a collection's tests are replayed: one limit for each test, the action delay and the record
// mode that override the tests' own.
struct CollectionRunOptions {
    std::filesystem::path project_root{};
    std::optional<std::string> record{};
    std::uint64_t slow_mo_ms = 0;
    std::optional<std::string> started_by{};
    std::chrono::milliseconds test_time_limit{120000};
};

// Replays the plan's tests in order in one tab (the first test opens it), each as a saved-test replay
// with its own report, sends the record as "tests:collection" at the start, as each test starts and
// ends and at the end, and writes the collection report beside the test runs. Always ends with the
// final record. `host` and `session` must outlive it.
asio::awaitable<test_records::CollectionRun> run_collection(ToolHost& host, SessionContext& session,
                                                            CollectionPlan plan,
                                                            std::shared_ptr<CollectionControl> control,
                                                            CollectionRunOptions options);

// collection_run: plans, runs and waits for one collection of the call's project.
asio::awaitable<ToolOutcome> tool_collection_run(ToolCall& call);

// The Tests panel's start of a collection run in a project the caller has already checked: plans it,
// refuses what cannot run, then runs it in the background; answers the collection run id. `host`
// must live as long as the process.
struct CollectionStart {
    std::filesystem::path project_root{};
    std::string collection_id{};
    std::optional<std::string> env{}, record{};
    std::uint64_t slow_mo_ms = 0;
};
asio::awaitable<std::expected<std::string, std::string>> start_collection_run(ToolHost& host, CollectionStart start);

}  // namespace orvane::devmcp
