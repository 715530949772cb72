// test_runs_list and test_run_get: the recorded test runs of this machine, read-only.
#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "devmcp/tools.h"
#include "test_records/listing.h"
#include "test_records/report_files.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;
namespace tr = test_records;
using OJson = nlohmann::ordered_json;

constexpr std::string_view no_runs_folder = "this Orvane has no test runs folder";

// Only a JSON true counts; the string "true" or the number 1 reads as false, without an error.
bool flag(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Starts from the same result JSON that the list tool gives per run and adds the steps. The
// assertion, evidence and video keys appear only when the report has them, so a reader must test
// for them.
OJson run_view(const tr::Report& r, const fs::path& dir, bool verbose) {
    OJson data = tr::run_result_json(tr::run_result(r, dir));
    data["record"] = tr::record_mode_name(r.record);
    data["steps"] = tr::run_steps_json(r.steps, verbose);
    if (r.failedAssertion) data["failedAssertion"] = tr::assertion_json(*r.failedAssertion);
    if (r.evidence) data["evidence"] = tr::evidence_json(*r.evidence);
    if (r.video) {
        // The report names its files relative to the run folder; they are joined to `dir` here so
        // the reader gets a full path, or null when there is no such file.
        const auto path_of = [&](const std::optional<std::string>& name) {
            return name ? OJson((dir / *name).string()) : OJson(nullptr);
        };
        OJson frames = OJson::array();
        for (const tr::Frame& f : r.video->frames) frames.push_back(tr::frame_json(f));
        data["video"] = {{"file", path_of(r.video->file)}, {"mp4", path_of(r.video->mp4)}, {"frames", std::move(frames)},
                         {"durationMs", r.video->durationMs}, {"truncated", r.video->truncated}, {"notes", r.video->notes}};
    }
    // Sorting comes last, so the keys added above are put in order too.
    return base::sorted(data);
}

// The name is read from a stored report and then joined to the run folder, so it must be a bare
// file name: "step-3.png" passes, while "shots/a.png" and "../a.png" do not.
bool acceptable_png(std::string_view name) {
    return name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos && name.ends_with(".png");
}

}  // namespace

asio::awaitable<ToolOutcome> tool_test_runs_list(ToolCall& call) {
    const std::optional<fs::path> dir = call.host.test_runs().test_runs_dir();
    if (!dir) co_return std::unexpected(ToolError(std::string(no_runs_folder)));
    // Absent means 20; 0 becomes 1 and 500 becomes 100. The lower bound also makes the cast to
    // size_t below lossless.
    std::int64_t limit = count_arg(call.arguments, "limit").value_or(20);
    limit = std::clamp<std::int64_t>(limit, 1, 100);
    std::vector<tr::RunResult> rows;
    try {
        // The job owns copies of the folder and the limit, so it does not depend on this
        // coroutine's locals.
        auto job = [dir = *dir, limit] { return tr::list_run_results(dir, static_cast<std::size_t>(limit)); };
        rows = co_await base::run_blocking(std::move(job));
    } catch (const std::exception& e) {
        co_return std::unexpected(ToolError(e.what()));
    }
    std::string text;
    OJson runs = OJson::array();
    for (const tr::RunResult& row : rows) {
        if (!text.empty()) text += "\n";
        // A run with 3 of 4 steps passed in 812 ms shows "3/4 812ms" between its status and its
        // name. The name is cut to 120 characters to keep one run's line short.
        text += fmt::format("{} {} {}/{} {}ms {}", row.id, tr::status_name(row.status), row.totals.passed, row.totals.steps,
                            row.durationMs, base::truncate_chars(row.name, 120));
        runs.push_back(tr::run_result_json(row));
    }
    if (rows.empty()) text = "(no test runs yet: run_script with orvane.test(...) or test: {name})";
    // The same rows go out twice, as lines of text and as a tree in `data`. tool_output_content
    // uses only the title, text and note.
    co_return TextWithDataOutput{
        .title = "the recorded test runs (names and errors come from scripts and pages)",
        .text = std::move(text),
        .note = fmt::format(
            "{} shown · folder {} · test_run_get(id) for steps and evidence; report.html in each run folder is the "
            "report for the user.",
            rows.size(), dir->string()),
        // A plain tree: it puts the keys in byte order itself.
        .data = nlohmann::json(OJson{{"runs", std::move(runs)}, {"dir", dir->string()}}),
    };
}

asio::awaitable<ToolOutcome> tool_test_run_get(ToolCall& call) {
    const std::optional<fs::path> dir = call.host.test_runs().test_runs_dir();
    if (!dir) co_return std::unexpected(ToolError(std::string(no_runs_folder)));
    const auto id = call.arguments.find("id");
    if (id == call.arguments.end() || !id->is_string()) co_return std::unexpected(ToolError("missing string argument `id`"));
    const bool verbose = flag(call.arguments, "verbose");
    const bool include_screenshot = flag(call.arguments, "includeScreenshot");
    // Refused before any file is read. Without the flag the run can still be read while the
    // screenshot group is off.
    if (include_screenshot && !call.settings.groups.screenshot) {
        co_return std::unexpected(ToolError("includeScreenshot needs the screenshot group, which the user turned off"));
    }
    const std::optional<std::int64_t> step = count_arg(call.arguments, "step");
    // A placeholder, as the result has to exist outside the try block; it is either overwritten by
    // the job or the catch ends the call.
    base::Result<tr::StoredReport> stored = base::fail(base::ErrorCode::Internal, "");
    try {
        auto job = [dir = *dir, id = id->get<std::string>()] { return tr::read_run_report(dir, id); };
        stored = co_await base::run_blocking(std::move(job));
    } catch (const std::exception& e) {
        co_return std::unexpected(ToolError(e.what()));
    }
    // The read can fail in two ways: by an exception, caught above, or by an error in the result,
    // handled here.
    if (!stored) co_return std::unexpected(ToolError(stored.error().message));
    JsonOutput out{fmt::format("test run {} (step names, errors and evidence come from scripts and pages)", stored->report.id),
                   run_view(stored->report, stored->dir, verbose)};
    if (!include_screenshot) co_return out;
    // count_arg never gives a negative number, so the cast to unsigned keeps the value. Without a
    // step the choice is left to pick_run_screenshot.
    const std::optional<std::string> shot =
        tr::pick_run_screenshot(stored->report, step ? std::optional<std::uint64_t>(*step) : std::nullopt);
    // A run with no fitting picture is not an error: the report is answered without one. A picture
    // that is named but cannot be read does fail the call, below.
    if (!shot || !acceptable_png(*shot)) co_return out;
    base::Result<std::string> bytes = base::fail(base::ErrorCode::Internal, "");
    try {
        auto job = [path = stored->dir / *shot] { return base::read_file(path); };
        bytes = co_await base::run_blocking(std::move(job));
    } catch (const std::exception& e) {
        co_return std::unexpected(ToolError(e.what()));
    }
    if (!bytes) co_return std::unexpected(ToolError(fmt::format("could not read {}: {}", *shot, bytes.error().message)));
    // The plain json type sorts its keys, so "screenshot" lands in its place; adding it to the
    // ordered value directly would put it last. Converting back keeps the sorted order.
    nlohmann::json with_shot(out.value);  // keys stay in byte order
    with_shot["screenshot"] = *shot;
    out.value = OJson(with_shot);
    co_return ImageOutput{std::vector<std::uint8_t>(bytes->begin(), bytes->end()), std::move(out.title), std::move(out.value)};
}

}  // namespace orvane::devmcp
