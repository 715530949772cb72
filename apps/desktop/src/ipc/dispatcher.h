#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ipc/arg_decoder.h"
#include "ipc/command_table.h"
#include "shell/command.h"

namespace orvane::app {
namespace asio = boost::asio;

// A body's answer: the success value (null for a body without a result; its members keep the order
// they were written in), or the failure value: an
// English sentence as a JSON string, or the bookmark and plugin families' error object.
using CommandResult = std::expected<nlohmann::ordered_json, nlohmann::json>;
// A task body's answer written straight to JSON text, for large answers of a fixed shape whose tree
// would cost more to build than the text; the failure value is as above.
using CommandTextResult = std::expected<shell::JsonText, nlohmann::json>;

std::unexpected<nlohmann::json> command_error(std::string message);
// {"error": code, "message": message}
std::unexpected<nlohmann::json> command_error(std::string code, std::string message);
// A library's error: the object above when it carries a code (base::Error::code_name), so the UI
// branches on the code and shows the sentence; else the sentence alone.
std::unexpected<nlohmann::json> command_error(const base::Error& error);

// The context arguments a body may take before its JSON arguments: the calling page and, through the
// application handle, the shell's managed state.
struct CallContext {
    std::string webview_label;
    std::string window_label;
    shell::App* app = nullptr;
    std::weak_ptr<void> app_alive;

    // The app, or null once it is destroyed. Main thread only: that is where it is destroyed, so the
    // answer holds for the rest of the closure.
    shell::App* live_app() const { return app_alive.expired() ? nullptr : app; }
};

// The texts of the dispatcher's own errors.
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);
std::string missing_key_detail(std::string_view command, std::string_view key);
std::string bytes_payload_detail(std::string_view command, std::string_view key);
// The refusal a webview other than the main one receives from a family, or from the host check.
nlohmann::json family_refusal(Family);
inline constexpr std::string_view host_not_ready = "Developer mode is not initialised yet";

namespace detail {

template <typename T>
struct ParamTraits {
    using Decoded = T;
    static constexpr bool optional = false;
};
template <typename T>
struct ParamTraits<std::optional<T>> {
    using Decoded = T;
    static constexpr bool optional = true;
};

struct ParamShape {
    ArgKind kind;
    bool optional;
};

template <typename T>
struct FunctionTraits : FunctionTraits<decltype(&T::operator())> {};
template <typename C, typename R, typename... A>
struct FunctionTraits<R (C::*)(A...) const> {
    using Result = R;
    using Params = std::tuple<std::remove_cvref_t<A>...>;
};
template <typename C, typename R, typename... A>
struct FunctionTraits<R (C::*)(A...)> : FunctionTraits<R (C::*)(A...) const> {};
template <typename R, typename... A>
struct FunctionTraits<R (*)(A...)> {
    using Result = R;
    using Params = std::tuple<std::remove_cvref_t<A>...>;
};

template <typename Tuple>
struct DropContext {
    static constexpr bool takes_context = false;
    using Json = Tuple;
};
template <typename... Rest>
struct DropContext<std::tuple<CallContext, Rest...>> {
    static constexpr bool takes_context = true;
    using Json = std::tuple<Rest...>;
};

template <typename Body>
struct BodyTraits {
    using Fn = FunctionTraits<std::remove_cvref_t<Body>>;
    static constexpr bool takes_context = DropContext<typename Fn::Params>::takes_context;
    using JsonParams = typename DropContext<typename Fn::Params>::Json;
    static constexpr bool writes_text = std::is_same_v<typename Fn::Result, asio::awaitable<CommandTextResult>>;
    static constexpr bool is_task = writes_text || std::is_same_v<typename Fn::Result, asio::awaitable<CommandResult>>;
    static_assert(is_task || std::is_same_v<typename Fn::Result, CommandResult>,
                  "a command body returns CommandResult, asio::awaitable<CommandResult> or "
                  "asio::awaitable<CommandTextResult>");
};

template <typename Tuple>
struct Shapes;
template <typename... P>
struct Shapes<std::tuple<P...>> {
    static constexpr std::array<ParamShape, sizeof...(P)> value = {
        ParamShape{ArgDecoder<typename ParamTraits<P>::Decoded>::kind, ParamTraits<P>::optional}...};
};

// Checks a body's JSON parameters against the table entry.
base::Result<void> check_shapes(const CommandSpec&, std::span<const ParamShape>);

// The value of one argument to decode: nullptr when an optional argument is not given. Fails with the
// whole argument error text.
std::expected<const nlohmann::json*, std::string> lookup_arg(const CommandSpec&, std::size_t index,
                                                             const shell::Payload&);

template <typename P>
bool decode_one(const CommandSpec& spec, std::size_t index, const shell::Payload& payload, std::optional<P>& slot,
                std::string& error) {
    using Traits = ParamTraits<P>;
    auto value = lookup_arg(spec, index, payload);
    if (!value) {
        error = std::move(value).error();
        return false;
    }
    if (*value == nullptr) {
        slot.emplace();  // an optional argument that is not given
        return true;
    }
    auto decoded = ArgDecoder<typename Traits::Decoded>::decode(**value);
    if (!decoded) {
        error = argument_error(spec.name, spec.args[index].key, decoded.error().message);
        return false;
    }
    slot.emplace(std::move(*decoded));
    return true;
}

// Decodes in table order; the first failure ends decoding with the argument error text.
template <typename... P>
std::expected<std::tuple<P...>, std::string> decode_args(const CommandSpec& spec, const shell::Payload& payload,
                                                         std::tuple<P...>* /*type tag*/) {
    std::tuple<std::optional<P>...> slots;
    std::string error;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (decode_one(spec, I, payload, std::get<I>(slots), error) && ...);
    }(std::index_sequence_for<P...>{});
    if (!ok) return std::unexpected(std::move(error));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple<P...>(std::move(*std::get<I>(slots))...);
    }(std::index_sequence_for<P...>{});
}

}  // namespace detail

// The command dispatcher. It knows the names of the command table and runs the bodies that their
// owners have registered: it decodes the arguments, makes the caller checks of the table, runs the
// body at once or as a task, and sends exactly one reply. A name without a registered body is
// declined like an unknown one, so the page gets "Command <name> not found", never a made-up answer.
//
// Register bodies and call invoke() on one thread (the shell's main thread); task bodies run on the
// executor given at construction. The dispatcher must outlive the tasks it starts.
class Dispatcher {
public:
    // `main_label` names the webview the table's families answer; any other caller gets the family's
    // refusal. Start-up passes the label scheme's main webview.
    Dispatcher(asio::any_io_executor tasks, std::string_view main_label);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Registers the body of a command of the table. The body takes, optionally first, a CallContext,
    // then the command's JSON arguments in table order, each of a type whose ArgDecoder has the table's
    // kind, wrapped in std::optional where the argument is optional. Bodies of commands answered at once
    // return CommandResult; task bodies return asio::awaitable<CommandResult> and take their
    // arguments by value; bodies of tasks without arguments take nothing. Fails when the name is not in
    // the table, already has a body, or the body does not fit the entry.
    template <typename Body>
    base::Result<void> add(std::string_view name, Body body);

    // Whether the developer-mode host exists yet, for the commands that need it; until set, it does
    // not. Set it before calls arrive; `ready` may be called from any thread.
    void set_host_check(std::function<bool()> ready);

    bool has_body(std::string_view name) const;

    // Takes the call when its command has a body: replies before returning (at once), or moves the call
    // into a task that will. Returns false, leaving the call untouched, for any other name.
    bool invoke(shell::CommandCall& call);

    // What a task sends: either kind of answer.
    using TaskAnswer = std::variant<CommandResult, CommandTextResult>;

private:
    using AtOnceBody = std::function<CommandResult(const CallContext&, const shell::Payload&)>;
    using TaskBody = std::function<asio::awaitable<TaskAnswer>(CallContext, shell::Payload)>;
    using NoArgsBody = std::function<asio::awaitable<TaskAnswer>()>;
    struct Entry {
        const CommandSpec* spec = nullptr;
        AtOnceBody at_once;
        TaskBody task;
        NoArgsBody no_args;
    };

    base::Result<const CommandSpec*> entry_for(std::string_view name, bool is_task, bool takes_context,
                                               std::span<const detail::ParamShape>) const;
    // The refusal of the table's caller checks, or nothing when the caller passes them.
    std::optional<nlohmann::json> check_caller(const CommandSpec&, const CallContext&) const;

    template <typename Body, typename Json>
    static asio::awaitable<TaskAnswer> run_task(const Dispatcher* self, const CommandSpec* spec, Body body,
                                                CallContext context, shell::Payload payload);
    template <typename Body>
    static asio::awaitable<TaskAnswer> run_no_args(Body body);

    asio::any_io_executor m_tasks;
    std::string m_main_label;
    std::function<bool()> m_host_ready;
    std::unordered_map<std::string_view, Entry> m_entries;  // keys point into the command table
};

// ---- implementation of the templates ----

template <typename Body>
asio::awaitable<Dispatcher::TaskAnswer> Dispatcher::run_no_args(Body body) {
    auto answer = co_await body();
    co_return TaskAnswer(std::in_place_type<decltype(answer)>, std::move(answer));
}

template <typename Body, typename Json>
asio::awaitable<Dispatcher::TaskAnswer> Dispatcher::run_task(const Dispatcher* self, const CommandSpec* spec, Body body,
                                                             CallContext context, shell::Payload payload) {
    auto decoded = detail::decode_args(*spec, payload, static_cast<Json*>(nullptr));
    if (!decoded) co_return TaskAnswer(std::in_place_type<CommandResult>, command_error(std::move(decoded).error()));
    if (auto refusal = self->check_caller(*spec, context)) {
        co_return TaskAnswer(std::in_place_type<CommandResult>, std::unexpected(std::move(*refusal)));
    }
    if constexpr (detail::BodyTraits<Body>::takes_context) {
        auto answer = co_await std::apply(
            [&](auto&&... a) { return body(std::move(context), std::forward<decltype(a)>(a)...); },
            std::move(*decoded));
        co_return TaskAnswer(std::in_place_type<decltype(answer)>, std::move(answer));
    } else {
        auto answer = co_await std::apply([&](auto&&... a) { return body(std::forward<decltype(a)>(a)...); },
                                          std::move(*decoded));
        co_return TaskAnswer(std::in_place_type<decltype(answer)>, std::move(answer));
    }
}

template <typename Body>
base::Result<void> Dispatcher::add(std::string_view name, Body body) {
    using Traits = detail::BodyTraits<Body>;
    using Json = typename Traits::JsonParams;
    const CommandSpec* spec =
        TRY(entry_for(name, Traits::is_task, Traits::takes_context, detail::Shapes<Json>::value));
    Entry entry;
    entry.spec = spec;
    if constexpr (!Traits::is_task) {
        entry.at_once = [this, spec, body = std::move(body)](const CallContext& context,
                                                             const shell::Payload& payload) -> CommandResult {
            auto decoded = detail::decode_args(*spec, payload, static_cast<Json*>(nullptr));
            if (!decoded) return command_error(std::move(decoded).error());
            if (auto refusal = check_caller(*spec, context)) return std::unexpected(std::move(*refusal));
            if constexpr (Traits::takes_context) {
                return std::apply([&](auto&&... a) { return body(context, std::forward<decltype(a)>(a)...); },
                                  std::move(*decoded));
            } else {
                return std::apply([&](auto&&... a) { return body(std::forward<decltype(a)>(a)...); },
                                  std::move(*decoded));
            }
        };
    } else {
        if constexpr (std::tuple_size_v<Json> == 0 && !Traits::takes_context) {
            if (spec->form == Form::TaskNoArgs) {
                entry.no_args = [body = std::move(body)] { return run_no_args(body); };
                m_entries.emplace(spec->name, std::move(entry));
                return {};
            }
        }
        entry.task = [this, spec, body = std::move(body)](CallContext context, shell::Payload payload) {
            return run_task<Body, Json>(this, spec, body, std::move(context), std::move(payload));
        };
    }
    m_entries.emplace(spec->name, std::move(entry));
    return {};
}

}  // namespace orvane::app
