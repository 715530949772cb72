#pragma once
// Helpers shared by the runner's sources.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pagedata/page_text.h"
#include "test_records/events.h"
#include "test_runner/errors.h"
#include "test_runner/runner.h"

namespace orvane::test_runner::detail {

inline constexpr std::string_view log_target = "orvane_mcp::testexec";
inline constexpr std::string_view no_tab_text = "no tab: pass tabId to run_script or to orvane.test";

inline std::unexpected<base::Error> no_tab() { return base::fail(errors::no_tab, std::string(no_tab_text)); }
// A refusal of a play gate as the error the call fails with: the user's stop or the run's end.
base::Error stop_error(const PlayContext& play, std::string text);

const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
const std::string* string_member(const nlohmann::json& object, std::string_view key);
std::string clean(std::string_view text, std::size_t limit, pagedata::LineBreaks);
// A script error: page-content fences removed, cleaned, 2000 characters, line breaks kept.
std::string clean_error(std::string_view text);

// The secrets of the run and of the script run so far.
std::vector<std::string> all_secrets(const ScriptTestState&, const LiveRun*);
std::string mask(std::string_view text, const std::vector<std::string>& secrets);

std::string session_text(const RunContext&);
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since);

// Writes report.json (and report.html when asked) of the run as it stands; the outcome is ignored.
asio::awaitable<void> write_running_report(RunContext ctx, Report report, std::filesystem::path dir,
                                           std::vector<std::string> secrets, bool with_html);
asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> read_evidence_marks(RunContext ctx,
                                                                            std::optional<std::string> tab);

// "expectRequest" and "expectNoErrors".
asio::awaitable<OpResult> expect_request_op(RunContext ctx, std::shared_ptr<ScriptTestState> state, nlohmann::json args);
asio::awaitable<OpResult> expect_no_errors_op(RunContext ctx, std::shared_ptr<ScriptTestState> state,
                                              nlohmann::json args);

void emit_tests_progress(const RunContext& ctx, const PlayContext& play, std::uint64_t step_index,
                         std::string step_name, std::string_view status, std::optional<test_records::ProgressAction> action,
                         std::optional<std::string> error, std::optional<std::string> report_id);

}  // namespace orvane::test_runner::detail
