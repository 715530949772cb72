/*
 * Plain string tests on a label, without state or failure: classify_window_label gives the kind
 * and tab id, bridge_kind_for the bridge, and the two must agree on what a streaming tab is.
 */
#include "context/labels.h"

#include "shell/app.h"

namespace orvane::context {

WindowLabelClass classify_window_label(std::string_view label) {
    if (label == main_label) return {WebviewKind::Main, std::nullopt};
    if (label == pip_label) return {WebviewKind::Pip, std::nullopt};
    // A bare "orvane-tab-" has no id and ends as Other, so tab_id is never an empty string.
    if (label.starts_with(tab_label_prefix) && label.size() > tab_label_prefix.size()) {
        const std::string_view id = label.substr(tab_label_prefix.size());
        return {id.starts_with(streaming_tab_id_prefix) ? WebviewKind::Streaming : WebviewKind::Browser, std::string(id)};
    }
    if (label.starts_with(app_window_label_prefix)) return {WebviewKind::AppWindow, std::nullopt};
    return {WebviewKind::Other, std::nullopt};
}

shell::BridgeKind bridge_kind_for(std::string_view label) {
    if (label == main_label || label == pip_label) return shell::BridgeKind::App;
    if (label.starts_with(app_window_label_prefix) || label.starts_with(streaming_tab_label_prefix)) {
        return shell::BridgeKind::Streaming;
    }
    return shell::BridgeKind::None;
}

}  // namespace orvane::context
