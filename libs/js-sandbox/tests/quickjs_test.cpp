// Proves the QuickJS build path: limits apply, promises settle, and an interrupt stops a runaway script.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

extern "C" {
#include "quickjs.h"
}

namespace {

// Owns a runtime and one context for a single test. The runtime is made by its initialiser before
// the constructor body runs, and the limits are set before the context exists, so they cover its
// creation too. Copying is off because two owners would free both twice.
struct Engine {
    JSRuntime* rt = JS_NewRuntime();
    JSContext* ctx = nullptr;
    Engine() {
        JS_SetMemoryLimit(rt, 64u << 20);
        JS_SetMaxStackSize(rt, 1u << 20);
        ctx = JS_NewContext(rt);
    }
    ~Engine() {
        JS_FreeContext(ctx);
        JS_FreeRuntime(rt);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Borrows the value, so the caller still has to free it. A value that cannot be turned into
    // text gives an empty string.
    std::string to_string(JSValue v) const {
        const char* s = JS_ToCString(ctx, v);
        std::string out = s ? s : "";
        JS_FreeCString(ctx, s);
        return out;
    }
    // Runs queued jobs (promise reactions) until none is left.
    void drain_jobs() const {
        JSContext* job_ctx = nullptr;
        while (JS_ExecutePendingJob(rt, &job_ctx) > 0) {
        }
    }
};

TEST(QuickJs, AsyncFunctionSettlesThroughTheJobQueue) {
    Engine e;
    // The code after await runs as a job, so `out` is still undefined when JS_Eval returns and
    // becomes 20 + 22 only in drain_jobs. The closing 0 makes the result a plain number.
    const std::string src = "var out; (async () => { const v = await Promise.resolve(20); out = v + 22; })(); 0";
    JSValue r = JS_Eval(e.ctx, src.c_str(), src.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    ASSERT_FALSE(JS_IsException(r));
    JS_FreeValue(e.ctx, r);
    e.drain_jobs();
    JSValue global = JS_GetGlobalObject(e.ctx);
    JSValue out = JS_GetPropertyStr(e.ctx, global, "out");
    EXPECT_EQ(e.to_string(out), "42");
    JS_FreeValue(e.ctx, out);
    JS_FreeValue(e.ctx, global);
}

TEST(QuickJs, InterruptHandlerStopsAnEndlessLoop) {
    Engine e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    // Captures nothing, as it must convert to a C function pointer; the deadline comes in through
    // the opaque pointer and has to outlive the evaluation.
    auto cb = [](JSRuntime*, void* opaque) -> int {
        return std::chrono::steady_clock::now() > *static_cast<const std::chrono::steady_clock::time_point*>(opaque);
    };
    JS_SetInterruptHandler(e.rt, cb, const_cast<std::chrono::steady_clock::time_point*>(&deadline));
    const std::string src = "for (;;) {}";
    JSValue r = JS_Eval(e.ctx, src.c_str(), src.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    ASSERT_TRUE(JS_IsException(r));
    JSValue exc = JS_GetException(e.ctx);
    EXPECT_NE(e.to_string(exc).find("interrupted"), std::string::npos);
    JS_FreeValue(e.ctx, exc);
}

TEST(QuickJs, MemoryLimitStopsAHugeAllocationAndTheRuntimeRecovers) {
    Engine e;
    // Each string takes at least 1024 bytes, so 64 MB is full after at most 65536 of the 1e8
    // rounds.
    const std::string src = "(function () { let a = []; for (let i = 0; i < 1e8; i++) a.push('x'.repeat(1024)); })()";
    JSValue r = JS_Eval(e.ctx, src.c_str(), src.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    ASSERT_TRUE(JS_IsException(r));
    // At the limit even the error object may not fit, so the thrown value can be null.
    JS_FreeValue(e.ctx, JS_GetException(e.ctx));
    // Collects what the failed script left in cycles before the same runtime is asked to evaluate
    // again.
    JS_RunGC(e.rt);
    const std::string after = "6 * 7";
    JSValue ok = JS_Eval(e.ctx, after.c_str(), after.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    EXPECT_EQ(e.to_string(ok), "42");
    JS_FreeValue(e.ctx, ok);
}

TEST(QuickJs, DeepRecursionHitsTheStackLimit) {
    Engine e;
    // The addition after the call means each level still has work to do, so its frame must stay on
    // the stack.
    const std::string src = "function f(n) { return f(n + 1) + 1; } f(0);";
    JSValue r = JS_Eval(e.ctx, src.c_str(), src.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    ASSERT_TRUE(JS_IsException(r));
    JSValue exc = JS_GetException(e.ctx);
    EXPECT_NE(e.to_string(exc).find("stack overflow"), std::string::npos);
    JS_FreeValue(e.ctx, exc);
}

}  // namespace
