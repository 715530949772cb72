/*
 * Pins down the values the desktop program is built with: its two content security policies, the
 * window, bundle and updater configuration, and the context generated from them. The expected
 * values are written out in full, so a change to any of them has to be made here as well. The last
 * test ties the parts together by handing a one-page asset table to the generator, then checking
 * that the configuration, package data and command authority in the result agree.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/semver.h"

namespace orvane::context {
namespace {

// The smallest asset table the generator can take. It returns pointers to its own member, which
// stay valid only as long as the table lives, and gives null for any path but /index.html.
class OnePageTable : public shell::AssetTable {
public:
    const shell::Asset* find(std::string_view path) const override { return path == m_page.path ? &m_page : nullptr; }
    std::vector<const shell::Asset*> all() const override { return {&m_page}; }
    std::vector<std::string> script_hashes(std::string_view) const override { return {}; }

private:
    shell::Asset m_page{"/index.html", "text/html", ""};
};

// Compared as whole strings, so the order of directives, the spacing and the "; " between them
// count. The development policy widens four directives for localhost: connect-src, with ws as well
// as http, script-src, img-src and frame-src. The others are the same in both.
TEST(AppContext, PolicyTextsListTheirDirectivesInOrder) {
    EXPECT_EQ(
        content_security_policy(),
        "default-src 'self'; "
        "connect-src 'self' orvane://localhost http://orvane.localhost https://*.orvane.app https://openrouter.ai https: http:; "
        "style-src 'self' 'unsafe-inline'; "
        "script-src 'self'; "
        "img-src 'self' data: blob: https:; "
        "font-src 'self' data:; "
        "frame-src http://127.0.0.1:* https://www.youtube-nocookie.com https://w.soundcloud.com "
        "https://www.openstreetmap.org; "
        "frame-ancestors 'none'; "
        "object-src 'none'; "
        "base-uri 'self'; "
        "form-action 'self'; "
        "media-src 'self' blob: https: http:; "
        "worker-src 'self' blob:");
    EXPECT_EQ(development_content_security_policy(),
              "default-src 'self'; "
              "connect-src 'self' orvane://localhost http://orvane.localhost http://localhost:* ws://localhost:* "
              "https://*.orvane.app https://openrouter.ai https: http:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self' http://localhost:*; "
              "img-src 'self' data: blob: https: http://localhost:*; "
              "font-src 'self' data:; "
              "frame-src http://127.0.0.1:* https://www.youtube-nocookie.com https://w.soundcloud.com "
              "https://www.openstreetmap.org http://localhost:*; "
              "frame-ancestors 'none'; "
              "object-src 'none'; "
              "base-uri 'self'; "
              "form-action 'self'; "
              "media-src 'self' blob: https: http:; "
              "worker-src 'self' blob:");
}

TEST(AppContext, ConfigurationValues) {
    const auto config = app_config();
    EXPECT_EQ(config.product_name, "Orvane");
    EXPECT_EQ(config.version, "0.2.1");
    EXPECT_EQ(config.identifier, "app.orvane.desktop");
    EXPECT_EQ(config.frontend_dist, "../dist");
    EXPECT_EQ(config.dev_url, "http://localhost:1420/");
    // The lists are compared in order, so moving an icon fails the test just as removing one does.
    EXPECT_EQ(config.bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico", "icons/16x16.png"}));
    EXPECT_EQ(config.bundle.external_bins, std::vector<std::string>{"binaries/orvane-mcp"});
    EXPECT_EQ(config.updater.endpoints,
              std::vector<std::string>{"https://downloads.orvane.app/orvane-releases/latest.json"});
    EXPECT_EQ(config.updater.windows_install_mode, "passive");

    // Fatal, since the next line takes the first window by index.
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Orvane");
    EXPECT_EQ(main.width, 1200);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.min_width, 800);
    EXPECT_EQ(main.min_height, 500);
    EXPECT_FALSE(main.drag_drop_enabled);
    EXPECT_EQ(main.title_bar_style, shell::TitleBarStyle::Overlay);
    EXPECT_TRUE(main.hidden_title);
    EXPECT_TRUE(main.create_at_start);
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.resizable);
    EXPECT_TRUE(main.decorations);
}

TEST(AppContext, GeneratedContextHoldsAssetsPackageAndAuthority) {
    // The table is handed over for good; the context owns it from here and is asked for the page
    // below.
    auto generated = generate_app_context(std::make_unique<OnePageTable>());
    ASSERT_TRUE(generated) << generated.error().message;
    const auto& context = *generated;
    ASSERT_NE(context.assets, nullptr);
    EXPECT_NE(context.assets->find("/index.html"), nullptr);
    EXPECT_EQ(context.config.csp, content_security_policy());
    EXPECT_EQ(context.package.name, "Orvane");
    EXPECT_EQ(context.package.package_name, "orvane-desktop");
    EXPECT_EQ(context.package.description, "Orvane \u2014 AI-agent-driven browser using KIVO protocol");
    EXPECT_TRUE(base::SemVer::parse(context.package.version));
    // Both versions must be the same text, so a release has to change them together.
    EXPECT_EQ(context.package.version, context.config.version);

    ASSERT_NE(context.authority, nullptr);
    // Describes a call from the main window's own local page. Even this caller is refused
    // secret_get while ping is admitted, so being local and named "main" does not open every
    // command.
    shell::Caller main;
    main.webview_label = main.window_label = "main";
    main.url = "orvane://localhost/index.html";
    main.local = true;
    EXPECT_TRUE(context.authority->admit("ping", main));
    EXPECT_FALSE(context.authority->admit("secret_get", main));
}

}  // namespace
}  // namespace orvane::context
