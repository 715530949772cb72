/*
 * Drives the exchange between the model and the browser tools until the model answers without
 * calling a tool, or a stop, a limit or an error ends it. Each round of browser_turn_loop shrinks
 * old tool outputs, sends the whole message list through browser_step_provider_call, parses the
 * tool calls in the reply and runs them one after another. Their results join the list for the
 * next round. The records refer to messages by position, so the list may be appended to but not
 * reordered or shortened. One deadline covers provider and tool calls alike.
 */
#include "agent_runtime/browser_turn_loop.h"

#include <stop_token>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "base/json.h"
#include "base/oneshot.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "devmcp/race.h"
#include "platform/errors.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;

// The provider request on the blocking pool, given up (and its transfer aborted) when the waiting
// coroutine is cancelled.
asio::awaitable<llm::LlmResult> cancellable_provider_call(std::shared_ptr<const llm::LlmClient> client,
                                                          llm::LlmProvider provider, json body) {
    auto [tx, rx] = base::oneshot<llm::LlmResult>();
    auto stop = std::make_shared<std::stop_source>();
    // Lives in the coroutine's frame, so it also runs when the frame is destroyed while waiting
    // below. That is how a lost race reaches the blocking request, through the stop token. After a
    // normal reply the request is already over and the stop changes nothing.
    struct AbortOnExit {
        std::shared_ptr<std::stop_source> stop;
        ~AbortOnExit() { stop->request_stop(); }
    };
    const AbortOnExit abort_on_exit{stop};
    // The job may outlive this coroutine, so it owns what it uses: the client through a shared
    // pointer, the body and the sender by move.
    asio::post(base::shared_runtime().blocking_executor(),
               [tx = std::move(tx), client, provider, body = std::move(body), token = stop->get_token()]() mutable {
                   tx.send(llm::provider_complete_blocking(*client, provider, body, token));
               });
    auto reply = co_await rx.receive();
    // A channel that closes without a result becomes a Cancelled error, which turn_error_from_llm
    // reports as llm_error and not as network.
    if (!reply) co_return std::unexpected(llm::LlmError::http({llm::HttpErrorKind::Cancelled, reply.error().message}));
    co_return std::move(*reply);
}

// Fixed wording that does not follow limits.duration, so a change of the time limit has to be made
// here too.
std::string time_limit_text() { return "5 minutes in one turn"; }

// The id must equal that of the call in the preceding assistant message; the provider matches
// results to calls by it.
json tool_message(const std::string& id, std::string content) {
    return {{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(content)}};
}

}  // namespace

BrowserTurnError turn_error_from_llm(const llm::LlmError& error, std::string_view model) {
    using Kind = llm::LlmError::Kind;
    switch (error.kind) {
    case Kind::MissingKey:
        return {BrowserTurnError::Code::no_byok_key, {}};
    case Kind::Keychain:
        if (error.store_code == platform::errors::no_keyring.name)
            return {BrowserTurnError::Code::no_keyring, error.text};
        return {BrowserTurnError::Code::keychain_unavailable, error.text};
    case Kind::Status: {
        // Recognises a refusal of tools by its wording, in any letter case. A 404 with "No
        // endpoints found that support tool use" contains both "tool" and "support" and becomes
        // model_without_tools, while the same words under a 500 stay an llm_error.
        const std::string lower = base::to_ascii_lower(error.text);
        const bool about_tools = lower.find("tool") != std::string::npos &&
                                 (lower.find("support") != std::string::npos ||
                                  lower.find("not available") != std::string::npos);
        if ((error.code == 400 || error.code == 404 || error.code == 422) && about_tools) {
            // The detail is the model's name and not the provider's text, because text() puts it
            // into its sentence.
            return {BrowserTurnError::Code::model_without_tools, std::string(model)};
        }
        return BrowserTurnError::llm_error(
            fmt::format("the provider answered HTTP {}: {}", error.code, shorten_text(error.text, 300)));
    }
    case Kind::Http:
        // Not reached, no answer in time, or the connection broke before any status came back (reset,
        // failed TLS, an empty reply): the connection is at fault, not the model.
        if (error.http_kind == llm::HttpErrorKind::Connect || error.http_kind == llm::HttpErrorKind::Timeout ||
            (error.http_kind == llm::HttpErrorKind::Transport && error.http_status == 0)) {
            return {BrowserTurnError::Code::network, shorten_text(llm::llm_error_text(error), 300)};
        }
        break;
    case Kind::UnknownProvider: break;
    }
    // What arrives here is an unknown provider or an HTTP failure that is not the connection's
    // fault, such as a transport error after a status had come in.
    return BrowserTurnError::llm_error(shorten_text(llm::llm_error_text(error), 300));
}

asio::awaitable<ProviderStepOutcome> browser_step_provider_call(devmcp::CancellationToken stop,
                                                                std::chrono::steady_clock::time_point deadline,
                                                                std::shared_ptr<const llm::LlmClient> client,
                                                                llm::LlmProvider provider, json body,
                                                                std::string model) {
    // An awaitable does not start until it is awaited, so the request begins inside the race. If
    // the stop or the deadline wins, the unfinished coroutine is dropped and its request aborted.
    auto work = cancellable_provider_call(std::move(client), provider, std::move(body));
    auto raced = co_await devmcp::race_stop_and_deadline(std::move(work), stop, deadline);
    if (std::holds_alternative<devmcp::RaceStopped>(raced)) co_return StepStopped{};
    if (std::holds_alternative<devmcp::RaceDeadline>(raced)) co_return StepDeadline{};
    auto& reply = std::get<llm::LlmResult>(raced);
    if (!reply) co_return turn_error_from_llm(reply.error(), model);
    co_return std::move(*reply);
}

std::vector<ParsedToolCall> parse_tool_calls(const json& calls, std::uint64_t step) {
    std::vector<ParsedToolCall> out;
    if (!calls.is_array()) return out;
    // Each element gives one entry, even a malformed one, which ends up with an empty name and
    // "{}" as arguments. The positions in the result therefore match those in the reply.
    for (std::size_t n = 0; n < calls.size(); ++n) {
        const json& element = calls[n];
        ParsedToolCall call;
        call.arguments = "{}";
        if (element.is_object()) {
            if (const auto id = element.find("id"); id != element.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
                call.id = id->get<std::string>();
            }
            if (const auto fn = element.find("function"); fn != element.end() && fn->is_object()) {
                if (const auto name = fn->find("name"); name != fn->end() && name->is_string()) call.name = name->get<std::string>();
                if (const auto args = fn->find("arguments"); args != fn->end()) {
                    // The loop expects arguments as JSON text, so an object is written out as
                    // such. A string is taken as it is, valid or not; the loop parses it and tells
                    // the model when it is no object.
                    if (args->is_object()) {
                        call.arguments = args->dump(-1, ' ', false, json::error_handler_t::replace);
                    } else if (args->is_string()) {
                        call.arguments = args->get<std::string>();
                    }
                }
            }
        }
        // A call without a usable id still needs one for its result to refer to. Step and position
        // keep the made-up ids apart within a turn: the second call of step 3 gets "call_3_1".
        if (call.id.empty()) call.id = fmt::format("call_{}_{}", step, n);
        out.push_back(std::move(call));
    }
    return out;
}

// Rebuilt from the parsed calls and not copied from the reply, so that made-up ids agree with the
// later tool messages and arguments are always text.
json assistant_tool_calls(const std::vector<ParsedToolCall>& calls) {
    json out = json::array();
    for (const ParsedToolCall& call : calls) {
        out.push_back({{"id", call.id},
                       {"type", "function"},
                       {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    }
    return out;
}

std::string message_text(const json& message) {
    if (!message.is_object()) return {};
    const auto content = message.find("content");
    if (content == message.end()) return {};
    if (content->is_string()) return std::string(base::trim_white_space(content->get_ref<const std::string&>()));
    // Content may also be a list of parts. Their texts are joined with nothing between them and
    // trimmed at the end, so "a " and "b" give "a b"; parts without text are skipped.
    if (!content->is_array()) return {};
    std::string joined;
    for (const json& part : *content) {
        if (!part.is_object()) continue;
        if (const auto text = part.find("text"); text != part.end() && text->is_string()) {
            joined += text->get_ref<const std::string&>();
        }
    }
    return std::string(base::trim_white_space(joined));
}

void compact_old_tool_outputs(json& messages, const std::vector<ToolOutputRecord>& records, std::uint64_t previous_step) {
    std::optional<std::size_t> latest_snapshot;
    // Searched from the end to find the newest successful view of the page, since its refs may
    // still be needed. A snapshot_diff counts as one.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->success && (it->tool == "snapshot" || it->tool == "snapshot_diff")) {
            latest_snapshot = it->message_index;
            break;
        }
    }
    for (const ToolOutputRecord& record : records) {
        // At the start of step 4, results of step 3 stay whole and those of steps 1 and 2 are cut,
        // except the latest snapshot. If there is no snapshot the optional is empty and equals no
        // index.
        if (record.step == previous_step || record.message_index == latest_snapshot) continue;
        if (record.message_index >= messages.size()) continue;
        // Just the content is replaced. The message itself has to stay, because the assistant
        // message before it lists a call that needs its answer. Doing this again in a later step
        // writes the same text.
        messages[record.message_index]["content"] =
            fmt::format("[{} {}: older output omitted to save context]", record.tool, record.success ? "ok" : "failed");
    }
}

asio::awaitable<std::expected<BrowserLoopAnswer, BrowserTurnError>> browser_turn_loop(BrowserLoopInputs in) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + in.limits.duration;
    json messages = json::array();
    messages.push_back({{"role", "system"}, {"content", in.system_prompt}});
    for (json& message : in.history) messages.push_back(std::move(message));
    messages.push_back({{"role", "user"}, {"content", in.user_text}});
    // Counts the calls accepted for running, including those that fail; calls turned away by a
    // limit do not count.
    std::uint64_t calls = 0;
    std::uint64_t step = 0;
    std::vector<ToolOutputRecord> records;
    const auto report = [&](const StepReport& r) {
        if (in.report) in.report(r);
    };

    while (true) {
        ++step;
        compact_old_tool_outputs(messages, records, step - 1);
        // The messages are copied into the body, as the list is needed again next round. The tool
        // definitions are fetched in each step, so they follow the chat's permission as it is now.
        json body = {{"model", in.model},
                     {"messages", messages},
                     {"tools", devmcp::agent_tool_definitions(in.tools->chat_permission_snapshot(in.chat_id))},
                     {"tool_choice", "auto"},
                     {"max_tokens", 1500},
                     {"temperature", 0.2}};
        auto outcome = co_await browser_step_provider_call(in.stop, deadline, in.client, in.provider, std::move(body),
                                                           in.model);
        if (std::holds_alternative<StepStopped>(outcome)) co_return std::unexpected(BrowserTurnError::stopped());
        if (std::holds_alternative<StepDeadline>(outcome)) {
            co_return std::unexpected(BrowserTurnError::limit_reached(time_limit_text()));
        }
        if (auto* error = std::get_if<BrowserTurnError>(&outcome)) co_return std::unexpected(std::move(*error));
        const json& reply = std::get<json>(outcome);

        // Points into the reply, so it is valid for this round alone. Just the first choice is
        // looked at.
        const json* message = nullptr;
        if (reply.is_object()) {
            if (const auto choices = reply.find("choices");
                choices != reply.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
                if (const auto m = (*choices)[0].find("message"); m != (*choices)[0].end()) message = &*m;
            }
        }
        if (message == nullptr) {
            // A provider can answer with an error object in place of choices; its message then
            // explains the failure better than the general text.
            std::string why = "the answer has no choices";
            if (reply.is_object()) {
                if (const auto err = reply.find("error"); err != reply.end() && err->is_object()) {
                    if (const auto text = err->find("message"); text != err->end() && text->is_string()) {
                        why = text->get<std::string>();
                    }
                }
            }
            co_return std::unexpected(BrowserTurnError::llm_error(shorten_text(why, 300)));
        }

        std::vector<ParsedToolCall> tool_calls;
        if (message->is_object()) {
            if (const auto tc = message->find("tool_calls"); tc != message->end() && tc->is_array()) {
                tool_calls = parse_tool_calls(*tc, step);
            }
        }
        const std::string text = message_text(*message);
        // A reply without tool calls is the final answer. The placeholder keeps an empty text from
        // being shown or stored in the history.
        if (tool_calls.empty()) {
            co_return BrowserLoopAnswer{text.empty() ? std::string("(no answer)") : text, calls};
        }
        // Has to go in before the results, since tool messages must follow the assistant message
        // that made the calls. Without text the content is null.
        messages.push_back({{"role", "assistant"},
                            {"content", text.empty() ? json(nullptr) : json(text)},
                            {"tool_calls", assistant_tool_calls(tool_calls)}});

        // Every call that does not end the turn gets a tool message, even one that is not run,
        // because the provider expects an answer for each id in the assistant message.
        for (std::size_t n = 0; n < tool_calls.size(); ++n) {
            const ParsedToolCall& call = tool_calls[n];
            std::string content;
            bool success = false;
            // Goes by position in the reply: with calls_per_step at 4, six calls run as n = 0 to
            // 3, and the last two are told to ask again.
            if (n >= in.limits.calls_per_step) {
                content = fmt::format("not run: at most {} tool calls per step. Call it again if it is still needed.",
                                      in.limits.calls_per_step);
            } else if (calls >= in.limits.calls_per_turn) {
                content = fmt::format("not run: the limit of {} tool calls for this turn was reached.",
                                      in.limits.calls_per_turn);
            } else {
                const std::uint64_t index = ++calls;
                auto read = base::parse_json(call.arguments);
                const bool is_object = read && read->is_object();
                // Arguments that are not an object are replaced by an empty one so that the
                // lookups and the running report below still work. The call is not run, but it is
                // reported and the model learns why.
                json args = is_object ? std::move(*read) : json::object();
                StepReport running;
                running.index = index;
                running.tool = call.name;
                running.args = step_args_summary(args);
                running.status = "running";
                if (const auto tab = args.find("tabId"); tab != args.end() && tab->is_string()) {
                    running.tab_id = tab->get<std::string>();
                }
                report(running);
                devmcp::ChatCallResult result;
                if (!is_object) {
                    result = {"the arguments were not a JSON object", "tool_error", false};
                } else {
                    // The arguments are moved away here, so the summary and the tabId had to be
                    // read before. The tool gets the same stop signal and deadline as the provider
                    // call.
                    auto called = co_await devmcp::call_tool_in_process(in.tools, in.chat_id, call.name, std::move(args),
                                                                        in.stop, deadline);
                    if (std::holds_alternative<devmcp::ChatCallStopped>(called)) {
                        co_return std::unexpected(BrowserTurnError::stopped());
                    }
                    if (std::holds_alternative<devmcp::ChatCallDeadline>(called)) {
                        co_return std::unexpected(BrowserTurnError::limit_reached(time_limit_text()));
                    }
                    result = std::move(std::get<devmcp::ChatCallResult>(called));
                }
                // Copied from the first report so that index, tool, arguments and tab agree and
                // the two can be paired.
                StepReport done = running;
                done.status = result.success ? "ok" : "error";
                // Must come before the content is built, which moves the text out of a successful
                // result.
                done.result = step_result_summary(result.text);
                if (!result.success) done.error_code = result.code.value_or("tool_error");
                report(done);
                success = result.success;
                content = result.success ? std::move(result.text)
                                         : fmt::format("error ({}): {}", result.code.value_or("tool_error"), result.text);
            }
            // The size before the push is the index the tool message is about to get. After a
            // system, a user and an assistant message the first record holds 3; pushing first
            // would make it point one too far.
            records.push_back({call.name, messages.size(), step, success});
            messages.push_back(tool_message(call.id, std::move(content)));
        }
        // Checked once the whole reply has been handled, so the call that reaches the limit still
        // runs and is reported. The turn then ends without another request to the model.
        if (calls >= in.limits.calls_per_turn) {
            co_return std::unexpected(
                BrowserTurnError::limit_reached(fmt::format("{} tool calls in one turn", in.limits.calls_per_turn)));
        }
    }
}

}  // namespace orvane::agent_runtime
