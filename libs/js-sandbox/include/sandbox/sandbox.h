#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// The JavaScript sandbox: one QuickJS runtime per script run, under limits, with the prelude that
// builds `orvane` and `console` and the host functions the prelude calls. What the functions of
// `orvane` call and what help says is plugged in by the caller through SandboxHost.
namespace orvane::sandbox {

// The limits of one script run; only `timeout` varies between runs.
struct ScriptLimits {
    std::size_t memory_limit = 67108864;
    std::size_t max_stack_size = 1048576;
    std::uint64_t max_tool_calls = 200;
    std::size_t max_log_lines = 100;
    std::size_t max_log_line_chars = 500;
    std::size_t max_log_chars = 8000;
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds max_sleep{10000};
};

enum class ScriptErrorKind { exception, syntax, timeout, memory, stalled, cancelled, engine };
std::string_view to_string(ScriptErrorKind);

struct ScriptError {
    ScriptErrorKind kind = ScriptErrorKind::exception;
    std::string message;
};

// What the script thread reports once the script has settled.
struct ScriptOutcome {
    std::expected<nlohmann::json, ScriptError> result;
    std::vector<std::string> logs;
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t logs_dropped = 0;
    std::uint64_t tool_calls = 0;
};

// A tool call's or test operation's answer: a JSON value, members in the order the tool gave them, or
// an error text.
using ScriptReply = std::expected<nlohmann::ordered_json, std::string>;

// The single-use reply slot of one request. The script thread waits on it with a time limit; the
// run job answers through the sender. Dropping the sender unanswered wakes the waiter.
class ReplySender {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<ScriptReply> reply;
        bool sender_done = false;
    };
    explicit ReplySender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender();
    // Only the first reply counts; a reply nobody waits for any more is dropped.
    void send(ScriptReply reply);

private:
    void finish(std::optional<ScriptReply> reply);
    std::shared_ptr<State> m_state;
};

// One request of the script thread: a tool call (the tool's name) or a test operation
// ("__test:" and the operation's name).
struct ScriptRequest {
    std::string name;
    nlohmann::json arguments;
    std::shared_ptr<ReplySender> reply;
};

// The script thread ended without an outcome.
struct ScriptThreadGone {};

using ScriptEvent = std::variant<ScriptRequest, ScriptOutcome, ScriptThreadGone>;

// The sending side of the link from the script thread to its run job. Thread-safe. `send` answers
// false once the job has stopped listening.
class ScriptEventSink {
public:
    virtual ~ScriptEventSink() = default;
    virtual bool send(ScriptEvent event) = 0;
};

// One function of the global `orvane` inside a script, and the tool it calls.
struct ScriptApiEntry {
    std::string name;
    std::string tool;
};

// What one run hands its script thread besides the script and its limits. `help` runs on the
// script thread; an exception it throws reaches the script as an InternalError.
struct SandboxHost {
    nlohmann::json context;  // null when the run has no project
    std::shared_ptr<ScriptEventSink> requests;
    std::vector<ScriptApiEntry> api;  // the functions of `orvane` that call a tool
    std::function<std::string(std::string_view topic)> help;
};

// Runs one script to its end on the calling thread (the run's own thread): one engine runtime and
// context under the limits, the host globals, the prelude, the wrapped script; gives the outcome.
// Nothing of one run is visible to another.
ScriptOutcome run_sandbox(const std::string& script, const ScriptLimits& limits,
                          const std::shared_ptr<std::atomic<bool>>& stop, SandboxHost host);

// The body of a run's script thread: run_sandbox, then the outcome to the job (dropped when the job
// stopped listening).
void script_thread_main(const std::string& script, const ScriptLimits& limits, SandboxHost host,
                        const std::shared_ptr<std::atomic<bool>>& stop);

// Compiles the script inside the run wrapper without running any of it: nothing when it compiles,
// else the reason.
std::optional<std::string> check_script_syntax(std::string_view script);

// "the script ran out of memory (limit 64 MB)" for the run's limit.
std::string memory_error_text(const ScriptLimits&);

// The run's prelude: one function expression that ends with "})(globalThis, ".
std::string_view script_prelude_source();

}  // namespace orvane::sandbox
