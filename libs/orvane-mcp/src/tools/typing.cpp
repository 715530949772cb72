// The type tool and credential typing: trusted key strokes where the page receives them, checked
// inside the page without reading the value back, with a synthetic fallback.
#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/unicode.h"
#include "base/url.h"
#include "devmcp/actions.h"
#include "devmcp/page_call.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;
constexpr auto page_limit = 10s;

constexpr std::string_view page_moved_text =
    "typing stopped: the tab changed document or origin after the field was focused, so nothing more was sent";

bool flag_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && *it == true;
}

bool is_true(const nlohmann::ordered_json& answer, const char* key) {
    if (!answer.is_object()) return false;
    const auto it = answer.find(key);
    return it != answer.end() && *it == true;
}

std::string origin_of(const std::string& url) {
    const auto parsed = base::Url::parse(url);
    if (!parsed) return {};
    const base::Origin origin = parsed->origin();
    return origin.is_opaque() ? std::string() : origin.serialize();
}

// Whether the tab still shows the document (and so the origin) that the field was focused in. A
// page that cannot be read counts as moved: keys must not go to a page nobody checked.
asio::awaitable<bool> same_page(ToolHost& host, const std::string& tab_id, const PageMark& focused) {
    auto info = co_await call_page_library(host, tab_id, "info", nlohmann::json::object(), 1500ms);
    if (!info) co_return false;
    const PageMark now = page_mark_of(*info);
    co_return !focused.doc.empty() && now.doc == focused.doc && !origin_of(focused.url).empty() &&
        origin_of(now.url) == origin_of(focused.url);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<ToolOutcome> type_text(ToolCall& call, CredentialGuard guard) {
    const nlohmann::json& args = call.arguments;
    auto target = parse_locator_target(args, true);
    if (!target) co_return std::unexpected(std::move(target.error()));
    const auto text_arg = args.find("text");
    if (text_arg == args.end() || !text_arg->is_string()) co_return std::unexpected("missing string argument `text`");
    const std::string& text = text_arg->get_ref<const std::string&>();
    const std::size_t length = base::count_chars(text);
    if (length > 100000) co_return std::unexpected("text longer than 100000 characters");
    const bool submit = flag_arg(args, "submit");
    const bool append = flag_arg(args, "append");
    const auto mode = parse_input_mode(args);
    if (!mode) co_return std::unexpected(mode.error());
    const bool allow_password = call.settings.groups.passwordFields || guard.secret;

    nlohmann::json focus_request = *target;
    focus_request["text"] = text;
    focus_request["append"] = append;
    focus_request["allowPassword"] = allow_password;
    auto focused = co_await call_page_library(call.host, call.tab_id, "focusField", focus_request, page_limit);
    if (!focused) co_return std::unexpected(std::move(focused.error()));
    const bool sensitive = is_true(*focused, "sensitive");
    if (guard.secret && !sensitive) {
        co_return std::unexpected(
            "refused: a secret is only typed into a password, one-time-code or other sensitive field (one the page can "
            "never read back to you); this field is not one");
    }
    const PageMark mark = page_mark_of(*focused);
    if (guard.origin) {
        auto state = co_await call.host.tab_page_state(call.tab_id);
        if (!state || origin_of(state->first).empty() || origin_of(state->first) != *guard.origin) {
            co_return std::unexpected(fmt::format("refused: the tab left {} before the credential was typed", *guard.origin));
        }
    }
    const std::string ref = focused->is_object() && focused->contains("ref") && (*focused)["ref"].is_string()
                                ? (*focused)["ref"].get<std::string>()
                                : std::string();
    call.host.remember_tab_action(call.tab_id, mark.url, mark.doc);
    const bool multiline = is_true(*focused, "multiline");
    // A secret that went astray is not typed a second time.
    const bool secret = guard.secret || sensitive;

    InputUsed used;
    std::optional<std::string> note;
    bool value_mismatch = false;
    bool typed_natively = false;
    if (*mode != InputMode::synthetic) {
        auto strokes = check_typed_text(text, multiline);
        if (!strokes) {
            if (*mode == InputMode::native) co_return std::unexpected(std::move(strokes.error()));
            note = std::move(strokes.error());
        } else if (strokes->empty() && append) {
            used.native = true;
            typed_natively = true;
        } else {
            if (strokes->empty()) strokes->push_back(backspace_key_stroke());
            if (!co_await same_page(call.host, call.tab_id, mark)) co_return std::unexpected(std::string(page_moved_text));
            auto sent = co_await call.host.send_native_input(call.tab_id, std::move(*strokes));
            if (!sent) {
                if (*mode == InputMode::native || secret) co_return std::unexpected(std::move(sent.error().message));
                note = sent.error().message;
            } else {
                const auto budget = std::chrono::milliseconds(std::min<std::uint64_t>(800 + 3 * length, 15000));
                const auto start = std::chrono::steady_clock::now();
                std::optional<nlohmann::ordered_json> latest;
                while (true) {
                    auto check = co_await call_page_library(call.host, call.tab_id, "checkField", nlohmann::json::object(),
                                                            1500ms);
                    if (check) latest = std::move(*check);
                    if (latest && is_true(*latest, "matches")) break;
                    if (std::chrono::steady_clock::now() - start >= budget) break;
                    co_await sleep_for(50ms);
                }
                if (latest && is_true(*latest, "matches")) {
                    used = {true, *sent};
                    typed_natively = true;
                } else if (latest && is_true(*latest, "known") && is_true(*latest, "changed")) {
                    used = {true, *sent};
                    typed_natively = true;
                    value_mismatch = true;
                    note = "the field holds something other than the text typed (an input mask, maxlength, or the page "
                           "rewrote it)";
                } else {
                    if (*mode == InputMode::native) co_return std::unexpected("native typing did not reach the field");
                    if (secret) {
                        co_return std::unexpected(
                            "native typing did not reach the field; a secret is not typed a second time");
                    }
                    note = "native typing did not reach the field; typed synthetically";
                }
            }
        }
    }

    nlohmann::json submitted;
    if (!typed_natively) {
        if (*mode != InputMode::synthetic && !co_await same_page(call.host, call.tab_id, mark)) {
            co_return std::unexpected(std::string(page_moved_text));
        }
        nlohmann::json request = {{"ref", ref},
                                  {"text", text},
                                  {"append", append},
                                  {"submit", submit},
                                  {"allowPassword", allow_password}};
        auto answer = co_await call_page_library(call.host, call.tab_id, "type", request, page_limit);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        if (submit) {
            submitted = answer->is_object() && answer->contains("submitted")
                            ? nlohmann::json::parse((*answer)["submitted"].dump())
                            : nlohmann::json();
        }
        used = {};
    } else if (submit) {
        if (!co_await same_page(call.host, call.tab_id, mark)) co_return std::unexpected(std::string(page_moved_text));
        std::vector<KeyStroke> enter(1, return_key_stroke());
        auto sent = co_await call.host.send_native_input(call.tab_id, std::move(enter));
        if (sent) {
            submitted = "enter";
        } else {
            const nlohmann::json request = {{"key", "Enter"}, {"ref", ref}};
            auto pressed = co_await call_page_library(call.host, call.tab_id, "pressKey", request, page_limit);
            if (!pressed) co_return std::unexpected(std::move(pressed.error()));
            submitted = pressed->is_object() && pressed->contains("effect")
                            ? nlohmann::json::parse((*pressed)["effect"].dump())
                            : nlohmann::json("enter");
        }
    }

    nlohmann::json data = nlohmann::json::object();
    data["typed"] = guard.hide_length ? nlohmann::json(true) : nlohmann::json(length);
    if (sensitive) data["sensitive"] = true;
    data["ref"] = ref;
    data["target"] = focused->is_object() && focused->contains("fingerprint")
                         ? nlohmann::json::parse((*focused)["fingerprint"].dump())
                         : nlohmann::json();
    add_input_fields(data, used, note);
    if (value_mismatch) data["valueMatches"] = false;
    if (submit) {
        data["submitted"] = submitted;
        stale_refs_notice(data, co_await settle_after_action(call.host, call.tab_id, mark, 400, 10000, 300));
    }
    co_return JsonOutput{fmt::format("the result of type in tab {}", call.tab_id),
                         nlohmann::ordered_json::parse(data.dump())};
}

asio::awaitable<ToolOutcome> tool_type(ToolCall& call) { co_return co_await type_text(call, CredentialGuard{}); }

}  // namespace orvane::devmcp
