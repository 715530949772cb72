// The one error type of the plugin broker: a code word for the UI and the audit log, and a sentence.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error_codes.h"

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
    // A token could not be kept because no keyring runs at all (no session bus, no Secret Service).
    NoKeyring,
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

// A broker failure in the one error shape: `message` is the sentence for the user, `code_name` the
// code word (the table's, or a plugin reply's own code), `code` the generic kind. The constructors
// below write both, so no caller puts a sentence together.
struct PluginError : base::Error {
    PluginErrorKind kind = PluginErrorKind::Contract;
    // The part of the sentence a caller shows or sends alone: the parameter or storage fault, the
    // protocol a plugin speaks, the scope it lacks. Empty for the other kinds.
    std::string detail;
    std::optional<PluginReply> reply;

    static PluginError unknown_plugin(const std::string& id);
    static PluginError not_running(const std::string& id);
    static PluginError not_paired(const std::string& plugin);
    static PluginError token_invalid(const std::string& id);
    static PluginError contract(std::string sentence);
    static PluginError unsupported_protocol(const std::string& id, std::string protocol);
    static PluginError unknown_action(const std::string& id, const std::string& action);
    static PluginError scope_missing(std::string scope);
    static PluginError invalid_params(std::string detail);
    static PluginError rate_limited(const std::string& id);
    static PluginError pairing(std::string sentence);
    static PluginError plugin_reply(PluginReply r);
    static PluginError unreachable(const std::string& id, const std::string& detail);
    static PluginError storage(std::string detail);
    static PluginError no_keyring(std::string detail);
    static PluginError launch(std::string sentence);

    bool operator==(const PluginError&) const = default;
};

// The family's code table: the word and generic kind of each kind ("unknown_plugin"); a plugin
// reply carries the plugin's own word instead.
base::CodeName plugin_error_code(PluginErrorKind);

template <typename T>
using PluginResult = std::expected<T, PluginError>;

// The command error object: `error`, `message`, then `needed`, `attempts_left`, `retry_after_ms` where
// the error carries them.
nlohmann::ordered_json plugin_command_error(const PluginError&);
// The same object for a check that is not a PluginError ("forbidden").
nlohmann::ordered_json plugin_command_error(std::string_view code, std::string_view message);

}  // namespace orvane::plugins
