/*
 * Checks bridge_kind_for against a table of window labels, among them near misses that must get no
 * bridge.
 */
#include "context/labels.h"

#include <gtest/gtest.h>

#include "shell/app.h"

namespace orvane::context {
namespace {

TEST(Labels, BridgePolicyGivesEachLabelItsBridge) {
    struct Case {
        std::string_view label;
        shell::BridgeKind kind;
    };
    // "mainx" shows that "main" has to match as a whole, and "orvane-tab-streaming-ap" stops one
    // letter short of the streaming form, so it gets None like a plain tab.
    const Case cases[] = {
        {"main", shell::BridgeKind::App},
        {"pip", shell::BridgeKind::App},
        {"orvane-app-netflix", shell::BridgeKind::Streaming},
        {"orvane-tab-streaming-app-youtube", shell::BridgeKind::Streaming},
        {"orvane-tab-42", shell::BridgeKind::None},
        {"orvane-tab-streaming-ap", shell::BridgeKind::None},
        {"mainx", shell::BridgeKind::None},
        {"", shell::BridgeKind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(bridge_kind_for(c.label), c.kind);
    }
}

}  // namespace
}  // namespace orvane::context
