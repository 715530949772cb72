#include "devmcp/script.h"

#include <pthread.h>

#include <cstring>
#include <functional>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/race.h"
#include "base/unicode.h"
#include "devmcp/catalogue.h"
#include "devmcp/invoker.h"
#include "devmcp/projects.h"
#include "devmcp/script_api.h"
#include "pagedata/secret_scope.h"

namespace orvane::devmcp {

using sandbox::ScriptReply;

namespace {

using sandbox::ScriptEvent;
using sandbox::ScriptOutcome;
using sandbox::ScriptRequest;

using Clock = std::chrono::steady_clock;
using EventChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, ScriptEvent)>;

constexpr std::size_t script_thread_stack = 8388608;
constexpr std::size_t max_result_chars = 20000;
constexpr std::size_t max_error_chars = 4000;

std::atomic<int> g_stuck_threads{0};

// The project's credentials, shared with the project they belong to.
std::shared_ptr<const std::map<std::string, projects::Credential>> project_credentials(
    const std::shared_ptr<const ScriptProject>& project) {
    if (!project) return nullptr;
    return {project, &project->config.credentials};
}

// Whether a run's thread still runs and whether it was counted as stuck, so that exactly one side
// takes it off the count again.
struct ThreadLife {
    enum : int { running = 0, counted_stuck = 1, ended = 2 };
    std::atomic<int> state{running};
};

class ChannelSink : public sandbox::ScriptEventSink {
public:
    explicit ChannelSink(std::shared_ptr<EventChannel> channel) : m_channel(std::move(channel)) {}
    bool send(ScriptEvent event) override {
        return m_channel->try_send(boost::system::error_code{}, std::move(event));
    }

private:
    std::shared_ptr<EventChannel> m_channel;
};

struct ThreadStart {
    std::function<void()> body;
};

void* script_thread_entry(void* opaque) {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(opaque));
    // Linux keeps 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), "orvane-run-scri");
    start->body();
    return nullptr;
}

// A detached thread with an 8 MiB stack; the error text of the system when it cannot start.
std::optional<std::string> start_script_thread(std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, script_thread_stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body)});
    pthread_t thread{};
    const int rc = pthread_create(&thread, &attr, script_thread_entry, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::string(std::strerror(rc));
    (void)start.release();
    return std::nullopt;
}

std::string cut_chars(std::string_view text, std::size_t n) { return std::string(base::truncate_chars(text, n)); }

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A program that records no tests has nowhere to put a run.
constexpr std::string_view no_test_runs_text = "this Orvane has no folder to save test runs in";

// A script reaches every tool of its groups but those that run scripts or tests themselves.
class ScriptCallPolicy final : public CallerPolicy {
public:
    // `ran` counts the calls that reached their tool, when given.
    explicit ScriptCallPolicy(std::uint64_t* ran) : m_ran(ran) {}
    std::optional<base::Error> refuse_tool(std::string_view name, const Settings& settings) const override {
        const auto refusal = [](std::string text) { return base::Error{base::ErrorCode::InvalidData, std::move(text)}; };
        if (name == "test_run" || name == "collection_run") {
            return refusal(fmt::format("{0} cannot run inside a script: call the {0} tool directly", name));
        }
        if (name == "run_script") return refusal("run_script cannot call itself");
        if (!settings.enabled || !settings.groups.script) {
            return refusal("run_script was turned off by the user (Orvane → Settings → Developer)");
        }
        return std::nullopt;
    }
    asio::awaitable<std::optional<ToolOutcome>> before_tool(ToolCall&) override {
        if (m_ran != nullptr) ++*m_ran;
        co_return std::nullopt;
    }

private:
    std::uint64_t* m_ran;
};

// The script's error, for the end of a test it left open or of a replay that began none; none when it
// returned.
std::optional<std::string> script_error_text(const ScriptOutcome& outcome) {
    if (outcome.result) return std::nullopt;
    return cut_chars(outcome.result.error().message, 500);
}

std::string strip_test_prefix(std::string name) {
    while (name.starts_with("__test:")) name.erase(0, 7);
    return name;
}

// `calls` counts the tool calls that ran: not those the sandbox's limit or the tool gate refused.
ToolOutcome build_reply(const ScriptOutcome& outcome, const std::string& run_id, std::uint64_t calls,
                        const std::vector<nlohmann::json>& test_runs) {
    nlohmann::json value = nlohmann::json::object();
    value["ok"] = outcome.result.has_value();
    if (outcome.result) {
        const std::string text = compact(*outcome.result);
        if (base::count_chars(text) > max_result_chars) {
            value["result"] = cut_chars(text, max_result_chars);
            value["truncated"] = true;
            value["note"] = "the result was longer than 20000 characters and was cut: return less (filter or summarize "
                            "in the script)";
        } else {
            value["result"] = *outcome.result;
        }
    } else {
        value["error"] = cut_chars(outcome.result.error().message, max_error_chars);
        value["errorKind"] = std::string(to_string(outcome.result.error().kind));
    }
    if (!outcome.logs.empty()) value["logs"] = outcome.logs;
    if (outcome.logs_dropped > 0) value["logsDropped"] = outcome.logs_dropped;
    value["calls"] = calls;
    value["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.elapsed).count();
    value["runId"] = run_id;
    if (!test_runs.empty()) value["testRuns"] = test_runs;
    // Keys stay in the byte order the plain object keeps them in.
    nlohmann::ordered_json ordered(value);
    const std::string title =
        "the result of run_script " + run_id + " (built from tool results, so it carries page content)";
    if (outcome.result) return JsonOutput{title, std::move(ordered)};
    return FailureOutput{title, "script " + std::string(to_string(outcome.result.error().kind)), std::move(ordered)};
}

// A script tool call's answer as the test runner takes it: the value as the tool gave it, and the
// secret a credential fill typed.
test_runner::ToolAnswer tool_answer(ScriptReply reply, std::optional<std::string> typed_secret) {
    if (!reply) {
        return {.value = base::fail(base::ErrorCode::Internal, std::move(reply).error()),
                .typed_secret = std::move(typed_secret)};
    }
    return {.value = std::move(*reply), .typed_secret = std::move(typed_secret)};
}

}  // namespace

int stuck_script_threads() { return g_stuck_threads.load(); }

asio::awaitable<ScriptReply> call_tool_from_script(ToolHost& host, SessionContext& session, std::string tool,
                                                   nlohmann::json arguments, std::string run_id,
                                                   std::optional<std::string> default_tab, std::uint64_t* ran) {
    if (!arguments.is_object()) co_return std::unexpected("arguments must be an object");
    ScriptCallPolicy policy(ran);
    const ToolCaller caller{.kind = CallerKind::script,
                            .session = &session,
                            .session_id = session.session_id,
                            .default_tab = std::move(default_tab),
                            .audit_prefix = "run_script:",
                            .via = "run_script:" + run_id,
                            .policy = &policy};
    ToolInvoker invoker(host);
    auto running = invoker.invoke(caller, std::move(tool), std::move(arguments));
    ToolOutcome outcome = co_await std::move(running);
    if (!outcome) co_return std::unexpected(std::move(outcome.error().message));
    co_return images_not_in_scripts(*outcome);
}

asio::awaitable<ToolOutcome> run_script_job(ToolHost& host, SessionContext& session, ScriptRun run) {
    if (stuck_script_threads() >= max_stuck_script_threads) {
        co_return std::unexpected(fmt::format(
            "{} earlier scripts did not stop and are still running: run_script is refused until one of them ends",
            max_stuck_script_threads));
    }
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + run.timeout;
    auto channel = std::make_shared<EventChannel>(executor, 8);
    sandbox::ScriptLimits limits;
    limits.timeout = run.timeout;
    sandbox::SandboxHost sandbox_host =
        script_sandbox_host(run.context, std::make_shared<ChannelSink>(channel), host.settings_snapshot().groups);
    auto life = std::make_shared<ThreadLife>();

    // On every way out, a dropped job included: the script stops at its next check and its next
    // request is refused.
    struct JobEnd {
        std::shared_ptr<std::atomic<bool>> stop;
        std::shared_ptr<EventChannel> channel;
        ~JobEnd() {
            stop->store(true);
            channel->close();
        }
    } const job_end{run.stop, channel};

    const auto started = start_script_thread(
        [script = run.script, limits, sandbox_host = std::move(sandbox_host), stop = run.stop, life]() mutable {
            sandbox::script_thread_main(script, limits, std::move(sandbox_host), stop);
            if (life->state.exchange(ThreadLife::ended) == ThreadLife::counted_stuck) g_stuck_threads.fetch_sub(1);
        });
    if (started) co_return std::unexpected("could not start the script: " + *started);

    std::uint64_t calls_run = 0;
    // The secrets the script types are learned by its test state (the tool calls all pass through it),
    // never here: this caller only runs the calls.
    ScriptToolCaller call_tool =
        [&host, &session, run_id = run.run_id, project = run.project,
         &calls_run](std::string tool, nlohmann::json arguments,
                     std::optional<std::string> default_tab) -> asio::awaitable<test_runner::ToolAnswer> {
        // A fill that names a credential is typed from the project, never from the script's text.
        if (tool == "type" && arguments.is_object() && arguments.contains("credential")) {
            auto filling = fill_with_credential(host, session, std::move(arguments), std::move(default_tab), project,
                                                run_id, &calls_run);
            CredentialFill filled = co_await std::move(filling);
            co_return tool_answer(std::move(filled.reply), std::move(filled.secret));
        }
        auto calling = call_tool_from_script(host, session, std::move(tool), std::move(arguments), run_id,
                                             std::move(default_tab), &calls_run);
        ScriptReply reply = co_await std::move(calling);
        co_return tool_answer(std::move(reply), std::nullopt);
    };
    // Kept until the job's last wait: the tests' own end may still run tool calls through it.
    const std::shared_ptr<ScriptTests> tests = host.test_runs().script_tests(
        test_runner::RunContext{.session_id = session.session_id,
                                .script_run_id = run.run_id,
                                .default_tab = run.tab_id,
                                .credentials = project_credentials(run.project),
                                .progress = run.progress},
        run.replay, call_tool);
    // However the job ends, the page still shows what it echoed: later answers about its tabs stay masked.
    struct KeepSecrets {
        std::shared_ptr<pagedata::SecretScope> scope;
        ~KeepSecrets() {
            try {
                pagedata::retain_secret_scope(std::move(scope), pagedata::ended_run_secrets_hold());
            } catch (const std::exception&) {  // out of memory: the answers go unmasked sooner
            }
        }
    } const keep_secrets{tests ? tests->secret_scope() : nullptr};
    // A test the script left open is ended here, with the reason the script ended.
    auto finish_tests = [&](std::optional<std::string> error) -> asio::awaitable<std::vector<nlohmann::json>> {
        if (!tests) co_return std::vector<nlohmann::json>{};
        try {
            co_return co_await tests->finish(std::move(error));
        } catch (const std::exception&) {
            co_return std::vector<nlohmann::json>{};
        }
    };
    const auto grace = deadline + std::chrono::seconds(5);
    for (;;) {
        auto next = co_await base::before(grace, channel->async_receive(asio::as_tuple(asio::use_awaitable)));
        if (!next) {
            run.stop->store(true);
            g_stuck_threads.fetch_add(1);
            int expected = ThreadLife::running;
            if (!life->state.compare_exchange_strong(expected, ThreadLife::counted_stuck)) g_stuck_threads.fetch_sub(1);
            const std::string text = fmt::format("the script did not stop after {} ms", run.timeout.count());
            (void)co_await finish_tests(text);
            co_return std::unexpected(text);
        }
        auto [received_error, event] = std::move(*next);
        if (received_error || std::holds_alternative<sandbox::ScriptThreadGone>(event)) {
            (void)co_await finish_tests("the script stopped unexpectedly");
            co_return std::unexpected("the script stopped unexpectedly");
        }
        if (auto* outcome = std::get_if<ScriptOutcome>(&event)) {
            const auto runs = co_await finish_tests(script_error_text(*outcome));
            ToolOutcome reply = build_reply(*outcome, run.run_id, calls_run, runs);
            // The result and the logs may hold what the page echoed.
            if (keep_secrets.scope) mask_tool_outcome(reply, pagedata::SecretMask(keep_secrets.scope->all()));
            co_return reply;
        }
        auto& request = std::get<ScriptRequest>(event);
        const bool test_op = request.name.starts_with("__test:");
        // orvane.call('fill', ...) names type by the script's alias; from here on it is type.
        if (request.name == "fill") request.name = "type";
        auto serve = [&]() -> asio::awaitable<ScriptReply> {
            try {
                if (test_op) {
                    if (!tests) co_return std::unexpected(std::string(no_test_runs_text));
                    co_return co_await tests->test_op(request.name.substr(7), request.arguments);
                }
                if (tests) co_return co_await tests->tool_call(request.name, request.arguments);
                auto calling = call_tool(request.name, request.arguments, run.tab_id);
                test_runner::ToolAnswer answer = co_await std::move(calling);
                if (!answer.value) co_return std::unexpected(std::move(answer.value).error().message);
                co_return std::move(*answer.value);
            } catch (const std::exception& e) {
                co_return std::unexpected(std::string(e.what()));
            }
        };
        auto serving = serve();
        auto served = co_await base::before(deadline, std::move(serving));
        if (served) {
            request.reply->send(std::move(*served));
        } else {
            request.reply->send(std::unexpected(strip_test_prefix(request.name) +
                                                " did not finish before the script's time ran out"));
        }
    }
}

}  // namespace orvane::devmcp
