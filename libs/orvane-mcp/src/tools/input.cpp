// The input actions click, select, press_key and scroll, and the argument and result helpers that
// every action shares.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/unicode.h"
#include "devmcp/actions.h"
#include "devmcp/page_call.h"
#include "pagedata/page_text.h"
#include "test_runner/host.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;
// Passed to each page library call in these tools; the wait for the page to settle has limits of
// its own.
constexpr auto page_limit = 10s;

// Makes caller text fit for an error message. It is cut to 20 characters first, so that a huge
// argument is not sanitized in full, and line breaks are dropped to keep the message on one line.
std::string cut20(std::string_view text) {
    return pagedata::sanitize_page_text(base::truncate_chars(text, 20), 20, pagedata::LineBreaks::drop);
}

// Page answers are read leniently: an answer that is no object, a missing key and a value of
// another type all give an empty string, so callers cannot tell these cases apart.
std::string string_of(const nlohmann::ordered_json& answer, const char* key) {
    if (!answer.is_object()) return {};
    const auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing key and an explicit null both come back as null, which lets callers test with
// `is_null()` alone. The conversion from `ordered_json` to `json` also sorts the keys of nested
// objects.
nlohmann::json member_or_null(const nlohmann::ordered_json& answer, const char* key) {
    if (!answer.is_object()) return nullptr;
    const auto it = answer.find(key);
    return it == answer.end() ? nlohmann::json() : nlohmann::json(*it);
}

// Falls back to 0 when the member is missing, is not a number or is not finite, so a coordinate
// taken from an answer is always a finite number.
double number_of(const nlohmann::ordered_json& answer, const char* key) {
    if (!answer.is_object()) return 0;
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_number()) return 0;
    const double value = it->get<double>();
    return std::isfinite(value) ? value : 0;
}

// Flags are strict: only the JSON boolean true switches one on. The string "true" and the number 1
// compare unequal and leave it off, without an error.
bool flag_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && *it == true;
}

// A result object built with sorted keys, in the form tool outputs carry.
JsonOutput result_of(std::string_view tool, const std::string& tab_id, const nlohmann::json& data) {
    return JsonOutput{fmt::format("the result of {} in tab {}", tool, tab_id), nlohmann::ordered_json(data)};
}

// True for an empty string as well, since `all_of` has nothing to refuse; a caller that needs at
// least one letter must test for that itself.
bool is_ascii_letters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

// ---- What a program without tabs answers ----

std::optional<PageMark> TabPages::remembered_tab_action(const std::string&) { return std::nullopt; }

// This version fails for every tab. In `tool_click` and `tool_press_key` that failure ends the
// call when the mode is native, and turns into a synthetic event with a note when it is automatic.
asio::awaitable<base::Result<bool>> TabPages::send_native_input(std::string tab_id, NativeInput) {
    co_return test_runner::tab_unavailable(tab_id);
}

// Without a capture feed of its own the host knows no requests; a drain still runs when asked.
asio::awaitable<TabNetwork> CaptureSource::tab_network(std::string tab_id, bool drain_first) {
    if (drain_first) co_await drain_page_capture(std::move(tab_id));
    co_return TabNetwork{};
}

asio::awaitable<base::Result<std::vector<std::uint8_t>>> TabPages::screenshot(std::string tab_id, bool) {
    co_return test_runner::tab_unavailable(tab_id);
}

// ---- Arguments ----

std::expected<InputMode, std::string> parse_input_mode(const nlohmann::json& args) {
    // A missing or non-string `input` means automatic, while a string must match one of the three
    // words exactly: "Native" with a capital is an error, not a fallback.
    const auto it = args.find("input");
    if (it == args.end() || !it->is_string()) return InputMode::automatic;
    const auto& value = it->get_ref<const std::string&>();
    if (value == "auto") return InputMode::automatic;
    if (value == "native") return InputMode::native;
    if (value == "synthetic") return InputMode::synthetic;
    return std::unexpected(fmt::format("input must be auto, native or synthetic, not {}", cut20(value)));
}

// The result is the error message, so `nullopt` means the ref is good. Accepted is a lower-case
// `e` with one to seven digits: "e12" passes, while "e", "E12" and "e12345678" do not.
std::optional<std::string> check_ref(std::string_view ref) {
    const bool ok = ref.size() >= 2 && ref.size() <= 8 && ref[0] == 'e' &&
                    std::all_of(ref.begin() + 1, ref.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (ok) return std::nullopt;
    return fmt::format("not a ref: {} (refs look like e12)",
                       pagedata::sanitize_page_text(base::truncate_chars(ref, 20), 20, pagedata::LineBreaks::drop));
}

// Copies the checked members into a new object instead of passing the caller's on, so what reaches
// the page holds known keys with checked types only. The first bad member ends the check with its
// message.
std::expected<nlohmann::json, std::string> check_locator(const nlohmann::json& locator) {
    if (!locator.is_object()) return std::unexpected("locator must be an object {role, name, text, nth, exact}");
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : locator.items()) {
        if (key == "role") {
            if (!value.is_string()) return std::unexpected("locator.role must be a string");
            const auto& role = value.get_ref<const std::string&>();
            // The empty test is needed because `is_ascii_letters` accepts an empty string. Only
            // the form of the role is checked here, not whether such a role exists.
            if (role.empty() || role.size() > 40 || !is_ascii_letters(role)) {
                return std::unexpected("locator.role must be an ARIA role name such as button, link, textbox");
            }
            // Lower-cased so that "Button" and "button" give the same request.
            out["role"] = base::to_ascii_lower(role);
        } else if (key == "name" || key == "text") {
            if (!value.is_string()) return std::unexpected(fmt::format("locator.{} must be a string", key));
            // Counts characters, not bytes, so text outside ASCII gets the same allowance as ASCII
            // text.
            if (base::count_chars(value.get_ref<const std::string&>()) > 500) {
                return std::unexpected(fmt::format("locator.{} is longer than 500 characters", key));
            }
            out[key] = value;
        } else if (key == "nth") {
            // JSON integers are stored as signed or unsigned, and each kind is read in its own
            // type: a huge unsigned value read as signed could turn negative. The range is 0 to
            // 10000 inclusive, and 2.0 is refused because it is stored as a floating-point number.
            const bool ok = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 10000
                                                       : value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                                                             value.get<std::int64_t>() <= 10000;
            if (!ok) return std::unexpected("locator.nth must be an integer from 0");
            out["nth"] = value;
        } else if (key == "exact") {
            if (!value.is_boolean()) return std::unexpected("locator.exact must be a boolean");
            out["exact"] = value;
        } else {
            return std::unexpected(
                fmt::format("unknown locator key {}: use role, name, text, nth, exact", cut20(key)));
        }
    }
    // `nth` and `exact` only refine a match, so a locator made of these alone, or an empty one,
    // selects nothing and is refused.
    if (!out.contains("role") && !out.contains("name") && !out.contains("text")) {
        return std::unexpected("a locator needs at least one of role, name, text");
    }
    return out;
}

// For tools that take the locator members directly among their arguments. Only the five known keys
// are picked out, so other arguments of the tool do not trigger the unknown key error of
// `check_locator`.
std::expected<nlohmann::json, std::string> locator_from_args(const nlohmann::json& args) {
    nlohmann::json locator = nlohmann::json::object();
    for (const char* key : {"role", "name", "text", "nth", "exact"}) {
        if (const auto it = args.find(key); it != args.end()) locator[key] = *it;
    }
    return check_locator(locator);
}

// Returns an object that can serve as the page request as it is: `{"ref": ...}`, `{"locator":
// ...}`, or an empty object when no target is given and none is required. Callers add their own
// members to it.
std::expected<nlohmann::json, std::string> parse_locator_target(const nlohmann::json& args, bool required) {
    // A string `ref` wins, and a locator passed beside it is not even checked. A `ref` of another
    // type is skipped as if it were absent.
    if (const auto ref = args.find("ref"); ref != args.end() && ref->is_string()) {
        if (auto bad = check_ref(ref->get_ref<const std::string&>())) return std::unexpected(std::move(*bad));
        return nlohmann::json{{"ref", *ref}};
    }
    // A null locator counts as not given, so it leads to the `required` test below and not to a
    // type error.
    if (const auto locator = args.find("locator"); locator != args.end() && !locator->is_null()) {
        auto checked = check_locator(*locator);
        if (!checked) return std::unexpected(std::move(checked.error()));
        return nlohmann::json{{"locator", std::move(*checked)}};
    }
    if (required) return std::unexpected("pass ref (from snapshot or find) or locator {role, name}");
    return nlohmann::json::object();
}

PageMark page_mark_of(const nlohmann::ordered_json& answer) { return {string_of(answer, "url"), string_of(answer, "doc")}; }

// `onScreen` is written only for native input that was not on screen, so its absence does not say
// which kind of input was used; `input` does.
void add_input_fields(nlohmann::json& result, InputUsed input, const std::optional<std::string>& note) {
    result["input"] = input.native ? "native" : "synthetic";
    if (input.native && !input.on_screen) result["onScreen"] = false;
    if (note) result["inputNote"] = *note;
}

// `navigated` is always written, the other members only after a navigation. The note on stale refs
// needs a new document: a URL change within the same document leaves it out.
void stale_refs_notice(nlohmann::json& result, const SettleOutcome& outcome) {
    result["navigated"] = outcome.navigated;
    if (!outcome.navigated) return;
    result["url"] = outcome.url;
    result["newDocument"] = outcome.new_document;
    result["settled"] = outcome.settled;
    if (outcome.new_document) result["note"] = "the tab shows a new document: refs from earlier snapshots are stale";
}

// ---- Tools ----

asio::awaitable<ToolOutcome> tool_click(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    // All arguments are checked before the first page call, so a bad one is reported without
    // anything having happened in the tab.
    auto target = parse_locator_target(args, true);
    if (!target) co_return std::unexpected(std::move(target.error()));
    const int clicks = flag_arg(args, "doubleClick") ? 2 : 1;
    const auto mode = parse_input_mode(args);
    if (!mode) co_return std::unexpected(mode.error());
    const bool force = flag_arg(args, "force");

    // Resolves the target to a point and a ref in one step. The coordinates serve the native click
    // and the ref the synthetic one, so both aim at the element found here, even if the caller
    // passed a locator.
    auto point = co_await call_page_library(call.pages, call.tab_id, "point", *target, page_limit);
    if (!point) co_return std::unexpected(std::move(point.error()));
    const std::string ref = string_of(*point, "ref");
    const nlohmann::json fingerprint = member_or_null(*point, "fingerprint");
    const nlohmann::json obscured_by = member_or_null(*point, "obscuredBy");
    nlohmann::json data = nlohmann::json::object();
    if (!obscured_by.is_null()) {
        if (!force) {
            // A covered target is returned as a normal result with `ok` false, not as an error,
            // because the caller needs `obscuredBy` to decide what to do next. Nothing has been
            // clicked at this point.
            data = {{"ok", false},
                    {"clicked", false},
                    {"ref", ref},
                    {"target", fingerprint},
                    {"obscuredBy", obscured_by},
                    {"error", std::string("another element covers the target at every point tried: dismiss or act on "
                                          "obscuredBy (it has a ref), scroll, or pass force=true to click the target "
                                          "anyway")}};
            co_return result_of("click", call.tab_id, data);
        }
        // Reached only with `force`; the result of the forced click still names the covering
        // element.
        data["obscuredBy"] = obscured_by;
    }
    // The mark holds the URL and document from before the click. It has to be taken now, since the
    // click may replace the page, and the input check and the settle step both receive it.
    const PageMark mark = page_mark_of(*point);
    call.pages.remember_tab_action(call.tab_id, mark.url, mark.doc);

    InputUsed used;
    std::optional<std::string> note;
    // Tested before the mode, so a forced click on a covered target is synthetic even if the
    // caller asked for native. A native click is aimed by coordinates, where the covering element
    // lies, while the synthetic one is aimed by ref.
    if (!obscured_by.is_null()) {
        note = "force=true: a synthetic click goes to the target even though something covers it";
    } else if (*mode != InputMode::synthetic) {
        auto sent = co_await call.pages.send_native_input(
            call.tab_id, NativeClick{number_of(*point, "x"), number_of(*point, "y"), clicks});
        if (!sent) {
            // Explicit native mode never falls back: a failed send ends the call here. In
            // automatic mode the error text becomes the note, and the synthetic click below takes
            // over.
            if (*mode == InputMode::native) co_return std::unexpected(std::move(sent.error().message));
            note = sent.error().message;
        } else if (co_await trusted_input_check(call.pages, call.tab_id, mark, "trustedMouseDown")) {
            // Set only after the page has confirmed a trusted mousedown; a successful send alone
            // is not enough. The value returned by the send becomes the `on_screen` part.
            used = {true, *sent};
        } else {
            if (*mode == InputMode::native) co_return std::unexpected("the native click was sent but the page saw no trusted mousedown");
            note = "the page saw no native mousedown (a listener may have swallowed it); sent a synthetic click";
        }
    }
    // Reached with `used` untouched in three cases: synthetic mode, a forced click on a covered
    // target, or an automatic native attempt that failed or went unseen.
    if (!used.native) {
        const nlohmann::json request = {{"ref", ref}, {"clickCount", clicks}};
        auto clicked = co_await call_page_library(call.pages, call.tab_id, "click", request, page_limit);
        if (!clicked) co_return std::unexpected(std::move(clicked.error()));
    }
    // Runs after both kinds of click, so the result can tell whether the click led to a
    // navigation.
    const SettleOutcome settle = co_await settle_after_action(call.pages, call.capture, call.tab_id, mark, 400, 10000, 300);
    data["clicked"] = true;
    data["ref"] = ref;
    data["target"] = fingerprint;
    add_input_fields(data, used, note);
    stale_refs_notice(data, settle);
    co_return result_of("click", call.tab_id, data);
}

asio::awaitable<ToolOutcome> tool_select(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    auto target = parse_locator_target(args, true);
    if (!target) co_return std::unexpected(std::move(target.error()));
    nlohmann::json values = nlohmann::json::array();
    if (const auto it = args.find("values"); it != args.end() && it->is_array()) {
        for (const auto& value : *it) {
            // Entries that are not strings are skipped, and strings after the first 100 are
            // dropped: ["a", 3, "b"] is sent as ["a", "b"]. An array without a single string ends
            // in the error below, like a missing one.
            if (value.is_string() && values.size() < 100) values.push_back(value);
        }
    }
    if (values.empty()) co_return std::unexpected("`values` must be a non-empty array of strings");
    nlohmann::json request = *target;
    request["values"] = std::move(values);
    auto answer = co_await call_page_library(call.pages, call.tab_id, "select", request, page_limit);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // Selecting takes a single page call, so the mark comes from the answer to the action itself,
    // unlike in `tool_click`, where a separate call supplies it beforehand.
    const PageMark mark = page_mark_of(*answer);
    call.pages.remember_tab_action(call.tab_id, mark.url, mark.doc);
    const SettleOutcome settle = co_await settle_after_action(call.pages, call.capture, call.tab_id, mark, 150, 10000, 300);
    nlohmann::json data = nlohmann::json::object();
    // Copies only the members the page did return, so an absent one stays absent instead of
    // showing up as null. `fingerprint` is reported as `target`, as in the other actions.
    if (answer->is_object()) {
        if (answer->contains("selected")) data["selected"] = member_or_null(*answer, "selected");
        if (answer->contains("ref")) data["ref"] = member_or_null(*answer, "ref");
        if (answer->contains("fingerprint")) data["target"] = member_or_null(*answer, "fingerprint");
    }
    stale_refs_notice(data, settle);
    co_return result_of("select", call.tab_id, data);
}

asio::awaitable<ToolOutcome> tool_press_key(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    const auto key_arg = args.find("key");
    if (key_arg == args.end() || !key_arg->is_string()) co_return std::unexpected("missing string argument `key`");
    const std::string key = key_arg->get<std::string>();
    // The combination is parsed even when the input will be synthetic, so an unsupported key gives
    // the same error in every mode, before focus is moved.
    auto combo = parse_key_combo(key);
    if (!combo) co_return std::unexpected(std::move(combo.error()));
    const auto mode = parse_input_mode(args);
    if (!mode) co_return std::unexpected(mode.error());
    // The target is optional here; without one the request stays an empty object.
    auto target = parse_locator_target(args, false);
    if (!target) co_return std::unexpected(std::move(target.error()));

    // Called with or without a target, because its answer also supplies the page mark needed
    // below.
    auto focused = co_await call_page_library(call.pages, call.tab_id, "focusTarget", *target, page_limit);
    if (!focused) co_return std::unexpected(std::move(focused.error()));
    std::optional<std::string> ref;
    // `ref` stays empty when the answer names no element. The result then has neither `ref` nor
    // `target`, and the synthetic request carries a null ref.
    if (const auto it = focused->find("ref"); focused->is_object() && it != focused->end() && it->is_string()) {
        ref = it->get<std::string>();
    }
    const PageMark mark = page_mark_of(*focused);
    call.pages.remember_tab_action(call.tab_id, mark.url, mark.doc);

    InputUsed used;
    std::optional<std::string> note;
    // Checked before the mode, so a stroke with Meta never gets to the native branch: native mode
    // ends in an error, the other modes go on to the synthetic event.
    if (combo->stroke.meta) {
        if (*mode == InputMode::native) co_return std::unexpected("Cmd combinations are never sent as native input");
        note = "Cmd combinations are sent as synthetic events, so they cannot paste the user's clipboard or reach "
               "Orvane's own shortcuts";
    } else if (*mode != InputMode::synthetic) {
        std::vector<KeyStroke> strokes(1, combo->stroke);
        auto sent = co_await call.pages.send_native_input(call.tab_id, std::move(strokes));
        if (!sent) {
            if (*mode == InputMode::native) co_return std::unexpected(std::move(sent.error().message));
            note = sent.error().message;
        } else if (co_await trusted_input_check(call.pages, call.tab_id, mark, "trustedKeyDown")) {
            // As with clicks, native input counts only once the page has seen the trusted event;
            // otherwise automatic mode goes on to send a synthetic key.
            used = {true, *sent};
        } else {
            if (*mode == InputMode::native) co_return std::unexpected("the native key was sent but the page saw no trusted keydown");
            note = "the page saw no native keydown; sent a synthetic one";
        }
    }
    nlohmann::json data = nlohmann::json::object();
    if (!used.native) {
        // Sends the key as the caller wrote it, not the parsed stroke, so the page interprets the
        // text itself.
        const nlohmann::json request = {{"key", key}, {"ref", ref ? nlohmann::json(*ref) : nlohmann::json()}};
        auto pressed = co_await call_page_library(call.pages, call.tab_id, "pressKey", request, page_limit);
        if (!pressed) co_return std::unexpected(std::move(pressed.error()));
        if (const nlohmann::json effect = member_or_null(*pressed, "effect"); !effect.is_null()) data["effect"] = effect;
    }
    data["pressed"] = key;
    if (ref) {
        data["ref"] = *ref;
        data["target"] = member_or_null(*focused, "fingerprint");
    }
    add_input_fields(data, used, note);
    const std::uint16_t code = combo->stroke.key_code;
    // These keys can submit a form or activate the focused control, so only they wait for the page
    // to settle. Modifiers do not matter here: Shift+Enter waits too. After other keys the result
    // has no `navigated` member.
    if (code == key_code_return || code == key_code_space || code == key_code_keypad_enter) {
        stale_refs_notice(data, co_await settle_after_action(call.pages, call.capture, call.tab_id, mark, 400, 10000, 300));
    }
    co_return result_of("press_key", call.tab_id, data);
}

asio::awaitable<ToolOutcome> tool_scroll(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    auto target = parse_locator_target(args, false);
    if (!target) co_return std::unexpected(std::move(target.error()));
    nlohmann::json request = *target;
    for (const char* key : {"dx", "dy"}) {
        const auto it = args.find(key);
        // The finite test comes before the clamp because `std::clamp` would let a NaN through. A
        // `dy` of 250000 becomes 100000, and a missing or non-numeric value is sent as an explicit
        // null.
        if (it != args.end() && it->is_number() && std::isfinite(it->get<double>())) {
            request[key] = std::clamp(it->get<double>(), -100000.0, 100000.0);
        } else {
            request[key] = nullptr;
        }
    }
    const auto to = args.find("to");
    // A string is passed on unchecked, so judging it is left to the page; anything else becomes
    // null.
    request["to"] = to != args.end() && to->is_string() ? *to : nlohmann::json();
    auto answer = co_await call_page_library(call.pages, call.tab_id, "scroll", request, page_limit);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // The page's answer itself becomes the result, so members it adds show up without a change
    // here. The fallback to an empty object matters, because `value()` below throws on anything
    // that is not an object.
    nlohmann::json data = answer->is_object() ? nlohmann::json(*answer) : nlohmann::json::object();
    // Read before the erase below, since the member returns under the name `target`. `doc` is
    // dropped and not reported. Unlike the other actions, scrolling neither remembers a tab action
    // nor waits for the page to settle.
    const nlohmann::json fingerprint = data.value("fingerprint", nlohmann::json());
    data.erase("doc");
    data.erase("fingerprint");
    if (!fingerprint.is_null()) data["target"] = fingerprint;
    co_return result_of("scroll", call.tab_id, data);
}

}  // namespace orvane::devmcp
