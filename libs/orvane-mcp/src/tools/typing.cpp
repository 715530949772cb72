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
#include "devmcp/invoker.h"
#include "devmcp/page_call.h"
#include "pagedata/secret_scope.h"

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

// The same document (and so the same origin) as `focused`. Unknown counts as different: keys must not
// go to a page nobody checked.
bool same_document(const PageMark& focused, const PageMark& now) {
    return !focused.doc.empty() && now.doc == focused.doc && !origin_of(focused.url).empty() &&
           origin_of(now.url) == origin_of(focused.url);
}

// Whether the tab still shows the document (and so the origin) that the field was focused in. A
// page that cannot be read counts as moved.
asio::awaitable<bool> same_page(TabPages& pages, const std::string& tab_id, const PageMark& focused) {
    auto info = co_await call_page_library(pages, tab_id, "info", nlohmann::json::object(), 1500ms);
    co_return info && same_document(focused, page_mark_of(*info));
}

// Key strokes go to the page in runs of this many, each run one engine call. Before every run the
// page is asked again, so a tab that moved, or a page that takes no trusted keys, gets at most one
// run more.
constexpr std::size_t strokes_per_run = 10;

enum class RunCheck { go, page_moved, keys_not_taken };

// Queued keys: the page is asked to wait (inside it, at most this long) until it has seen the key-ups
// of those sent so far. The call's own limit leaves room for a hidden page's slowed timers.
constexpr auto key_up_wait = 1000ms;
constexpr auto key_up_call_limit = 3000ms;

// A page-library check that, with `key_ups`, first waits inside the page for that many key-ups.
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> check_after_key_ups(TabPages& pages,
                                                                                        const std::string& tab_id,
                                                                                        std::string op,
                                                                                        std::size_t key_ups) {
    nlohmann::json args = nlohmann::json::object();
    if (key_ups > 0) args = {{"awaitKeyUps", key_ups}, {"waitMs", key_up_wait.count()}};
    co_return co_await call_page_library(pages, tab_id, std::move(op), std::move(args),
                                         key_ups > 0 ? key_up_call_limit : 1500ms);
}

// Before a run: the tab still shows the focused field's document and origin, and once keys were
// sent, the page saw trusted key input since focusField armed its probe. One page call answers both;
// with `key_ups` the page first waits for that many key-ups to arrive.
asio::awaitable<RunCheck> check_before_run(TabPages& pages, const std::string& tab_id, const PageMark& focused,
                                           bool keys_sent, std::size_t key_ups) {
    auto probe = co_await check_after_key_ups(pages, tab_id, "probe", key_ups);
    if (!probe || !same_document(focused, page_mark_of(*probe))) co_return RunCheck::page_moved;
    if (keys_sent && !is_true(*probe, "trustedKeyDown") && !is_true(*probe, "trustedInput")) {
        co_return RunCheck::keys_not_taken;
    }
    co_return RunCheck::go;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(delay);
    co_await timer.async_wait(asio::use_awaitable);
}

// The type tool's arguments, checked. `text` points into the call's arguments.
struct TypeRequest {
    nlohmann::json target;
    std::string_view text;
    std::size_t length = 0;
    bool submit = false;
    bool append = false;
    InputMode mode = InputMode::automatic;
    bool allow_password = false;
};

std::expected<TypeRequest, std::string> read_type_request(const ToolCall& call, const CredentialGuard& guard) {
    const nlohmann::json& args = call.arguments;
    auto target = parse_locator_target(args, true);
    if (!target) return std::unexpected(std::move(target.error()));
    const auto text_arg = args.find("text");
    if (text_arg == args.end() || !text_arg->is_string()) return std::unexpected("missing string argument `text`");
    TypeRequest request;
    request.target = std::move(*target);
    request.text = text_arg->get_ref<const std::string&>();
    request.length = base::count_chars(request.text);
    if (request.length > 100000) return std::unexpected("text longer than 100000 characters");
    request.submit = flag_arg(args, "submit");
    request.append = flag_arg(args, "append");
    const auto mode = parse_input_mode(args);
    if (!mode) return std::unexpected(mode.error());
    request.mode = *mode;
    request.allow_password = call.settings.groups.passwordFields || guard.secret;
    return request;
}

// The field that focusField settled on, as the page library described it.
struct FocusedField {
    PageMark mark;
    std::string ref;
    nlohmann::json fingerprint;  // null when the page gave none
    bool sensitive = false;
    bool multiline = false;
};

// Focuses the field, then applies the credential guard before any key is sent: a secret goes only to
// a sensitive field, on the origin it belongs to.
asio::awaitable<std::expected<FocusedField, std::string>> focus_field(ToolCall& call, const TypeRequest& request,
                                                                      const CredentialGuard& guard) {
    nlohmann::json focus_request = request.target;
    focus_request["text"] = std::string(request.text);
    focus_request["append"] = request.append;
    focus_request["allowPassword"] = request.allow_password;
    auto focused = co_await call_page_library(call.pages, call.tab_id, "focusField", focus_request, page_limit);
    if (!focused) co_return std::unexpected(std::move(focused.error()));
    FocusedField field;
    field.sensitive = is_true(*focused, "sensitive");
    if (guard.secret && !field.sensitive) {
        co_return std::unexpected(
            "refused: a secret is only typed into a password, one-time-code or other sensitive field (one the page can "
            "never read back to you); this field is not one");
    }
    field.mark = page_mark_of(*focused);
    if (guard.origin) {
        auto state = co_await call.pages.tab_page_state(call.tab_id);
        if (!state || origin_of(state->first).empty() || origin_of(state->first) != *guard.origin) {
            co_return std::unexpected(fmt::format("refused: the tab left {} before the credential was typed", *guard.origin));
        }
    }
    if (const auto ref = focused->find("ref"); focused->is_object() && ref != focused->end() && ref->is_string()) {
        field.ref = ref->get<std::string>();
    }
    if (const auto print = focused->find("fingerprint"); focused->is_object() && print != focused->end()) {
        field.fingerprint = nlohmann::json(*print);
    }
    field.multiline = is_true(*focused, "multiline");
    co_return field;
}

// How the text reached the field.
struct Typed {
    bool natively = false;
    InputUsed used;
    std::optional<std::string> note;
    bool value_mismatch = false;
};

// The trusted key-ups the page counted since the field was focused.
std::uint64_t key_ups_of(const nlohmann::ordered_json& answer) {
    if (!answer.is_object()) return 0;
    const auto it = answer.find("keyUps");
    return it != answer.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// However long queued keys keep arriving, the answer comes by then.
constexpr auto field_wait_limit = 30s;

// Asks the page whether the field now holds the typed text, until it does or `budget` passed since the
// page last counted one of the `key_ups` queued keys arrive (a busy page takes them in one by one,
// seconds apart, and the answer must not come before the last of them): the last answer the page
// gave. While keys are still due, each question first waits inside the page for them.
asio::awaitable<std::optional<nlohmann::ordered_json>> await_field_check(ToolCall& call,
                                                                         std::chrono::milliseconds budget,
                                                                         std::size_t key_ups) {
    const auto start = std::chrono::steady_clock::now();
    auto arrived = start;
    std::uint64_t seen = 0;
    std::optional<nlohmann::ordered_json> latest;
    for (;;) {
        auto check = co_await check_after_key_ups(call.pages, call.tab_id, "checkField", seen < key_ups ? key_ups : 0);
        if (check) latest = std::move(*check);
        if (latest && is_true(*latest, "matches")) break;
        const auto now = std::chrono::steady_clock::now();
        if (latest && key_ups_of(*latest) > seen) {
            seen = key_ups_of(*latest);
            arrived = now;
        }
        if (now - arrived >= budget || now - start >= field_wait_limit) break;
        co_await sleep_for(50ms);
    }
    co_return latest;
}

// Native keys did not reach the field: the synthetic fallback follows unless the mode or a secret rules
// out a second try.
std::expected<Typed, std::string> not_reached(const TypeRequest& request, bool secret) {
    if (request.mode == InputMode::native) return std::unexpected("native typing did not reach the field");
    if (secret) return std::unexpected("native typing did not reach the field; a secret is not typed a second time");
    Typed typed;
    typed.note = "native typing did not reach the field; typed synthetically";
    return typed;
}

// Trusted key strokes, checked inside the page without reading the value back. An error ends the
// call where the mode or a secret rules out a second, synthetic try; otherwise `note` says why the
// synthetic fallback follows.
asio::awaitable<std::expected<Typed, std::string>> type_natively(ToolCall& call, const TypeRequest& request,
                                                                 const FocusedField& field, bool secret) {
    Typed typed;
    auto strokes = check_typed_text(request.text, field.multiline);
    if (!strokes) {
        if (request.mode == InputMode::native) co_return std::unexpected(std::move(strokes.error()));
        typed.note = std::move(strokes.error());
        co_return typed;
    }
    if (strokes->empty() && request.append) {
        typed.used.native = true;
        typed.natively = true;
        co_return typed;
    }
    if (strokes->empty()) strokes->push_back(backspace_key_stroke());
    // Keys (not long texts inserted in pieces, which send no key-ups) are queued: each run goes to the
    // engine at once, and the next check waits in the page until the run's key-ups arrived.
    const bool queued = std::ranges::all_of(*strokes, [](const KeyStroke& s) {
        return s.key_code != 0 || base::count_chars(s.text) == 1;
    });
    bool on_screen = true;
    for (std::size_t start = 0; start < strokes->size(); start += strokes_per_run) {
        const RunCheck check = co_await check_before_run(call.pages, call.tab_id, field.mark, start > 0,
                                                         queued ? start : 0);
        if (check == RunCheck::page_moved) co_return std::unexpected(std::string(page_moved_text));
        if (check == RunCheck::keys_not_taken) co_return not_reached(request, secret);
        const auto end = strokes->begin() + static_cast<std::ptrdiff_t>(std::min(start + strokes_per_run, strokes->size()));
        std::vector<KeyStroke> run(std::make_move_iterator(strokes->begin() + static_cast<std::ptrdiff_t>(start)),
                                   std::make_move_iterator(end));
        // Named before the co_await: g++ 12 destroys temporaries of an awaited call twice.
        NativeInput input = queued ? NativeInput(QueuedKeyStrokes{std::move(run)}) : NativeInput(std::move(run));
        auto sent = co_await call.pages.send_native_input(call.tab_id, std::move(input));
        if (!sent) {
            if (request.mode == InputMode::native || secret) co_return std::unexpected(std::move(sent.error().message));
            typed.note = sent.error().message;
            co_return typed;
        }
        on_screen = on_screen && *sent;
    }
    const auto budget = std::chrono::milliseconds(std::min<std::uint64_t>(800 + 3 * request.length, 15000));
    const std::optional<nlohmann::ordered_json> latest = co_await await_field_check(call, budget,
                                                                                    queued ? strokes->size() : 0);
    if (latest && is_true(*latest, "matches")) {
        typed.used = {true, on_screen};
        typed.natively = true;
    } else if (latest && is_true(*latest, "known") && is_true(*latest, "changed")) {
        typed.used = {true, on_screen};
        typed.natively = true;
        typed.value_mismatch = true;
        typed.note = "the field holds something other than the text typed (an input mask, maxlength, or the page "
                     "rewrote it)";
    } else {
        co_return not_reached(request, secret);
    }
    co_return typed;
}

// The page library sets the value itself and submits the form when asked: what `submitted` reports
// (null without a submit).
asio::awaitable<std::expected<nlohmann::json, std::string>> type_synthetically(ToolCall& call, const TypeRequest& request,
                                                                               const FocusedField& field) {
    if (request.mode != InputMode::synthetic && !co_await same_page(call.pages, call.tab_id, field.mark)) {
        co_return std::unexpected(std::string(page_moved_text));
    }
    nlohmann::json type_request = {{"ref", field.ref},
                                   {"text", std::string(request.text)},
                                   {"append", request.append},
                                   {"submit", request.submit},
                                   {"allowPassword", request.allow_password}};
    auto answer = co_await call_page_library(call.pages, call.tab_id, "type", type_request, page_limit);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!request.submit || !answer->is_object()) co_return nlohmann::json();
    const auto submitted = answer->find("submitted");
    co_return submitted == answer->end() ? nlohmann::json() : nlohmann::json(*submitted);
}

// After native typing: Enter as a trusted key stroke, or the page library's key press when the
// engine cannot send one.
asio::awaitable<std::expected<nlohmann::json, std::string>> submit_natively(ToolCall& call, const FocusedField& field) {
    if (!co_await same_page(call.pages, call.tab_id, field.mark)) co_return std::unexpected(std::string(page_moved_text));
    std::vector<KeyStroke> enter(1, return_key_stroke());
    auto sent = co_await call.pages.send_native_input(call.tab_id, std::move(enter));
    if (sent) co_return nlohmann::json("enter");
    const nlohmann::json request = {{"key", "Enter"}, {"ref", field.ref}};
    auto pressed = co_await call_page_library(call.pages, call.tab_id, "pressKey", request, page_limit);
    if (!pressed) co_return std::unexpected(std::move(pressed.error()));
    const auto effect = pressed->is_object() ? pressed->find("effect") : pressed->end();
    co_return effect == pressed->end() ? nlohmann::json("enter") : nlohmann::json(*effect);
}

nlohmann::json type_result(const TypeRequest& request, const CredentialGuard& guard, const FocusedField& field,
                           const Typed& typed) {
    nlohmann::json data = nlohmann::json::object();
    data["typed"] = guard.hide_length ? nlohmann::json(true) : nlohmann::json(request.length);
    if (field.sensitive) data["sensitive"] = true;
    data["ref"] = field.ref;
    data["target"] = field.fingerprint;
    add_input_fields(data, typed.used, typed.note);
    if (typed.value_mismatch) data["valueMatches"] = false;
    return data;
}

}  // namespace

// Focus, then native typing, then the synthetic fallback when that did not reach the field, then the
// submit. A credential passes the same steps with its guard.
asio::awaitable<ToolOutcome> type_text(ToolCall& call, CredentialGuard guard) {
    auto request = read_type_request(call, guard);
    if (!request) co_return std::unexpected(std::move(request.error()));
    auto field = co_await focus_field(call, *request, guard);
    if (!field) co_return std::unexpected(std::move(field.error()));
    call.pages.remember_tab_action(call.tab_id, field->mark.url, field->mark.doc);
    // A secret that went astray is not typed a second time.
    const bool secret = guard.secret || field->sensitive;
    // Typed only where it can be masked: a secret beyond the bound would show in every answer.
    if (secret || flag_arg(call.arguments, "secret")) {
        if (auto room = pagedata::room_for_held_secret(request->text); !room)
            co_return std::unexpected(std::move(room.error()));
    }

    Typed typed;
    if (request->mode != InputMode::synthetic) {
        auto native = co_await type_natively(call, *request, *field, secret);
        if (!native) co_return std::unexpected(std::move(native.error()));
        typed = std::move(*native);
    }
    nlohmann::json submitted;
    if (!typed.natively) {
        auto answer = co_await type_synthetically(call, *request, *field);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        submitted = std::move(*answer);
        typed.used = {};
    } else if (request->submit) {
        auto pressed = co_await submit_natively(call, *field);
        if (!pressed) co_return std::unexpected(std::move(pressed.error()));
        submitted = std::move(*pressed);
    }

    nlohmann::json data = type_result(*request, guard, *field, typed);
    if (request->submit) {
        data["submitted"] = submitted;
        stale_refs_notice(data, co_await settle_after_action(call.pages, call.capture, call.tab_id, field->mark, 400, 10000, 300));
    }
    co_return JsonOutput{fmt::format("the result of type in tab {}", call.tab_id), nlohmann::ordered_json(data)};
}

namespace {

// What a call of its own typed as a secret is held as a run's is: for the hold, and for as long as the
// tab is open. A run's steps are left to the run, whose scope holds what they type.
// Refused beyond the bound on held secrets: then it is not typed.
base::Result<void> hold_typed_secret(const ToolCall& call, std::string text) {
    auto scope = pagedata::open_secret_scope();
    TRY(scope->add(call.tab_id.empty() ? std::nullopt : std::optional(call.tab_id), std::move(text)));
    pagedata::retain_secret_scope(std::move(scope), pagedata::ended_run_secrets_hold());
    return {};
}

bool run_holds_secrets(const ToolCall& call) {
    return call.caller != nullptr &&
           (call.caller->kind == CallerKind::script || call.caller->kind == CallerKind::test_step);
}

}  // namespace

asio::awaitable<ToolOutcome> tool_type(ToolCall& call) {
    // Held before any key is sent: the answer and whatever the page shows meanwhile are masked.
    const auto text = call.arguments.find("text");
    if (!run_holds_secrets(call) && flag_arg(call.arguments, "secret") && text != call.arguments.end() &&
        text->is_string()) {
        if (auto held = hold_typed_secret(call, text->get<std::string>()); !held)
            co_return std::unexpected(std::move(held.error()));
    }
    co_return co_await type_text(call, CredentialGuard{});
}

}  // namespace orvane::devmcp
