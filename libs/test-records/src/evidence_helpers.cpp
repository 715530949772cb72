/*
 * Turns loosely typed JSON from tools and pages into the evidence a test report holds: assertions,
 * action lines, text lines and decisions on which errors to ignore. Input of the wrong shape is
 * treated as absent instead of throwing, because lookups go through helpers that answer null for
 * it. Text for assertions and action lines is cleaned and limited before it is kept. The functions
 * share no state; push_assertion changes only the report it is given.
 */
#include "test_records/evidence_helpers.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/time_text.h"
#include "base/unicode.h"
#include "pagedata/page_text.h"
#include "pagedata/redact.h"

namespace orvane::test_records {
namespace {

// Answers null for a missing key and also for a value that is not an object, so lookups can be
// chained without type checks. The pointer refers into the given JSON and is valid only while that
// is alive and unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    // get_ref yields the stored string itself, so no copy is made; the type check before it is
    // needed because get_ref throws on another type.
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// An absent or non-string member gives nullopt, while an empty string counts as present.
std::optional<std::string> clean_member(const nlohmann::json& args, std::string_view key, std::size_t limit,
                                        pagedata::LineBreaks breaks) {
    const std::string* text = string_member(args, key);
    if (text == nullptr) return std::nullopt;
    return pagedata::sanitize_page_text(*text, limit, breaks);
}

// The target's name for an action line: the locator's name, else its text, else the ref.
std::string target_name(const nlohmann::json& args) {
    const std::string* name = nullptr;
    if (const nlohmann::json* locator = member(args, "locator")) {
        name = string_member(*locator, "name");
        if (name == nullptr) name = string_member(*locator, "text");
    }
    // A name of the wrong type falls through to the next source, but an empty string counts as
    // found and ends the search, leaving the target empty.
    if (name == nullptr) name = string_member(args, "ref");
    return name == nullptr ? std::string() : pagedata::sanitize_page_text(*name, 60, pagedata::LineBreaks::drop);
}

// Reads the number straight after the first "status of ": "responded with a status of 404 (Not
// Found)" gives 404. Without a digit directly after the phrase there is no status.
std::optional<std::uint16_t> status_in_message(std::string_view message) {
    constexpr std::string_view lead = "status of ";
    const std::size_t at = message.find(lead);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = message.substr(at + lead.size());
    // When the digits run to the end of the message the search gives npos, and min turns that into
    // the remaining length.
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0) return std::nullopt;
    std::uint16_t status = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, status);
    if (ec != std::errc() || end != rest.data() + digits) return std::nullopt;  // over 65535
    return status;
}

}  // namespace

// Only "kind" is required. A missing or non-boolean "pass" counts as failed, so a malformed
// assertion cannot read as a success.
std::optional<Assertion> assertion_json(const nlohmann::json& args) {
    const auto kind = clean_member(args, "kind", 30, pagedata::LineBreaks::drop);
    if (!kind) return std::nullopt;
    const nlohmann::json* pass = member(args, "pass");
    return Assertion{
        .kind = *kind,
        .description = clean_member(args, "description", 300, pagedata::LineBreaks::drop).value_or(""),
        .pass = pass != nullptr && pass->is_boolean() && pass->get<bool>(),
        .expected = clean_member(args, "expected", 300, pagedata::LineBreaks::drop),
        .actual = clean_member(args, "actual", 600, pagedata::LineBreaks::keep),
        .message = clean_member(args, "message", 600, pagedata::LineBreaks::keep),
        .ts = std::max<std::int64_t>(base::now_unix_ms(), 0),
    };
}

// An assertion belongs to the last step while that step is running, otherwise to the report
// itself. Once the chosen list is full, further assertions are dropped silently.
void push_assertion(Report& report, Assertion assertion) {
    std::vector<Assertion>& list = !report.steps.empty() && report.steps.back().status == Status::running
                                       ? report.steps.back().assertions
                                       : report.assertions;
    if (list.size() >= max_assertions_per_list) return;
    list.push_back(std::move(assertion));
}

std::string describe_action(std::string_view tool, const nlohmann::json& args) {
    const auto flag = [&](std::string_view key) {
        const nlohmann::json* value = member(args, key);
        return value != nullptr && value->is_boolean() && value->get<bool>();
    };
    if (tool == "click") return fmt::format("{} «{}»", flag("doubleClick") ? "double-click" : "click", target_name(args));
    // The doubled braces print a literal {text}: the line shows a placeholder, so typed input such
    // as a password does not reach the report.
    if (tool == "type") return fmt::format("type «{{text}}» into «{}»", target_name(args));
    if (tool == "select") {
        std::string values;
        if (const nlohmann::json* list = member(args, "values"); list != nullptr && list->is_array()) {
            for (const nlohmann::json& v : *list) {
                // Values that are not strings are skipped without leaving a gap: ["a", 3, "b"]
                // reads "a, b".
                if (!v.is_string()) continue;
                if (!values.empty()) values += ", ";
                values += pagedata::sanitize_page_text(v.get_ref<const std::string&>(), 30, pagedata::LineBreaks::drop);
            }
        }
        return fmt::format("select «{}» in «{}»", values, target_name(args));
    }
    if (tool == "press_key") {
        const std::string key = clean_member(args, "key", 30, pagedata::LineBreaks::drop).value_or("");
        const std::string target = target_name(args);
        return target.empty() ? fmt::format("press «{}»", key) : fmt::format("press «{}» in «{}»", key, target);
    }
    if (tool == "navigate") {
        const std::string* url = string_member(args, "url");
        // Redaction comes before shortening so that it works on the whole address and not on a cut
        // one.
        return "go to " + (url == nullptr ? std::string() : pagedata::shorten_for_detail(pagedata::redact_url(*url)));
    }
    if (tool == "back" || tool == "forward") return std::string(tool);
    if (tool == "reload" || tool == "hard_reload") return "reload";
    // A tool without its own wording is shown by its bare name.
    return std::string(tool);
}

// An entry is ignored if its status is among the codes or its message contains one of the texts,
// without regard to case. One match is enough.
bool is_ignored_error(const nlohmann::json& entry, std::span<const std::uint16_t> codes, std::span<const std::string> texts) {
    const std::string* message_member = string_member(entry, "message");
    const std::string message = message_member != nullptr ? *message_member : std::string();
    std::optional<std::uint16_t> status;
    if (const nlohmann::json* request = member(entry, "request")) {
        const nlohmann::json* value = member(*request, "status");
        // The JSON library stores non-negative numbers as signed or unsigned depending on how the
        // value was made, so both kinds are accepted. The range is checked before narrowing, since
        // 65936 would otherwise wrap to 400.
        if (value != nullptr && value->is_number_unsigned() && value->get<std::uint64_t>() < 65536) {
            status = static_cast<std::uint16_t>(value->get<std::uint64_t>());
        } else if (value != nullptr && value->is_number_integer() && !value->is_number_unsigned() &&
                   value->get<std::int64_t>() >= 0 && value->get<std::int64_t>() < 65536) {
            status = static_cast<std::uint16_t>(value->get<std::int64_t>());
        }
    }
    // The message is searched only when the request gave no usable status, so a structured status
    // takes precedence.
    if (!status) status = status_in_message(message);
    if (status && std::ranges::find(codes, *status) != codes.end()) return true;
    const std::string lower = base::to_lower(message);
    return std::ranges::any_of(texts, [&](const std::string& text) {
        // An empty text is found in every string, so without this test one blank entry would
        // ignore all errors.
        return !text.empty() && lower.find(base::to_lower(text)) != std::string::npos;
    });
}

// The limit counts strings kept, not items seen, so other types use up none of it. Anything but an
// array gives an empty list.
std::vector<std::string> collect_text_lines(const nlohmann::json& list, std::size_t limit) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const nlohmann::json& item : list) {
        if (out.size() >= limit) break;
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Returns before the conversion below, whose unsigned count could not hold a negative
    // duration. Fractions are cut off: 1.9 ms gives 1.
    if (elapsed.count() <= 0) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::duration<std::uint64_t, std::milli>>(elapsed);
    return ms.count();
}

}  // namespace orvane::test_records
