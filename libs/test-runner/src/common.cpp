/*
 * Helpers shared by the steps of a test run: JSON lookups, cleaning and masking of text, time,
 * evidence marks, progress events and stop errors. Text that leaves a run goes through one path:
 * all_secrets gathers what must be hidden from the script state, the live run and the secrets held
 * from earlier typing, mask replaces it, and only then is the text shortened. The coroutines take
 * their arguments by value, so these stay valid across each wait.
 */
#include <algorithm>

#include "base/logging.h"
#include "base/runtime.h"
#include "internal.h"
#include "pagedata/mask.h"
#include "pagedata/page_text.h"
#include "pagedata/secret_scope.h"
#include "test_records/events.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"

namespace orvane::test_runner::detail {

// The pointer leads into `object` and is good only while that value lives unchanged. Null stands
// for a missing key as well as for a value that is not an object.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string clean(std::string_view text, std::size_t limit, pagedata::LineBreaks breaks) {
    return pagedata::sanitize_page_text(text, limit, breaks);
}

// Drops the lines that is_fence_line matches, then limits the rest to 2000. Blank lines at the
// start vanish too, because a line break is added only once something is kept: "\n\na" becomes
// "a", while "a\n\nb" stays as it is. Text without a final line break ends the loop through the
// min with text.size().
std::string clean_error(std::string_view text) {
    std::string kept;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (!pagedata::is_fence_line(line)) {
            if (!kept.empty()) kept += '\n';
            kept += line;
        }
        start = end + 1;
    }
    return clean(kept, 2000, pagedata::LineBreaks::keep);
}

// Copies the state's list and adds only what is not in it yet. `run` may be null when no run is
// live; the other two sources still count.
std::vector<std::string> all_secrets(const ScriptTestState& state, const LiveRun* run) {
    std::vector<std::string> secrets = state.secrets;
    const auto add = [&](const std::vector<std::string>& more) {
        for (const auto& secret : more) {
            if (std::ranges::find(secrets, secret) == secrets.end()) secrets.push_back(secret);
        }
    };
    if (run != nullptr) add(run->secrets);
    // What earlier runs typed, into this tab or another of the site, may still be on the page or in its
    // capture.
    add(pagedata::held_typed_secrets());
    return secrets;
}

std::string mask(std::string_view text, const std::vector<std::string>& secrets) {
    return pagedata::mask_dom_text(text, secrets);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    return ms.count() > 0 ? static_cast<std::uint64_t>(ms.count()) : 0;
}

std::string session_text(const RunContext& ctx) { return "run_script:" + ctx.script_run_id; }


// Writes an interim report off the coroutine's thread. The outcome of the write is dropped and an
// exception is only logged, so a failure here does not end the test.
asio::awaitable<void> write_running_report(RunContext ctx, Report report, std::filesystem::path dir,
                                           std::vector<std::string> secrets, bool with_html) {
    (void)ctx;
    try {
        auto job = [report = std::move(report), dir = std::move(dir), secrets = std::move(secrets), with_html] {
            return test_records::write_report_files(dir, report, secrets, with_html).has_value();
        };
        (void)co_await base::run_blocking(std::move(job));
    } catch (const std::exception& e) {
        base::log::logger(log_target)->debug("devmcp: could not write the running report (error: {})", e.what());
    }
}

asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> read_evidence_marks(RunContext ctx,
                                                                            std::optional<std::string> tab) {
    // Without a tab there is nothing to mark, and zeros are returned. The same happens when both
    // the errors and the network tool are refused on the tab; one allowed tool is enough to read
    // the marks.
    if (!tab) co_return std::pair<std::uint64_t, std::uint64_t>{0, 0};
    const auto errors = co_await ctx.host->check_tool_on_tab("errors", *tab);
    if (!errors) {
        const auto network = co_await ctx.host->check_tool_on_tab("network_requests", *tab);
        if (!network) co_return std::pair<std::uint64_t, std::uint64_t>{0, 0};
    }
    co_return co_await ctx.host->capture_marks(*tab);
}

void emit_tests_progress(const RunContext& ctx, const PlayContext& play, std::uint64_t step_index,
                         std::string step_name, std::string_view status,
                         std::optional<test_records::ProgressAction> action, std::optional<std::string> error,
                         std::optional<std::string> report_id) {
    // The run id is empty when the play has no control attached.
    test_records::TestsProgress event{.runId = play.control ? play.control->run_id() : std::string(),
                                      .testId = play.testId,
                                      .stepIndex = step_index,
                                      .stepName = std::move(step_name),
                                      .status = std::string(status),
                                      .action = std::move(action),
                                      .error = std::move(error),
                                      .reportId = std::move(report_id),
                                      .ts = ctx.host->now_unix_ms()};
    ctx.host->emit_event("tests:progress", test_records::tests_progress_json(event));
}

// The error code tells the user's own stop from every other end of the run; a play without control
// counts as the latter.
base::Error stop_error(const PlayContext& play, std::string text) {
    const bool by_user = play.control && play.control->stopped_by_user();
    return base::make_error(by_user ? errors::stopped_by_user : errors::run_ending, std::move(text));
}

}  // namespace orvane::test_runner::detail

namespace orvane::test_runner {

void announce_run_progress(const RunContext& ctx, const ScriptTestState& state, const LiveRun& run,
                           std::string_view text) {
    // Masked before the cut to 500: a cut first could leave half a secret at the end, which would
    // no longer match the list.
    const std::string masked = detail::mask(text, detail::all_secrets(state, &run));
    if (ctx.progress) ctx.progress(pagedata::sanitize_page_text(masked, 500, pagedata::LineBreaks::keep));
    ctx.host->resource_updated(test_records::test_run_uri(run.report.id));
}

}  // namespace orvane::test_runner
