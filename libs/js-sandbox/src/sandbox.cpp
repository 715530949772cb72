/*
 * Runs one script in an engine of its own and turns the way it ended into a ScriptOutcome.
 * run_sandbox keeps a RunState on its stack and gives its address to the allocator, the interrupt
 * handler and the context, so all three report into the same flags. install_and_run defines the
 * host functions, runs the prelude, evaluates the script in an async wrapper and runs queued jobs
 * until a settle callback has stored a text. The flags then help choose the error kind, since a
 * script can throw the same words itself. check_script_syntax uses none of this state and only
 * compiles.
 */
#include "sandbox/sandbox.h"

#include <malloc.h>

#include <cmath>

#include <fmt/format.h>

#include "base/json.h"
#include "run_state.h"

namespace orvane::sandbox {

std::string_view to_string(ScriptErrorKind kind) {
    switch (kind) {
    case ScriptErrorKind::exception: return "exception";
    case ScriptErrorKind::syntax: return "syntax";
    case ScriptErrorKind::timeout: return "timeout";
    case ScriptErrorKind::memory: return "memory";
    case ScriptErrorKind::stalled: return "stalled";
    case ScriptErrorKind::cancelled: return "cancelled";
    case ScriptErrorKind::engine: return "engine";
    }
    // Reached only with a value that is none of the enumerators. The switch has no default, so a
    // compiler can still warn about a kind that was added and not handled.
    return "exception";
}

// Ends the request this sender still holds before it takes over the other's, so that whoever waits
// on the old state is woken without a reply. A self-move must skip that step, or it would end the
// very request it keeps.
ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        finish(std::nullopt);
        m_state = std::move(other.m_state);
    }
    return *this;
}

// A sender that goes away unused still marks its request as done, so an unanswered request does
// not look like one that is still being worked on.
ReplySender::~ReplySender() { finish(std::nullopt); }

void ReplySender::send(ScriptReply reply) { finish(std::move(reply)); }

void ReplySender::finish(std::optional<ScriptReply> reply) {
    // Emptying m_state first makes a second call do nothing: after send, the destructor finds null
    // and cannot overwrite the reply. The local is declared before the lock and so outlives it,
    // which keeps the mutex alive until it is unlocked.
    const auto state = std::exchange(m_state, nullptr);
    if (!state) return;
    const std::lock_guard lock(state->mutex);
    // The reply and sender_done change under one lock, so a waiter that sees sender_done with no
    // reply knows that none will come.
    if (reply) state->reply = std::move(reply);
    state->sender_done = true;
    state->changed.notify_all();
}

std::string memory_error_text(const ScriptLimits& limits) {
    // Integer division rounds down to whole megabytes: 67108864 bytes show as 64.
    return fmt::format("the script ran out of memory (limit {} MB)", limits.memory_limit / 1048576);
}

namespace {

using namespace detail;

// Passed on as a C string through data(), which works because the view covers a whole literal with
// its closing zero. A view of part of a longer text would not do.
constexpr std::string_view file_name = "eval_script";
constexpr int eval_flags = JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT;
// Charged for each block on top of its usable size. run_malloc adds it and the two freeing paths
// take it off, so they must agree or malloc_size drifts over a run.
constexpr std::size_t malloc_overhead = 8;


// The engine's default allocator, plus a note of a refusal at the limit.
void* run_malloc(JSMallocState* s, std::size_t size) {
    // With a limit of 1000 and 900 already counted, a request for 100 passes and one for 101 is
    // refused.
    if (s->malloc_size + size > s->malloc_limit) {
        // The opaque pointer is the RunState given to JS_NewRuntime2. The flag is not cleared when
        // the script recovers from the refusal, which is why classify looks at the error text as
        // well.
        static_cast<RunState*>(s->opaque)->out_of_memory = true;
        return nullptr;
    }
    void* ptr = std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc): the engine frees it with free()
    if (ptr == nullptr) {
        static_cast<RunState*>(s->opaque)->out_of_memory = true;
        return nullptr;
    }
    s->malloc_count++;
    s->malloc_size += malloc_usable_size(ptr) + malloc_overhead;
    return ptr;
}

void run_free(JSMallocState* s, void* ptr) {
    if (ptr == nullptr) return;
    s->malloc_count--;
    // The size has to be read while the block still exists, so this comes before the free.
    s->malloc_size -= malloc_usable_size(ptr) + malloc_overhead;
    std::free(ptr);  // NOLINT(cppcoreguidelines-no-malloc)
}

void* run_realloc(JSMallocState* s, void* ptr, std::size_t size) {
    if (ptr == nullptr) {
        if (size == 0) return nullptr;
        return run_malloc(s, size);
    }
    const std::size_t old_size = malloc_usable_size(ptr);
    // Size zero is a request to free, so the null returned here is no refusal and out_of_memory
    // stays as it is.
    if (size == 0) {
        s->malloc_count--;
        s->malloc_size -= old_size + malloc_overhead;
        std::free(ptr);  // NOLINT(cppcoreguidelines-no-malloc)
        return nullptr;
    }
    // Only the growth counts against the limit: with 900 of 1000 counted, a block of 200 may grow
    // to 300 but not to 301. After a refusal the old block is untouched, still counted and still
    // the engine's to free.
    if (s->malloc_size + size - old_size > s->malloc_limit) {
        static_cast<RunState*>(s->opaque)->out_of_memory = true;
        return nullptr;
    }
    void* grown = std::realloc(ptr, size);  // NOLINT(cppcoreguidelines-no-malloc)
    if (grown == nullptr) {
        static_cast<RunState*>(s->opaque)->out_of_memory = true;
        return nullptr;
    }
    // When the block shrank, the unsigned difference wraps around and the addition wraps it back:
    // 900 counted and a block going from 200 to 120 gives 820. The overhead stays out of it, as
    // there is still one block.
    s->malloc_size += malloc_usable_size(grown) - old_size;
    return grown;
}

std::size_t run_usable_size(const void* ptr) { return malloc_usable_size(const_cast<void*>(ptr)); }

constexpr JSMallocFunctions run_malloc_functions = {run_malloc, run_free, run_realloc, run_usable_size};

// The engine polls this while it runs code, and a result other than 0 makes it abort the script.
// The flag it leaves behind lets later steps tell an abort from an error of the script's own,
// whatever shape the abort takes by then.
int interrupt_handler(JSRuntime*, void* opaque) {
    auto* state = static_cast<RunState*>(opaque);
    // Relaxed order is enough because no other data is handed over through the flag; a late view
    // of it only delays the stop until a later poll.
    if (!state->stop->load(std::memory_order_relaxed) && Clock::now() < state->deadline) return 0;
    state->interrupted = true;
    return 1;
}

struct RuntimeDeleter {
    void operator()(JSRuntime* rt) const noexcept { JS_FreeRuntime(rt); }
};
struct ContextDeleter {
    void operator()(JSContext* ctx) const noexcept { JS_FreeContext(ctx); }
};
using RuntimePtr = std::unique_ptr<JSRuntime, RuntimeDeleter>;
using ContextPtr = std::unique_ptr<JSContext, ContextDeleter>;


// Reads the stop flag afresh, so a stop that arrives after the deadline was hit is still reported
// as cancelled. The empty time-out message is filled in at the end of run_sandbox.
ScriptError interrupt_error(const RunState& state) {
    if (state.stop->load()) return {ScriptErrorKind::cancelled, "the script was stopped by Orvane"};
    return {ScriptErrorKind::timeout, ""};
}

// Memory only when the engine itself ran out; anything else the script raised is an exception.
ScriptError classify(const RunState& state, std::string text) {
    // Both signs are needed. A script that throws null with no refused allocation gets an
    // exception, and so does one that catches a refusal and later throws an unrelated error. The
    // engine itself can throw null when even the error object no longer fits.
    if (state.out_of_memory && (text == "null" || text.find("out of memory") != std::string::npos)) {
        return {ScriptErrorKind::memory, memory_error_text(state.limits)};
    }
    return {ScriptErrorKind::exception, std::move(text)};
}

// Reading the error's properties or turning it into text can run script code, such as a getter or
// toString. That code can itself hit the deadline, hence the test of interrupted both before and
// after.
ScriptError sandbox_error_text(JSContext* ctx, RunState& state, JSValueConst error) {
    if (state.interrupted) return interrupt_error(state);
    std::string text;
    if (JS_IsError(ctx, error)) {
        const std::string name = string_property(ctx, error, "name").value_or("Error");
        const Value message_value(ctx, JS_GetPropertyStr(ctx, error, "message"));
        std::string message;
        // Without this test a missing message would be shown as the word "undefined".
        if (!JS_IsUndefined(message_value.get())) message = to_text(ctx, message_value.get()).value_or("");
        const Value stack_value(ctx, JS_GetPropertyStr(ctx, error, "stack"));
        std::string stack;
        if (!JS_IsUndefined(stack_value.get())) stack = to_text(ctx, stack_value.get()).value_or("");
        const std::string suffix = stack.empty() ? "" : "\n" + stack;
        // This is for a text that does not compile. A failing JSON.parse inside the script rejects
        // the wrapper's promise instead, so its SyntaxError reaches classify as plain text and
        // stays an exception.
        if (name == "SyntaxError") return {ScriptErrorKind::syntax, "SyntaxError: " + message + suffix};
        text = name + ": " + message + suffix;
    } else if (auto shown = to_text(ctx, error)) {
        text = std::move(*shown);
    } else {
        // The display itself failed: it ran out of time or memory, or threw.
        JS_FreeValue(ctx, JS_GetException(ctx));
        if (state.interrupted) return interrupt_error(state);
        // The words "out of memory" are ones classify looks for, so together with the flag they
        // end as a memory error.
        text = state.out_of_memory ? "out of memory" : "the script threw a value that cannot be shown";
    }
    if (state.interrupted) return interrupt_error(state);
    return classify(state, std::move(text));
}

ScriptError take_exception(JSContext* ctx, RunState& state) {
    // JS_GetException clears the pending exception and passes ownership on, so this scope has to
    // free it.
    const Value error(ctx, JS_GetException(ctx));
    return sandbox_error_text(ctx, state, error.get());
}

// For failures before the script has started. They are not the script's fault and get the engine
// kind, unless time ran out or a stop came during the setup.
ScriptError engine_error(JSContext* ctx, RunState& state) {
    if (state.interrupted) return interrupt_error(state);
    const Value error(ctx, JS_GetException(ctx));
    const auto text = to_text(ctx, error.get());
    return {ScriptErrorKind::engine, "the script engine could not start: " + text.value_or("unknown error")};
}

std::string tool_name_table(const std::vector<ScriptApiEntry>& api) {
    // Starts as an object so that an empty list gives {} and not null. The entries
    // listTabs/list_tabs and fill/type give {"fill":"type","listTabs":"list_tabs"}; if a name
    // comes twice, the last entry wins.
    nlohmann::json table = nlohmann::json::object();
    for (const ScriptApiEntry& entry : api) table[entry.name] = entry.tool;
    return table.dump();
}

// The prelude's function expression, compiled once per process: compiling its text costs more than
// the rest of a short run, while reading the bytecode into a run's own runtime is cheap.
const std::vector<std::uint8_t>& prelude_bytecode() {
    // Initialised once even when several threads get here together. A failure is remembered too:
    // the empty vector stays for the life of the process, and run_prelude then compiles the text
    // in each run.
    static const std::vector<std::uint8_t> bytecode = [] {
        std::vector<std::uint8_t> out;
        std::string_view text = script_prelude_source();
        constexpr std::string_view call_tail = "(globalThis, ";
        // The prelude's text must end in exactly this opening of a call. With it cut off, what is
        // left is an expression whose value is the function, which run_prelude can call with its
        // own table.
        if (!text.ends_with(call_tail)) return out;
        text.remove_suffix(call_tail.size());
        const RuntimePtr runtime(JS_NewRuntime());
        if (!runtime) return out;
        const ContextPtr context(JS_NewContext(runtime.get()));
        if (!context) return out;
        // JS_Eval needs a zero byte after the last character. The shortened view has the cut-off
        // tail there, so the text is copied.
        const std::string source(text);
        const Value compiled(context.get(), JS_Eval(context.get(), source.c_str(), source.size(), file_name.data(),
                                                    eval_flags | JS_EVAL_FLAG_COMPILE_ONLY));
        if (JS_IsException(compiled.get())) return out;
        std::size_t length = 0;
        std::uint8_t* bytes = JS_WriteObject(context.get(), &length, compiled.get(), JS_WRITE_OBJ_BYTECODE);
        if (bytes == nullptr) return out;
        out.assign(bytes, bytes + length);
        js_free(context.get(), bytes);
        return out;
    }();
    return bytecode;
}

// Runs the prelude with the tool-name table: the compiled function called with the global object
// and the table, as its text "})(globalThis, " + table + ");" would. False with the engine's
// exception pending.
bool run_prelude(JSContext* ctx, JSValueConst global, const std::string& tool_names) {
    const auto& bytecode = prelude_bytecode();
    if (bytecode.empty()) {
        const std::string prelude = std::string(script_prelude_source()) + tool_names + ");";
        const Value done(ctx, JS_Eval(ctx, prelude.c_str(), prelude.size(), file_name.data(), eval_flags));
        return !JS_IsException(done.get());
    }
    // Not wrapped in a Value, because JS_EvalFunction consumes it and a Value would free it a
    // second time.
    JSValue read = JS_ReadObject(ctx, bytecode.data(), bytecode.size(), JS_READ_OBJ_BYTECODE);
    if (JS_IsException(read)) return false;
    const Value function(ctx, JS_EvalFunction(ctx, read));  // takes `read`
    if (JS_IsException(function.get())) return false;
    const Value table(ctx, JS_ParseJSON(ctx, tool_names.c_str(), tool_names.size(), file_name.data()));
    if (JS_IsException(table.get())) return false;
    // JS_Call only borrows its arguments, so the references taken here are given back after the
    // call whether it threw or not.
    JSValue args[] = {JS_DupValue(ctx, global), JS_DupValue(ctx, table.get())};
    const Value done(ctx, JS_Call(ctx, function.get(), JS_UNDEFINED, 2, args));
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    return !JS_IsException(done.get());
}

// The two handlers of the wrapper turn every ending into one JSON text.
constexpr std::string_view wrapper_handlers =
    "(v) => { let s; try { s = JSON.stringify(v === undefined ? null : v, (k, x) => typeof x === 'bigint' ? "
    "x.toString() : x); } catch (e) { s = JSON.stringify('[the result could not be serialized: ' + "
    "(e && e.message) + ']'); } return '{\"ok\":true,\"value\":' + (s === undefined ? 'null' : s) + '}'; }, "
    "(e) => { let m; try { if (e instanceof Error) { m = e.name + ': ' + e.message; if (e.stack) m += '\\n' + e.stack; "
    "} else if (typeof e === 'string') { m = e; } else { m = JSON.stringify(e); } } catch (x) { m = String(e); } "
    "return JSON.stringify({ok: false, error: String(m)}); }";

std::expected<nlohmann::json, ScriptError> install_and_run(JSContext* ctx, const std::string& script,
                                                            const std::string& tool_names, RunState& state) {
    const Value global(ctx, JS_GetGlobalObject(ctx));
    for (const HostFunction& function : host_functions()) {
        if (std::string_view(function.name) == "__orvane_help" && !state.host.context.is_null()) {
            // The context travels as JSON text and is set just before the help function; with a
            // null context the global is never defined. Bytes that are not valid UTF-8 are
            // replaced, where the default handler would throw.
            const std::string context = state.host.context.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            if (JS_SetPropertyStr(ctx, global.get(), "__orvane_ctx", new_string(ctx, context)) < 0) {
                return std::unexpected(engine_error(ctx, state));
            }
        }
        JSValue fn = JS_NewCFunction(ctx, function.function, function.name, function.length);
        // JS_SetPropertyStr takes over the function even when it fails, so there is nothing to
        // free on the error path.
        if (JS_IsException(fn) || JS_SetPropertyStr(ctx, global.get(), function.name, fn) < 0) {
            return std::unexpected(engine_error(ctx, state));
        }
    }
    if (!run_prelude(ctx, global.get(), tool_names)) return std::unexpected(engine_error(ctx, state));
    // Taken before the script runs, so that a script cannot swap what settles its own promise.
    const Value promise_ctor(ctx, JS_GetPropertyStr(ctx, global.get(), "Promise"));
    // The steps in between are not checked: a failed lookup leaves no function in `then`, which
    // the test below catches.
    const Value promise_proto(ctx, JS_GetPropertyStr(ctx, promise_ctor.get(), "prototype"));
    const Value then(ctx, JS_GetPropertyStr(ctx, promise_proto.get(), "then"));
    const Value on_fulfilled(ctx, JS_NewCFunctionData(ctx, settle_callback(), 1, 0, 0, nullptr));
    const Value on_rejected(ctx, JS_NewCFunctionData(ctx, settle_callback(), 1, 1, 0, nullptr));
    if (!JS_IsFunction(ctx, then.get()) || JS_IsException(on_fulfilled.get()) || JS_IsException(on_rejected.get())) {
        return std::unexpected(engine_error(ctx, state));
    }

    // The newline before the closing brace keeps a script that ends in a // comment from
    // swallowing the wrapper's end. Nothing is inserted before the script but text on the same
    // line, so its line numbers stay true. For "return 1 + 1" the promise settles with
    // {"ok":true,"value":2}.
    const std::string wrapped = "(async () => {" + script + "\n})().then(" + std::string(wrapper_handlers) + "\n)";
    const Value promise(ctx, JS_Eval(ctx, wrapped.c_str(), wrapped.size(), file_name.data(), eval_flags));
    // Mostly a text that does not compile; a throw inside the async function becomes a rejection
    // and does not show up here.
    if (JS_IsException(promise.get())) return std::unexpected(take_exception(ctx, state));
    {
        JSValue handlers[] = {on_fulfilled.get(), on_rejected.get()};
        const Value chained(ctx, JS_Call(ctx, then.get(), promise.get(), 2, handlers));
        if (JS_IsException(chained.get())) return std::unexpected(take_exception(ctx, state));
    }
    JSRuntime* rt = JS_GetRuntime(ctx);
    // Settling happens in a job, so the result appears only while the queue is being run. Jobs
    // still queued once a text is there are left unrun.
    while (!state.settled_text && !state.settled_failure) {
        JSContext* job_ctx = nullptr;
        const int ran = JS_ExecutePendingJob(rt, &job_ctx);
        if (ran < 0) return std::unexpected(take_exception(job_ctx != nullptr ? job_ctx : ctx, state));
        // Nothing ran and nothing settled. With no timers, an empty queue cannot fill up again, so
        // waiting on would never end.
        if (ran == 0 && !state.settled_text && !state.settled_failure) {
            if (state.interrupted) return std::unexpected(interrupt_error(state));
            return std::unexpected(ScriptError{ScriptErrorKind::stalled,
                                               "the script awaited a promise that can never settle: there are no timers "
                                               "here (use await orvane.sleep(ms) to wait)"});
        }
    }
    // The handlers turn an ordinary throw into text with ok false, so a rejection here means that
    // a handler itself was cut short, for example by the interrupt or the memory limit.
    if (state.settled_failure) {
        if (state.interrupted) return std::unexpected(interrupt_error(state));
        return std::unexpected(classify(state, *state.settled_failure));
    }
    auto parsed = base::parse_json(*state.settled_text);
    nlohmann::json settled = parsed && parsed->is_object()
                                 ? std::move(*parsed)
                                 : nlohmann::json{{"ok", false}, {"error", "the script result was not valid JSON"}};
    // Only a real true counts as success; a 1 or the string "true" is treated as a failure.
    if (settled.value("ok", nlohmann::json()) == nlohmann::json(true)) {
        return settled.contains("value") ? settled["value"] : nlohmann::json();
    }
    const auto error = settled.find("error");
    std::string text = error != settled.end() && error->is_string() ? error->get<std::string>() : "the script failed";
    return std::unexpected(classify(state, std::move(text)));
}

}  // namespace

ScriptOutcome run_sandbox(const std::string& script, const ScriptLimits& limits,
                          const std::shared_ptr<std::atomic<bool>>& stop, SandboxHost host) {
    const auto start = Clock::now();
    // Filled by position, so a new field in the middle of RunState shifts the values after it. The
    // limits and the host are held by reference and must outlive the state. The deadline counts
    // from before the engine is created, so setup uses up part of the time.
    RunState state{limits, host, stop, start + limits.timeout, {}, 0, 0, 0, false, false, std::nullopt, std::nullopt};
    ScriptOutcome outcome;
    {
        // The runtime is declared before the context so that an exception on the way out also
        // destroys them in the right order. Both go before the state, which the allocator still
        // writes to while they are being freed.
        RuntimePtr runtime(JS_NewRuntime2(&run_malloc_functions, &state));
        ContextPtr context;
        if (!runtime) {
            outcome.result = std::unexpected(
                ScriptError{ScriptErrorKind::engine, "the script engine could not start: the runtime could not be created"});
        } else {
            JS_SetMemoryLimit(runtime.get(), limits.memory_limit);
            JS_SetMaxStackSize(runtime.get(), limits.max_stack_size);
            JS_SetInterruptHandler(runtime.get(), interrupt_handler, &state);
            context.reset(JS_NewContext(runtime.get()));
            if (!context) {
                outcome.result = std::unexpected(ScriptError{
                    ScriptErrorKind::engine, "the script engine could not start: the context could not be created"});
            } else {
                // Must come before the host functions can be called, since run_state dereferences
                // this pointer unchecked.
                JS_SetContextOpaque(context.get(), &state);
                outcome.result = install_and_run(context.get(), script, tool_name_table(host.api), state);
                // An interrupt can surface as the wrapper's ordinary rejection, or, when the script
                // caught the end of a sleep, even as its value: the run still ran out of time.
                if (state.interrupted && (outcome.result || outcome.result.error().kind == ScriptErrorKind::exception ||
                                          outcome.result.error().kind == ScriptErrorKind::stalled)) {
                    // Memory, syntax and engine errors keep their kind even after an interrupt; a
                    // value, an exception or a stall gives way to it.
                    outcome.result = std::unexpected(interrupt_error(state));
                }
            }
        }
        if (!outcome.result && outcome.result.error().kind == ScriptErrorKind::timeout) {
            outcome.result.error().message = fmt::format("the script was stopped after {} ms (timeoutMs; max 120000)",
                                                         limits.timeout.count());
        }
        // The context goes before the runtime, and both before the outcome is sent.
        context.reset();
        runtime.reset();
    }
    // Lets go of this copy of the sink; script_thread_main holds another to send the outcome with.
    host.requests.reset();
    outcome.logs = std::move(state.lines);
    outcome.logs_dropped = state.dropped;
    outcome.tool_calls = state.tool_calls;
    outcome.elapsed = Clock::now() - start;
    return outcome;
}

void script_thread_main(const std::string& script, const ScriptLimits& limits, SandboxHost host,
                        const std::shared_ptr<std::atomic<bool>>& stop) {
    // Copied before the host is moved away, because both the normal path and the catch block need
    // it.
    const std::shared_ptr<ScriptEventSink> sink = host.requests;
    try {
        ScriptOutcome outcome = run_sandbox(script, limits, stop, std::move(host));
        if (sink) sink->send(std::move(outcome));
    } catch (...) {
        // An exception must not leave a thread's function, as that would end the process, so the
        // receiver gets an event in place of an outcome.
        if (sink) sink->send(ScriptThreadGone{});
    }
}

std::optional<std::string> check_script_syntax(std::string_view script) {
    // This runtime has the default allocator and no RunState, so the handler gets a small state
    // with a deadline of two seconds, enough to end a compile that drags on.
    struct CheckState {
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    } check;
    const RuntimePtr runtime(JS_NewRuntime());
    if (!runtime) return "the script engine could not start: the runtime could not be created";
    JS_SetMemoryLimit(runtime.get(), 33554432);
    JS_SetMaxStackSize(runtime.get(), 1048576);
    JS_SetInterruptHandler(
        runtime.get(), [](JSRuntime*, void* opaque) { return Clock::now() >= static_cast<CheckState*>(opaque)->deadline ? 1 : 0; },
        &check);
    const ContextPtr context(JS_NewContext(runtime.get()));
    if (!context) return "the script engine could not start: the context could not be created";
    JSContext* ctx = context.get();
    // The same opening as in install_and_run, so that return and await are accepted and line
    // numbers agree, but without the call at the end.
    const std::string wrapped = "(async () => {" + std::string(script) + "\n})";
    // Compile only: nothing of the script runs, not even code that closes the wrapper early.
    const Value compiled(ctx, JS_Eval(ctx, wrapped.c_str(), wrapped.size(), file_name.data(),
                                      eval_flags | JS_EVAL_FLAG_COMPILE_ONLY));
    if (!JS_IsException(compiled.get())) return std::nullopt;
    const Value error(ctx, JS_GetException(ctx));
    // The thrown value need not be an Error: at the memory limit it can be null.
    if (!JS_IsError(ctx, error.get())) return to_text(ctx, error.get()).value_or("the script does not compile");
    std::string text = string_property(ctx, error.get(), "name").value_or("Error") + ": ";
    const Value message(ctx, JS_GetPropertyStr(ctx, error.get(), "message"));
    if (!JS_IsUndefined(message.get())) text += to_text(ctx, message.get()).value_or("");
    const Value line(ctx, JS_GetPropertyStr(ctx, error.get(), "lineNumber"));
    if (JS_IsNumber(line.get())) {
        double number = 0;
        // Adds the line only for a whole number; NaN fails the comparison with itself and is left
        // out.
        if (JS_ToFloat64(ctx, &number, line.get()) == 0 && std::floor(number) == number) {
            text += fmt::format(" (line {})", static_cast<std::int64_t>(number));
        }
    }
    return text;
}

}  // namespace orvane::sandbox
