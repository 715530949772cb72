#pragma once
// What the engine and the host functions of one run share. Everything here runs on the run's own
// thread.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include "quickjs.h"
}

#include "sandbox/sandbox.h"

namespace orvane::sandbox::detail {

using Clock = std::chrono::steady_clock;

// Everything the host functions and the interrupt handler of one run share. Lives on the script
// thread's stack for the whole run.
struct RunState {
    const ScriptLimits& limits;
    SandboxHost& host;
    std::shared_ptr<std::atomic<bool>> stop;
    Clock::time_point deadline;
    std::vector<std::string> lines;
    std::uint64_t chars = 0;
    std::uint64_t dropped = 0;
    std::uint64_t tool_calls = 0;
    bool interrupted = false;
    // Set when the engine's allocator refused an allocation at the memory limit: the only thing that
    // makes an error a memory error (a script may throw null or "out of memory" itself).
    bool out_of_memory = false;
    // The wrapper's promise, once settled.
    std::optional<std::string> settled_text;
    std::optional<std::string> settled_failure;
};

// A value owned by this scope.
class Value {
public:
    Value(JSContext* ctx, JSValue value) : m_ctx(ctx), m_value(value) {}
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() { JS_FreeValue(m_ctx, m_value); }
    JSValue get() const { return m_value; }

private:
    JSContext* m_ctx;
    JSValue m_value;
};

// The text of a string value; nullopt when the engine cannot make one.
std::optional<std::string> to_text(JSContext* ctx, JSValueConst value);

// A string property of an object, or nullopt.
std::optional<std::string> string_property(JSContext* ctx, JSValueConst object, const char* name);

inline JSValue new_string(JSContext* ctx, std::string_view text) { return JS_NewStringLen(ctx, text.data(), text.size()); }

inline RunState& run_state(JSContext* ctx) { return *static_cast<RunState*>(JS_GetContextOpaque(ctx)); }

// One global function that a run defines before the prelude runs.
struct HostFunction {
    const char* name;
    JSCFunction* function;
    int length;
};

// The host functions, each behind the guard that keeps C++ exceptions out of the engine.
std::span<const HostFunction> host_functions();

// Called with the wrapper's settled text (magic 0) or with the value its promise was rejected with
// (magic 1); guarded like the host functions.
JSCFunctionData* settle_callback();

}  // namespace orvane::sandbox::detail
