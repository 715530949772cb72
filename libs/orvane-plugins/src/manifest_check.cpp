/*
 * Parses a plugin's manifest text and accepts it only if it passes a fixed series of checks. The
 * registry's id and type are the reference, and the manifest must repeat both exactly. The first
 * failing check ends the run, and its error names the registry id. Identity and protocol are
 * judged right after parsing, so a foreign or newer manifest is reported as such and not through
 * some later detail.
 */
#include "plugins/manifest_check.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/unicode.h"
#include "kivo/endpoint.h"
#include "plugins/ids.h"

namespace orvane::plugins {
namespace {

constexpr std::string_view protocol_prefix = "orvane-plugin/";
constexpr std::string_view kivo_prefix = "/kivo/v1/";

// The decimal number after the prefix: an optional "+", then ASCII digits only, at most u32.
std::optional<std::uint32_t> protocol_number(std::string_view protocol) {
    if (!protocol.starts_with(protocol_prefix)) return std::nullopt;
    std::string_view rest = protocol.substr(protocol_prefix.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    // Both "orvane-plugin/" and "orvane-plugin/+" end here; without this test the loop would not
    // run and the answer would be 0.
    if (rest.empty()) return std::nullopt;
    // Wider than the result, so passing the u32 limit shows before anything can wrap: "4294967296"
    // gives nullopt, while "007" gives 7.
    std::uint64_t value = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

PluginResult<PluginManifest> validate_manifest(std::string_view body, std::string_view registry_id, std::string_view registry_type) {
    const std::string id(registry_id);
    const auto fail = [&](const std::string& detail) { return std::unexpected(PluginError::contract(id + ": manifest " + detail)); };
    auto read = read_manifest(body);
    if (!read) return std::unexpected(PluginError::contract(id + ": manifest does not parse: " + read.error().message));
    PluginManifest& m = *read;

    // Equality alone would accept a malformed registry id that the manifest repeats, so the format
    // is tested too.
    if (!is_valid_plugin_id(m.service_id) || m.service_id != registry_id)
        return fail("service_id " + kivo::debug_quoted(m.service_id) + " does not match the registry id");
    const auto number = protocol_number(m.plugin.protocol);
    if (!number) return fail("plugin.protocol " + kivo::debug_quoted(m.plugin.protocol) + " is not orvane-plugin/<n>");
    // A well-formed but different number, as in "orvane-plugin/2", gets its own error kind;
    // "orvane-plugin/+1" and "orvane-plugin/01" both count as 1.
    if (*number != 1) return std::unexpected(PluginError::unsupported_protocol(id, m.plugin.protocol));
    if (m.plugin.type.empty() || m.plugin.type.size() > 32) return fail("plugin.type is missing");
    if (m.plugin.type != registry_type)
        return fail("plugin.type " + kivo::debug_quoted(m.plugin.type) + " differs from the registry's " + kivo::debug_quoted(registry_type));
    // Trimming serves the emptiness test only: the limit counts the bytes of the untrimmed name,
    // which is also what is returned.
    if (base::trim_white_space(m.service_name).empty() || m.service_name.size() > 128) return fail("service_name is missing or too long");
    if (m.auth.type != "orvane_plugin_token") return fail("auth.type " + kivo::debug_quoted(m.auth.type) + " is not orvane_plugin_token");
    if (m.auth.pair_endpoint && *m.auth.pair_endpoint != "/kivo/v1/pair") return fail("auth.pair_endpoint must be /kivo/v1/pair");
    // An empty list passes here, but begin_pairing then finds no scope it could request.
    if (m.auth.scopes.size() > 64 || !std::ranges::all_of(m.auth.scopes, is_valid_scope_name)) return fail("auth.scopes holds an invalid scope");
    if (m.actions.size() > 256 || !std::ranges::all_of(m.actions, is_valid_action_name)) return fail("actions[] holds an invalid action name");
    if (m.endpoints.size() > 256) return fail("declares too many endpoints");
    for (const auto& e : m.endpoints) {
        if (!e.path.starts_with(kivo_prefix)) return fail("endpoint " + e.path + " is not under " + std::string(kivo_prefix));
        if (e.scope && !is_valid_scope_name(*e.scope)) return fail("endpoint " + e.path + " has an invalid scope");
        if (e.action && !is_valid_action_name(*e.action)) return fail("endpoint " + e.path + " names an invalid action");
    }
    for (const auto& r : m.realtime)
        if (!r.endpoint.starts_with(kivo_prefix)) return fail("realtime endpoint " + r.endpoint + " is not under " + std::string(kivo_prefix));
    return std::move(*read);
}

}  // namespace orvane::plugins
