/*
 * Builds the errors of the plugin layer and turns them into the JSON a command answers with. The
 * named constructors go through make, which takes the code for a kind from plugin_error_code, so a
 * kind and its code cannot drift apart. The detail field carries the raw value behind a message,
 * such as a missing scope, and plugin_command_error later reads it from there.
 */
#include "plugins/error.h"

namespace orvane::plugins {
namespace {

using base::ErrorCode;

// The cast assigns only the base::Error part of e; kind and detail belong to PluginError and are
// set afterwards.
PluginError make(PluginErrorKind kind, std::string message, std::string detail = {}) {
    const base::CodeName code = plugin_error_code(kind);
    PluginError e;
    static_cast<base::Error&>(e) = base::make_error(code, std::move(message));
    e.kind = kind;
    e.detail = std::move(detail);
    return e;
}

}  // namespace

// The name is what plugin_command_error puts under "error", so changing one changes what callers
// of a command see. The switch has no default, which lets a compiler warn when a new kind has no
// case.
base::CodeName plugin_error_code(PluginErrorKind kind) {
    switch (kind) {
    case PluginErrorKind::UnknownPlugin: return {ErrorCode::NotFound, "unknown_plugin"};
    case PluginErrorKind::NotRunning: return {ErrorCode::Unavailable, "not_running"};
    case PluginErrorKind::NotPaired: return {ErrorCode::Unavailable, "not_paired"};
    case PluginErrorKind::TokenInvalid: return {ErrorCode::Unavailable, "token_invalid"};
    case PluginErrorKind::Contract: return {ErrorCode::InvalidData, "contract"};
    case PluginErrorKind::UnsupportedProtocol: return {ErrorCode::InvalidData, "unsupported_protocol"};
    case PluginErrorKind::UnknownAction: return {ErrorCode::NotFound, "unknown_action"};
    case PluginErrorKind::ScopeMissing: return {ErrorCode::InvalidData, "scope_missing"};
    case PluginErrorKind::InvalidParams: return {ErrorCode::InvalidData, "invalid_params"};
    case PluginErrorKind::RateLimited: return {ErrorCode::Unavailable, "rate_limited"};
    case PluginErrorKind::Pairing: return {ErrorCode::InvalidData, "pairing"};
    // The name is empty because a plugin's reply brings its own; plugin_reply fills it in.
    case PluginErrorKind::PluginReply: return {ErrorCode::Internal, ""};
    case PluginErrorKind::Unreachable: return {ErrorCode::Unavailable, "unreachable"};
    case PluginErrorKind::Storage: return {ErrorCode::Io, "storage"};
    case PluginErrorKind::NoKeyring: return {ErrorCode::Unavailable, "no_keyring"};
    case PluginErrorKind::Launch: return {ErrorCode::Io, "launch"};
    }
    // Reached only by a value that matches none of the cases; it is reported as a storage error.
    return {ErrorCode::Io, "storage"};
}

PluginError PluginError::unknown_plugin(const std::string& id) {
    return make(PluginErrorKind::UnknownPlugin, "unknown plugin " + id);
}

PluginError PluginError::not_running(const std::string& id) {
    return make(PluginErrorKind::NotRunning, id + " is not running");
}

PluginError PluginError::not_paired(const std::string& plugin) {
    return make(PluginErrorKind::NotPaired, plugin + " is not connected to Orvane; pair it in Settings \u2192 Plugins");
}

PluginError PluginError::token_invalid(const std::string& id) {
    return make(PluginErrorKind::TokenInvalid,
                id + " no longer accepts Orvane's token; reconnect it in Settings \u2192 Plugins");
}

// The sentence is the whole message and detail stays empty, as in pairing and launch.
PluginError PluginError::contract(std::string sentence) { return make(PluginErrorKind::Contract, std::move(sentence)); }

PluginError PluginError::unsupported_protocol(const std::string& id, std::string protocol) {
    // The message is built in a statement of its own because protocol is moved in the next one.
    // Within a single call the order of the arguments is not fixed, and the text could be read
    // after it had been moved away. The constructors below that pass a detail do the same.
    std::string message = id + " speaks " + protocol + ", which this version of Orvane does not support";
    return make(PluginErrorKind::UnsupportedProtocol, std::move(message), std::move(protocol));
}

PluginError PluginError::unknown_action(const std::string& id, const std::string& action) {
    return make(PluginErrorKind::UnknownAction, id + " does not offer " + action);
}

// The bare scope goes into detail, from where plugin_command_error copies it to "needed".
PluginError PluginError::scope_missing(std::string scope) {
    std::string message = "Orvane was not granted " + scope + " for this plugin";
    return make(PluginErrorKind::ScopeMissing, std::move(message), std::move(scope));
}

PluginError PluginError::invalid_params(std::string detail) {
    std::string message = "invalid parameters: " + detail;
    return make(PluginErrorKind::InvalidParams, std::move(message), std::move(detail));
}

PluginError PluginError::rate_limited(const std::string& id) {
    return make(PluginErrorKind::RateLimited, "too many requests to " + id + "; try again in a moment");
}

PluginError PluginError::pairing(std::string sentence) { return make(PluginErrorKind::Pairing, std::move(sentence)); }

// Message and code are copied out before r is moved into the error. The whole reply stays
// attached, because callers look at its status and plugin_command_error at its optional fields.
PluginError PluginError::plugin_reply(PluginReply r) {
    PluginError e = make(PluginErrorKind::PluginReply, r.message);
    e.code_name = r.code;
    e.reply = std::move(r);
    return e;
}

PluginError PluginError::unreachable(const std::string& id, const std::string& detail) {
    return make(PluginErrorKind::Unreachable, "could not reach " + id + ": " + detail);
}

PluginError PluginError::storage(std::string detail) {
    std::string message = "storage error: " + detail;
    return make(PluginErrorKind::Storage, std::move(message), std::move(detail));
}

PluginError PluginError::no_keyring(std::string detail) {
    std::string message = "no keyring is running: " + detail;
    return make(PluginErrorKind::NoKeyring, std::move(message), std::move(detail));
}

PluginError PluginError::launch(std::string sentence) { return make(PluginErrorKind::Launch, std::move(sentence)); }

// Keys appear in the order they are set. A missing scope "a.read" gives "needed": "a.read" after
// the message. Optional values of a reply are left out when absent, not written as null, and a
// scope named by the reply would replace one taken from detail.
nlohmann::ordered_json plugin_command_error(const PluginError& e) {
    nlohmann::ordered_json out = plugin_command_error(e.code_name.value_or(""), e.message);
    if (e.kind == PluginErrorKind::ScopeMissing) out["needed"] = e.detail;
    if (e.reply) {
        if (e.reply->needed) out["needed"] = *e.reply->needed;
        if (e.reply->attempts_left) out["attempts_left"] = *e.reply->attempts_left;
        if (e.reply->retry_after_ms) out["retry_after_ms"] = *e.reply->retry_after_ms;
    }
    return out;
}

// The base form with just the two keys, for callers that have a code and a text but no
// PluginError. An empty code is still written, as an empty string.
nlohmann::ordered_json plugin_command_error(std::string_view code, std::string_view message) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["error"] = code;
    out["message"] = message;
    return out;
}

}  // namespace orvane::plugins
