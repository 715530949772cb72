#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/race.h"
#include "internal.h"
#include "pagedata/mask.h"
#include "pagedata/redact.h"
#include "projects/credentials.h"
#include "test_records/evidence_helpers.h"
#include "test_runner/actions.h"

namespace orvane::test_runner {

using namespace detail;
using test_records::RecordMode;

namespace {

constexpr auto marker_limit = std::chrono::seconds(3);
constexpr auto marker_hold = std::chrono::milliseconds(150);

struct Marker {
    bool sensitive = false;
    std::optional<test_records::Point> point{};
};

std::optional<double> number(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Shows on the page what is about to happen and where; never fails the call.
asio::awaitable<Marker> mark_action(RunContext ctx, std::string tool, const nlohmann::json& args, std::string tab,
                                    nlohmann::json typed, std::vector<std::string> secrets) {
    if (!co_await ctx.host->check_tool_on_tab(tool, tab)) co_return Marker{};
    nlohmann::json request = nlohmann::json::object();
    if (const std::string* ref = string_member(args, "ref")) {
        request["ref"] = *ref;
    } else if (const nlohmann::json* locator = member(args, "locator"); locator != nullptr && locator->is_object()) {
        request["locator"] = *locator;
    }
    // Drawn into the page and so into every screenshot: masked like the report's caption.
    request["caption"] = mask(test_records::describe_action(tool, args), secrets);
    if (tool == "type")
        request["typed"] = typed.is_string() ? nlohmann::json(mask(typed.get<std::string>(), secrets)) : typed;
    auto call = ctx.host->call_page_library(tab, "markAction", std::move(request), marker_limit);
    const auto raced = co_await base::within(marker_limit, std::move(call));
    if (!raced || !*raced) co_return Marker{};
    const auto& reply = *raced;
    Marker marker;
    const nlohmann::json* sensitive = member(*reply, "sensitive");
    marker.sensitive = sensitive != nullptr && sensitive->is_boolean() && sensitive->get<bool>();
    const nlohmann::json* found = member(*reply, "found");
    const auto x = number(*reply, "x"), y = number(*reply, "y"), vw = number(*reply, "vw"), vh = number(*reply, "vh");
    if (found != nullptr && found->is_boolean() && found->get<bool>() && x && y && vw && vh) {
        test_records::Point point{.x = *x, .y = *y, .vw = *vw, .vh = *vh};
        if (const nlohmann::json* box = member(*reply, "box"); box != nullptr && box->is_object()) {
            point.bx = number(*box, "x");
            point.by = number(*box, "y");
            point.bw = number(*box, "w");
            point.bh = number(*box, "h");
        }
        marker.point = point;
    }
    asio::steady_timer hold(co_await asio::this_coro::executor, marker_hold);
    co_await hold.async_wait(asio::use_awaitable);
    co_return marker;
}

test_records::Step step_of(const OpenStep& open) {
    test_records::Step step;
    step.index = open.index;
    step.name = open.name;
    step.startedAt = open.startedAt;
    step.assertions = open.assertions;
    step.actions = open.actions;
    step.evidence.screenshots = open.shots;
    return step;
}

// A secret the run masks from now on, and that answers about the tab come back without: one that was
// typed already whatever the bound, one about to be typed only where there is room for it (else the
// refusal, and it is not typed).
enum class Typed { already, next };
base::Result<void> learn_secret(ScriptTestState& state, std::vector<std::string>& secrets,
                                const std::optional<std::string>& tab, const std::optional<std::string>& secret,
                                Typed typed = Typed::already) {
    if (!secret || secret->empty()) return {};
    if (typed == Typed::next) {
        TRY(state.scope->add(tab, *secret));
    } else {
        state.scope->add_typed(tab, *secret);
    }
    if (std::ranges::find(secrets, *secret) == secrets.end()) secrets.push_back(*secret);
    return {};
}

// The tab a call acts on: the one its arguments name, else the one it runs on by default.
std::optional<std::string> tab_of(const nlohmann::json& args, const std::optional<std::string>& fallback) {
    if (const std::string* tab = string_member(args, "tabId")) return *tab;
    return fallback;
}

// The text of a type call that asks for it to be masked ("secret": true).
std::optional<std::string> asked_secret(const nlohmann::json& args) {
    const nlohmann::json* flag = member(args, "secret");
    if (flag == nullptr || !flag->is_boolean() || !flag->get<bool>()) return std::nullopt;
    const std::string* text = string_member(args, "text");
    return text != nullptr ? std::optional(*text) : std::nullopt;
}

// A call the run does not record: only a credential's typed value is held, by the live test or else by
// the script run.
asio::awaitable<base::Result<nlohmann::ordered_json>> pass_through(RunContext ctx,
                                                                   std::shared_ptr<ScriptTestState> state,
                                                                   std::string tool, nlohmann::json args,
                                                                   std::optional<std::string> tab) {
    std::vector<std::string>& secrets = state->live ? state->live->secrets : state->secrets;
    const std::optional<std::string> typed_into = tab_of(args, tab);
    // Known before the call: the page may echo it in the answer itself.
    if (tool == "type") {
        if (auto held = learn_secret(*state, secrets, typed_into, asked_secret(args), Typed::next); !held)
            co_return std::unexpected(std::move(held.error()));
    }
    auto calling = ctx.host->call_tool(std::move(tool), std::move(args), std::move(tab));
    ToolAnswer answer = co_await std::move(calling);
    learn_secret(*state, state->live ? state->live->secrets : state->secrets, typed_into, answer.typed_secret);
    co_return std::move(answer.value);
}

std::string without_trailing_slash(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

// A navigation of a test run that brought no page of its address: the sentence the step fails with,
// or none. navigate saw nothing move (the server never answered); open_tab's page did not load.
asio::awaitable<std::optional<std::string>> unloaded_navigation(RunContext ctx, std::string tool, nlohmann::json args,
                                                                std::optional<std::string> tab, nlohmann::json value) {
    const std::string* url = string_member(args, "url");
    if (url == nullptr || !value.is_object()) co_return std::nullopt;
    const std::string shown = clean(pagedata::redact_url(*url), 200, pagedata::LineBreaks::drop);
    if (tool == "open_tab") {
        const nlohmann::json* loaded = member(value, "loaded");
        if (loaded != nullptr && *loaded == true) co_return std::nullopt;
        co_return fmt::format("{} did not load: the tab opened, but no page of the address came within 10 s", shown);
    }
    const nlohmann::json* navigated = member(value, "navigated");
    if (navigated == nullptr || *navigated != false) co_return std::nullopt;
    // Already at the address (a fragment of the page it shows): there was nowhere to go.
    if (tab) {
        const auto at = co_await ctx.host->page_url(*tab);
        if (at && without_trailing_slash(*at) == without_trailing_slash(*url)) co_return std::nullopt;
    }
    const auto waited = number(value, "waitedMs").value_or(0);
    co_return fmt::format("{} did not load: no page of the address came within {:.1f} s (the server did not answer)",
                          shown, waited / 1000);
}

std::string replace_text(std::string caption, std::string_view with) {
    for (std::size_t at = caption.find("{text}"); at != std::string::npos; at = caption.find("{text}", at + with.size())) {
        caption.replace(at, 6, with);
    }
    return caption;
}

}  // namespace

asio::awaitable<base::Result<nlohmann::ordered_json>> handle_script_tool_call(RunContext ctx,
                                                                              std::shared_ptr<ScriptTestState> state,
                                                                              std::string tool, ToolCallTraits traits,
                                                                              nlohmann::json args) {
    const bool credential = tool == "type" && args.is_object() && args.contains("credential");
    if (auto refusal = co_await play_gate(ctx, state, traits)) {
        co_return std::unexpected(stop_error(*state->play, std::move(*refusal)));
    }
    // Named first: g++ 12 destroys a temporary with members inside a co_await expression twice.
    if (!state->live) {
        auto passing = pass_through(ctx, state, std::move(tool), std::move(args), ctx.default_tab);
        co_return co_await std::move(passing);
    }

    const bool marked = traits.marks_page;
    std::optional<std::string> call_tab = state->live->tabId ? state->live->tabId : ctx.default_tab;
    if (!marked && !traits.recorded_step) {
        auto passing = pass_through(ctx, state, std::move(tool), std::move(args), std::move(call_tab));
        co_return co_await std::move(passing);
    }

    std::optional<std::string> marker_tab = call_tab;
    if (const std::string* tab = string_member(args, "tabId")) marker_tab = *tab;
    const RecordMode record = state->live->report.record;
    const nlohmann::json* text_arg = member(args, "text");
    const std::string text = text_arg != nullptr && text_arg->is_string() ? text_arg->get<std::string>() : std::string();
    // What a credential fill may show of itself: plain configuration text as written, else the mask.
    const std::optional<projects::TypedCredentialView> credential_view =
        credential ? std::optional(projects::mask_typed_credential(ctx.credentials.get(), args)) : std::nullopt;
    // What is known to be secret before the call is learned before it: the marker's caption, the
    // call's own answer and everything after show the mask.
    const std::optional<std::string> typed_into = tab_of(args, call_tab);
    const auto described = action_target_json(args);
    if (tool == "type" && !credential_view &&
        (asked_secret(args) || (described && pagedata::is_sensitive_label(*described)))) {
        if (auto held = learn_secret(*state, state->live->secrets, typed_into, text, Typed::next); !held)
            co_return std::unexpected(std::move(held.error()));
    }
    Marker marker;
    if (marked && record != RecordMode::off && marker_tab) {
        nlohmann::json typed = credential_view ? nlohmann::json(credential_view->shown)
                                               : (text_arg != nullptr ? *text_arg : nlohmann::json(nullptr));
        marker = co_await mark_action(ctx, tool, args, *marker_tab, std::move(typed),
                                      all_secrets(*state, &*state->live));
        if (marker.sensitive && tool == "type" && !credential_view)
            learn_secret(*state, state->live->secrets, typed_into, text);
    }

    const auto started = std::chrono::steady_clock::now();
    const std::int64_t ts = ctx.host->now_unix_ms();
    auto calling = ctx.host->call_tool(tool, args, call_tab);
    ToolAnswer answer = co_await std::move(calling);
    // The script gets the answer as the tool gave it; the run reads a plain copy of it.
    base::Result<nlohmann::ordered_json>& outcome = answer.value;
    base::Result<nlohmann::json> read = outcome ? base::Result<nlohmann::json>(nlohmann::json(*outcome))
                                                : base::Result<nlohmann::json>(std::unexpected(outcome.error()));
    if (read && (tool == "navigate" || tool == "open_tab")) {
        // A navigation that brought no page fails the test, which goes on from a page it never reached.
        const std::optional<std::string> nav_tab = tool == "open_tab" ? std::nullopt : marker_tab;
        auto checking = unloaded_navigation(ctx, tool, args, nav_tab, *read);
        if (auto unloaded = co_await std::move(checking)) {
            outcome = base::fail(base::ErrorCode::Unavailable, std::move(*unloaded));
            read = std::unexpected(outcome.error());
        }
    }

    LiveRun& run = *state->live;
    // A credential's value never reaches the script, but the page may show it back.
    learn_secret(*state, run.secrets, typed_into, answer.typed_secret);
    std::optional<std::string> detail;
    bool masked = false;
    if (credential_view) {
        // A value the fill reports as a secret is masked even when the configuration looked plain.
        masked = credential_view->masked || answer.typed_secret.has_value();
        detail = masked ? std::string(pagedata::typed_secret_mask)
                        : clean(credential_view->shown, 200, pagedata::LineBreaks::drop);
    } else if (tool == "type") {
        masked = pagedata::is_sensitive_target(args, read, marker.sensitive, described);
        if (masked) {
            detail = std::string(pagedata::typed_secret_mask);
            // A failed call may have typed part of it: its text is masked from then on too.
            learn_secret(*state, run.secrets, typed_into, text);
        } else {
            detail = clean(text, 200, pagedata::LineBreaks::drop);
        }
    }
    if (!run.step) co_return outcome;

    test_records::Action action;
    action.tool = tool;
    action.target = action_target_json(args);
    if (!action.target) {
        if (tool == "press_key") {
            if (const std::string* key = string_member(args, "key"))
                action.target = "key " + clean(*key, 30, pagedata::LineBreaks::drop);
        } else if (tool == "navigate" || tool == "open_tab") {
            if (const std::string* url = string_member(args, "url")) {
                action.target = clean(pagedata::redact_url(*url), 200, pagedata::LineBreaks::drop);
            }
        }
    }
    action.detail = detail;
    action.ok = read.has_value() && !reports_failure(*read);
    if (!read) action.error = clean_error(read.error().message);
    action.ts = ts;
    action.point = marker.point;
    if (read) {
        const nlohmann::json* navigated = member(*read, "navigated");
        action.navigated = navigated != nullptr && navigated->is_boolean() && navigated->get<bool>();
    }
    const std::string typed_form = masked ? std::string(pagedata::typed_secret_mask) : detail.value_or("");
    if (tool == "type") {
        action.caption = fmt::format("type «{}» into «{}»", typed_form,
                                     action_target_label(args, read ? &*read : nullptr));
    } else if (marked && record != RecordMode::off) {
        action.caption = test_records::describe_action(tool, args);
    }
    if (marked && outcome && (record == RecordMode::actions || record == RecordMode::video)) {
        auto shot = co_await take_step_screenshot(ctx, run, tool, run.step->index, true, false);
        if (shot) action.shot = shot->file;
    }
    action.ms = elapsed_ms(started);
    if (run.step->actions.size() < max_actions_per_step) run.step->actions.push_back(action);

    Report written = run.report;
    written.steps.push_back(step_of(*run.step));
    co_await write_running_report(ctx, std::move(written), run.dir, all_secrets(*state, &run), false);

    const std::string caption = replace_text(
        action.caption ? *action.caption : test_records::describe_action(tool, args), typed_form);
    announce_run_progress(ctx, *state, *state->live, fmt::format("  {} {}", caption, action.ok ? "ok" : "FAILED"));
    if (state->play) {
        const auto secrets = all_secrets(*state, &*state->live);
        emit_tests_progress(ctx, *state->play, state->live->step->index, state->live->step->name, "running",
                            test_records::ProgressAction{.kind = tool, .label = mask(caption, secrets), .ok = action.ok},
                            std::nullopt, state->live->report.id);
    }
    co_return outcome;
}

std::optional<std::string> action_target_json(const nlohmann::json& args) {
    if (const std::string* ref = string_member(args, "ref"))
        return "ref " + clean(*ref, 20, pagedata::LineBreaks::drop);
    const nlohmann::json* locator = member(args, "locator");
    if (locator == nullptr) return std::nullopt;
    std::vector<std::string> parts;
    if (const std::string* role = string_member(*locator, "role"))
        parts.push_back(clean(*role, 40, pagedata::LineBreaks::drop));
    if (const std::string* name = string_member(*locator, "name"))
        parts.push_back("\"" + clean(*name, 80, pagedata::LineBreaks::drop) + "\"");
    if (const std::string* text = string_member(*locator, "text")) {
        parts.push_back("text \"" + clean(*text, 80, pagedata::LineBreaks::drop) + "\"");
    }
    if (const nlohmann::json* nth = member(*locator, "nth"); nth != nullptr && nth->is_number_integer()) {
        if (nth->is_number_unsigned()) {
            parts.push_back("nth " + std::to_string(nth->get<std::uint64_t>()));
        } else if (nth->get<std::int64_t>() >= 0) {
            parts.push_back("nth " + std::to_string(nth->get<std::int64_t>()));
        }
    }
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

std::string action_target_label(const nlohmann::json& args, const nlohmann::json* tool_value) {
    const nlohmann::json* chosen = nullptr;
    if (const nlohmann::json* locator = member(args, "locator")) {
        chosen = member(*locator, "name");
        if (chosen == nullptr) chosen = member(*locator, "text");
    }
    if (chosen != nullptr && chosen->is_string())
        return clean(chosen->get<std::string>(), 60, pagedata::LineBreaks::drop);
    if (tool_value != nullptr) {
        if (const nlohmann::json* target = member(*tool_value, "target")) {
            if (const std::string* name = string_member(*target, "name"); name != nullptr && !name->empty()) {
                return clean(*name, 60, pagedata::LineBreaks::drop);
            }
        }
    }
    if (const std::string* ref = string_member(args, "ref")) return clean(*ref, 60, pagedata::LineBreaks::drop);
    return {};
}

bool reports_failure(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    return std::ranges::any_of(std::array{"ok", "pass", "met"}, [&](const char* key) {
        const auto it = value.find(key);
        return it != value.end() && it->is_boolean() && !it->get<bool>();
    });
}

}  // namespace orvane::test_runner
