#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace orvane::devmcp {

// The views of the user's DevTools drawer.
enum class DrawerView : std::uint8_t { issues, network, console, performance };
std::string_view drawer_view_name(DrawerView);

// A network request to select: its sequence number in the tab's feed (1 or more) or its request id
// (1 to 200 characters, trimmed).
using RequestRef = std::variant<std::uint64_t, std::string>;

struct DrawerClose {};
struct DrawerShow {
    DrawerView view = DrawerView::network;
    std::optional<RequestRef> request;
};
using DevtoolsShowArgs = std::variant<DrawerClose, DrawerShow>;

// Reads devtools_show's `close`, `requestId` and `view` (in that order, stopping at the first fault),
// then their combination; the error is the sentence the tool answers.
std::expected<DevtoolsShowArgs, std::string> parse_devtools_show_args(const nlohmann::json& args);

}  // namespace orvane::devmcp
