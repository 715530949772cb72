/*
 * Reads a JSON configuration so that it can be edited without disturbing the rest. Member values
 * are kept as raw text in their order, and only the servers object is opened one level further.
 * The path is read_json_config, config_tree, changes through set and remove, then
 * render_config_node, which writes untouched values back character for character. Repeated names
 * follow one rule throughout: the last one counts.
 */
#include "devmcp/config_json.h"

#include <algorithm>
#include <utility>

#include "base/json_write.h"

namespace orvane::devmcp {

namespace {

bool is_blank(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// Takes the leading white space of the first indented line after the first line break, so a file
// indented by four spaces keeps four. A line starting with a tab gives a single tab, however many
// it has. Lines of white space alone are passed over, and text without any indented line gets two
// spaces.
std::string detect_indent(std::string_view text) {
    std::size_t start = text.find('\n');
    while (start != std::string_view::npos) {
        ++start;
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Otherwise the carriage return of a CRLF file would count as content on a blank line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t run = line.find_first_not_of(" \t");
        if (run != std::string_view::npos && run > 0) return line[0] == '\t' ? std::string("\t") : std::string(line.substr(0, run));
        start = end;
    }
    return "  ";
}

std::unexpected<ConfigReadError> read_error(ConfigReadErrorKind kind, base::JsonError json = {}, std::string key = {}) {
    ConfigReadError e;
    e.kind = kind;
    e.json = std::move(json);
    e.key = std::move(key);
    return std::unexpected(std::move(e));
}

const RawMember* find_last(const std::vector<RawMember>& members, std::string_view name) {
    const auto it = std::ranges::find_if(members.rbegin(), members.rend(), [&](const RawMember& m) { return m.name == name; });
    return it == members.rend() ? nullptr : &*it;
}

void append_indent(std::string& out, std::string_view indent, std::size_t depth) {
    for (std::size_t i = 0; i < depth; ++i) out += indent;
}

}  // namespace

// Names and values are copied, so the members outlive `object_text`. Repeated names are all kept,
// in file order.
base::JsonResult<std::vector<RawMember>> read_object_members(std::string_view object_text) {
    base::JsonReader reader(object_text);
    TRY(reader.begin_object("a map"));
    std::vector<RawMember> members;
    for (;;) {
        std::optional<std::string> name = TRY(reader.next_key());
        if (!name) break;
        const std::string_view raw = TRY(reader.read_raw_value());
        members.push_back({std::move(*name), std::string(raw)});
    }
    TRY(reader.finish());
    return members;
}

std::expected<JsonConfigDocument, ConfigReadError> read_json_config(std::optional<std::string_view> text,
                                                                    std::string_view servers_key) {
    JsonConfigDocument doc;
    // A missing or blank file is an empty document, not an error, so a first server can be added
    // to it.
    if (!text || is_blank(*text)) return doc;

    // The whole text first, so that depth and every other rule of the reader apply to it.
    const auto value = base::parse_json(*text);
    if (!value) return read_error(ConfigReadErrorKind::InvalidJson, value.error());
    if (!value->is_object()) return read_error(ConfigReadErrorKind::NotAnObject);

    auto root = read_object_members(*text);
    if (!root) return read_error(ConfigReadErrorKind::InvalidJson, root.error());
    doc.root = std::move(*root);
    doc.indent = detect_indent(*text);
    doc.final_newline = text->ends_with('\n');

    if (const RawMember* servers = find_last(doc.root, servers_key)) {
        auto members = read_object_members(servers->raw);
        // The whole text has already been parsed, so a failure here means that the value is valid
        // JSON but no object.
        if (!members)
            return read_error(ConfigReadErrorKind::KeyNotAnObject, {}, std::string(servers_key));
        // Tells an empty servers object from a missing one; `servers` is empty in both cases.
        doc.has_servers = true;
        doc.servers = std::move(*members);
    }
    return doc;
}

// The text is written out unchecked, so it must be one complete JSON value.
ConfigNode ConfigNode::verbatim(std::string text) {
    ConfigNode node;
    node.text = std::move(text);
    return node;
}

ConfigNode ConfigNode::object() {
    ConfigNode node;
    node.is_object = true;
    return node;
}

// Opens one level only: a nested object stays a single piece of text with its own line breaks.
ConfigNode ConfigNode::object_of(const std::vector<RawMember>& members) {
    ConfigNode node = object();
    for (const RawMember& m : members) node.members.push_back({m.name, verbatim(m.raw)});
    return node;
}

// The pointer goes into `members`; adding or removing members can make it invalid.
ConfigNode* ConfigNode::find(std::string_view name) {
    // A repeated name reads as its last occurrence, as the reader keeps the last value.
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->name == name) return &it->node;
    return nullptr;
}

// An existing name keeps its place in the file, and a new one goes to the end.
void ConfigNode::set(std::string name, ConfigNode node) {
    auto first = std::ranges::find_if(members, [&](const ConfigNodeMember& m) { return m.name == name; });
    if (first == members.end()) {
        members.push_back({std::move(name), std::move(node)});
        return;
    }
    first->node = std::move(node);
    // Later repeats would win over the new value when the file is read again.
    const auto index = first - members.begin();
    std::erase_if(members, [&, i = std::ptrdiff_t{0}](const ConfigNodeMember& m) mutable {
        return i++ > index && m.name == name;
    });
}

// Takes out every occurrence, since an earlier repeat left behind would come into effect once the
// last is gone.
bool ConfigNode::remove(std::string_view name) {
    return std::erase_if(members, [&](const ConfigNodeMember& m) { return m.name == name; }) > 0;
}

// The servers member is set in any case, so a document without one gets an empty object at the
// end.
ConfigNode config_tree(const JsonConfigDocument& doc, std::string_view servers_key) {
    ConfigNode root = ConfigNode::object_of(doc.root);
    root.set(std::string(servers_key), ConfigNode::object_of(doc.servers));
    return root;
}

ConfigNode& servers_node(ConfigNode& root, std::string_view servers_key) {
    ConfigNode* servers = root.find(servers_key);
    if (servers == nullptr) {
        root.set(std::string(servers_key), ConfigNode::object());
        servers = root.find(servers_key);
    }
    // Refers into `root`, so it must not be used after members of `root` have been added or
    // removed.
    return *servers;
}

// `depth` is the level of the line the value starts on; members go one deeper. With two spaces at
// depth 0, a member a with text 1 gives an opening brace, the line "  "a": 1" and a closing brace.
// No line break follows, and verbatim text is not indented anew.
std::string render_config_node(const ConfigNode& node, std::string_view indent, std::size_t depth) {
    if (!node.is_object) return node.text;
    if (node.members.empty()) return "{}";
    std::string out = "{";
    bool first = true;
    for (const ConfigNodeMember& m : node.members) {
        if (!first) out += ',';
        first = false;
        out += '\n';
        append_indent(out, indent, depth + 1);
        base::append_json_string(out, m.name);
        out += ": ";
        out += render_config_node(m.node, indent, depth + 1);
    }
    out += '\n';
    append_indent(out, indent, depth);
    out += '}';
    return out;
}

std::string json_value_text(const nlohmann::ordered_json& value, std::string_view indent, std::size_t depth) {
    const std::string pretty = base::write_json_pretty(value, indent);
    std::string out;
    out.reserve(pretty.size());
    for (const char c : pretty) {
        out += c;
        // JSON strings hold line breaks only in escaped form, so each one here is layout. The
        // first line gets no indent because it follows the member's name.
        if (c == '\n') append_indent(out, indent, depth);
    }
    return out;
}

}  // namespace orvane::devmcp
