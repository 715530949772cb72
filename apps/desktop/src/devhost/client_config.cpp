/*
 * Plans and writes edits to a client's JSON configuration that add, update or remove one server
 * entry. The text from read_client_config goes to merge_server_entry or remove_server_entry, which
 * return a plan without touching the disk; write_client_config then carries the plan out. A plan
 * without new_text means there is nothing to write.
 */
#include "devhost/client_config.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "devmcp/config_file.h"

namespace orvane::devhost {

namespace fs = std::filesystem;

namespace {

// The member name that lookup, update and removal all match on. Entries already written under
// another name would no longer be found.
constexpr std::string_view server_name = "orvane";

// Entry members come in the order clients document them; the rest follow in byte order.
nlohmann::ordered_json entry_in_written_order(const nlohmann::json& entry) {
    if (!entry.is_object()) return entry;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    constexpr std::string_view first[] = {"type", "command", "args", "env"};
    // Members that are absent are skipped: args, command, cwd, env come out as command, args, env,
    // cwd.
    for (const std::string_view key : first)
        if (const auto it = entry.find(key); it != entry.end()) out[std::string(key)] = *it;
    for (const auto& [key, value] : entry.items())
        if (std::ranges::find(first, key) == std::end(first)) out[key] = value;
    return out;
}

// Builds the whole new file text from the parsed document. An entry text is set under the server
// name, and nullopt removes that member. Indentation and the final newline follow the document, so
// an edit keeps the file's style.
std::string render(const devmcp::JsonConfigDocument& doc, std::string_view servers_key, const std::optional<std::string>& entry_text) {
    devmcp::ConfigNode root = devmcp::config_tree(doc, servers_key);
    devmcp::ConfigNode& servers = devmcp::servers_node(root, servers_key);
    if (entry_text) servers.set(std::string(server_name), devmcp::ConfigNode::verbatim(*entry_text));
    else servers.remove(server_name);
    std::string text = devmcp::render_config_node(root, doc.indent);
    if (doc.final_newline) text += '\n';
    return text;
}

}  // namespace

std::string_view install_action_name(InstallAction action) {
    switch (action) {
    case InstallAction::Added: return "added";
    case InstallAction::Updated: return "updated";
    case InstallAction::Removed: return "removed";
    case InstallAction::Unchanged: return "unchanged";
    case InstallAction::Absent: return "absent";
    }
    return "unchanged";
}

// The promise that the file was left untouched holds because these errors arise while planning,
// before anything is written.
std::string ConfigEditError::text() const {
    switch (kind) {
    case Kind::InvalidJson:
        return fmt::format("the file is not valid JSON ({}); it was left untouched \u2014 fix or remove it, then try again", message);
    case Kind::NotAnObject: return "the file's top level is not a JSON object; it was left untouched";
    case Kind::KeyNotAnObject: return fmt::format("`{}` in the file is not a JSON object; it was left untouched", key);
    }
    return message;
}

std::expected<std::optional<std::string>, std::string> read_client_config(const fs::path& path) {
    auto text = devmcp::read_config_file(path);
    if (!text) return std::unexpected(fmt::format("could not read {}: {}", path.string(), text.error().reason));
    return std::move(*text);
}

// Shared by both planners. Absent text is passed on as absent, and the reader's error is reduced
// to the part its message needs: the parser's message or the key.
std::expected<devmcp::JsonConfigDocument, ConfigEditError> parse_config_document(const std::optional<std::string>& text,
                                                                                 std::string_view servers_key) {
    auto doc = devmcp::read_json_config(text ? std::optional<std::string_view>(*text) : std::nullopt, servers_key);
    if (doc) return std::move(*doc);
    switch (doc.error().kind) {
    case devmcp::ConfigReadErrorKind::InvalidJson:
        return std::unexpected(ConfigEditError{ConfigEditError::Kind::InvalidJson, doc.error().json.message, {}});
    case devmcp::ConfigReadErrorKind::NotAnObject: return std::unexpected(ConfigEditError{ConfigEditError::Kind::NotAnObject, {}, {}});
    case devmcp::ConfigReadErrorKind::KeyNotAnObject:
        return std::unexpected(ConfigEditError{ConfigEditError::Kind::KeyNotAnObject, {}, std::string(servers_key)});
    }
    return std::unexpected(ConfigEditError{});
}

std::optional<nlohmann::json> entry_as_found(const devmcp::JsonConfigDocument& doc) {
    // Searched from the back, so among duplicate names the last one counts. A raw value that does
    // not parse gives nullopt, just like a missing entry.
    for (auto it = doc.servers.rbegin(); it != doc.servers.rend(); ++it) {
        if (it->name != server_name) continue;
        auto value = base::parse_json(it->raw);
        if (!value) return std::nullopt;
        return std::move(*value);
    }
    return std::nullopt;
}

std::expected<ConfigEditPlan, ConfigEditError> merge_server_entry(const std::optional<std::string>& text, std::string_view servers_key,
                                                                  const nlohmann::json& entry) {
    auto doc = parse_config_document(text, servers_key);
    if (!doc) return std::unexpected(doc.error());
    ConfigEditPlan plan;
    plan.before = entry_as_found(*doc);
    bool unchanged = false;
    if (plan.before && plan.before->is_object() && entry.is_object()) {
        nlohmann::json after = *plan.before;
        // Members of the new entry win and the others stay. Found {"command":"a","cwd":"x"} with
        // new {"command":"b"} becomes {"command":"b","cwd":"x"}; with new {"command":"a"} nothing
        // changes. The merge is one level deep, so a given `env` replaces the old one whole.
        for (const auto& [key, value] : entry.items()) after[key] = value;
        unchanged = after == *plan.before;
        plan.after = std::move(after);
    } else {
        // With no entry found, or when either side is not an object, there is nothing to merge and
        // the new entry is taken whole.
        plan.after = entry;
        unchanged = plan.before && *plan.before == entry;
    }
    // Leaving new_text unset keeps the file from being rewritten, and so reformatted, for no
    // change.
    if (unchanged) return plan;
    plan.action = plan.before ? InstallAction::Updated : InstallAction::Added;
    const std::string entry_text = devmcp::json_value_text(entry_in_written_order(*plan.after), doc->indent, 2);
    plan.new_text = render(*doc, servers_key, entry_text);
    return plan;
}

std::expected<ConfigEditPlan, ConfigEditError> remove_server_entry(const std::optional<std::string>& text, std::string_view servers_key) {
    ConfigEditPlan plan{.new_text = {}, .before = {}, .after = {}, .action = InstallAction::Absent};
    // No file, or a blank one, reads as an empty document: nothing to remove.
    auto doc = parse_config_document(text, servers_key);
    if (!doc) return std::unexpected(doc.error());
    // Presence is judged by name alone, so an entry whose value does not parse is still removed,
    // with `before` left empty.
    const bool present = std::ranges::any_of(doc->servers, [](const devmcp::RawMember& m) { return m.name == server_name; });
    if (!present) return plan;
    plan.before = entry_as_found(*doc);
    plan.action = InstallAction::Removed;
    plan.new_text = render(*doc, servers_key, std::nullopt);
    return plan;
}

// Returns the backup's path if one was made, and nullopt when the plan has nothing to write or no
// backup came back.
std::expected<std::optional<fs::path>, std::string> write_client_config(const fs::path& path, const ConfigEditPlan& plan,
                                                                        const fs::path& home) {
    if (!plan.new_text) return std::nullopt;
    // A bare file name is refused before the disk is touched.
    if (!path.has_parent_path()) return std::unexpected(std::string("the config path has no directory"));
    auto backup = devmcp::replace_config_file(path, *plan.new_text, {.backup_suffix = ".orvane-backup", .link_root = home});
    if (backup) return std::move(*backup);
    const devmcp::ConfigFileError& e = backup.error();
    // The failed step picks the wording. A folder failure names the path from the error; the other
    // steps name the configuration file itself.
    switch (e.step) {
    case devmcp::ConfigFileStep::Folder: return std::unexpected(fmt::format("could not create {}: {}", e.path.string(), e.reason));
    case devmcp::ConfigFileStep::Backup:
    case devmcp::ConfigFileStep::Read:
    case devmcp::ConfigFileStep::NotText: return std::unexpected(fmt::format("could not back up {}: {}", path.string(), e.reason));
    case devmcp::ConfigFileStep::Link:
    case devmcp::ConfigFileStep::Write: return std::unexpected(fmt::format("could not write {}: {}", path.string(), e.reason));
    }
    return std::unexpected(fmt::format("could not write {}", path.string()));
}

}  // namespace orvane::devhost
