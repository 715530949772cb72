#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "agent_runtime/language.h"
#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::agent_runtime {

struct FieldChange {
    std::string field;
    std::optional<bool> visible;
    std::optional<std::string> position, style;
};

// A design change on a canvas panel, as the UI sends it (an object, or an array in field order).
struct ComponentConfigDelta {
    std::vector<FieldChange> field_changes;
    std::optional<std::string> layout_change;
    std::optional<nlohmann::json> theme_change;  // a present, non-null value means "updated theme"
};
base::Result<ComponentConfigDelta> decode_component_config_delta(const nlohmann::json&);

// 1 to 128 bytes of ASCII letters, digits, "-", ".", "/", ":" and "_"; the error names the value.
std::optional<std::string> validate_agent_id(std::string_view name, std::string_view value);
// Spanish for a usable tag whose primary subtag is "es" in any case; English otherwise.
Language parse_language_tag(const std::optional<std::string>& tag);
// "the user hid field 'x', … in {component}".
std::string design_sentence(std::string_view component_type, const ComponentConfigDelta& delta);

struct ModelInfo {
    std::string id, name, provider;
    bool requires_api_key = true, is_local = false;
    std::uint64_t context_window = 0;
};
std::vector<ModelInfo> model_catalog();

// Command bodies. The turn commands answer null once the turn has ended; what the user sees travels
// as agent events.
app::asio::awaitable<app::CommandResult> agent_send_text(app::CallContext, std::string content, std::string mode,
                                                         std::string agent_id, std::optional<std::string> language,
                                                         std::optional<bool> refresh_manifests,
                                                         std::optional<bool> demo_mode,
                                                         std::optional<std::string> attached);
app::asio::awaitable<app::CommandResult> agent_send_design_delta(app::CallContext, std::string component_type,
                                                                 ComponentConfigDelta delta,
                                                                 std::optional<std::string> language,
                                                                 std::optional<bool> demo_mode);
app::asio::awaitable<app::CommandResult> agent_get_models();
app::asio::awaitable<app::CommandResult> agent_set_model(app::CallContext, std::string agent_id, std::string model);

base::Result<void> register_agent_commands(app::Dispatcher&);

}  // namespace orvane::agent_runtime

template <>
struct orvane::app::ArgDecoder<orvane::agent_runtime::ComponentConfigDelta> {
    static constexpr ArgKind kind = ArgKind::Record;
    static base::Result<agent_runtime::ComponentConfigDelta> decode(const nlohmann::json& v) {
        return agent_runtime::decode_component_config_delta(v);
    }
};
