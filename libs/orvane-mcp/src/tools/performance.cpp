/*
 * Answers a tool call with one tab's performance records: it drains the tab's capture, then reads
 * the records from the store and hands them to the renderer with the navId, url and history
 * arguments. The renderer's text and data become the outcome, its error the refusal.
 */
#include <fmt/format.h>

#include "capture/perf.h"
#include "capture/perf_text.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {

asio::awaitable<ToolOutcome> tool_page_performance(ToolCall& call) {
    co_await call.capture.drain_page_capture(call.tab_id);
    const nlohmann::json& args = call.arguments;
    // A missing count gives 5 and a larger one is cut, so 50 becomes 20.
    const std::size_t history = static_cast<std::size_t>(std::min<std::int64_t>(count_arg(args, "history").value_or(5), 20));
    const std::shared_ptr<capture::PerfStore> store = call.capture.perf_store();
    // `source` may refer to this, so both need the same scope.
    const capture::PerfStore empty;
    const capture::PerfStore& source = store ? *store : empty;
    const std::vector<capture::PerfRecord> records = source.tab_perf_records(call.tab_id);
    std::optional<std::uint64_t> nav_id;
    if (const auto n = count_arg(args, "navId")) nav_id = static_cast<std::uint64_t>(*n);
    std::optional<std::string> url;
    if (const auto it = args.find("url"); it != args.end() && it->is_string()) url = it->get<std::string>();
    auto report = capture::render_page_performance(call.tab_id, records, source, nav_id, std::move(url), history);
    if (!report) co_return std::unexpected(std::move(report.error()));
    co_return TextWithDataOutput{fmt::format("page performance of tab {}", call.tab_id), std::move(report->text),
                                 std::string(capture::page_performance_note()), std::move(report->data)};
}

}  // namespace orvane::devmcp
