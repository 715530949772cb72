/*
 * Connects a call from a page to the C++ body registered under its name and sends back what that
 * body answers. Registration goes through entry_for, which holds the body's signature against the
 * command table, so a mismatch fails at start-up and not during a call. At call time invoke finds
 * the entry and either runs the body in place or spawns a coroutine on the task executor. Failures
 * are JSON values built by the command_error overloads, and a thrown exception becomes one of
 * them. The map of entries is read without a lock, so registration has to be over before tasks and
 * calls depend on it.
 */
#include "ipc/dispatcher.h"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>


namespace orvane::app {
namespace {

using nlohmann::json;

// Copies the labels into a context of its own, so a task can keep it after the shell's call object
// is gone. The app pointer does not keep the app alive; app_alive tells whether it still exists.
CallContext context_of(const shell::Caller& caller) {
    return CallContext{.webview_label = caller.webview_label,
                       .window_label = caller.window_label,
                       .app = caller.app,
                       .app_alive = caller.app_alive};
}

// Takes either kind of std::expected: the value goes to ok, the error to err. The result is moved
// out, so it must not be read afterwards.
template <typename Result>
void send(shell::Reply& reply, Result result) {
    if (result) {
        reply.ok(std::move(*result));
    } else {
        reply.err(std::move(result).error());
    }
}

// The visitor holds a concrete expected type, for which the template above is the exact match. The
// inner call therefore goes there and does not come back here through a conversion to TaskAnswer.
void send(shell::Reply& reply, Dispatcher::TaskAnswer answer) {
    std::visit([&](auto& result) { send(reply, std::move(result)); }, answer);
}

// A body that throws instead of answering still answers its caller, once.
CommandResult abnormal_end(std::string_view command, std::string_view what) {
    return command_error(fmt::format("command {} ended abnormally: {}", command, what));
}

// For bodies that answer at once. A coroutine needs its try block around the co_await instead,
// because its body throws when it is resumed, not when it is called.
template <typename Run>
CommandResult guarded(std::string_view command, Run&& run) {
    try {
        return run();
    } catch (const std::exception& e) {
        return abnormal_end(command, e.what());
    } catch (...) {
        return abnormal_end(command, "unknown exception");
    }
}

// Body and call are taken by value so that they live in the coroutine frame until the reply is
// sent. References would dangle, since invoke returns while the task may still be waiting.
template <typename Body>
asio::awaitable<void> run_call(Body body, shell::CommandCall call) {
    Dispatcher::TaskAnswer result;
    try {
        // Only the payload is moved out of the call; its name and reply are still needed below.
        result = co_await body(context_of(call.caller), std::move(call.payload));
    } catch (const std::exception& e) {
        result.emplace<CommandResult>(abnormal_end(call.name, e.what()));
    } catch (...) {
        result.emplace<CommandResult>(abnormal_end(call.name, "unknown exception"));
    }
    // Sending stays outside the try block, so an exception thrown while sending cannot lead to a
    // second reply.
    send(call.reply, std::move(result));
}

// The counterpart of run_call for a body that takes nothing. The name is kept just for the error
// text, the reply for the answer.
template <typename Body>
asio::awaitable<void> run_without_arguments(Body body, std::string name, shell::Reply reply) {
    Dispatcher::TaskAnswer result;
    try {
        result = co_await body();
    } catch (const std::exception& e) {
        result.emplace<CommandResult>(abnormal_end(name, e.what()));
    } catch (...) {
        result.emplace<CommandResult>(abnormal_end(name, "unknown exception"));
    }
    send(reply, std::move(result));
}

}  // namespace

// The parentheses matter: with braces nlohmann::json may read the string as a list and build an
// array of one element.
std::unexpected<json> command_error(std::string message) { return std::unexpected(json(std::move(message))); }

std::unexpected<json> command_error(std::string code, std::string message) {
    return std::unexpected(json{{"error", std::move(code)}, {"message", std::move(message)}});
}

std::unexpected<json> command_error(const base::Error& error) {
    if (error.code_name) return command_error(*error.code_name, error.message);
    return command_error(error.message);
}

// For command `fetch_url` and key `url` with the detail from missing_key_detail, the text is:
// invalid args `url` for command `fetch_url`: command fetch_url missing required key url.
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_detail(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

// Some families answer a bare sentence and others an object with error and message, so a caller
// must handle both shapes. NoCheck falls through to JSON null, which check_caller never asks for
// because it returns earlier for that family.
json family_refusal(Family family) {
    switch (family) {
    case Family::NoCheck: break;
    case Family::DeveloperMode: return "Developer mode commands are only available to Orvane's main window";
    case Family::BrowserProfiles: return "browser profile commands are only available to Orvane's main window";
    case Family::Resources: return "resources commands are only available to Orvane's main window";
    case Family::ThisCommand: return "this command is only available to Orvane's main window";
    case Family::Bookmarks:
        return json{{"error", "forbidden"}, {"message", "bookmarks are only available to Orvane's main window"}};
    case Family::Plugins:
        return json{{"error", "forbidden"}, {"message", "plugin commands are only available to Orvane's main window"}};
    }
    return nullptr;
}

namespace detail {

// Compares by position. If the table lists a string and then an optional string, a body taking two
// plain strings fails at index 1. Parameter names are not compared, so two swapped parameters of
// the same shape pass unnoticed.
base::Result<void> check_shapes(const CommandSpec& spec, std::span<const ParamShape> shapes) {
    // The sizes must agree before the loop, which uses one index for both lists.
    if (shapes.size() != spec.args.size()) {
        return base::fail(base::ErrorCode::InvalidData,
                          fmt::format("command {} reads {} JSON arguments, its body takes {}", spec.name,
                                      spec.args.size(), shapes.size()));
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const ArgSpec& arg = spec.args[i];
        if (shapes[i].kind != arg.kind || shapes[i].optional != arg.optional) {
            return base::fail(base::ErrorCode::InvalidData,
                              fmt::format("command {}: `{}` is {}{}, the body's parameter {}{}", spec.name, arg.key,
                                          arg.optional ? "optional " : "", to_string(arg.kind),
                                          shapes[i].optional ? "optional " : "", to_string(shapes[i].kind)));
        }
    }
    return {};
}

// Has three outcomes: a pointer to the value, nullptr for an optional argument not given, or the
// error text. The pointer refers into the payload, which must outlive its use. The index must be
// below the number of table arguments, which check_shapes ensures at registration.
std::expected<const json*, std::string> lookup_arg(const CommandSpec& spec, std::size_t index,
                                                   const shell::Payload& payload) {
    const ArgSpec& arg = spec.args[index];
    const auto* object = std::get_if<json>(&payload);
    // A bytes payload fails here even for an optional argument. A command without JSON arguments
    // never looks one up, so it does not fail this way.
    if (object == nullptr) {
        return std::unexpected(argument_error(spec.name, arg.key, bytes_payload_detail(spec.name, arg.key)));
    }
    // Any payload that is not an object reads as an object without keys.
    const json* value = nullptr;
    if (object->is_object()) {
        const auto it = object->find(arg.key);
        if (it != object->end()) value = &*it;
    }
    if (value == nullptr) {
        if (arg.optional) return nullptr;
        return std::unexpected(argument_error(spec.name, arg.key, missing_key_detail(spec.name, arg.key)));
    }
    // An explicit null counts as not given for an optional argument. For a required one the null
    // is returned as a value, and the decoder decides about it.
    if (value->is_null() && arg.optional) return nullptr;
    return value;
}

}  // namespace detail

Dispatcher::Dispatcher(asio::any_io_executor tasks, std::string_view main_label)
    : m_tasks(std::move(tasks)), m_main_label(main_label) {}

void Dispatcher::set_host_check(std::function<bool()> ready) { m_host_ready = std::move(ready); }

bool Dispatcher::has_body(std::string_view name) const { return m_entries.contains(name); }

// Returns the table's own entry, whose name serves as the map key; the name passed in may
// therefore be short-lived. The checks run from the name to the form to the parameters, and the
// first failure is reported.
base::Result<const CommandSpec*> Dispatcher::entry_for(std::string_view name, bool is_task, bool takes_context,
                                                       std::span<const detail::ParamShape> shapes) const {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr) return base::fail(base::ErrorCode::NotFound, fmt::format("no command {} in the table", name));
    if (m_entries.contains(spec->name)) {
        return base::fail(base::ErrorCode::InvalidData, fmt::format("command {} already has a body", name));
    }
    // Both task forms count as tasks here. A body returning a plain CommandResult for a Task entry
    // gives false against true and is refused.
    if (is_task != (spec->form != Form::AtOnce)) {
        return base::fail(base::ErrorCode::InvalidData,
                          fmt::format("command {} runs {}, its body {}", name, to_string(spec->form),
                                      is_task ? "is a task" : "answers at once"));
    }
    // For this form invoke drops the payload and caller before the body starts, so there would be
    // nothing to pass to it.
    if (spec->form == Form::TaskNoArgs && (takes_context || !shapes.empty())) {
        return base::fail(base::ErrorCode::InvalidData, fmt::format("the body of command {} takes nothing", name));
    }
    TRY(detail::check_shapes(*spec, shapes));
    return spec;
}

// Called after the arguments are decoded, so a bad argument is reported ahead of a refusal. The
// label is compared before the host is asked, so another webview gets its family's refusal
// whatever the host's state.
std::optional<json> Dispatcher::check_caller(const CommandSpec& spec, const CallContext& context) const {
    if (spec.family == Family::NoCheck) return std::nullopt;
    if (context.webview_label != m_main_label) return family_refusal(spec.family);
    // An unset check counts as not ready; testing it first also avoids calling an empty
    // std::function, which would throw.
    if (spec.needs_host && !(m_host_ready && m_host_ready())) return json(host_not_ready);
    return std::nullopt;
}

bool Dispatcher::invoke(shell::CommandCall& call) {
    const auto it = m_entries.find(std::string_view(call.name));
    // Declining comes before anything is moved, because the caller still needs the call intact to
    // answer it.
    if (it == m_entries.end()) return false;
    const Entry& entry = it->second;
    switch (entry.spec->form) {
    case Form::AtOnce: {
        // Owning the call here keeps the payload and caller alive while the body reads them by
        // reference, and releases them on return.
        shell::CommandCall owned = std::move(call);
        send(owned.reply,
             guarded(owned.name, [&] { return entry.at_once(context_of(owned.caller), owned.payload); }));
        return true;
    }
    case Form::Task:
        // The coroutine gets its own copy of the task function. Nobody waits for a detached task,
        // so run_call itself has to turn a body's exception into a reply.
        asio::co_spawn(m_tasks, run_call(entry.task, std::move(call)), asio::detached);
        return true;
    case Form::TaskNoArgs: {
        // Reply and name must be taken out before the block below, which moves the rest of the
        // call into a local and destroys it at the closing brace.
        shell::Reply reply = std::move(call.reply);
        std::string name = std::move(call.name);
        {
            // The payload, the caller and the grants are released now; only the reply goes on.
            const shell::CommandCall released = std::move(call);
        }
        asio::co_spawn(m_tasks, run_without_arguments(entry.no_args, std::move(name), std::move(reply)),
                       asio::detached);
        return true;
    }
    }
    return false;
}

}  // namespace orvane::app
