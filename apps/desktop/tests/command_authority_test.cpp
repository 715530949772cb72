/*
 * Pins down which commands a page may call, judged from its webview label, its URL and whether it
 * is local. The callers are built by hand and passed straight to the authority's admit, so no
 * shell, window or dispatcher takes part. Two tests run tables of caller, command and expected
 * verdict, and a third compares the permissions and scopes that an admitted call carries. The last
 * two read the resolved grant tables and the permission manifests and fix their exact sizes, so a
 * new command, streaming domain or manifest has to be matched by new numbers here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/permissions.h"
#include "ipc/command_table.h"

namespace orvane::context {
namespace {

using nlohmann::json;

// The local flag is passed in and not worked out from the URL, so whoever builds a caller has to
// keep the two consistent.
shell::Caller caller(std::string webview, std::string window, std::string url, bool local) {
    shell::Caller c;
    c.webview_label = std::move(webview);
    c.window_label = std::move(window);
    c.url = std::move(url);
    c.local = local;
    return c;
}

// These callers live at namespace scope because the decision table stores pointers to them.
const shell::Caller main_page = caller("main", "main", "orvane://localhost/index.html", true);
const shell::Caller pip_page = caller("pip", "pip", "orvane://localhost/pip.html", true);
// Webview and window labels differ here: the tab sits inside the main window. Its refusals show
// that the window label main alone earns nothing.
const shell::Caller tab_page = caller("orvane-tab-t1", "main", "https://example.com/", false);
// A child webview of the main window showing a local page (as a tab never can) is still no "main".
const shell::Caller local_tab = caller("orvane-tab-t1", "main", "orvane://localhost/index.html", true);
// The reverse of the tab: the right label, but a remote page. The grants for main name no remote
// origin, so even ping is refused.
const shell::Caller main_showing_remote = caller("main", "main", "https://example.com/", false);
const shell::Caller netflix_surface =
    caller("orvane-tab-streaming-app-netflix", "main", "https://www.netflix.com/watch/80100172", false);
const shell::Caller twitch_window = caller("orvane-app-twitch", "orvane-app-twitch", "https://www.twitch.tv/x", false);
// Admitted although its URL is on no streaming domain, because the first grant of
// streaming_media_report names no remote and so covers local pages.
const shell::Caller local_surface = caller("orvane-tab-streaming-app-max", "main", "orvane://localhost/index.html", true);

// One row of the verdict table. The what text is used just for the failure trace and has no part
// in the decision.
struct Decision {
    std::string_view what;
    std::string_view command;
    const shell::Caller* from;
    bool admitted;
};

TEST(CommandAuthority, DecidesByWebviewLabelAndOrigin) {
    const auto authority = GrantAuthority::create();
    ASSERT_TRUE(authority) << authority.error().message;
    // Admitted rows stand beside refused ones for the same caller, so an authority that says yes
    // or no to everything fails. Ping and browser-tab-open show that command names must match
    // exactly, in case and in underscores.
    const Decision decisions[] = {
        {"main: any application command", "ping", &main_page, true},
        {"main: tab command", "browser_tab_open", &main_page, true},
        {"main: shared with pip", "playback_claim", &main_page, true},
        {"main: file dialogs", "dialog:open", &main_page, true},
        {"main: file dialogs", "dialog:save", &main_page, true},
        {"main: no message dialog", "dialog:message", &main_page, false},
        {"main: reveal", "opener:reveal_item_in_dir", &main_page, true},
        {"main: no open-path", "opener:open_path", &main_page, false},
        {"main: child webviews", "webview:create_webview", &main_page, true},
        {"main: events", "event:listen", &main_page, true},
        {"main: drag", "window:start_dragging", &main_page, true},
        {"main: no updater", "updater:check", &main_page, false},
        {"main: no window closing", "window:close", &main_page, false},
        {"main: secrets", "secret_get", &main_page, false},
        {"main: secrets", "secret_list", &main_page, false},
        {"main: media report", "streaming_media_report", &main_page, false},
        {"main: unknown name", "Ping", &main_page, false},
        {"main: kebab name", "browser-tab-open", &main_page, false},
        {"main label, remote page", "ping", &main_showing_remote, false},
        {"pip: hand-off", "pip_handoff_take", &pip_page, true},
        {"pip: playback", "playback_claim", &pip_page, true},
        {"pip: embed base", "video_embed_base", &pip_page, true},
        {"pip: embed providers", "video_embed_providers", &pip_page, true},
        {"pip: close itself", "pip_close", &pip_page, true},
        {"pip: events", "event:listen", &pip_page, true},
        {"pip: drag", "window:start_dragging", &pip_page, true},
        {"pip: tabs", "browser_tab_open", &pip_page, false},
        {"pip: open pip", "pip_open", &pip_page, false},
        {"pip: pip_is_open", "pip_is_open", &pip_page, false},
        {"pip: dialogs", "dialog:open", &pip_page, false},
        {"pip: collection report", "tests_open_collection_report", &pip_page, false},
        {"pip: secrets", "secret_get", &pip_page, false},
        {"tab: ping", "ping", &tab_page, false},
        {"tab: events", "event:listen", &tab_page, false},
        {"tab: media report", "streaming_media_report", &tab_page, false},
        {"child webview of main with a local page", "ping", &local_tab, false},
        {"child webview of main with a local page", "browser_tab_open", &local_tab, false},
        {"child webview of main with a local page", "event:listen", &local_tab, false},
        {"streaming surface: its service", "streaming_media_report", &netflix_surface, true},
        {"streaming surface: nothing else", "ping", &netflix_surface, false},
        {"streaming surface: nothing else", "playback_claim", &netflix_surface, false},
        {"streaming window: its service", "streaming_media_report", &twitch_window, true},
        {"streaming window: nothing else", "event:listen", &twitch_window, false},
        {"streaming surface: local page", "streaming_media_report", &local_surface, true},
    };
    for (const auto& d : decisions) {
        SCOPED_TRACE(std::string(d.what) + ": " + std::string(d.command));
        // Looks at the verdict alone; what an admitted call carries is compared in
        // AdmittedCallsCarryTheirPermissionsAndScopes.
        EXPECT_EQ((*authority)->admit(d.command, *d.from).has_value(), d.admitted);
    }
    // Nobody at all may read secrets.
    for (const auto* from : {&main_page, &pip_page, &tab_page, &local_tab, &netflix_surface, &twitch_window}) {
        // The manifests do define allow-secret-get, but no grant uses it, so defining a permission
        // is not enough to open a command.
        EXPECT_FALSE((*authority)->admit("secret_get", *from));
        EXPECT_FALSE((*authority)->admit("secret_list", *from));
    }
}

// Window label and locality are fixed in the loop below, which leaves webview label and URL as the
// two things that vary.
struct PageCase {
    std::string_view webview;
    std::string_view url;
    bool admitted;
};

TEST(CommandAuthority, StreamingSurfacesAreJudgedByTheirCurrentPage) {
    const auto authority = GrantAuthority::create();
    ASSERT_TRUE(authority);
    // Each domain is granted as itself and as a wildcard for its subdomains. So netflix.com
    // matches the first form and assets.nflxext.netflix.com the second, across two labels.
    // evilnetflix.com has no dot before the domain, and netflix.com.evil.example ends in another
    // one. Scheme and port count too: http and port 8443 are refused.
    const PageCase cases[] = {
        {"orvane-tab-streaming-app-netflix", "https://www.netflix.com/browse", true},
        {"orvane-tab-streaming-app-netflix", "https://netflix.com/", true},
        {"orvane-tab-streaming-app-netflix", "https://assets.nflxext.netflix.com/a?b=c#d", true},
        {"orvane-tab-streaming-app-prime", "https://www.amazon.co.jp/gp/video/detail/x", true},
        {"orvane-tab-streaming-app-appletv", "https://tv.apple.com/us/show/x", true},
        {"orvane-tab-streaming-app-appletv", "https://www.apple.com/", false},
        {"orvane-tab-streaming-app-youtube", "https://youtu.be/abc", true},
        {"orvane-app-crunchyroll", "https://sso.crunchyroll.com/login", true},
        // an identity provider's sign-in page outside the listed domains
        {"orvane-tab-streaming-app-netflix", "https://accounts.google.com/signin", false},
        {"orvane-tab-streaming-app-netflix", "http://www.netflix.com/", false},
        {"orvane-tab-streaming-app-netflix", "https://www.netflix.com:8443/", false},
        {"orvane-tab-streaming-app-netflix", "https://evilnetflix.com/", false},
        {"orvane-tab-streaming-app-netflix", "https://netflix.com.evil.example/", false},
        {"orvane-tab-streaming-app-netflix", "about:blank", false},
        {"orvane-tab-streaming-app-netflix", "", false},
        // a browser tab on a streaming site is no streaming surface
        {"orvane-tab-t1", "https://www.netflix.com/browse", false},
        {"main", "https://www.netflix.com/browse", false},
        {"pip", "https://www.netflix.com/browse", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.webview) + " " + std::string(c.url));
        // The window is main even for the orvane-app-crunchyroll row. That matches no window
        // pattern of these grants, so the webview label is enough to admit the call.
        const auto from = caller(std::string(c.webview), "main", std::string(c.url), false);
        EXPECT_EQ((*authority)->admit("streaming_media_report", from).has_value(), c.admitted);
    }
}

// A refusal is replaced by a grant with the made-up permission <refused>, so it shows up as a
// readable mismatch and an empty optional is never dereferenced. Comparing field by field tells
// which part differs.
void expect_grants(const std::optional<shell::Grants>& admitted, const shell::Grants& expected) {
    const auto got = admitted.value_or(shell::Grants{{"<refused>"}, {}, {}});
    EXPECT_EQ(got.permissions, expected.permissions);
    EXPECT_EQ(got.allowed_scopes, expected.allowed_scopes);
    EXPECT_EQ(got.denied_scopes, expected.denied_scopes);
}

TEST(CommandAuthority, AdmittedCallsCarryTheirPermissionsAndScopes) {
    const auto authority = GrantAuthority::create();
    ASSERT_TRUE(authority);
    // Admitted calls compare as values; a refusal would compare as nullopt and fail.
    shell::Grants open_url;
    // The identifier appears twice because opener:open_url resolves to two grants for main, and
    // both are carried. Removing duplicates would change the result.
    open_url.permissions = {"opener:allow-open-url", "opener:allow-open-url"};
    // These patterns decide which URLs the opener accepts once the command itself is admitted. A
    // file: URL fits none of the five, which is why the round-trip test sees it refused.
    open_url.allowed_scopes = {{{"url", "x-apple.systempreferences:*"}}, {{"url", "mailto:*"}}, {{"url", "tel:*"}},
                               {{"url", "http://*"}}, {{"url", "https://*"}}};
    expect_grants((*authority)->admit("opener:open_url", main_page), open_url);

    shell::Grants ping;
    ping.permissions = {"orvane:allow-ping"};
    expect_grants((*authority)->admit("ping", main_page), ping);

    shell::Grants listen;
    // The permission carried is the one that was granted, here the default set, and not a name
    // derived from the command as with ping.
    listen.permissions = {"event:default"};
    expect_grants((*authority)->admit("event:listen", pip_page), listen);
}

TEST(CommandAuthority, GrantTablesAsResolved) {
    const auto grants = resolved_grants();
    // The total splits into the groups counted below: 125 commands for main alone, 104 for main
    // and pip, and streaming_media_report, which makes 230.
    EXPECT_EQ(grants.size(), 230u);
    std::size_t main_only = 0, main_and_pip = 0;
    for (const auto& [key, list] : grants) {
        SCOPED_TRACE(key);
        // Has to be fatal, since the code below reads the first and last grant of the list.
        ASSERT_FALSE(list.empty());
        // The streaming report differs in both points checked next: its window and webview
        // patterns are not the same, and it has remote origins. It gets its own checks further
        // down.
        if (key == "streaming_media_report") continue;
        for (const auto& grant : list) {
            EXPECT_EQ(grant.windows, grant.webviews);
            // No remote origin means local pages only. This is what shuts out a main webview that
            // has moved to a website.
            EXPECT_FALSE(grant.remote);
        }
        // Comparing first and last lets a command with two grants for main, such as
        // opener:open_url, count as main only.
        if (list[0].webviews == std::vector<std::string>{"main"} && list.back().webviews == list[0].webviews) {
            ++main_only;
        } else {
            // Whatever is not main only must be exactly one grant for main followed by one for
            // pip. A command granted to pip alone would fail here.
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ(list[0].webviews, std::vector<std::string>{"main"});
            EXPECT_EQ(list[1].webviews, std::vector<std::string>{"pip"});
            ++main_and_pip;
        }
    }
    EXPECT_EQ(main_only, 125u);
    EXPECT_EQ(main_and_pip, 104u);
    EXPECT_EQ(grants.at("opener:open_url").size(), 2u);
    EXPECT_EQ(grants.at("opener:open_url")[1].command_scope, 1u);

    const auto& report = grants.at("streaming_media_report");
    // One grant for local pages plus two for each of the 41 streaming domains, the bare domain and
    // its subdomains: 1 + 2 * 41 = 83.
    ASSERT_EQ(report.size(), 83u);
    EXPECT_FALSE(report[0].remote);
    EXPECT_EQ(report[1].remote.value_or(""), "https://netflix.com");
    EXPECT_EQ(report[2].remote.value_or(""), "https://*.netflix.com");
    for (const auto& grant : report) {
        EXPECT_EQ(grant.windows, std::vector<std::string>{"orvane-app-*"});
        EXPECT_EQ(grant.webviews, (std::vector<std::string>{"orvane-app-*", "orvane-tab-streaming-app-*"}));
    }
    EXPECT_EQ(streaming_domains().size(), 41u);

    // Every application command but the two secret readers is granted to someone.
    const auto names = application_commands();
    EXPECT_EQ(names.size(), 129u);
    for (const auto name : names) {
        // Works in both directions: a new command that nobody was granted fails, and so does a
        // secret reader that gains a grant.
        EXPECT_EQ(grants.contains(name), name != "secret_get" && name != "secret_list") << name;
    }
}

TEST(CommandAuthority, ManifestsCatalogueEveryPermission) {
    const auto manifests = permission_manifests();
    ASSERT_EQ(manifests.size(), 14u);
    const auto& app = manifests[0];
    EXPECT_EQ(app.key, "orvane");
    EXPECT_TRUE(app.default_set.empty());
    // Fits an allow and a deny permission for each of the 129 application commands: 2 * 129 = 258.
    ASSERT_EQ(app.permissions.size(), 258u);
    const auto find = [&](std::string_view id) {
        return std::ranges::find(app.permissions, id, &Permission::identifier);
    };
    // Fatal, because the next line dereferences the iterator and an unknown identifier yields
    // end().
    ASSERT_NE(find("allow-browser-tab-open"), app.permissions.end());
    // Identifiers use hyphens where the commands use underscores, so allow-browser-tab-open stands
    // for browser_tab_open.
    EXPECT_EQ(find("allow-browser-tab-open")->allow_commands, std::vector<std::string>{"browser_tab_open"});
    EXPECT_EQ(find("deny-browser-tab-open")->deny_commands, std::vector<std::string>{"browser_tab_open"});
    EXPECT_NE(find("allow-secret-get"), app.permissions.end());

    std::set<std::string> keys;
    for (const auto& manifest : manifests) keys.insert(manifest.key);
    // The expected set has 14 names and there are 14 manifests, so equality also rules out a key
    // that occurs twice.
    EXPECT_EQ(keys, (std::set<std::string>{"orvane", "core", "path", "event", "window", "webview", "app", "image",
                                           "resources", "menu", "tray", "dialog", "opener", "updater"}));
    EXPECT_EQ(manifests[1].default_set.front(), "path:default");
    // Every permission a default set names exists in its manifest.
    for (const auto& manifest : manifests) {
        // The lookup below searches a manifest's own permissions, where an entry that names
        // another manifest's set, such as path:default, would not be found.
        if (manifest.key == "core") continue;
        for (const auto& id : manifest.default_set) {
            EXPECT_NE(std::ranges::find(manifest.permissions, id, &Permission::identifier), manifest.permissions.end())
                << manifest.key << " " << id;
        }
    }
}

}  // namespace
}  // namespace orvane::context
