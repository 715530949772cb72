#include "devmcp/invoker.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "devmcp/catalogue.h"
#include "pagedata/mask.h"
#include "pagedata/secret_scope.h"
#include "platform/errors.h"

namespace orvane::devmcp {
namespace {

constexpr std::string_view tab_param = "tabId";

// The declared JSON type of one parameter of the catalogue, parsed once for the process.
std::optional<std::string> declared_type(const ToolSpec& tool, std::string_view param) {
    static const auto types = [] {
        std::map<std::pair<std::string_view, std::string_view>, std::string> out;
        for (const ToolSpec& spec : tool_catalogue()) {
            for (const ParamSpec& entry : spec.params) {
                const auto schema = base::parse_json(entry.schema);
                if (!schema || !schema->is_object()) continue;
                const auto type = schema->find("type");
                if (type != schema->end() && type->is_string()) out[{spec.name, entry.name}] = type->get<std::string>();
            }
        }
        return out;
    }();
    const auto it = types.find({tool.name, param});
    if (it == types.end()) return std::nullopt;
    return it->second;
}

bool has_json_type(const nlohmann::json& value, std::string_view type) {
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    return true;
}

std::string_view type_phrase(std::string_view type) {
    if (type == "string") return "a string";
    if (type == "boolean") return "a boolean";
    if (type == "integer") return "an integer";
    if (type == "number") return "a number";
    if (type == "array") return "an array";
    if (type == "object") return "an object";
    return type;
}

ToolError denied(std::string text) {
    return base::Error{base::ErrorCode::InvalidData, std::move(text), std::string(tool_codes::denied)};
}

}  // namespace

std::optional<ToolError> restored_secrets_refusal(RestoredTabSecrets read) {
    const auto refusal = [](std::string text) {
        return base::Error{base::ErrorCode::Unavailable, std::move(text),
                           std::string(platform::errors::keyring_unreadable.name)};
    };
    switch (read) {
    case RestoredTabSecrets::known: return std::nullopt;
    case RestoredTabSecrets::reading:
        return refusal(
            "Orvane is still reading back, from the keyring, the secrets it keeps for the tabs restored from its "
            "last run, so it cannot answer about those tabs and their sites without showing them; if the keyring "
            "asks for its password, give it, then try again");
    case RestoredTabSecrets::locked:
        return refusal(
            "Orvane could not read back the secrets it keeps for the tabs restored from its last run: the keyring "
            "is locked (its password was not given), and a restored tab or another page of its site could show "
            "them unmasked; ask the user to unlock it (Unlock, in Orvane's window) or to close those tabs, then "
            "try again");
    case RestoredTabSecrets::unreadable: break;
    }
    return refusal(
        "Orvane could not read back the secrets it keeps for the tabs restored from its last run: the keyring did "
        "not answer or refused the read, and a restored tab or another page of its site could show them unmasked; "
        "try again once the keyring answers (the next call reads it again)");
}

asio::awaitable<std::optional<ToolError>> refusal_until_restored_secrets_known(ToolHost& host,
                                                                               std::optional<std::string> tab_id,
                                                                               std::optional<std::string> url) {
    // Made before it is awaited: g++ 12 destroys a temporary of a co_await expression twice.
    auto waiting = host.tab_pages().wait_for_restored_tab_secrets(restored_secrets_wait, std::move(tab_id),
                                                                  std::move(url));
    const RestoredTabSecrets read = co_await std::move(waiting);
    co_return restored_secrets_refusal(read);
}

ToolError answer_withheld(ToolError refusal, std::string_view tab_id) {
    refusal.message += fmt::format(
        ". The call itself was done (do not repeat it): only its answer is withheld, as tab {} ended on a page "
        "that could show those secrets",
        tab_id);
    return refusal;
}

void mask_tool_outcome(ToolOutcome& outcome, const pagedata::SecretMask& secrets) {
    if (secrets.empty()) return;
    const auto text = [&](std::string& s) { secrets.mask(s); };
    const auto value = [&](nlohmann::ordered_json& v) { secrets.mask(v); };
    // A tool's text is often a JSON document: masking keeps it one.
    const auto document = [&](std::string& s) { secrets.mask_json_text(s); };
    if (!outcome) {
        text(outcome.error().message);
        return;
    }
    std::visit(
        [&](auto& output) {
            using T = std::decay_t<decltype(output)>;
            if constexpr (std::is_same_v<T, JsonOutput>) {
                text(output.title);
                value(output.value);
            } else if constexpr (std::is_same_v<T, TextOutput>) {
                text(output.title);
                document(output.text);
                text(output.note);
            } else if constexpr (std::is_same_v<T, TextWithDataOutput>) {
                text(output.title);
                document(output.text);
                text(output.note);
                // The data is a plain tree; its keys come back in the same order.
                nlohmann::ordered_json data(output.data);
                value(data);
                output.data = nlohmann::json(data);
            } else if constexpr (std::is_same_v<T, FailureOutput>) {
                text(output.title);
                text(output.message);
                value(output.value);
            } else if constexpr (std::is_same_v<T, PlainOutput>) {
                value(output.value);
            } else if constexpr (std::is_same_v<T, ImageOutput>) {
                text(output.about_title);
                value(output.about);
            }
        },
        *outcome);
}

std::optional<base::Error> CallerPolicy::refuse_tool(std::string_view, const Settings&) const { return std::nullopt; }

asio::awaitable<std::optional<ToolOutcome>> CallerPolicy::before_tool(ToolCall&) { co_return std::nullopt; }

void CallerPolicy::after_tool(const ToolCall&, const ToolOutcome&) {}

base::Result<ToolArguments> decode_tool_arguments(const ToolSpec& tool, nlohmann::json arguments) {
    ToolArguments out;
    if (arguments.is_null()) return out;
    if (!arguments.is_object()) return base::fail(base::ErrorCode::InvalidData, "arguments must be an object");
    // Only the tab is decoded here: the bodies read their other members leniently (a wrong type reads
    // as absent), and callers rely on that.
    if (const auto it = arguments.find(tab_param); it != arguments.end()) {
        const auto type = declared_type(tool, tab_param);
        if (type && !has_json_type(*it, *type)) {
            return base::fail(base::ErrorCode::InvalidData,
                              fmt::format("invalid argument `{}` of {}: invalid type: {}, expected {}", tab_param,
                                          tool.name, base::describe_json_value(*it), type_phrase(*type)));
        }
        if (it->is_string()) out.tab_id = it->get<std::string>();
    }
    out.object = std::move(arguments);
    return out;
}

asio::awaitable<std::optional<ToolError>> ToolInvoker::refusal_before_call(const ToolSpec* spec,
                                                                           const std::optional<std::string>& tab_id,
                                                                           const nlohmann::json& arguments) {
    std::optional<std::string> destination;
    if (const ParamSpec* param = spec != nullptr ? destination_param(*spec) : nullptr;
        param != nullptr && arguments.is_object()) {
        // A value that is no address takes the tab nowhere known: it waits as a page on no site yet.
        if (const auto it = arguments.find(param->name); it != arguments.end()) {
            destination = it->is_string() ? it->get<std::string>() : std::string();
        }
    }
    if (!tab_id && !destination && spec != nullptr && spec->traits.shows_no_page) co_return std::nullopt;
    if (tab_id || !destination) {
        auto waiting = refusal_until_restored_secrets_known(m_host, tab_id);
        if (auto refused = co_await std::move(waiting)) co_return refused;
    }
    if (destination) {
        auto waiting = refusal_until_restored_secrets_known(m_host, std::nullopt, std::move(destination));
        if (auto refused = co_await std::move(waiting)) co_return refused;
    }
    co_return std::nullopt;
}

asio::awaitable<ToolOutcome> ToolInvoker::invoke(const ToolCaller& caller, std::string name, nlohmann::json arguments) {
    const Settings settings = caller.settings ? *caller.settings : m_host.settings_snapshot();
    const ToolSpec* spec = find_tool(name);
    if (spec != nullptr && spec->acts_on_tab && caller.default_tab && arguments.is_object() &&
        !arguments.contains(tab_param)) {
        arguments[std::string(tab_param)] = *caller.default_tab;
    }
    std::optional<std::string> tab_id;
    if (arguments.is_object()) {
        if (const auto it = arguments.find(tab_param); it != arguments.end() && it->is_string()) tab_id = it->get<std::string>();
    }

    // A tab restored at start-up may show what an earlier run typed before its secrets are read back,
    // and so may any tab of its site: a call waits for them as far as the tab it names could show
    // them, and the page its tool declares it takes the tab to. A call that names neither is about
    // every tab, unless its tool shows no page.
    auto gate = refusal_before_call(spec, tab_id, arguments);
    if (auto not_yet = co_await std::move(gate)) {
        ToolOutcome refused = std::unexpected(std::move(*not_yet));
        record(caller, name, tab_id, refused);
        co_return refused;
    }

    // Named first: g++ 12 destroys a capturing lambda written inside a co_await expression twice.
    auto run = [&]() -> asio::awaitable<ToolOutcome> {
        if (caller.policy != nullptr) {
            if (auto refused = caller.policy->refuse_tool(name, settings)) co_return std::unexpected(std::move(*refused));
        }
        // Decoded only where the availability rule would let the tool run, so that a caller
        // without access learns nothing more than that.
        ToolArguments decoded;
        if (spec != nullptr && settings.enabled && group_allowed(spec->group, settings.groups)) {
            auto read = decode_tool_arguments(*spec, std::move(arguments));
            if (!read) co_return std::unexpected(std::move(read.error()));
            decoded = std::move(*read);
        } else if (arguments.is_object()) {
            decoded.object = std::move(arguments);
        }
        std::optional<TabInfo> tab;
        if (decoded.tab_id && spec != nullptr && spec->acts_on_tab) {
            tab = co_await m_host.tab_pages().find_tab_info(*decoded.tab_id);
            if (tab && caller.own_tabs.contains(tab->id)) tab->shared = true;
        }
        const auto allowed = check_tool_allowed(settings, name, decoded.tab_id.value_or(""), tab_state_of(tab));
        if (!allowed) co_return std::unexpected(denied(tool_access_error_text(allowed.error())));
        ToolCall call{m_host,   *caller.session, **allowed, decoded.tab_id.value_or(""), std::move(tab), settings,
                      std::move(decoded.object), &caller};
        if (caller.policy != nullptr) {
            auto answered = co_await caller.policy->before_tool(call);
            if (answered) co_return std::move(*answered);
        }
        std::optional<std::string> opened;
        call.opened_tab = &opened;
        // Named first: g++ 12 destroys a temporary built inside a co_await expression twice.
        auto running = dispatch_tool_call(call);
        ToolOutcome result = co_await std::move(running);
        // Judged where it is built, before anything of it reaches the caller's policy (a script, a
        // batch): the call may have taken its tab (a link, a form, a key, a handler of the page) to a
        // site the kept secrets could show on, or to no site yet.
        std::optional<std::string> ended = opened;
        if (!ended && spec != nullptr && spec->acts_on_tab && !call.tab_id.empty()) ended = call.tab_id;
        if (ended) {
            auto judging = refusal_until_restored_secrets_known(m_host, *ended);
            if (auto withheld = co_await std::move(judging)) {
                result = std::unexpected(answer_withheld(std::move(*withheld), *ended));
            }
        }
        if (caller.policy != nullptr) caller.policy->after_tool(call, result);
        co_return result;
    };
    ToolOutcome outcome = co_await run();
    // What a script typed comes back masked, whatever page shows it (another page of the site can echo
    // what was typed into one), and so does the audit line of the call.
    mask_tool_outcome(outcome, pagedata::held_secret_mask());
    record(caller, name, tab_id, outcome);
    co_return outcome;
}

void ToolInvoker::record(const ToolCaller& caller, std::string_view name, const std::optional<std::string>& tab_id,
                         const ToolOutcome& outcome) {
    if (caller.abandoned && caller.abandoned()) return;
    std::optional<std::string> error;
    if (!outcome) {
        error = outcome.error().message;
    } else if (const auto* failure = std::get_if<FailureOutput>(&*outcome)) {
        error = failure->message;
    }
    const std::string tool = caller.audit_prefix.empty()
                                 ? std::string(name)
                                 : caller.audit_prefix + std::string(base::truncate_chars(name, 40));
    if (caller.via) {
        m_host.activity_recorder().record_script_activity(caller.session_id, tool, tab_id, error, *caller.via);
    } else {
        m_host.activity_recorder().record_activity(caller.session_id, tool, tab_id, error);
    }
}

}  // namespace orvane::devmcp
