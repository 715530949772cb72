#include "context/app_context.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/semver.h"
#include "context/labels.h"
#include "context/permissions.h"
#include "context/version.h"

// The maker's identity and hosts (ORVANE_MAKER_DOMAIN, ORVANE_APP_IDENTIFIER, ORVANE_DOWNLOAD_HOST,
// ORVANE_AUTHORS, ORVANE_UPDATER_PUBKEY) are build settings: see apps/desktop/CMakeLists.txt.

namespace orvane::context {
namespace {

struct Directive {
    std::string_view name;
    std::vector<std::string> sources;
};

// The pages reach the shell through the application's own origin and its loopback HTTP form.
constexpr std::string_view command_channel_origins[] = {"orvane://localhost", "http://orvane.localhost"};
constexpr std::string_view openrouter_origin = "https://openrouter.ai";
constexpr std::string_view development_url = "http://localhost:1420/";
constexpr std::string_view dev_server_source = "http://localhost:*";
constexpr std::string_view dev_socket_source = "ws://localhost:*";

std::vector<Directive> policy(bool development) {
    std::vector<std::string> connect = {"'self'"};
    connect.insert(connect.end(), std::begin(command_channel_origins), std::end(command_channel_origins));
    if (development) {
        connect.emplace_back(dev_server_source);
        connect.emplace_back(dev_socket_source);
    }
    connect.emplace_back("https://*." ORVANE_MAKER_DOMAIN);
    connect.emplace_back(openrouter_origin);
    // HLS playlists and segments are fetched from wherever the stream lives, a server on this
    // machine or the local network included.
    connect.emplace_back("https:");
    connect.emplace_back("http:");

    std::vector<Directive> directives = {
        {"default-src", {"'self'"}},
        {"connect-src", std::move(connect)},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'"}},
        {"img-src", {"'self'", "data:", "blob:", "https:"}},
        {"font-src", {"'self'", "data:"}},
        // The loopback video-embed server, then the privacy-enhanced YouTube player, SoundCloud's widget
        // and OpenStreetMap's embedded maps.
        {"frame-src",
         {"http://127.0.0.1:*", "https://www.youtube-nocookie.com", "https://w.soundcloud.com",
          "https://www.openstreetmap.org"}},
        {"frame-ancestors", {"'none'"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'self'"}},
        {"form-action", {"'self'"}},
        // Without it HLS streams, direct video and speech audio are blocked under default-src; a video
        // file linked on a server of this machine or the local network is as much the user's as one on
        // the web.
        {"media-src", {"'self'", "blob:", "https:", "http:"}},
        // The HLS player demuxes in a worker made from a blob.
        {"worker-src", {"'self'", "blob:"}},
    };
    if (development) {
        for (auto& directive : directives) {
            if (directive.name == "script-src" || directive.name == "img-src" || directive.name == "frame-src") {
                directive.sources.emplace_back(dev_server_source);
            }
        }
    }
    return directives;
}

std::string render(const std::vector<Directive>& directives) {
    std::string text;
    for (const auto& directive : directives) {
        if (!text.empty()) text += "; ";
        text += directive.name;
        for (const auto& source : directive.sources) text += " " + source;
    }
    return text;
}

shell::WindowConfig main_window() {
    shell::WindowConfig window;
    window.label = std::string(main_label);
    window.url = "index.html";
    window.title = "Orvane";
    window.width = 1200;
    window.height = 800;
    window.min_width = 800;
    window.min_height = 500;
    // Drag-and-drop events go to the page, and the page draws under a title bar without its text.
    window.drag_drop_enabled = false;
    window.title_bar_style = shell::TitleBarStyle::Overlay;
    window.hidden_title = true;
    // The app's shortcuts work while a page has the focus; F6 takes the focus back to the app.
    window.page_keys = {{"t", true}, {"l", true}, {"d", true}, {"j", true}, {"r", true, false, true}, {"i", true, true}, {"F6"}};
    return window;
}

}  // namespace

std::string content_security_policy() { return render(policy(false)); }
std::string development_content_security_policy() { return render(policy(true)); }

shell::AppConfig app_config() {
    shell::AppConfig config;
    config.product_name = "Orvane";
    config.version = std::string(app_version());
    config.identifier = ORVANE_APP_IDENTIFIER;
    config.windows = {main_window()};
    config.csp = content_security_policy();
    config.dev_csp = development_content_security_policy();
    config.frontend_dist = "../dist";
    config.dev_url = std::string(development_url);
    config.bundle.icons = {"icons/32x32.png",      "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns",      "icons/icon.ico",    "icons/16x16.png"};
    config.bundle.external_bins = {"binaries/orvane-mcp"};
    config.updater.endpoints = {"https://" ORVANE_DOWNLOAD_HOST "/orvane-releases/latest.json"};
    config.updater.pubkey = ORVANE_UPDATER_PUBKEY;
    config.updater.windows_install_mode = "passive";
    return config;
}

shell::PackageInfo package_info() {
    shell::PackageInfo package;
    package.name = "Orvane";
    package.version = std::string(app_version());
    package.authors = ORVANE_AUTHORS;
    package.description = "Orvane \u2014 AI-agent-driven browser using KIVO protocol";
    package.package_name = "orvane-desktop";
    return package;
}

base::Result<shell::Context> generate_app_context(std::unique_ptr<const shell::AssetTable> assets) {
    shell::Context context;
    context.config = app_config();
    context.assets = std::move(assets);
    context.package = package_info();
    if (!base::SemVer::parse(context.package.version)) {
        return base::fail(base::ErrorCode::InvalidData,
                          "the program's version \"" + context.package.version + "\" is no semantic version");
    }
    context.authority = TRY(GrantAuthority::create());
    return context;
}

}  // namespace orvane::context
