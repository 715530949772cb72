/*
 * Runs JavaScript function bodies in a tab and returns the string they produce, if any. A body is
 * wrapped as an async function and sent either as an expression for the page's own world or as a
 * function call in an isolated world, whose context id is cached in the tab's CdpState. Each reply
 * is then reduced to an error, a string or nothing. The engine_eval entry points put the attach
 * and the calls under one time limit, and running out of it also starts the tab's recovery.
 */
#include "engine/evaluate.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "engine/recovery.h"
#include "engine/time_limit.h"

namespace orvane::engine {

namespace {

constexpr std::size_t max_thrown_chars = 500;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Folds two layers of failure into one result: the method itself failed, or it succeeded and its
// reply reports an exception from the script.
base::Result<std::optional<std::string>> read_reply(base::Result<nlohmann::json> reply) {
    if (!reply) return std::unexpected(std::move(reply).error());
    return page_threw_text(*reply);
}

}  // namespace

// Names are pasted unquoted into the source, so only ASCII letters, digits, _ and $ pass, with no
// leading digit: "a1" is accepted, "1a" is not. Reserved words are refused as whole names only, so
// "lets" passes although "let" does not.
bool is_js_param_name(std::string_view name) {
    static constexpr std::array<std::string_view, 10> reserved = {
        "var", "let", "eval", "this", "await", "yield", "const", "return", "function", "arguments"};
    if (name.empty()) return false;
    const auto allowed = [](char c, bool first) {
        return is_ascii_letter(c) || c == '_' || c == '$' || (!first && c >= '0' && c <= '9');
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!allowed(name[i], i == 0)) return false;
    }
    return std::find(reserved.begin(), reserved.end(), name) == reserved.end();
}

// For arguments a and b and the body "return a;" the result is "async function(a, b) {", the body
// and "}" on three lines. Only names go in here; the values travel separately, through
// inline_arguments or call_arguments.
base::Result<std::string> function_source(std::span<const NamedArg> args, std::string_view body) {
    std::string names;
    for (const auto& arg : args) {
        if (!is_js_param_name(arg.name)) {
            std::string message = "not a JS parameter name: ";
            base::append_json_string(message, arg.name);
            return base::fail(base::ErrorCode::InvalidData, std::move(message));
        }
        if (!names.empty()) names += ", ";
        names += arg.name;
    }
    std::string source = "async function(" + names + ") {\n";
    source += body;
    // The line break keeps the closing brace out of a line comment that ends the body.
    source += "\n}";
    return source;
}

// Each value becomes a quoted JSON string, which is also a JavaScript literal, so its content
// can't end the argument early. An empty value still adds its two quotes, which is why testing
// `out` is enough to place the commas.
std::string inline_arguments(std::span<const NamedArg> args) {
    std::string out;
    for (const auto& arg : args) {
        if (!out.empty()) out += ", ";
        base::append_json_string(out, arg.value);
    }
    return out;
}

nlohmann::json call_arguments(std::span<const NamedArg> args) {
    // Starts as an array so that no arguments gives [] and not null.
    auto out = nlohmann::json::array();
    for (const auto& arg : args) out.push_back({{"value", arg.value}});
    return out;
}

// The parentheses turn the function into an expression that is called on the spot, as in "(async
// function(a) {...})("x")". An async function returns a promise, so awaitPromise is needed to get
// its outcome, and returnByValue to get the value itself where page_threw_text looks for it.
base::Result<MethodCall> evaluate_params(std::string_view body, std::span<const NamedArg> args) {
    const std::string source = TRY(function_source(args, body));
    return MethodCall{"Runtime.evaluate",
                      {{"expression", "(" + source + ")(" + inline_arguments(args) + ")"},
                       {"awaitPromise", true},
                       {"returnByValue", true}}};
}

// Unlike evaluate_params, this names the context to run in, so it fails once that context is gone;
// call_in_world handles that case.
base::Result<MethodCall> call_function_on_params(std::int64_t context_id, std::string_view body,
                                                 std::span<const NamedArg> args) {
    std::string source = TRY(function_source(args, body));
    return MethodCall{"Runtime.callFunctionOn",
                      {{"functionDeclaration", std::move(source)},
                       {"executionContextId", context_id},
                       {"arguments", call_arguments(args)},
                       {"awaitPromise", true},
                       {"returnByValue", true},
                       {"userGesture", false}}};
}

MethodCall isolated_world_params(std::string frame_id) {
    // The protocol spells the member this way.
    return MethodCall{"Page.createIsolatedWorld",
                      {{"frameId", std::move(frame_id)},
                       {"worldName", isolated_world_name},
                       {"grantUniveralAccess", false}}};
}

std::optional<std::string> main_frame_id(const nlohmann::json& frame_tree) {
    static const auto pointer = nlohmann::json::json_pointer("/frameTree/frame/id");
    if (!frame_tree.contains(pointer)) return std::nullopt;
    const auto& id = frame_tree[pointer];
    if (!id.is_string()) return std::nullopt;
    return id.get<std::string>();
}

// The exception is checked first, since a reply that carries one can also hold a result. Its text
// is the exception's description, else the details' `text`, else a fixed phrase, cut to
// max_thrown_chars. Without an exception, a string value is returned, even an empty one; a number,
// an object or undefined gives an empty optional, which is a success and not an error.
base::Result<std::optional<std::string>> page_threw_text(const nlohmann::json& reply) {
    if (reply.is_object() && reply.contains("exceptionDetails")) {
        const auto& details = reply["exceptionDetails"];
        static const auto description = nlohmann::json::json_pointer("/exception/description");
        std::string text = "the page threw";
        if (details.contains(description) && details[description].is_string()) {
            text = details[description].get<std::string>();
        } else if (details.is_object() && details.contains("text") && details["text"].is_string()) {
            text = details["text"].get<std::string>();
        }
        return base::fail(base::ErrorCode::Internal, std::string(base::truncate_chars(text, max_thrown_chars)));
    }
    static const auto value = nlohmann::json::json_pointer("/result/value");
    if (reply.contains(value) && reply[value].is_string()) return reply[value].get<std::string>();
    return std::optional<std::string>();
}

// Matches parts of the engine's message without regard to case. An error that is not recognised
// here is returned to the caller without a retry.
bool is_stale_context_error(std::string_view error) {
    const std::string lower = base::to_ascii_lower(error);
    return lower.contains("cannot find context") || lower.contains("execution context was destroyed") ||
           lower.contains("cannot find default execution context");
}

asio::awaitable<base::Result<std::int64_t>> isolated_world_context(CdpPage page) {
    // A cached id is used without asking the engine whether it still exists; the navigation hook
    // and the retry in call_in_world deal with one that has expired.
    if (const auto cached = page.state->cached_context()) co_return *cached;

    auto tree = co_await engine_call(page.webview, "Page.getFrameTree", nlohmann::json::object());
    if (!tree) co_return std::unexpected(std::move(tree).error());
    auto frame_id = main_frame_id(*tree);
    if (!frame_id) co_return base::fail(base::ErrorCode::InvalidData, "no main frame");

    auto call = isolated_world_params(std::move(*frame_id));
    auto world = co_await engine_call(page.webview, std::move(call.method), std::move(call.params));
    if (!world) co_return std::unexpected(std::move(world).error());
    // Concurrent callers may each make a world; the last one stored stays cached.
    if (world->is_object() && world->contains("executionContextId")) {
        // An id that can't be read as an integer is not cached and falls through to the error
        // below.
        if (const auto id = base::json_i64((*world)["executionContextId"])) {
            page.state->store_context(*id);
            co_return *id;
        }
    }
    co_return base::fail(base::ErrorCode::InvalidData, "no isolated world context");
}

namespace {

// One call in the isolated world: its context (made when none is cached), then the function.
asio::awaitable<base::Result<nlohmann::json>> call_isolated(CdpPage page, std::string body, std::vector<NamedArg> args) {
    auto context = co_await isolated_world_context(page);
    if (!context) co_return std::unexpected(std::move(context).error());
    auto call = call_function_on_params(*context, body, args);
    if (!call) co_return std::unexpected(std::move(call).error());
    co_return co_await engine_call(page.webview, std::move(call->method), std::move(call->params));
}

}  // namespace

asio::awaitable<base::Result<std::optional<std::string>>> call_in_world(CdpPage page, std::string body,
                                                                        std::vector<NamedArg> args, World world) {
    if (world == World::Page) {
        auto call = evaluate_params(body, args);
        if (!call) co_return std::unexpected(std::move(call).error());
        auto reply = co_await engine_call(page.webview, std::move(call->method), std::move(call->params));
        co_return read_reply(std::move(reply));
    }

    // Passes copies, because a retry needs the page, body and arguments again.
    auto reply = co_await call_isolated(page, body, args);
    // The test looks at the method's own error, before read_reply. An exception thrown by the
    // script arrives in a successful reply, so its wording can't cause a retry.
    if (reply || !is_stale_context_error(reply.error().message)) co_return read_reply(std::move(reply));
    // The document went away under the cached context and its navigation event was missed: make a
    // new world once. The retry's outcome stands, whatever it is.
    page.state->forget_context();
    auto retried = co_await call_isolated(std::move(page), std::move(body), std::move(args));
    co_return read_reply(std::move(retried));
}

namespace {

asio::awaitable<base::Result<std::optional<std::string>>> attach_and_call(WebviewHandle webview, World world,
                                                                          std::string body,
                                                                          std::vector<NamedArg> args) {
    auto attached = co_await engine_attach(std::move(webview));
    if (!attached) co_return std::unexpected(std::move(attached).error());
    CdpPage page = std::move(attached->page);
    // Lets go of the tab's engine state before the wait on the script; the page already carries
    // the CdpState that the call needs.
    attached->engine.reset();
    co_return co_await call_in_world(std::move(page), std::move(body), std::move(args), world);
}

}  // namespace

asio::awaitable<base::Result<std::optional<std::string>>> engine_eval(WebviewHandle webview,
                                                                      std::chrono::milliseconds limit, World world,
                                                                      std::string body, std::vector<NamedArg> args) {
    // The coroutine does not run until it is awaited, so the limit covers the attach as well as
    // the script. It gets its own copy of the handle, as within_tab needs one to start the
    // recovery.
    auto operation = attach_and_call(webview, world, std::move(body), std::move(args));
    co_return co_await within_tab(std::move(webview), limit, std::move(operation));
}

namespace {

asio::awaitable<base::Result<std::optional<std::string>>> attach_and_call_or(WebviewHandle webview, World world,
                                                                             std::string body, std::string fallback,
                                                                             std::vector<NamedArg> args) {
    auto reply = co_await attach_and_call(webview, world, std::move(body), args);
    // The fallback runs only when the body succeeded without giving a string. An error is returned
    // as it is, and so is an empty string: a body returning "" ends here, while one returning
    // undefined or 5 goes on to the fallback.
    if (!reply || *reply) co_return reply;
    co_return co_await attach_and_call(std::move(webview), world, std::move(fallback), std::move(args));
}

}  // namespace

asio::awaitable<base::Result<std::optional<std::string>>> engine_eval_with_fallback(WebviewHandle webview,
                                                                                    std::chrono::milliseconds limit,
                                                                                    World world, std::string body,
                                                                                    std::string fallback,
                                                                                    std::vector<NamedArg> args) {
    // Both scripts share one limit: with 5 s in all, a body that takes 3 s leaves 2 s for the
    // fallback and its attach.
    auto operation = attach_and_call_or(webview, world, std::move(body), std::move(fallback), std::move(args));
    co_return co_await within_tab(std::move(webview), limit, std::move(operation));
}

}  // namespace orvane::engine
