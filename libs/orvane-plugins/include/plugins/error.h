// The one error type of the plugin broker: a code word for the UI and the audit log, and a sentence.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::plugins {

enum class PluginErrorKind {
    UnknownPlugin,
    NotRunning,
    NotPaired,
    TokenInvalid,
    Contract,
    UnsupportedProtocol,
    UnknownAction,
    ScopeMissing,
    InvalidParams,
    RateLimited,
    Pairing,
    PluginReply,
    Unreachable,
    Storage,
    Launch,
};

// The error body a plugin sent with an unsuccessful reply, as the client turned it into an error.
struct PluginReply {
    std::string code;     // the plugin's own code, or "http_<status>"
    std::string message;  // the whole display text
    std::optional<std::string> needed;
    std::optional<std::uint32_t> attempts_left;
    std::optional<std::uint64_t> retry_after_ms;
    std::uint16_t status = 0;
    bool operator==(const PluginReply&) const = default;
};

struct PluginError {
    PluginErrorKind kind = PluginErrorKind::Contract;
    std::string first;   // the plugin id, the sentence, the scope or the detail, as the kind says
    std::string second;  // the protocol, the action or the unreachable detail
    std::optional<PluginReply> reply;

    static PluginError unknown_plugin(std::string id) { return {PluginErrorKind::UnknownPlugin, std::move(id), {}, {}}; }
    static PluginError not_running(std::string id) { return {PluginErrorKind::NotRunning, std::move(id), {}, {}}; }
    static PluginError not_paired(std::string plugin) { return {PluginErrorKind::NotPaired, std::move(plugin), {}, {}}; }
    static PluginError token_invalid(std::string id) { return {PluginErrorKind::TokenInvalid, std::move(id), {}, {}}; }
    static PluginError contract(std::string sentence) { return {PluginErrorKind::Contract, std::move(sentence), {}, {}}; }
    static PluginError unsupported_protocol(std::string id, std::string protocol) {
        return {PluginErrorKind::UnsupportedProtocol, std::move(id), std::move(protocol), {}};
    }
    static PluginError unknown_action(std::string id, std::string action) {
        return {PluginErrorKind::UnknownAction, std::move(id), std::move(action), {}};
    }
    static PluginError scope_missing(std::string scope) { return {PluginErrorKind::ScopeMissing, std::move(scope), {}, {}}; }
    static PluginError invalid_params(std::string detail) { return {PluginErrorKind::InvalidParams, std::move(detail), {}, {}}; }
    static PluginError rate_limited(std::string id) { return {PluginErrorKind::RateLimited, std::move(id), {}, {}}; }
    static PluginError pairing(std::string sentence) { return {PluginErrorKind::Pairing, std::move(sentence), {}, {}}; }
    static PluginError plugin_reply(PluginReply r) { return {PluginErrorKind::PluginReply, {}, {}, std::move(r)}; }
    static PluginError unreachable(std::string id, std::string detail) {
        return {PluginErrorKind::Unreachable, std::move(id), std::move(detail), {}};
    }
    static PluginError storage(std::string detail) { return {PluginErrorKind::Storage, std::move(detail), {}, {}}; }
    static PluginError launch(std::string sentence) { return {PluginErrorKind::Launch, std::move(sentence), {}, {}}; }

    // The snake_case code word ("unknown_plugin"; a plugin reply's own code).
    std::string code() const;
    // The sentence for the user.
    std::string message() const;

    bool operator==(const PluginError&) const = default;
};

template <typename T>
using PluginResult = std::expected<T, PluginError>;

// The command error object: `error`, `message`, then `needed`, `attempts_left`, `retry_after_ms` where
// the error carries them.
nlohmann::ordered_json plugin_command_error(const PluginError&);
// The same object for a check that is not a PluginError ("forbidden").
nlohmann::ordered_json plugin_command_error(std::string_view code, std::string_view message);

}  // namespace orvane::plugins
