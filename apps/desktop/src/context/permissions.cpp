/*
 * Decides which page may call which command, and which scopes go with the call. Lists of modules,
 * commands and domains feed resolved_grants, which maps a command key to the grants that can admit
 * it. GrantAuthority::create compiles their URL patterns once, and admit then checks a caller's
 * origin, address and webview label against them; a call without a matching grant is refused.
 * permission_manifests describes permission identifiers from the same lists but is not read by
 * admit.
 */
#include "context/permissions.h"

#include <algorithm>
#include <utility>

#include "base/glob.h"
#include "base/url_pattern.h"
#include "context/labels.h"
#include "ipc/command_table.h"

namespace orvane::context {
namespace {

using nlohmann::json;

// A module of the shell: every command it has, and the ones its default permission set allows.
struct ModuleSpec {
    std::string_view key;
    std::vector<std::string_view> commands;
    // Each name here is granted to both "main" and "pip" by resolved_grants, so adding one widens
    // what the mini window may call. It must also stand in commands, or the default set names a
    // permission its manifest does not define.
    std::vector<std::string_view> defaults;
};

// The nine built-in modules whose default sets both of the program's own windows get, path first as
// the core bundle lists them. The window module's default set leaves out window dragging, which is
// granted on its own.
const std::vector<ModuleSpec>& core_modules() {
    static const std::vector<ModuleSpec> modules = {
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute", "sep",
          "delimiter"},
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute", "sep",
          "delimiter"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
        {"window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
          "is_always_on_bottom", "is_skip_taskbar", "is_content_protected", "theme", "title", "toggle_maximize",
          "start_dragging", "create", "close", "destroy", "show", "hide", "minimize", "maximize", "unmaximize",
          "set_title", "set_size", "set_position", "set_focus", "set_fullscreen", "set_always_on_top",
          "set_decorations", "set_resizable", "set_min_size", "set_max_size", "center", "set_icon",
          "request_user_attention", "start_resize_dragging"},
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
          "is_always_on_bottom", "is_skip_taskbar", "is_content_protected", "theme", "title", "toggle_maximize"}},
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools", "create_webview",
          "create_webview_window", "set_webview_focus", "set_webview_position", "set_webview_size", "webview_close",
          "set_webview_zoom", "reparent", "clear_all_browsing_data"},
         {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}},
        {"app",
         {"name", "version", "shell_version", "identifier", "package_kind", "default_window_icon", "show", "hide",
          "set_theme"},
         {"name", "version", "shell_version", "identifier", "package_kind", "default_window_icon"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"resources", {"close"}, {"close"}},
        {"menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu", "set_as_help_menu", "text", "set_text",
          "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"},
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu", "set_as_help_menu", "text", "set_text",
          "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    };
    return modules;
}

// The mini window's page may call these besides the shell's default sets.
constexpr std::string_view pip_commands[] = {"pip_close",         "pip_handoff_put",
                                             "pip_handoff_take",  "pip_set_aspect",
                                             "playback_claim",    "playback_owner",
                                             "playback_release",  "playback_yielded",
                                             "video_embed_base",  "video_embed_providers",
                                             "video_source_probe"};

// Shell commands for the main window alone.
constexpr std::string_view main_shell_commands[] = {
    "dialog:open",           "dialog:save",          "opener:reveal_item_in_dir",
    "opener:open_url",       "webview:create_webview", "webview:create_webview_window",
    "webview:set_webview_focus", "webview:set_webview_position", "webview:set_webview_size",
    "webview:webview_close"};

// application_commands still lists these two, so they have permission identifiers, but
// resolved_grants skips them and admit then finds no entry for them.
constexpr std::string_view never_granted[] = {"secret_get", "secret_list"};
constexpr std::string_view streaming_report = "streaming_media_report";
// Links the second grant of "opener:open_url" to its entry in command_scopes; both sides must use
// the same id.
constexpr std::uint32_t system_settings_scope = 1;

// By service: Netflix; Prime Video and Amazon's stores in twelve countries; Disney+, its brand and its
// streaming platform; Max, its earlier name, the HBO brand and its delivery network; Apple TV+, Apple's
// cloud, content-delivery and media-asset domains; Crunchyroll, its sign-in host, its network domain and
// its former sister service; YouTube, its short links, its privacy-enhanced player, Google's user-content
// and static domains; Twitch and its video-delivery and service domains.
constexpr std::string_view streaming_domain_list[] = {
    "netflix.com",
    "primevideo.com", "amazon.com", "amazon.co.uk", "amazon.de", "amazon.es", "amazon.fr", "amazon.it",
    "amazon.ca", "amazon.com.mx", "amazon.com.br", "amazon.co.jp", "amazon.in", "amazon.com.au",
    "disneyplus.com", "disney-plus.net", "disney.com", "bamgrid.com", "dssott.com",
    "max.com", "hbomax.com", "hbo.com", "hbomaxcdn.com",
    "tv.apple.com", "icloud.com", "cdn-apple.com", "mzstatic.com",
    "crunchyroll.com", "sso.crunchyroll.com", "crunchyroll.net", "vrv.co",
    "youtube.com", "youtu.be", "youtube-nocookie.com", "googleusercontent.com", "gstatic.com",
    "twitch.tv", "ttvnw.net", "jtvnw.net", "twitchcdn.net", "twitchsvc.net",
};

template <typename Range>
bool contains(const Range& range, std::string_view name) {
    return std::ranges::find(range, name) != std::ranges::end(range);
}

// Permission identifiers use hyphens while command keys keep their underscores: "open_url" becomes
// "open-url" in "allow-open-url", but the key stays "opener:open_url".
std::string kebab(std::string_view name) {
    std::string out(name);
    std::ranges::replace(out, '_', '-');
    return out;
}

// "allow-" and "deny-" for every command of a module, in the module's order.
std::vector<Permission> allow_and_deny(std::string_view prefix, const std::vector<std::string_view>& commands) {
    std::vector<Permission> out;
    for (const auto command : commands) {
        // With prefix "opener", "open_url" gives the key "opener:open_url"; with the application's
        // empty prefix, "pip_close" stays as it is. admit looks grants up by this same form of
        // key.
        const std::string key = prefix.empty() ? std::string(command) : std::string(prefix) + ":" + std::string(command);
        out.push_back(Permission{.identifier = "allow-" + kebab(command), .allow_commands = {key}, .deny_commands = {}, .scope = {}});
        out.push_back(Permission{.identifier = "deny-" + kebab(command), .allow_commands = {}, .deny_commands = {key}, .scope = {}});
    }
    return out;
}

// Spells the identifiers exactly as allow_and_deny does, since a default set refers to permissions
// by these strings; change both together.
std::vector<std::string> allow_ids(const std::vector<std::string_view>& commands) {
    std::vector<std::string> ids;
    ids.reserve(commands.size());
    for (const auto command : commands) ids.push_back("allow-" + kebab(command));
    return ids;
}

// A grant for one exact label. The empty remote makes admit ask for a local caller, so the same
// webview showing a web address gets nothing from it.
Grant local_grant(std::string_view label, std::string permission) {
    return Grant{.windows = {std::string(label)},
                 .webviews = {std::string(label)},
                 .remote = std::nullopt,
                 .command_scope = std::nullopt,
                 .permission = std::move(permission)};
}

// Covers streaming windows and streaming tabs; a browser tab such as "orvane-tab-7" fits neither
// webview pattern. Without remote the grant is for the program's own pages, with it for web pages
// that match.
Grant streaming_grant(std::optional<std::string> remote) {
    const std::string app_windows = std::string(app_window_label_prefix) + "*";
    return Grant{.windows = {app_windows},
                 .webviews = {app_windows, std::string(streaming_tab_label_prefix) + "*"},
                 .remote = std::move(remote),
                 .command_scope = std::nullopt,
                 .permission = "orvane:allow-streaming-media-report"};
}

// "opener:open_url" gives "opener" and "streaming_media_report" an empty view. The result points
// into the argument, so it must not outlive the caller's string.
std::string_view module_of(std::string_view command) {
    const auto colon = command.find(':');
    return colon == std::string_view::npos ? std::string_view() : command.substr(0, colon);
}

// Compiles a grant's URL pattern with the defaults that make "https://host" mean every page of that
// host: no path (or "/") becomes a wildcard path, and an absent or empty query or fragment a wildcard.
base::Result<base::UrlPattern> compile_remote(std::string_view text) {
    auto init = TRY(base::UrlPattern::parse_constructor_string(text));
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
    if (!init.search || init.search->empty()) init.search = "*";
    if (!init.hash || init.hash->empty()) init.hash = "*";
    return base::UrlPattern::create(init);
}

}  // namespace

// Names of the command table plus never_granted, sorted. Duplicates are not removed: a name
// standing in both sources would appear twice.
std::vector<std::string_view> application_commands() {
    std::vector<std::string_view> names;
    for (const auto& command : app::command_table()) names.push_back(command.name);
    names.insert(names.end(), std::begin(never_granted), std::end(never_granted));
    std::ranges::sort(names);
    return names;
}

std::vector<std::string_view> streaming_domains() {
    return {std::begin(streaming_domain_list), std::end(streaming_domain_list)};
}

// Builds 14 manifests anew on each call: "orvane", "core", the nine modules, "dialog", "opener"
// and "updater". An identifier listed here admits no call until resolved_grants holds a grant for
// the command.
std::vector<PermissionManifest> permission_manifests() {
    std::vector<PermissionManifest> manifests;

    // The application: "allow-" and "deny-" for each of its commands, and no default set.
    std::vector<std::string_view> app_commands = application_commands();
    manifests.push_back(PermissionManifest{.key = "orvane", .default_set = {}, .permissions = allow_and_deny("", app_commands)});

    // The shell's core bundle: the default sets of its nine modules.
    PermissionManifest core{.key = "core", .default_set = {}, .permissions = {}};
    for (const auto& module : core_modules()) core.default_set.push_back(std::string(module.key) + ":default");
    manifests.push_back(std::move(core));

    for (const auto& module : core_modules()) {
        manifests.push_back(PermissionManifest{.key = std::string(module.key),
                                               .default_set = allow_ids(module.defaults),
                                               .permissions = allow_and_deny(module.key, module.commands)});
    }

    // Dialogs: "ask" and "confirm" stand for the message dialog.
    PermissionManifest dialog{.key = "dialog",
                              .default_set = {"allow-message", "allow-save", "allow-open"},
                              .permissions = allow_and_deny("dialog", {"message", "open", "save"})};
    // Both aliases act on the key "dialog:message", so "deny-ask" denies the same command as
    // "deny-confirm" and "deny-message".
    for (const auto alias : {"ask", "confirm"}) {
        dialog.permissions.push_back(Permission{.identifier = std::string("allow-") + alias,
                                                .allow_commands = {"dialog:message"},
                                                .deny_commands = {},
                                                .scope = {}});
        dialog.permissions.push_back(Permission{.identifier = std::string("deny-") + alias,
                                                .allow_commands = {},
                                                .deny_commands = {"dialog:message"},
                                                .scope = {}});
    }
    manifests.push_back(std::move(dialog));

    PermissionManifest opener{.key = "opener",
                              .default_set = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"},
                              .permissions = allow_and_deny("opener", {"open_url", "open_path", "reveal_item_in_dir"})};
    // Carries a scope and no command. The scope is taken from global_scopes so that the manifest
    // and admit use one list; at() throws if the "opener" key there is renamed.
    opener.permissions.push_back(Permission{.identifier = "allow-default-urls",
                                            .allow_commands = {},
                                            .deny_commands = {},
                                            .scope = global_scopes().at("opener")});
    manifests.push_back(std::move(opener));

    const std::vector<std::string_view> updater_commands = {"check", "download", "install", "download_and_install"};
    manifests.push_back(PermissionManifest{.key = "updater",
                                           .default_set = allow_ids(updater_commands),
                                           .permissions = allow_and_deny("updater", updater_commands)});
    return manifests;
}

// Extra scopes for single grants, keyed by the id in the grant's command_scope. admit hands the
// entries on and does not compare a URL with them itself.
std::map<std::uint32_t, Scope> command_scopes() {
    return {{system_settings_scope, Scope{.allow = {json{{"url", "x-apple.systempreferences:*"}}}, .deny = {}}}};
}

// Scopes by module name, added to each admitted command of that module;
// "opener:reveal_item_in_dir" therefore receives these URL entries as well as "opener:open_url".
std::map<std::string, Scope, std::less<>> global_scopes() {
    return {{"opener",
             Scope{.allow = {json{{"url", "mailto:*"}}, json{{"url", "tel:*"}}, json{{"url", "http://*"}},
                             json{{"url", "https://*"}}},
                   .deny = {}}}};
}

// Builds the table from command key to grants, in three groups by who may call. A key may gather
// several grants, and admit adds up the ones that match.
std::map<std::string, std::vector<Grant>, std::less<>> resolved_grants() {
    std::map<std::string, std::vector<Grant>, std::less<>> grants;

    // 1. The main window alone.
    for (const auto name : application_commands()) {
        // A new command in the command table reaches the main window through this loop without
        // further work, so one it must not call has to be named in this test. The pip commands are
        // left out because group 2 grants them to "main" too.
        if (contains(never_granted, name) || name == streaming_report || contains(pip_commands, name)) {
            continue;
        }
        grants[std::string(name)].push_back(local_grant(main_label, "orvane:allow-" + kebab(name)));
    }
    for (const auto key : main_shell_commands) {
        // "webview:webview_close" gives "webview:allow-webview-close". Each key in the list needs
        // its colon: without one, module_of is empty and the result starts with ":allow-".
        const std::string permission = std::string(module_of(key)) + ":allow-" + kebab(key.substr(key.find(':') + 1));
        grants[std::string(key)].push_back(local_grant(main_label, permission));
    }
    // Opening URLs has a second grant that adds the system-settings scope.
    Grant settings = local_grant(main_label, "opener:allow-open-url");
    // The scope sits on this grant alone, which is held by "main"; the shell grants below give the
    // mini window none for opening URLs.
    settings.command_scope = system_settings_scope;
    grants["opener:open_url"].push_back(std::move(settings));

    // 2. The main window, then the mini window.
    const auto both = [&](const std::string& key, const std::string& permission) {
        grants[key].push_back(local_grant(main_label, permission));
        grants[key].push_back(local_grant(pip_label, permission));
    };
    for (const auto name : pip_commands) both(std::string(name), "orvane:allow-" + kebab(name));
    for (const auto& module : core_modules()) {
        for (const auto command : module.defaults) {
            both(std::string(module.key) + ":" + std::string(command), std::string(module.key) + ":default");
        }
    }
    both("window:start_dragging", "window:allow-start-dragging");

    // 3. Streaming surfaces: the program's own pages, then each listed domain and its subdomains.
    auto& report = grants[std::string(streaming_report)];
    report.push_back(streaming_grant(std::nullopt));
    for (const auto domain : streaming_domain_list) {
        report.push_back(streaming_grant("https://" + std::string(domain)));
        report.push_back(streaming_grant("https://*." + std::string(domain)));
    }
    return grants;
}

// The tables admit reads, filled once by create and const afterwards, so calls can read them
// without a lock.
struct GrantAuthority::Compiled {
    struct Entry {
        Grant grant;
        std::optional<base::UrlPattern> remote;
    };
    // std::less<> lets admit look up a string_view without building a string. Entries keep the
    // order resolved_grants gave them.
    std::map<std::string, std::vector<Entry>, std::less<>> grants;
    std::map<std::uint32_t, Scope> command_scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;
};

// Turns the grants into their compiled form or fails as a whole: one bad URL pattern returns an
// error instead of leaving a domain quietly without its grant.
base::Result<std::unique_ptr<GrantAuthority>> GrantAuthority::create() {
    auto compiled = std::make_unique<Compiled>();
    for (auto& [key, grants] : resolved_grants()) {
        auto& entries = compiled->grants[key];
        for (auto& grant : grants) {
            std::optional<base::UrlPattern> remote;
            // Compiled before grant is moved away in the next step, since the pattern text lives
            // in the grant.
            if (grant.remote) remote = TRY(compile_remote(*grant.remote));
            entries.push_back(Compiled::Entry{std::move(grant), std::move(remote)});
        }
    }
    compiled->command_scopes = command_scopes();
    compiled->global_scopes = global_scopes();
    return std::unique_ptr<GrantAuthority>(new GrantAuthority(std::move(compiled)));
}

GrantAuthority::GrantAuthority(std::unique_ptr<const Compiled> compiled) : m_compiled(std::move(compiled)) {}

GrantAuthority::~GrantAuthority() = default;

std::optional<shell::Grants> GrantAuthority::admit(std::string_view command, const shell::Caller& caller) const {
    const auto found = m_compiled->grants.find(command);
    if (found == m_compiled->grants.end()) return std::nullopt;
    shell::Grants admitted;
    for (const auto& entry : found->second) {
        // Local grants need a page of the program's own origin; remote ones a page their pattern matches,
        // judged by the page's current address.
        const bool origin_ok = entry.remote ? !caller.local && entry.remote->test(caller.url) : caller.local;
        // The two kinds exclude each other: a local page never uses a remote grant, even when its
        // address fits the pattern.
        if (!origin_ok) continue;
        // One fitting pattern is enough. The label tested is the webview's, so a tab is judged by
        // its own label and not by that of the window around it.
        const bool label_ok = std::ranges::any_of(
            entry.grant.webviews, [&](const std::string& pattern) { return base::glob_match(pattern, caller.webview_label); });
        if (!label_ok) continue;
        admitted.permissions.push_back(entry.grant.permission);
        if (entry.grant.command_scope) {
            const auto scope = m_compiled->command_scopes.find(*entry.grant.command_scope);
            if (scope != m_compiled->command_scopes.end()) {
                admitted.allowed_scopes.insert(admitted.allowed_scopes.end(), scope->second.allow.begin(),
                                               scope->second.allow.end());
                admitted.denied_scopes.insert(admitted.denied_scopes.end(), scope->second.deny.begin(),
                                              scope->second.deny.end());
            }
        }
    }
    // Must come before the global scopes are added: a module's scopes go with an admitted call and
    // admit nothing by themselves.
    if (admitted.permissions.empty()) return std::nullopt;
    // Application commands without a colon look up the empty key, which global_scopes does not
    // hold. "opener:open_url" from "main" leaves with two permissions and five allowed entries:
    // the system-settings one first, then the four of "opener".
    if (const auto global = m_compiled->global_scopes.find(module_of(command)); global != m_compiled->global_scopes.end()) {
        admitted.allowed_scopes.insert(admitted.allowed_scopes.end(), global->second.allow.begin(),
                                       global->second.allow.end());
        admitted.denied_scopes.insert(admitted.denied_scopes.end(), global->second.deny.begin(),
                                      global->second.deny.end());
    }
    return admitted;
}

}  // namespace orvane::context
