// The collections of a project's .orvane/config.json: listed for a coding agent, and planned for a run.
#include "devmcp/collections.h"

#include <map>

#include <fmt/format.h>

#include "base/runtime.h"
#include "base/unicode.h"
#include "devmcp/projects.h"
#include "devmcp/replay.h"
#include "pagedata/page_text.h"
#include "platform/random.h"
#include "projects/resolution.h"

namespace orvane::devmcp {
namespace fs = std::filesystem;

namespace {

// Holds what one pass over the project's files found. error keeps a problem with the collections'
// test ids beside the data, so that the listing can still be shown.
struct Listing {
    fs::path root;
    projects::ProjectConfig config;
    std::vector<test_records::Meta> saved;
    std::optional<std::string> error;
};

// Returns a pointer into saved, valid only while that vector is unchanged. Null means no saved
// test has this id, which the callers report as missing.
const test_records::Meta* find_saved(const std::vector<test_records::Meta>& saved, const std::string& id) {
    for (const auto& meta : saved)
        if (meta.id == id) return &meta;
    return nullptr;
}

// Writes one line per collection with its tests in run order, then one per env. A collection smoke
// with a saved test and an unknown one reads: smoke «Smoke»: login → pay [missing]
std::string listing_text(const Listing& l) {
    std::string text;
    for (const auto& [id, collection] : l.config.collections) {
        std::string tests;
        for (const std::string& test : collection.tests) {
            if (!tests.empty()) tests += " → ";
            tests += test;
            if (const auto* meta = find_saved(l.saved, test); meta == nullptr) tests += " [missing]";
            else if (meta->readOnly) tests += " [readOnly]";
        }
        text += fmt::format("{} «{}»: {}\n", id, collection.name, tests.empty() ? "(empty)" : tests);
    }
    for (const auto& [name, env] : l.config.envs) {
        text += fmt::format("env {}{}: {}\n", name,
                            projects::is_protected_env(l.config, env) ? " (protected: readOnly tests only)" : "",
                            env.base_url.href());
    }
    if (l.error) text += fmt::format("error: {}\n", *l.error);
    // This hint follows any env lines and the error, so a config that has envs but no collections
    // still shows its envs.
    if (l.config.collections.empty()) {
        text +=
            R"((no collections: add {"collections": {"<id>": {"name": "…", "tests": ["<test id>", …]}}} to .orvane/config.json))";
    }
    return text;
}

}  // namespace

nlohmann::json collections_json(const std::map<std::string, projects::Collection>& collections,
                                const std::vector<test_records::Meta>& saved) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [id, collection] : collections) {
        nlohmann::json tests = nlohmann::json::array();
        for (const std::string& test : collection.tests) {
            const auto* meta = find_saved(saved, test);
            // A test that does not exist gets readOnly null, not false, so that "unknown" cannot
            // be read as "may write".
            tests.push_back({{"id", test},
                             {"readOnly", meta != nullptr ? nlohmann::json(meta->readOnly) : nlohmann::json(nullptr)},
                             {"exists", meta != nullptr}});
        }
        out.push_back({{"id", collection.id}, {"name", collection.name}, {"tests", std::move(tests)}});
    }
    return out;
}

// Works in two stages: the project list is fetched in the coroutine, then the lambda does all the
// file reading in run_blocking. The text and the data are both built from the one Listing it
// returns.
asio::awaitable<ToolOutcome> tool_collections_list(ToolCall& call) {
    auto known = co_await known_projects_for(call.host, call.session.session_id);
    // The lambda owns its captures, so it does not depend on the call's arguments while it runs.
    // Its result has three outcomes: an error, nullopt when there is no project to pick, or a
    // filled Listing.
    auto list = [known = std::move(known),
                 wanted = string_arg(call.arguments, "project")]() -> base::Result<std::optional<Listing>> {
        auto picked = projects::pick_project(known, wanted);
        if (!picked) return std::unexpected(std::move(picked.error()));
        if (!*picked) return std::nullopt;
        Listing listing;
        listing.root = (*picked)->root;
        auto config = projects::read_project_config(listing.root);
        if (!config) return std::unexpected(std::move(config.error()));
        // A project without .orvane/config.json has no collections and no envs.
        if (*config) listing.config = std::move(**config);
        for (auto& test : test_records::list_saved_tests_in(test_records::project_tests_dir(listing.root)))
            listing.saved.push_back(std::move(test.meta));
        std::vector<std::string> ids;
        ids.reserve(listing.saved.size());
        for (const auto& meta : listing.saved) ids.push_back(meta.id);
        // Tests that do not check out are only noted here, and the listing still succeeds.
        // plan_collection_run refuses to run on the same finding.
        listing.error = projects::check_collection_tests(listing.config, ids);
        return listing;
    };
    auto listed = co_await base::run_blocking(std::move(list));
    if (!listed) co_return std::unexpected(std::move(listed.error().message));
    if (!*listed) {
        co_return std::unexpected(std::string(
            "no project: collections live in a project's .orvane/config.json (your client's root, or a folder the user "
            "added in Orvane)"));
    }
    // The reference points into listed, which lives in the coroutine until the return, so nothing
    // is copied.
    const Listing& l = **listed;
    nlohmann::json envs = nlohmann::json::array();
    for (const auto& [name, env] : l.config.envs) {
        envs.push_back({{"name", name},
                        {"baseUrl", env.base_url.href()},
                        {"protected", projects::is_protected_env(l.config, env)}});
    }
    nlohmann::json data = {
        {"projectRoot", l.root.string()},
        {"collections", collections_json(l.config.collections, l.saved)},
        {"envs", std::move(envs)},
        {"defaultEnv", l.config.default_env ? nlohmann::json(*l.config.default_env) : nlohmann::json(nullptr)},
        {"error", l.error ? nlohmann::json(*l.error) : nlohmann::json(nullptr)},
    };
    co_return TextWithDataOutput{
        "the project's test collections (.orvane/config.json, written by people and agents)", listing_text(l),
        "collection_run({id, env}) runs one in order in a visible tab and returns a pass/fail summary with each "
        "test's report. On a protected env only readOnly tests run; the others are skipped.",
        std::move(data)};
}

namespace {

// One process-wide table: a stop from the Tests panel has to find a run that an agent's call started.
struct RunningCollections {
    // Guards runs. It is held only for a lookup or a change of the map, not while a run is being
    // stopped.
    std::mutex mutex;
    // The shared pointers let a stopper keep a control after its run has left the table.
    // std::less<> allows a lookup by string_view without building a string.
    std::map<std::string, std::shared_ptr<CollectionControl>, std::less<>> runs;
};
// The table is built on first use, and the language makes that initialization happen once even
// when several threads arrive together.
RunningCollections& running_collections() {
    static RunningCollections table;
    return table;
}

}  // namespace

// Checks the config, finds the collection, chooses the env and then reads each test, in that
// order. The first failure ends the planning, so a returned plan has every test of the collection
// in it, either to run or with a reason to skip it.
base::Result<CollectionPlan> plan_collection_run(const fs::path& root, const projects::ProjectConfig& config,
                                                 std::string_view collection_id,
                                                 const std::optional<std::string>& env) {
    // The saved-test reader the listing uses decides what exists, so the listing and the run agree.
    const std::vector<std::string> saved = config.collections.empty() ? std::vector<std::string>{}
                                                                      : test_records::project_saved_test_ids(root);
    // The check gets the whole config before the requested id is looked up, so a config it rejects
    // stops the run whichever collection was asked for.
    if (auto missing = projects::check_collection_tests(config, saved)) {
        return base::fail(projects::errors::invalid_config, ".orvane/config.json: " + *missing);
    }
    const auto found = config.collections.find(std::string(collection_id));
    if (found == config.collections.end()) {
        std::string ids;
        // The known ids go into the message, joined as "checkout, smoke", so the caller can
        // correct a wrong id without another call.
        for (const auto& [id, collection] : config.collections) ids += (ids.empty() ? "" : ", ") + id;
        return base::fail(base::ErrorCode::NotFound,
                          fmt::format("no collection {} in .orvane/config.json (collections: {})", collection_id, ids));
    }
    const projects::Collection& collection = found->second;
    auto chosen = projects::select_env(config, env);
    if (!chosen) return std::unexpected(std::move(chosen.error()));

    CollectionPlan plan;
    plan.collection_id = collection.id;
    plan.name = collection.name;
    // select_env can succeed without an env. The plan then has neither env nor base URL, and
    // format_collection_text shows "(test default)".
    if (*chosen) {
        plan.env = (*chosen)->name;
        plan.base_url = (*chosen)->base_url.href();
        plan.is_protected = projects::is_protected_env(config, **chosen);
    }
    const fs::path tests_dir = test_records::project_tests_dir(root);
    for (const std::string& id : collection.tests) {
        // The id was on the list a moment ago, but reading the test can still fail. One unreadable
        // test fails the whole plan instead of being left out silently.
        auto test = test_records::read_saved_test(tests_dir, id);
        if (!test) return std::unexpected(std::move(test).error());
        CollectionPlanItem item{std::move(test->meta), std::nullopt};
        // A refused test stays in the plan with its reason, so positions and totals still count
        // it. The env name can be read here because is_protected is assigned only together with
        // env.
        if (plan.is_protected && !item.meta.readOnly) {
            item.skip_reason = protected_env_refusal(id, *plan.env);
        }
        plan.items.push_back(std::move(item));
    }
    return plan;
}

// Returns a message only when every test is skipped. With three tests, one item without a skip
// reason is enough for nullopt; if all three have one, the first reason is quoted. An empty
// collection also gives nullopt, so a caller has to handle that case itself.
std::optional<std::string> nothing_to_run(const CollectionPlan& plan) {
    if (plan.items.empty()) return std::nullopt;
    for (const auto& item : plan.items)
        if (!item.skip_reason) return std::nullopt;
    return fmt::format("nothing to run: env {} is protected and no test of collection {} is readOnly ({})",
                       projects::quote_text(plan.env.value_or("")), plan.collection_id,
                       *plan.items.front().skip_reason);
}

base::Result<std::string> new_collection_run_id() {
    auto hex = platform::random_hex(6);
    // Without random digits no id is made up; the failure goes to the caller.
    if (!hex) return std::unexpected(std::move(hex.error()));
    return "col-" + *hex;
}

// Derives a test's replay id from the run's id, so the two can be matched by eye: "col-ab12" at
// position 3 gives "play-ab12-3". An id without the "col-" prefix is used whole.
std::string collection_replay_id(std::string_view collection_run_id, std::size_t position) {
    std::string_view digits = collection_run_id;
    if (digits.starts_with("col-")) digits.remove_prefix(4);
    return fmt::format("play-{}-{}", digits, position);
}

// Builds the record as it stands before the first test runs. Skipped tests already carry their
// final status and reason, while the others keep the default status of a new result.
test_records::CollectionRun collection_record(const CollectionPlan& plan, std::string collection_run_id,
                                              const fs::path& project_root, std::optional<std::string> started_by,
                                              std::int64_t now_ms) {
    test_records::CollectionRun r;
    r.collectionRunId = std::move(collection_run_id);
    r.collectionId = plan.collection_id;
    r.name = plan.name;
    r.projectRoot = project_root.string();
    r.env = plan.env;
    r.baseUrl = plan.base_url;
    r.protected_ = plan.is_protected;
    // Counts every item of the plan, the skipped ones included.
    r.total = plan.items.size();
    for (const auto& item : plan.items) {
        test_records::CollectionTestResult t;
        t.id = item.meta.id;
        t.name = item.meta.name;
        t.readOnly = item.meta.readOnly;
        if (item.skip_reason) {
            t.status = "skipped";
            t.reason = item.skip_reason;
        }
        r.perTest.push_back(std::move(t));
    }
    // Has to follow the loop, because the counts are taken from the results it has just filled in.
    test_records::count_collection_results(r);
    r.startedAt = now_ms;
    r.startedBy = std::move(started_by);
    r.ts = now_ms;
    return r;
}

// Gives a summary line and then one line per test, numbered from 1 in plan order. Run id, reason
// and report path appear only where they are set.
std::string format_collection_text(const test_records::CollectionRun& r) {
    std::string text = fmt::format("collection {} «{}» on env {}{}: {} — {} passed, {} failed, {} skipped of {}",
                                   r.collectionId, r.name, r.env.value_or("(test default)"),
                                   r.protected_ ? " (protected)" : "", r.status, r.passed, r.failed, r.skipped,
                                   r.total);
    std::size_t number = 0;
    for (const auto& t : r.perTest) {
        text += fmt::format("\n{}. {} {} {}ms", ++number, t.id, t.status, t.durationMs);
        if (t.runId) text += " run " + *t.runId;
        // Each reason is cut to 300 characters, so one long failure cannot swamp the summary.
        if (t.reason) text += " — " + std::string(base::truncate_chars(*t.reason, 300));
    }
    if (!r.reportHtml.empty()) text += "\nreport: " + r.reportHtml;
    return text;
}

void CollectionControl::request_stop() {
    // The flag is set before the callback is read, while set_running_test stores the callback
    // before it reads the flag. Whichever order the two threads run in, at least one of them sees
    // the other's write, so a stop is not lost between two tests.
    m_stop.store(true);
    std::function<void()> stop_test;
    {
        const std::lock_guard lock(m_mutex);
        // Copies the callback so that it can be called after the lock is released, even if the
        // slot changes meanwhile.
        stop_test = m_stop_test;
    }
    // Outside the lock: stopping wakes the test's waiters.
    if (stop_test) stop_test();
}

// An empty function clears the slot when no test is running. When a stop and this call overlap,
// both may call stop_test, so it must tolerate being called twice.
void CollectionControl::set_running_test(const std::function<void()>& stop_test) {
    {
        const std::lock_guard lock(m_mutex);
        m_stop_test = stop_test;
    }
    // A stop that came while no test was in the slot still reaches this one.
    if (stop_test && m_stop.load()) stop_test();
}

void enter_running_collection(std::shared_ptr<CollectionControl> control) {
    auto& table = running_collections();
    const std::lock_guard lock(table.mutex);
    // std::move is only a cast here: the pointer is emptied by the assignment itself, after the id
    // has been read for the key. A second control with the same id replaces the first.
    table.runs[control->collection_run_id()] = std::move(control);
}

// An id that is not in the table is ignored, so leaving twice does no harm.
void leave_running_collection(std::string_view collection_run_id) {
    auto& table = running_collections();
    const std::lock_guard lock(table.mutex);
    if (const auto it = table.runs.find(collection_run_id); it != table.runs.end()) table.runs.erase(it);
}

base::Result<void> stop_collection_run(std::string_view collection_run_id) {
    // Copying the shared pointer keeps the control alive if the run leaves the table right after
    // the lock is released. The stop is then requested without the table lock, so a callback that
    // leads to leave_running_collection cannot deadlock on it.
    std::shared_ptr<CollectionControl> control;
    {
        auto& table = running_collections();
        const std::lock_guard lock(table.mutex);
        if (const auto it = table.runs.find(collection_run_id); it != table.runs.end()) control = it->second;
    }
    if (!control) {
        return base::fail(base::ErrorCode::NotFound,
                          fmt::format("no running collection {}",
                                      pagedata::sanitize_page_text(collection_run_id, 40, pagedata::LineBreaks::drop)));
    }
    // Success means only that the stop was requested. The run may still be finishing its current
    // test when this returns.
    control->request_stop();
    return {};
}

}  // namespace orvane::devmcp
