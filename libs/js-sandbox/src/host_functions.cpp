// The host functions of a run: the only way a script reaches the rest of the program.
#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "run_state.h"

namespace orvane::sandbox::detail {

// The explicit length keeps text with embedded zero characters whole. Conversion may run the
// value's own toString and throw. The empty result then means that an exception is pending, which
// is why the host functions answer it with JS_EXCEPTION.
std::optional<std::string> to_text(JSContext* ctx, JSValueConst value) {
    std::size_t length = 0;
    const char* text = JS_ToCStringLen(ctx, &length, value);
    if (text == nullptr) return std::nullopt;
    std::string out(text, length);
    JS_FreeCString(ctx, text);
    return out;
}

// Nothing is converted here: a property holding the number 5 gives no result rather than "5", and
// so does a missing property or a getter that throws.
std::optional<std::string> string_property(JSContext* ctx, JSValueConst object, const char* name) {
    const Value value(ctx, JS_GetPropertyStr(ctx, object, name));
    if (!JS_IsString(value.get())) return std::nullopt;
    return to_text(ctx, value.get());
}

namespace {

// The reply moves into the envelope, which is written once as the text the prelude reads.
std::string envelope(ScriptReply reply) {
    // Exactly one of value and error is written beside ok. A tool that answered null still gives
    // ok true with a null value, so the prelude tells success from failure by ok alone.
    nlohmann::ordered_json out;
    out["ok"] = reply.has_value();
    if (reply) {
        out["value"] = std::move(*reply);
    } else {
        out["error"] = std::move(reply.error());
    }
    // The replace handler turns invalid UTF-8 in a tool's answer into replacement characters; the
    // default handler would throw and the whole reply would be lost.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Blocks the script thread until the job answers, so a tool call is synchronous for the engine.
// With 5 s left before the deadline it waits at most 5.2 s; with the deadline already past, 200 ms
// from now. Each way of failing comes back as an error text, not as an exception.
ScriptReply await_host_reply(RunState& state, const std::string& name, nlohmann::json arguments) {
    // The slot is shared with the sender because either side may finish first: after a wait that
    // timed out, a late answer still has a live object to land in.
    auto reply_state = std::make_shared<ReplySender::State>();
    ScriptRequest request{name, std::move(arguments), std::make_shared<ReplySender>(reply_state)};
    if (!state.host.requests || !state.host.requests->send(std::move(request))) {
        return std::unexpected("Orvane stopped the script");
    }
    // The job answers at the latest at the deadline; the extra 200 ms let that answer arrive.
    const auto until = std::max(state.deadline, Clock::now()) + std::chrono::milliseconds(200);
    std::unique_lock lock(reply_state->mutex);
    // The condition is tested before the first wait, so a reply sent before this line is not
    // missed, and a spurious wakeup goes back to waiting. The sender_done test ends the wait early
    // when the sender is dropped without an answer.
    reply_state->changed.wait_until(lock, until, [&] { return reply_state->reply.has_value() || reply_state->sender_done; });
    // A wait that timed out and a sender dropped unanswered both end here and give the same text.
    if (!reply_state->reply) return std::unexpected(name + " did not answer before the script's time ran out");
    // The reply is moved out while the lock is still held, since the lock is released only after
    // the return value has been built.
    return std::move(*reply_state->reply);
}

// The script's arguments are read like any text from outside.
std::expected<nlohmann::json, std::string> parse_arguments(const std::string& text) {
    auto parsed = base::parse_json(text);
    if (!parsed) return std::unexpected("bad arguments: " + parsed.error().message);
    return std::move(*parsed);
}

// The text goes through "%s" so that a percent sign in it is not read as a format. The result is
// the engine's exception marker and has to be returned by the host function.
JSValue throw_type(JSContext* ctx, const char* what) { return JS_ThrowTypeError(ctx, "%s", what); }

// Failures take two paths: wrong argument types throw a TypeError, while a reached limit, bad JSON
// or a failed tool comes back inside the envelope, where the prelude turns it into an Error that
// carries the tool's name.
JSValue host_call_tool(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 2 || !JS_IsString(argv[0]) || !JS_IsString(argv[1])) {
        return throw_type(ctx, "__orvane_call takes a tool name and its arguments as strings");
    }
    const auto name = to_text(ctx, argv[0]);
    const auto args = to_text(ctx, argv[1]);
    if (!name || !args) return JS_EXCEPTION;
    RunState& state = run_state(ctx);
    // Counted before any check, so refused calls and calls with bad arguments count as well. With
    // a limit of 200 the 200th call still goes out, and the 201st is answered with the limit error
    // without reaching the job.
    state.tool_calls += 1;
    ScriptReply reply;
    if (state.tool_calls > state.limits.max_tool_calls) {
        reply = std::unexpected(fmt::format("this script reached the limit of {} tool calls", state.limits.max_tool_calls));
    } else if (auto parsed = parse_arguments(*args); !parsed) {
        reply = std::unexpected(std::move(parsed.error()));
    } else {
        reply = await_host_reply(state, *name, std::move(*parsed));
    }
    return new_string(ctx, envelope(std::move(reply)));
}

// Uses the same request path and envelope as a tool call but leaves tool_calls alone, so test
// bookkeeping does not use up the script's limit. The operation "begin" travels under the name
// "__test:begin".
JSValue host_test_op(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 2 || !JS_IsString(argv[0]) || !JS_IsString(argv[1])) {
        return throw_type(ctx, "__orvane_test takes an operation name and its arguments as strings");
    }
    const auto name = to_text(ctx, argv[0]);
    const auto args = to_text(ctx, argv[1]);
    if (!name || !args) return JS_EXCEPTION;
    RunState& state = run_state(ctx);
    auto parsed = parse_arguments(*args);
    ScriptReply reply = parsed ? await_host_reply(state, "__test:" + *name, std::move(*parsed))
                               : ScriptReply(std::unexpected(std::move(parsed.error())));
    return new_string(ctx, envelope(std::move(reply)));
}

JSValue host_help(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 1 || !JS_IsString(argv[0])) return throw_type(ctx, "__orvane_help takes a topic string");
    const auto topic = to_text(ctx, argv[0]);
    if (!topic) return JS_EXCEPTION;
    const SandboxHost& host = run_state(ctx).host;
    // Answered on this thread without a request to the job. A host with no help function gives an
    // empty text, because calling an empty std::function would throw.
    return new_string(ctx, host.help ? host.help(*topic) : std::string());
}

JSValue host_sleep(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 1 || !JS_IsNumber(argv[0])) return throw_type(ctx, "__orvane_sleep takes a number of milliseconds");
    double ms = 0;
    if (JS_ToFloat64(ctx, &ms, argv[0]) != 0) return JS_EXCEPTION;
    RunState& state = run_state(ctx);
    std::chrono::milliseconds wanted{0};
    // NaN, negative numbers and both infinities leave the wait at zero, so an infinite sleep does
    // not become the longest one.
    if (std::isfinite(ms) && ms > 0) {
        // Compared as a double before the cast, because converting a number such as 1e300 to a
        // 64-bit integer is undefined. With a 10000 ms limit, 2500.7 becomes 2500 and 60000
        // becomes 10000.
        wanted = ms >= static_cast<double>(state.limits.max_sleep.count())
                     ? state.limits.max_sleep
                     : std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    }
    // The deadline caps the wait too: a 10 s sleep with 3 s left wakes after 3 s and then takes
    // the interrupted path below.
    const auto until = std::min(Clock::now() + std::min(wanted, state.limits.max_sleep), state.deadline);
    constexpr auto slice = std::chrono::milliseconds(50);
    // Sleeping in slices of at most 50 ms lets a stop request be noticed soon, instead of only
    // after the full wait.
    for (;;) {
        const auto now = Clock::now();
        if (now >= until || state.stop->load()) break;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, slice));
    }
    // The run's time ran out (or it was stopped) while it slept: it ends here. Returning would let a
    // short rest of the script finish before any interrupt check and report a success.
    if (state.stop->load() || Clock::now() >= state.deadline) {
        // The script could catch the error thrown next, so the flag records the interruption in
        // the run state, where script code cannot undo it.
        state.interrupted = true;
        return JS_ThrowInternalError(ctx, "interrupted");
    }
    return JS_UNDEFINED;
}

// A line over the limits never fails the script: it is shortened or counted as dropped, and the
// call still returns undefined.
JSValue host_log(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 2 || !JS_IsString(argv[0]) || !JS_IsString(argv[1])) {
        return throw_type(ctx, "__orvane_log takes a level and a text");
    }
    const auto level = to_text(ctx, argv[0]);
    const auto text = to_text(ctx, argv[1]);
    if (!level || !text) return JS_EXCEPTION;
    RunState& state = run_state(ctx);
    std::string line = *level + ": " + *text;
    std::size_t count = base::count_chars(line);
    // The limit covers the level prefix and counts characters, not bytes. At a limit of 500, a
    // line of 600 is cut to 500 plus the ellipsis and is charged as 501.
    if (count > state.limits.max_log_line_chars) {
        line = std::string(base::truncate_chars(line, state.limits.max_log_line_chars)) + "…";
        count = state.limits.max_log_line_chars + 1;
    }
    // A line is kept whole or dropped whole, and a drop does not close the log. With 7900 of 8000
    // characters used, a line of 200 is dropped but a later one of 50 is still kept, so the kept
    // lines can have gaps between them.
    if (state.lines.size() < state.limits.max_log_lines && state.chars + count <= state.limits.max_log_chars) {
        state.lines.push_back(std::move(line));
        state.chars += count;
    } else {
        state.dropped += 1;
    }
    return JS_UNDEFINED;
}

// Called with the wrapper's settled text, or with the value its promise was rejected with.
JSValue on_settled(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic, JSValue*) {
    RunState& state = run_state(ctx);
    const JSValueConst value = argc > 0 ? argv[0] : JS_UNDEFINED;
    // The magic number chosen when the callback was created tells the two handlers apart: 0 stores
    // the fulfilled text, any other number stores the failure.
    if (magic == 0) {
        state.settled_text = to_text(ctx, value).value_or("");
    } else {
        // A handler of the wrapper threw; its value is displayed like any thrown value.
        state.settled_failure = to_text(ctx, value).value_or("the script failed");
    }
    return JS_UNDEFINED;
}

// The engine is C: an exception must never unwind through it. Whatever a host function throws
// reaches the script as an InternalError instead.
JSValue host_failure(JSContext* ctx, const char* what) noexcept {
    return JS_ThrowInternalError(ctx, "the host failed: %s", what);
}

// The body is a template argument, so each host function gets its own plain function pointer with
// the engine's signature and needs no closure. A host function registered without this wrapper
// could let a C++ exception escape into C frames.
template <JSCFunction* Body>
JSValue guarded(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv) noexcept {
    try {
        return Body(ctx, this_value, argc, argv);
    } catch (const std::exception& e) {
        return host_failure(ctx, e.what());
    } catch (...) {
        return host_failure(ctx, "unknown error");
    }
}

// The same guard for callbacks created with data, whose signature also carries the magic number
// and the data values.
template <JSCFunctionData* Body>
JSValue guarded_data(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv, int magic,
                     JSValue* data) noexcept {
    try {
        return Body(ctx, this_value, argc, argv, magic, data);
    } catch (const std::exception& e) {
        return host_failure(ctx, e.what());
    } catch (...) {
        return host_failure(ctx, "unknown error");
    }
}

// The names must match the ones the prelude reads and deletes; a new entry needs both there, or
// scripts would keep seeing it as a global. The number is the argument count, equal to the fewest
// arguments the body accepts.
constexpr HostFunction host_function_table[] = {
    {"__orvane_call", guarded<host_call_tool>, 2},
    {"__orvane_test", guarded<host_test_op>, 2},
    {"__orvane_help", guarded<host_help>, 1},
    {"__orvane_sleep", guarded<host_sleep>, 1},
    {"__orvane_log", guarded<host_log>, 2},
};

}  // namespace

// The span views a constant table with static lifetime, so it stays valid for the whole program.
std::span<const HostFunction> host_functions() { return host_function_table; }

// One function serves both outcomes of the wrapper's promise. Whoever creates the callbacks passes
// magic 0 for fulfilment and another number for rejection.
JSCFunctionData* settle_callback() { return guarded_data<on_settled>; }

}  // namespace orvane::sandbox::detail
