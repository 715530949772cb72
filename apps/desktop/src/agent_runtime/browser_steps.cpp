/*
 * Builds the chat-browser:step events that show a tool call's progress, and the short texts they
 * carry. The two summary functions reduce a call's arguments and its result to one line, both
 * cutting with shorten_text. browser_step_json then lays out the payload, and emit_browser_step
 * stamps it with the current time and sends it. No state is kept between calls.
 */
#include "agent_runtime/browser_steps.h"

#include <array>

#include <fmt/format.h>

#include "base/unicode.h"
#include "shell/app.h"
#include "pagedata/page_text.h"

namespace orvane::agent_runtime {
namespace {

// Text as a double-quoted literal: quotes and backslashes escaped, non-printable characters as \u{…}.
std::string quoted_literal(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const base::Utf8Char c = base::decode_utf8_at(text, pos);
        pos += c.length;
        if (c.code == U'"' || c.code == U'\\') {
            out += '\\';
            base::append_utf8(out, c.code);
        } else if (base::is_control(c.code)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code));
        } else {
            base::append_utf8(out, c.code);
        }
    }
    out += '"';
    return out;
}

std::string compact_json(const nlohmann::json& value) {
    // With the default error handler dump throws on invalid UTF-8; replace writes U+FFFD instead,
    // so odd argument bytes cannot end the turn.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::json browser_step_json(std::string_view chat_id, std::string_view turn_id, const StepReport& report,
                                 std::int64_t ts) {
    nlohmann::json out = {{"chatId", chat_id}, {"turnId", turn_id}, {"index", report.index}, {"tool", report.tool},
                          {"args", report.args},  {"status", report.status}};
    // Absent optionals leave their member out of the payload instead of sending null.
    if (report.result) out["result"] = *report.result;
    if (report.error_code) out["errorCode"] = *report.error_code;
    if (report.tab_id) out["tabId"] = *report.tab_id;
    out["ts"] = ts;
    return out;
}

void emit_browser_step(shell::App* app, const std::string& chat_id, const std::string& turn_id,
                       const StepReport& report) {
    if (app == nullptr) return;
    const std::int64_t ts =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    app->emit_to("main", "chat-browser:step", browser_step_json(chat_id, turn_id, report, ts));
}

std::string shorten_text(std::string_view text, std::size_t n) {
    std::string joined;
    for (const std::string_view piece : base::split_white_space(text)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    if (base::count_chars(joined) <= n) return joined;
    // Zero has to return before the cut, since n - 1 would wrap around. The subtraction leaves
    // room for the ellipsis: "hello world" with n = 5 becomes "hell…".
    if (n == 0) return {};
    std::string out(base::truncate_chars(joined, n - 1));
    out += "…";
    return out;
}

std::string step_args_summary(const nlohmann::json& arguments) {
    if (!arguments.is_object()) return {};
    static constexpr std::array<std::string_view, 11> shown = {"url",  "ref", "locator", "role", "name", "text",
                                                               "key",  "values", "to", "dy", "steps"};
    std::string out;
    for (const std::string_view member : shown) {
        const auto it = arguments.find(member);
        if (it == arguments.end()) continue;
        std::string value;
        if ((member == "text" || member == "name") && it->is_string()) {
            // Shortening comes before quoting, so the quotes and escapes are extra to the 40
            // characters. {"text": "a  b", "ref": "e1"} gives ref=e1, text="a b", in the order of
            // the table and not of the arguments.
            value = quoted_literal(shorten_text(it->get_ref<const std::string&>(), 40));
        } else if (member == "steps" && it->is_array()) {
            value = fmt::format("{} steps", it->size());
        } else if (it->is_string()) {
            value = shorten_text(it->get_ref<const std::string&>(), 80);
        } else {
            value = shorten_text(compact_json(*it), 80);
        }
        if (!out.empty()) out += ", ";
        out += fmt::format("{}={}", member, value);
    }
    return shorten_text(out, 160);
}

std::string step_result_summary(std::string_view text) {
    std::size_t start = 0;
    // A start equal to the size is still valid for find and substr and yields an empty line. The
    // last line sets end to the size, so start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view trimmed = base::trim_white_space(line);
        // Blank lines and fence lines are passed over: "\r\n  Title\nmore" gives "Title". A text
        // with nothing else gives an empty summary.
        if (!trimmed.empty() && !pagedata::is_fence_line(trimmed)) return shorten_text(trimmed, 200);
        start = end + 1;
    }
    return {};
}

}  // namespace orvane::agent_runtime
