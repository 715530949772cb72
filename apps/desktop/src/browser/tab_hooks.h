#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::browser {

// What the rest of the program hears from the tab commands: developer mode follows the tabs that
// open, close and start loading a page (by tab id); the streaming side keeps the bounds of surfaces
// in their mini mode and forgets its records of a closed surface (by webview label). An unset hook
// does nothing (remember_surface_bounds answers false). Set them at start-up, before tabs open;
// they are called from command tasks and, for page_started, on the main thread, and must not block.
struct TabHooks {
    std::function<void(const std::string& tab_id)> opened, closed, page_started;
    struct Size {
        double w = 0, h = 0;
    };
    // true: the surface's bounds were recorded for its return and nothing should move.
    std::function<bool(const std::string& label, double x, double y, std::optional<Size> size)> remember_surface_bounds;
    std::function<void(const std::string& label)> take_surface_bounds, forget_streaming_surface, forget_closed_tab_media;
    // A page's address and title as the main window may keep them across a restart (main thread).
    std::function<std::string(std::string url)> saved_url;
    std::function<std::string(std::string title)> saved_title;
    // Runs `run` once those two mask all they must for the tab at `url` (what the last run typed into
    // restored tabs is read back, where it could show there): at once when they do, else later, from
    // any thread; a later save of the same tab replaces one still waiting. Unset: at once.
    std::function<void(const std::string& tab_id, const std::string& url, std::function<void()> run)>
        once_saved_forms_known;
    // The tabs of the browser panels the window brought back from its saved workspace (once, at start).
    std::function<void(const std::vector<std::string>& tab_ids)> tabs_restored;
};

// Process-wide: the tab commands run on any worker thread without a handle to their listeners.
void set_tab_hooks(TabHooks hooks);
TabHooks tab_hooks();

}  // namespace orvane::browser
