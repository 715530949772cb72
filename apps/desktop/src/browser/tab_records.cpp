/*
 * Turns tab ids and profiles into webview labels, JSON and message text, and sorts the shell's
 * webviews by role from their labels alone. It keeps no state of its own, so a result rests on the
 * arguments and what the shell reports.
 */
#include "browser/tab_records.h"

#include "base/json_write.h"
#include "shell/app.h"

namespace orvane::browser {

std::string tab_label(std::string_view tab_id) { return std::string(context::tab_label_prefix) + std::string(tab_id); }

void to_json(nlohmann::json& out, const TabProfile& p) {
    switch (p.kind) {
    case TabProfile::Kind::Default: out = {{"kind", "default"}}; return;
    case TabProfile::Kind::Ephemeral: out = {{"kind", "ephemeral"}}; return;
    case TabProfile::Kind::Project: out = {{"kind", "project"}, {"id", p.id}}; return;
    }
}

std::string profile_text(const TabProfile& p) {
    switch (p.kind) {
    case TabProfile::Kind::Default: return "Default";
    case TabProfile::Kind::Ephemeral: return "Ephemeral";
    case TabProfile::Kind::Project: {
        std::string out = "Project { id: ";
        base::append_json_string(out, p.id);
        return out + " }";
    }
    }
    return "Default";
}

std::vector<WebviewEntry> classify_app_webviews(shell::App& app) {
    std::vector<WebviewEntry> out;
    for (auto& label : app.webview_labels()) {
        auto cls = context::classify_window_label(label);
        // The label is classified before it moves into its entry; the other order would classify a
        // moved-from string.
        out.push_back({std::move(label), cls.kind, std::move(cls.tab_id)});
    }
    return out;
}

}  // namespace orvane::browser
