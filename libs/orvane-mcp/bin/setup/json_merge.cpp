/*
 * Builds a server entry for a coding agent's JSON configuration and merges it into the text
 * already there. The merge holds the document as a node tree that carries members as raw text, so
 * untouched ones go back as they were, and parses just the existing entry to see whether anything
 * differs. Rendering a fresh snippet is the same merge run on no text, so both produce the same
 * layout.
 */
#include "setup/json_merge.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "devmcp/config_json.h"

namespace orvane::devmcp::setup {

namespace {

constexpr std::string_view indent = "  ";

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    return base::decode_utf8_lossy(path.native());
}

nlohmann::ordered_json build_server_entry(ConfigFormat format, bool with_type, const std::filesystem::path& binary) {
    // ordered_json keeps insertion order, so the members come out as type, command, args; plain
    // json would sort them by name.
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (format == ConfigFormat::Json && with_type) entry["type"] = "stdio";
    entry["command"] = path_text(binary);
    entry["args"] = nlohmann::ordered_json::array();
    return entry;
}

FileMerge merge_json_config(const std::optional<std::string>& text, std::string_view servers_key, std::string_view name,
                            const nlohmann::ordered_json& entry) {
    std::string_view source = text ? base::trim_white_space(*text) : std::string_view();
    // A missing, empty or blank file is merged as an empty object, so it takes the same path as a
    // filled one.
    if (source.empty()) source = "{}";

    auto doc = read_json_config(source, servers_key);
    if (!doc) {
        const ConfigReadError& e = doc.error();
        switch (e.kind) {
        case ConfigReadErrorKind::InvalidJson: {
            const bool comments = source.find("//") != std::string_view::npos || source.find("/*") != std::string_view::npos;
            return MergeError{fmt::format("invalid JSON at line {}, column {}: {}{}", e.json.line, e.json.column, e.json.message,
                                          comments ? " (comments are not supported: add the entry by hand, see --print)" : "")};
        }
        case ConfigReadErrorKind::NotAnObject: return MergeError{"the top level is not a JSON object"};
        case ConfigReadErrorKind::KeyNotAnObject: {
            std::string quoted;
            base::append_json_string(quoted, servers_key);
            return MergeError{quoted + " is not a JSON object"};
        }
        }
    }

    ConfigNode root = config_tree(*doc, servers_key);
    ConfigNode& servers = servers_node(root, servers_key);

    // An existing object entry keeps its members as written; anything else is replaced whole.
    ConfigNode new_entry = ConfigNode::object();
    if (const ConfigNode* existing = servers.find(name)) {
        const auto value = base::parse_json(existing->text);
        if (value && value->is_object()) {
            // One wanted member that is absent or differs clears this. Extra members in the file,
            // such as env, do not count as a change.
            bool unchanged = !value->empty();
            for (const auto& [key, member] : entry.items()) {
                const auto found = value->find(key);
                if (found == value->end() || *found != nlohmann::json(member)) unchanged = false;
            }
            if (unchanged) return MergeUnchanged{};
            // The dereference relies on the parse above having found an object in this same text.
            new_entry = ConfigNode::object_of(*read_object_members(existing->text));
        }
    }
    // The entry's members sit three objects deep (root, servers object, entry), hence the 3.
    for (const auto& [key, member] : entry.items())
        new_entry.set(key, ConfigNode::verbatim(json_value_text(member, indent, 3)));
    servers.set(std::string(name), std::move(new_entry));
    return MergeText{render_config_node(root, indent) + "\n"};
}

std::string render_json_config(std::string_view servers_key, bool with_type, const std::filesystem::path& binary) {
    const FileMerge merge = merge_json_config(std::nullopt, servers_key, "orvane", build_server_entry(ConfigFormat::Json, with_type, binary));
    const auto* text = std::get_if<MergeText>(&merge);
    return text ? text->text : std::string();
}

}  // namespace orvane::devmcp::setup
