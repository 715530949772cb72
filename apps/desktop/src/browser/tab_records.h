#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/labels.h"

namespace orvane::shell {
class App;
}

namespace orvane::browser {

// "orvane-tab-" and the tab id, unchanged: the label of a tab's webview.
std::string tab_label(std::string_view tab_id);

// The browser profile a tab's webview was created with. Equal when the kinds are and, for a project,
// the ids are byte for byte.
struct TabProfile {
    enum class Kind { Default, Ephemeral, Project };
    Kind kind = Kind::Default;
    std::string id;  // the normalised project profile id; empty for the other kinds

    static TabProfile project(std::string id) { return {Kind::Project, std::move(id)}; }
    bool operator==(const TabProfile&) const = default;
};

// {"kind": "default"} / {"kind": "ephemeral"} / {"kind": "project", "id": …}.
void to_json(nlohmann::json& out, const TabProfile&);
// "Default", "Ephemeral", or `Project { id: "…" }` with backslash escapes, for messages and logs.
std::string profile_text(const TabProfile&);

// One webview of the application by role, before the resource monitor adds its usage.
struct WebviewEntry {
    std::string label;
    context::WebviewKind kind = context::WebviewKind::Other;
    std::optional<std::string> tab_id;  // browser and streaming tabs only
};
// Every webview the shell knows now, classified by label, in the shell's order. Main thread only.
std::vector<WebviewEntry> classify_app_webviews(shell::App& app);

}  // namespace orvane::browser
