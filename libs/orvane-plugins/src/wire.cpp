/*
 * Converts between JSON text and the plain structs for registry entries, pairing records, audit
 * lines and the plugin's replies. The readers of a whole text build a JsonReader, give read_record
 * a table of field names and a callback that fills the struct by field index, then call finish;
 * TRY hands a failure to the caller. The builders use ordered_json, so members come out in the
 * order they are assigned. The paired file goes through one record helper in each direction, and
 * no state is kept between calls.
 */
#include "plugins/wire.h"

#include <array>
#include <limits>

#include "base/json.h"
#include "base/json_write.h"

namespace orvane::plugins {
namespace {

using base::JsonErrorKind;
using base::JsonField;
using base::JsonReader;
using base::JsonResult;

// Reads the wide type first so that the error can quote the number as it was sent: 65535 passes,
// 65536 is OutOfRange. Without the check the cast would turn 65536 into 0.
JsonResult<std::uint16_t> read_u16(JsonReader& r) {
    const std::uint64_t v = TRY(r.read_u64());
    if (v > std::numeric_limits<std::uint16_t>::max())
        return std::unexpected(r.error(JsonErrorKind::OutOfRange, "invalid value: integer `" + std::to_string(v) + "`, expected u16"));
    return static_cast<std::uint16_t>(v);
}

// A string that must not be null (absent keeps the default).
JsonResult<std::string> read_text(JsonReader& r) { return r.read_string(); }

// Works on the caller's reader and stops after the record, because read_paired_file has the rest
// of its map still to read. That is why finish is not called here.
JsonResult<PairedRecord> read_paired_record(JsonReader& r) {
    PairedRecord p;
    // The callback receives a position in this table, so the order here and the case numbers below
    // must change together: index 3 is instance_id in both.
    static constexpr std::array<JsonField, 8> fields{{{"id", true},
                                                      {"name", false},
                                                      {"plugin_type", true},
                                                      {"instance_id", false},
                                                      {"scopes", true},
                                                      {"paired_at", true},
                                                      {"exe", false},
                                                      {"options", false}}};
    TRY(r.read_record("struct PairedRecord", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
        case 0: p.id = TRY(read_text(r)); break;
        case 1: p.name = TRY(read_text(r)); break;
        case 2: p.plugin_type = TRY(read_text(r)); break;
        case 3: p.instance_id = TRY(r.read_optional_string()); break;
        case 4: p.scopes = TRY(r.read_strings()); break;
        case 5: p.paired_at = TRY(r.read_i64()); break;
        case 6: p.exe = TRY(r.read_optional_string()); break;
        default: {
            // Option names are taken as they come, with no table of known ones, and their values
            // may be any JSON that read_value takes.
            TRY(r.begin_object("a map"));
            for (;;) {
                const std::optional<std::string> name = TRY(r.next_key());
                if (!name) break;
                // A name that comes twice keeps its later value.
                p.options.insert_or_assign(*name, TRY(r.read_value()));
            }
        }
        }
        return {};
    }));
    return p;
}

}  // namespace

// The text is one single record. Its port must fit 16 bits, while pid and orvane_plugin are read
// as u32. A null is taken for exe and manifest but not for name, type or version, which go through
// read_text.
JsonResult<RegistryEntry> read_registry_entry(std::string_view text) {
    JsonReader r(text);
    RegistryEntry e;
    static constexpr std::array<JsonField, 10> fields{{{"orvane_plugin", true},
                                                       {"id", true},
                                                       {"name", false},
                                                       {"type", true},
                                                       {"version", false},
                                                       {"pid", true},
                                                       {"port", true},
                                                       {"started_at", false},
                                                       {"exe", false},
                                                       {"manifest", false}}};
    TRY(r.read_record("struct RegistryEntry", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
        case 0: e.orvane_plugin = TRY(r.read_u32()); break;
        case 1: e.id = TRY(read_text(r)); break;
        case 2: e.name = TRY(read_text(r)); break;
        case 3: e.type = TRY(read_text(r)); break;
        case 4: e.version = TRY(read_text(r)); break;
        case 5: e.pid = TRY(r.read_u32()); break;
        case 6: e.port = TRY(read_u16(r)); break;
        case 7: e.started_at = TRY(r.read_i64()); break;
        case 8: e.exe = TRY(r.read_optional_string()); break;
        default: e.manifest = TRY(r.read_optional_string()); break;
        }
        return {};
    }));
    TRY(r.finish());
    return e;
}

// Reads what write_paired_file writes. The version number is stored and not compared with anything
// here, so judging it is left to the caller.
JsonResult<PairedFile> read_paired_file(std::string_view text) {
    JsonReader r(text);
    PairedFile file;
    static constexpr std::array<JsonField, 2> fields{{{"version", true}, {"plugins", false}}};
    TRY(r.read_record("struct File", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) {
            file.version = TRY(r.read_u32());
            return {};
        }
        // Index 1, plugins, is an object keyed by plugin; next_key gives an empty optional at its
        // end, which ends the loop.
        TRY(r.begin_object("a map"));
        for (;;) {
            const std::optional<std::string> key = TRY(r.next_key());
            if (!key) break;
            // The member name becomes the map key, and a repeated name leaves the later record in
            // place.
            file.plugins.insert_or_assign(*key, TRY(read_paired_record(r)));
        }
        return {};
    }));
    TRY(r.finish());
    return file;
}

// Assigns the members in the order of the table in read_paired_record. An unset instance_id or exe
// is written as null rather than left out, and read_optional_string takes that back as unset.
nlohmann::ordered_json paired_record_json(const PairedRecord& p) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["plugin_type"] = p.plugin_type;
    out["instance_id"] = p.instance_id ? nlohmann::ordered_json(*p.instance_id) : nlohmann::ordered_json();
    out["scopes"] = p.scopes;
    out["paired_at"] = p.paired_at;
    out["exe"] = p.exe ? nlohmann::ordered_json(*p.exe) : nlohmann::ordered_json();
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    // The plain tree sorts nested object members, which is the written order of options.
    for (const auto& [name, value] : p.options) options[name] = nlohmann::ordered_json(value);
    out["options"] = std::move(options);
    return out;
}

// An empty map still gives version 1 and an empty plugins object, so the result can be read back
// by read_paired_file.
std::string write_paired_file(const PairedMap& map) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = 1;
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
    for (const auto& [id, record] : map) plugins[id] = paired_record_json(record);
    out["plugins"] = std::move(plugins);
    return base::write_json_pretty(out, "  ");
}

JsonResult<AuditLine> read_audit_line(std::string_view text) {
    JsonReader r(text);
    AuditLine a;
    static constexpr std::array<JsonField, 6> fields{
        {{"ts", true}, {"plugin", true}, {"tool", true}, {"via", true}, {"ok", true}, {"error", false}}};
    // min_elements and the number in the message both equal the size of the table; a new field has
    // to change all three.
    TRY(r.read_record("struct AuditLine", fields,
                      {.min_elements = 6, .too_long = "trailing elements in struct AuditLine with 6 elements"},
                      [&](std::size_t i) -> JsonResult<void> {
                          switch (i) {
                          case 0: a.ts = TRY(r.read_u64()); break;
                          case 1: a.plugin = TRY(read_text(r)); break;
                          case 2: a.tool = TRY(read_text(r)); break;
                          case 3: a.via = TRY(read_text(r)); break;
                          case 4: a.ok = TRY(r.read_bool()); break;
                          default: a.error = TRY(r.read_optional_string()); break;
                          }
                          return {};
                      }));
    TRY(r.finish());
    return a;
}

// Unlike the nulls of paired_record_json, an unset error leaves no member at all, so a successful
// call is logged without one.
nlohmann::ordered_json audit_line_json(const AuditLine& a) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ts"] = a.ts;
    out["plugin"] = a.plugin;
    out["tool"] = a.tool;
    out["via"] = a.via;
    out["ok"] = a.ok;
    if (a.error) out["error"] = *a.error;
    return out;
}

// The closing newline belongs to the record: lines can be joined or appended as they are, and a
// reader can split the log at line ends.
std::string write_audit_line(const AuditLine& a) {
    std::string line = base::write_json(audit_line_json(a));
    line.push_back('\n');
    return line;
}

// No field is marked in the table as it is in the other readers, so a plugin may send just a part
// of them. error must be a string when it is there; the other four may also be null.
JsonResult<ErrorWire> read_error_wire(std::string_view text) {
    JsonReader r(text);
    ErrorWire e;
    static constexpr std::array<JsonField, 5> fields{
        {{"error", false}, {"message", false}, {"needed", false}, {"attempts_left", false}, {"retry_after_ms", false}}};
    TRY(r.read_record("struct ErrorWire", fields,
                      {.min_elements = 5, .too_long = "trailing elements in struct ErrorWire with 5 elements"},
                      [&](std::size_t i) -> JsonResult<void> {
                          switch (i) {
                          case 0: e.error = TRY(read_text(r)); break;
                          case 1: e.message = TRY(r.read_optional_string()); break;
                          case 2: e.needed = TRY(r.read_optional_string()); break;
                          case 3:
                              // consume_null comes first because read_u32 wants a number: a null
                              // leaves attempts_left unset, a 2 is stored as 2. retry_after_ms
                              // works the same way.
                              if (!TRY(r.consume_null())) e.attempts_left = TRY(r.read_u32());
                              break;
                          default:
                              if (!TRY(r.consume_null())) e.retry_after_ms = TRY(r.read_u64());
                              break;
                          }
                          return {};
                      }));
    TRY(r.finish());
    return e;
}

// These are the plugin's own snake_case names; to_json gives the same two values out in camelCase.
JsonResult<PairBegin> read_pair_begin(std::string_view text) {
    JsonReader r(text);
    PairBegin b;
    static constexpr std::array<JsonField, 2> fields{{{"pairing_id", true}, {"expires_in", true}}};
    TRY(r.read_record("struct PairBegin", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0)
            b.pairing_id = TRY(read_text(r));
        else
            b.expires_in = TRY(r.read_u64());
        return {};
    }));
    TRY(r.finish());
    return b;
}

// scopes and plugin_instance_id may be absent, and plugin_instance_id may be null as well; scopes
// has to be a list of strings when it is sent.
JsonResult<PairGrantedWire> read_pair_granted(std::string_view text) {
    JsonReader r(text);
    PairGrantedWire g;
    static constexpr std::array<JsonField, 3> fields{
        {{"token", true}, {"scopes", false}, {"plugin_instance_id", false}}};
    TRY(r.read_record("struct PairGrantedWire", fields, {.accepted = false}, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0)
            g.token = TRY(read_text(r));
        else if (i == 1) g.scopes = TRY(r.read_strings());
        else g.plugin_instance_id = TRY(r.read_optional_string());
        return {};
    }));
    TRY(r.finish());
    return g;
}

// pairing_id "x" with expires_in 120 becomes {"pairingId":"x","expiresIn":120}.
nlohmann::ordered_json to_json(const PairBeginReply& reply) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["pairingId"] = reply.pairing_id;
    out["expiresIn"] = reply.expires_in;
    return out;
}

}  // namespace orvane::plugins
