#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/authority.h"

namespace orvane::shell {

// One embedded web UI file: the Brotli-compressed bytes and their content type.
struct Asset {
    std::string_view path;  // URL path, "/index.html"
    std::string_view mime_type;
    std::string_view brotli;  // compressed contents
};

// The embedded asset table, generated at build time.
class AssetTable {
public:
    virtual ~AssetTable() = default;
    virtual const Asset* find(std::string_view path) const = 0;
    virtual std::vector<const Asset*> all() const = 0;
    // The CSP source hashes ("'sha256-…'") of the inline scripts of one page.
    virtual std::vector<std::string> script_hashes(std::string_view page_path) const = 0;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// A key with the modifiers held, such as Ctrl+T: `key` is the key's name ("t", "F6", "Escape").
struct KeyChord {
    std::string key;
    bool ctrl = false, alt = false, shift = false;
};

struct WindowConfig {
    std::string label;
    std::string url;  // an application page such as "index.html"
    std::string title;
    int width = 800, height = 600;
    std::optional<int> min_width, min_height;
    bool create_at_start = true;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool drag_drop_enabled = true;
    bool hidden_title = false;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    // The outer window's position in logical pixels; without one, `centred` centres it on the screen
    // and otherwise the window manager places it.
    std::optional<int> x, y;
    bool centred = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool all_workspaces = false;
    // Keys the window's own page receives even while one of its child webviews has the focus.
    std::vector<KeyChord> page_keys;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // minisign public key text
    std::string windows_install_mode;  // "basicUi", "quiet" or "passive"
};

// Packaging: the icons of the installers and the programs shipped beside the main one.
struct BundleConfig {
    std::vector<std::string> icons;
    std::vector<std::string> external_bins;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string csp;
    std::string dev_csp;
    std::string frontend_dist;
    std::string dev_url;
    UpdaterConfig updater;
    BundleConfig bundle;
};

struct PackageInfo {
    std::string name;
    std::string version;  // a semantic version
    std::string authors;
    std::string description;
    std::string package_name;
};

// Everything the shell needs before it can open a window. Built once, read-only afterwards.
struct Context {
    AppConfig config;
    std::unique_ptr<const AssetTable> assets;
    std::unique_ptr<const CommandAuthority> authority;
    PackageInfo package;
};

}  // namespace orvane::shell
