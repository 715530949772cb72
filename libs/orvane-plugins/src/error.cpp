#include "plugins/error.h"

namespace orvane::plugins {

std::string PluginError::code() const {
    switch (kind) {
    case PluginErrorKind::UnknownPlugin: return "unknown_plugin";
    case PluginErrorKind::NotRunning: return "not_running";
    case PluginErrorKind::NotPaired: return "not_paired";
    case PluginErrorKind::TokenInvalid: return "token_invalid";
    case PluginErrorKind::Contract: return "contract";
    case PluginErrorKind::UnsupportedProtocol: return "unsupported_protocol";
    case PluginErrorKind::UnknownAction: return "unknown_action";
    case PluginErrorKind::ScopeMissing: return "scope_missing";
    case PluginErrorKind::InvalidParams: return "invalid_params";
    case PluginErrorKind::RateLimited: return "rate_limited";
    case PluginErrorKind::Pairing: return "pairing";
    case PluginErrorKind::PluginReply: return reply ? reply->code : std::string();
    case PluginErrorKind::Unreachable: return "unreachable";
    case PluginErrorKind::Storage: return "storage";
    case PluginErrorKind::Launch: return "launch";
    }
    return "storage";
}

std::string PluginError::message() const {
    switch (kind) {
    case PluginErrorKind::UnknownPlugin: return "unknown plugin " + first;
    case PluginErrorKind::NotRunning: return first + " is not running";
    case PluginErrorKind::NotPaired: return first + " is not connected to Orvane; pair it in Settings \u2192 Plugins";
    case PluginErrorKind::TokenInvalid: return first + " no longer accepts Orvane's token; reconnect it in Settings \u2192 Plugins";
    case PluginErrorKind::Contract:
    case PluginErrorKind::Pairing:
    case PluginErrorKind::Launch: return first;
    case PluginErrorKind::UnsupportedProtocol: return first + " speaks " + second + ", which this version of Orvane does not support";
    case PluginErrorKind::UnknownAction: return first + " does not offer " + second;
    case PluginErrorKind::ScopeMissing: return "Orvane was not granted " + first + " for this plugin";
    case PluginErrorKind::InvalidParams: return "invalid parameters: " + first;
    case PluginErrorKind::RateLimited: return "too many requests to " + first + "; try again in a moment";
    case PluginErrorKind::PluginReply: return reply ? reply->message : std::string();
    case PluginErrorKind::Unreachable: return "could not reach " + first + ": " + second;
    case PluginErrorKind::Storage: return "storage error: " + first;
    }
    return first;
}

nlohmann::ordered_json plugin_command_error(const PluginError& e) {
    nlohmann::ordered_json out = plugin_command_error(e.code(), e.message());
    if (e.kind == PluginErrorKind::ScopeMissing) out["needed"] = e.first;
    if (e.reply) {
        if (e.reply->needed) out["needed"] = *e.reply->needed;
        if (e.reply->attempts_left) out["attempts_left"] = *e.reply->attempts_left;
        if (e.reply->retry_after_ms) out["retry_after_ms"] = *e.reply->retry_after_ms;
    }
    return out;
}

nlohmann::ordered_json plugin_command_error(std::string_view code, std::string_view message) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["error"] = code;
    out["message"] = message;
    return out;
}

}  // namespace orvane::plugins
