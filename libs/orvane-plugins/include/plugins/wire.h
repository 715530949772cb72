// The JSON records of the plugin protocol other than the manifest: the registry entry a plugin writes,
// paired.json, the audit line, a plugin's error body and the pairing messages. Readers follow the
// strict record rules (unknown keys skipped, a listed key twice refused, nothing after the value) and
// give the reader's error text; writers keep the declared key order. Plain values, any thread.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace orvane::plugins {

// The file a running plugin writes into the registry folder.
struct RegistryEntry {
    std::uint32_t orvane_plugin = 0;
    std::string id;
    std::string name;
    std::string type;
    std::string version;
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
    std::int64_t started_at = 0;
    std::optional<std::string> exe;
    std::optional<std::string> manifest;
    bool operator==(const RegistryEntry&) const = default;
};
base::JsonResult<RegistryEntry> read_registry_entry(std::string_view text);

// One paired plugin in paired.json.
struct PairedRecord {
    std::string id;
    std::string name;
    std::string plugin_type;
    std::optional<std::string> instance_id;
    std::vector<std::string> scopes;
    std::int64_t paired_at = 0;
    std::optional<std::string> exe;
    std::map<std::string, nlohmann::json> options;  // by name; values as read
    bool operator==(const PairedRecord&) const = default;
};
using PairedMap = std::map<std::string, PairedRecord>;

// paired.json as read: every member of "plugins" by key (the later of a repeated key), unfiltered.
struct PairedFile {
    std::uint32_t version = 1;
    PairedMap plugins;
};
base::JsonResult<PairedFile> read_paired_file(std::string_view text);
// The file's text: "version" 1 and the map, two-space indent, no line break at the end.
std::string write_paired_file(const PairedMap&);
nlohmann::ordered_json paired_record_json(const PairedRecord&);

// One line of audit.log.
struct AuditLine {
    std::uint64_t ts = 0;
    std::string plugin;
    std::string tool;
    std::string via;
    bool ok = false;
    std::optional<std::string> error;
    bool operator==(const AuditLine&) const = default;
};
base::JsonResult<AuditLine> read_audit_line(std::string_view text);
// ts, plugin, tool, via, ok, then error only on failure.
nlohmann::ordered_json audit_line_json(const AuditLine&);
// Compact JSON with a line feed after it; no "error" key on success.
std::string write_audit_line(const AuditLine&);

// The error body of a plugin's unsuccessful reply.
struct ErrorWire {
    std::string error;
    std::optional<std::string> message;
    std::optional<std::string> needed;
    std::optional<std::uint32_t> attempts_left;
    std::optional<std::uint64_t> retry_after_ms;
    bool operator==(const ErrorWire&) const = default;
};
base::JsonResult<ErrorWire> read_error_wire(std::string_view text);

// The plugin's answer to a pairing begin.
struct PairBegin {
    std::string pairing_id;
    std::uint64_t expires_in = 0;
};
base::JsonResult<PairBegin> read_pair_begin(std::string_view text);

// The plugin's answer to a pairing completion.
struct PairGrantedWire {
    std::string token;
    std::vector<std::string> scopes;
    std::optional<std::string> plugin_instance_id;
};
base::JsonResult<PairGrantedWire> read_pair_granted(std::string_view text);

// What plugin_pair_begin answers the UI.
struct PairBeginReply {
    std::string pairing_id;
    std::uint64_t expires_in = 0;
};
nlohmann::ordered_json to_json(const PairBeginReply&);

}  // namespace orvane::plugins
