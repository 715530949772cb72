/*
 * Opens addresses and files, or shows files in their folder, by handing URIs to a Launcher. handle
 * serves the page commands: it turns down requests for a named application, reads the arguments,
 * and for the two open commands matches them against the scopes of the call before it goes on to
 * open_url or open_path. Those methods check no scope themselves, so that decision belongs to
 * their caller. Each path through handle ends in one reply.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include "base/glob.h"
#include "shell/glib_ptr.h"
#include "shell/modules.h"

namespace orvane::shell {
namespace {

bool any_matches(std::string_view key, std::string_view value, const std::vector<nlohmann::json>& scopes) {
    for (const auto& scope : scopes) {
        if (!scope.is_object()) continue;
        const auto it = scope.find(key);
        if (it != scope.end() && it->is_string() && base::glob_match(it->get_ref<const std::string&>(), value)) return true;
    }
    return false;
}

// A payload that is not JSON, a missing key and a value of another type all give nullopt, so the
// caller needs one message for them.
std::optional<std::string> string_arg(const Payload& payload, std::string_view key) {
    const auto* json = std::get_if<nlohmann::json>(&payload);
    if (json == nullptr || !json->is_object()) return std::nullopt;
    const auto it = json->find(key);
    if (it == json->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A `with` of null counts as not given.
bool names_an_application(const Payload& payload) {
    const auto* json = std::get_if<nlohmann::json>(&payload);
    return json != nullptr && json->is_object() && json->contains("with") && !(*json)["with"].is_null();
}

std::string file_uri(const std::filesystem::path& path) {
    GError* raw = nullptr;
    const gtk::CharPtr uri(g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &raw));
    const gtk::ErrorPtr error(raw);
    return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

// A denied match beats an allowed one, and an empty allowed list allows nothing.
bool in_scope(std::string_view key, std::string_view value, const std::vector<nlohmann::json>& allowed,
              const std::vector<nlohmann::json>& denied) {
    return any_matches(key, value, allowed) && !any_matches(key, value, denied);
}

base::Result<void> Opener::open_url(std::string_view url) { return m_launcher->launch_uri(std::string(url)); }

base::Result<void> Opener::open_path(const std::filesystem::path& path) {
    const std::string uri = file_uri(path);
    if (uri.empty()) return base::fail(base::ErrorCode::InvalidData, "not a file path: " + path.string());
    return m_launcher->launch_uri(uri);
}

base::Result<void> Opener::reveal(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload makes a failed lookup count as "not there" instead of throwing.
    if (!std::filesystem::exists(path, ec)) {
        return base::fail(base::ErrorCode::NotFound, "no such file or folder: " + path.string());
    }
    const std::string uri = file_uri(path);
    if (uri.empty()) return base::fail(base::ErrorCode::InvalidData, "not a file path: " + path.string());
    return m_launcher->show_items({uri});
}

void Opener::handle(CommandCall& call) {
    auto& reply = call.reply;
    // Tested before the command name, so it holds for every command handled here.
    if (names_an_application(call.payload)) {
        reply.err("opening with a named application is not supported");
        return;
    }
    if (call.name == commands::opener_open_url) {
        const auto url = string_arg(call.payload, "url");
        if (!url) return reply.err("invalid args `url` for command `open_url`: expected a string");
        if (!in_scope("url", *url, call.grants.allowed_scopes, call.grants.denied_scopes)) {
            return reply.err("Not allowed to open url " + *url);
        }
        auto opened = open_url(*url);
        return opened ? reply.ok(nullptr) : reply.err(opened.error().message);
    }
    if (call.name == commands::opener_open_path) {
        const auto path = string_arg(call.payload, "path");
        if (!path) return reply.err("invalid args `path` for command `open_path`: expected a string");
        if (!in_scope("path", *path, call.grants.allowed_scopes, call.grants.denied_scopes)) {
            return reply.err("Not allowed to open path " + *path);
        }
        auto opened = open_path(*path);
        return opened ? reply.ok(nullptr) : reply.err(opened.error().message);
    }
    if (call.name == commands::opener_reveal_item_in_dir) {
        const auto* json = std::get_if<nlohmann::json>(&call.payload);
        const nlohmann::json* paths = nullptr;
        // On a const object, operator[] must not be given a missing key, so contains is asked
        // first.
        if (json != nullptr && json->is_object() && json->contains("paths")) paths = &(*json)["paths"];
        if (paths == nullptr || !paths->is_array() || paths->empty()) {
            return reply.err("invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths");
        }
        // All URIs are gathered before the launcher is called, so one bad item fails the command
        // with nothing shown.
        std::vector<std::string> uris;
        for (const auto& item : *paths) {
            if (!item.is_string()) {
                return reply.err("invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths");
            }
            const std::filesystem::path path(item.get<std::string>());
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) return reply.err("no such file or folder: " + path.string());
            uris.push_back(file_uri(path));
        }
        auto shown = m_launcher->show_items(uris);
        return shown ? reply.ok(nullptr) : reply.err(shown.error().message);
    }
    reply.err(unknown_command_error(call.name));
}

}  // namespace orvane::shell
