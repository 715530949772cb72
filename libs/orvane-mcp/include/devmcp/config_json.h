#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace orvane::devmcp {

// The one editor of coding tools' JSON configuration files, shared by `orvane-mcp setup` and the
// desktop's client install. It changes one server entry inside the object under a servers key and
// copies every other value byte for byte: a value it does not touch is held as its exact source text
// and written back unchanged. Only the frames of the root object, the servers object and (for setup)
// the entry object are written anew, one member per line. Pure functions; no file is touched here.

// One member of an object read for editing: the decoded name and the value's exact source text.
struct RawMember {
    std::string name;
    std::string raw;
    bool operator==(const RawMember&) const = default;
};

// The members of the object whose source text is `object_text`, in file order (a repeated name keeps
// both occurrences). The text must hold one object and nothing but white space around it.
base::JsonResult<std::vector<RawMember>> read_object_members(std::string_view object_text);

enum class ConfigReadErrorKind { InvalidJson, NotAnObject, KeyNotAnObject };

struct ConfigReadError {
    ConfigReadErrorKind kind = ConfigReadErrorKind::InvalidJson;
    base::JsonError json;  // the reader's error, for InvalidJson
    std::string key;       // the servers key, for KeyNotAnObject
};

// A configuration file read for editing.
struct JsonConfigDocument {
    std::vector<RawMember> root;        // the top-level members, in file order
    bool has_servers = false;           // the root has a member under the servers key
    std::vector<RawMember> servers;     // that member's members, in file order
    std::string indent = "  ";          // the file's indentation unit (two spaces for a new file)
    bool final_newline = true;          // the file's last byte is a line feed
};

// Reads `text` (none or only white space: an empty document). The indentation unit comes from the
// first line after the first that is indented and has something after its indentation: one tab when
// that indentation begins with a tab, else the whole run of spaces.
std::expected<JsonConfigDocument, ConfigReadError> read_json_config(std::optional<std::string_view> text,
                                                                    std::string_view servers_key);

// A node of the document being written again: an object whose members are written one per line, or
// a text written exactly as it is (a value of the input, or a value the editor wrote itself).
struct ConfigNode;
struct ConfigNodeMember;

struct ConfigNode {
    bool is_object = false;
    std::string text;
    std::vector<ConfigNodeMember> members;

    static ConfigNode verbatim(std::string text);
    static ConfigNode object();
    // An object node whose members are the raw members, as verbatim nodes.
    static ConfigNode object_of(const std::vector<RawMember>& members);

    ConfigNode* find(std::string_view name);
    // Replaces the member of that name where it stands, or appends it.
    void set(std::string name, ConfigNode node);
    // Removes every member of that name; false when there was none.
    bool remove(std::string_view name);
};

struct ConfigNodeMember {
    std::string name;
    ConfigNode node;
};

// The root of a document as a node tree: the root's members verbatim, except the servers member,
// which is an object node of the servers (appended last when the root has none).
ConfigNode config_tree(const JsonConfigDocument& doc, std::string_view servers_key);

// The servers object node inside a tree made by config_tree.
ConfigNode& servers_node(ConfigNode& root, std::string_view servers_key);

// Writes a node at `depth`: an object as "{", one member per line indented by `indent` once per level
// below it, and "}" at its own level ("{}" without members); any other node as its text.
std::string render_config_node(const ConfigNode& node, std::string_view indent, std::size_t depth = 0);

// A value written by the JSON writer, one member per line, as it stands at `depth` of a document
// indented by `indent`: the inner lines move `depth` units to the right.
std::string json_value_text(const nlohmann::ordered_json& value, std::string_view indent, std::size_t depth);

}  // namespace orvane::devmcp
