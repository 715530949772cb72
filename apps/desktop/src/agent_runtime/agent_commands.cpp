/*
 * Turns JSON commands from the UI into agent turns and model settings. Arguments are checked first
 * and the shared agent state is looked up next, so a bad argument is answered with an error before
 * any state is touched. The two turn commands build a MindTurnInput, hand it to run_mind_turn with
 * a sink that emits through the shell, and wait for the turn to end. The decoders serve the
 * ArgDecoder for design changes, and register_agent_commands ties the bodies to the names the
 * dispatcher knows.
 */
#include "agent_runtime/agent_commands.h"

#include <fmt/format.h>

#include "agent_runtime/agent_state.h"
#include "agent_runtime/mind.h"
#include "agent_runtime/mind_log.h"
#include "base/json.h"
#include "base/unicode.h"
#include "llm/provider.h"
#include "shell/app.h"

namespace orvane::agent_runtime {
namespace {

using nlohmann::json;
using app::CommandResult;
using app::command_error;

// Limits the message and its attached context separately, so 16000 bytes of each pass together.
constexpr std::size_t content_max_bytes = 16000;

// For a three-element array where a field change is expected, this reads "invalid length 3,
// expected struct FieldChange with 4 elements".
base::Error wrong_length(std::size_t length, std::string_view expected, std::size_t wanted) {
    return {base::ErrorCode::InvalidData, fmt::format("invalid length {}, expected {} with {} elements", length,
                                                      expected, wanted)};
}

base::Error missing_field(std::string_view key) {
    return {base::ErrorCode::InvalidData, fmt::format("missing field `{}`", key)};
}

// Null becomes an absent value, while an empty string stays a present one. Any type other than
// null or string is an error, not a silent absence.
base::Result<std::optional<std::string>> optional_text(const json& v) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) return std::unexpected(app::invalid_type(v, "a string"));
    return v.get<std::string>();
}

// Accepts two shapes and reduces both to four pointers into v before checking types once.
// ["price", false, null, null] and {"field": "price", "visible": false} decode to the same change.
// In the array form position decides the meaning, so all four places must be there, with null for
// what did not change.
base::Result<FieldChange> decode_field_change(const json& v) {
    FieldChange out;
    const json* field = nullptr;
    const json* visible = nullptr;
    const json* position = nullptr;
    const json* style = nullptr;
    if (v.is_array()) {
        if (v.size() != 4) return std::unexpected(wrong_length(v.size(), "struct FieldChange", 4));
        field = &v[0];
        visible = &v[1];
        position = &v[2];
        style = &v[3];
    } else if (v.is_object()) {
        // A missing key gives a null pointer, which later counts the same as a JSON null for the
        // optional members. Keys that are not asked for are ignored.
        auto get = [&](const char* key) { return v.contains(key) ? &v.at(key) : nullptr; };
        field = get("field");
        visible = get("visible");
        position = get("position");
        style = get("style");
        if (field == nullptr) return std::unexpected(missing_field("field"));
    } else {
        return std::unexpected(app::invalid_type(v, "struct FieldChange"));
    }
    if (!field->is_string()) return std::unexpected(app::invalid_type(*field, "a string"));
    out.field = field->get<std::string>();
    if (visible != nullptr && !visible->is_null()) {
        if (!visible->is_boolean()) return std::unexpected(app::invalid_type(*visible, "a boolean"));
        out.visible = visible->get<bool>();
    }
    if (position != nullptr) out.position = TRY(optional_text(*position));
    if (style != nullptr) out.style = TRY(optional_text(*style));
    return out;
}

// Null when the call carries no app or the app yields no AgentState; callers must test the result
// before use.
std::shared_ptr<AgentState> agent_state_of(const app::CallContext& context) {
    return context.app != nullptr ? context.app->state<AgentState>() : nullptr;
}

// Captures the app pointer by value, not the context, so the sink does not refer to the caller's
// parameter. True means only that emit was called and returned; without an app the sink answers
// false, which try_emit reports as a closed application.
EventSink sink_of(const app::CallContext& context) {
    shell::App* app = context.app;
    return [app](std::string_view event, const json& payload) {
        if (app == nullptr) return false;
        app->emit(event, payload);
        return true;
    };
}

// Returns the error text, so an empty optional means the value passed. Size is counted in bytes,
// not characters, and a value of exactly max bytes is accepted.
std::optional<std::string> byte_limit(std::string_view name, std::string_view value, std::size_t max) {
    if (value.empty()) return fmt::format("{} must not be empty", name);
    if (value.size() > max) return fmt::format("{} exceeds maximum length ({})", name, max);
    return std::nullopt;
}

constexpr std::string_view kivo_mode = "kivo";
const std::string not_ready = "the agent is not ready: the application state is missing";

}  // namespace

// Same two-shape scheme as decode_field_change, with three places in the array form. The first
// field change that fails to decode fails the whole delta, so no partial change reaches a turn. An
// empty field_changes list is valid and ends in the general sentence of design_sentence.
base::Result<ComponentConfigDelta> decode_component_config_delta(const json& v) {
    const json* changes = nullptr;
    const json* layout = nullptr;
    const json* theme = nullptr;
    if (v.is_array()) {
        if (v.size() != 3) return std::unexpected(wrong_length(v.size(), "struct ComponentConfigDelta", 3));
        changes = &v[0];
        layout = &v[1];
        theme = &v[2];
    } else if (v.is_object()) {
        auto get = [&](const char* key) { return v.contains(key) ? &v.at(key) : nullptr; };
        changes = get("field_changes");
        layout = get("layout_change");
        theme = get("theme_change");
        if (changes == nullptr) return std::unexpected(missing_field("field_changes"));
    } else {
        return std::unexpected(app::invalid_type(v, "struct ComponentConfigDelta"));
    }
    ComponentConfigDelta out;
    if (!changes->is_array()) return std::unexpected(app::invalid_type(*changes, "a sequence"));
    for (const json& change : *changes) out.field_changes.push_back(TRY(decode_field_change(change)));
    if (layout != nullptr) out.layout_change = TRY(optional_text(*layout));
    // The theme is kept as raw JSON of whatever type, since design_sentence tests only its
    // presence.
    if (theme != nullptr && !theme->is_null()) out.theme_change = *theme;
    return out;
}

// Like byte_limit, a filled result means rejection. The explicit ASCII ranges do not depend on the
// locale, and each byte of a non-ASCII character falls outside them.
std::optional<std::string> validate_agent_id(std::string_view name, std::string_view value) {
    if (auto e = byte_limit(name, value, 128)) return e;
    for (const char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '/' || c == ':' || c == '_';
        if (!ok) return fmt::format("{} contains invalid characters", name);
    }
    return std::nullopt;
}

Language parse_language_tag(const std::optional<std::string>& tag) {
    if (!tag) return Language::English;
    // Tags are held to 16 bytes, tighter than the 128 that validate_agent_id allows. That
    // validator also rejects an empty tag, so it ends as English too.
    if (tag->size() > 16 || validate_agent_id("language", *tag)) {
        mind_log()->debug("[agent] ignoring unusable language tag, defaulting to English");
        return Language::English;
    }
    // "es-MX" is cut at the dash to "es" and gives Spanish; "est" has no separator, stays three
    // letters long and gives English. With no separator, find_first_of returns npos and substr
    // takes the whole tag.
    const std::string_view primary = std::string_view(*tag).substr(0, tag->find_first_of("-_"));
    const bool spanish = primary.size() == 2 && (primary[0] == 'e' || primary[0] == 'E') &&
                         (primary[1] == 's' || primary[1] == 'S');
    return spanish ? Language::Spanish : Language::English;
}

// Phrases follow the order of the changes, then layout, then theme; one change can add up to
// three. Hiding and restyling 'price' with bold plus a 'grid' layout on card gives "the user hid
// field 'price', restyled field 'price' with bold, changed layout to 'grid' in card".
std::string design_sentence(std::string_view component_type, const ComponentConfigDelta& delta) {
    std::vector<std::string> phrases;
    for (const FieldChange& c : delta.field_changes) {
        if (c.visible) phrases.push_back(fmt::format("{} field '{}'", *c.visible ? "showed" : "hid", c.field));
        if (c.position) phrases.push_back(fmt::format("moved field '{}' to position {}", c.field, *c.position));
        if (c.style) phrases.push_back(fmt::format("restyled field '{}' with {}", c.field, *c.style));
    }
    if (delta.layout_change) phrases.push_back(fmt::format("changed layout to '{}'", *delta.layout_change));
    if (delta.theme_change) phrases.emplace_back("updated theme");
    // Reached when the delta names no actual change, for example a field with visible, position
    // and style all absent.
    if (phrases.empty()) return fmt::format("the user made a design change on {}", component_type);
    return fmt::format("the user {} in {}", fmt::join(phrases, ", "), component_type);
}

// The values are positional and follow the member order of ModelInfo, so reordering that struct
// changes their meaning here.
std::vector<ModelInfo> model_catalog() {
    return {
        {"openai/gpt-4o-mini", "GPT-4o mini", "OpenRouter", true, false, 128000},
        {"anthropic/claude-sonnet-4.5", "Claude Sonnet 4.5", "OpenRouter", true, false, 200000},
        {"google/gemini-2.5-flash", "Gemini 2.5 Flash", "OpenRouter", true, false, 1000000},
        {"meta-llama/llama-3.3-70b-instruct", "Llama 3.3 70B", "OpenRouter", true, false, 128000},
        {"deepseek/deepseek-chat", "DeepSeek Chat", "OpenRouter", true, false, 64000},
    };
}

// Parameters are taken by value because the coroutine frame must own them across the await. An
// omitted refresh flag counts as false and an omitted demo flag as true.
app::asio::awaitable<CommandResult> agent_send_text(app::CallContext context, std::string content, std::string mode,
                                                    std::string agent_id, std::optional<std::string> language,
                                                    std::optional<bool> refresh_manifests,
                                                    std::optional<bool> demo_mode,
                                                    std::optional<std::string> attached) {
    if (auto e = byte_limit("content", content, content_max_bytes)) co_return command_error(*e);
    // "chat" is the input bar's own mode for a question about a tab; the error names the modes a caller picks.
    if (mode != "kivo" && mode != "web" && mode != "chat") co_return command_error("mode must be 'kivo' or 'web'");
    // An empty context counts as none, so it is accepted in every valid mode.
    if (attached && !attached->empty()) {
        if (attached->size() > content_max_bytes) {
            co_return command_error(fmt::format("context exceeds maximum length ({})", content_max_bytes));
        }
        // A report goes to the chat's model alone; a router or a web search must never see it.
        if (mode != "chat") co_return command_error("context needs mode 'chat'");
    }
    if (auto e = validate_agent_id("agent_id", agent_id)) co_return command_error(*e);
    // This shared pointer lives in the coroutine frame and keeps the state alive while the turn,
    // which borrows it, is suspended.
    auto state = agent_state_of(context);
    if (!state) co_return command_error(not_ready);
    MindTurnInput input{std::move(content),
                        std::move(mode),
                        std::move(attached).value_or(std::string()),
                        parse_language_tag(language),
                        refresh_manifests.value_or(false),
                        demo_mode.value_or(true)};
    auto turn = run_mind_turn(*state, sink_of(context), std::move(input));
    const auto ended = co_await std::move(turn);
    if (!ended) co_return command_error(turn_error_text(ended.error()));
    co_return json(nullptr);
}

// The turn receives a sentence about the change, not the JSON, and runs it in mode "kivo" as if it
// were a typed message. component_type is validated first because it is written into that
// sentence.
app::asio::awaitable<CommandResult> agent_send_design_delta(app::CallContext context, std::string component_type,
                                                            ComponentConfigDelta delta,
                                                            std::optional<std::string> language,
                                                            std::optional<bool> demo_mode) {
    if (auto e = validate_agent_id("component_type", component_type)) co_return command_error(*e);
    auto state = agent_state_of(context);
    if (!state) co_return command_error(not_ready);
    MindTurnInput input;
    input.content = design_sentence(component_type, delta);
    input.mode = std::string(kivo_mode);
    input.language = parse_language_tag(language);
    input.demo_mode = demo_mode.value_or(true);
    auto turn = run_mind_turn(*state, sink_of(context), std::move(input));
    const auto ended = co_await std::move(turn);
    if (!ended) co_return command_error(turn_error_text(ended.error()));
    co_return json(nullptr);
}

// Needs neither a context nor the agent state, so the list can be read even when the other
// commands would answer not_ready.
app::asio::awaitable<CommandResult> agent_get_models() {
    json out = json::array();
    for (const ModelInfo& m : model_catalog()) {
        json entry = json::object();
        entry["id"] = m.id;
        entry["name"] = m.name;
        entry["provider"] = m.provider;
        entry["requires_api_key"] = m.requires_api_key;
        entry["is_local"] = m.is_local;
        entry["context_window"] = m.context_window;
        out.push_back(std::move(entry));
    }
    co_return out;
}

// Changes the one selection held in AgentState; nothing here compares the model with
// model_catalog.
app::asio::awaitable<CommandResult> agent_set_model(app::CallContext context, std::string agent_id, std::string model) {
    if (auto e = validate_agent_id("agent_id", agent_id)) co_return command_error(*e);
    auto state = agent_state_of(context);
    if (!state) co_return command_error(not_ready);
    // A blank or white-space-only model is not an error: it clears the selection.
    if (base::trim_white_space(model).empty()) {
        state->set_selected_model(std::nullopt);
        co_return json(nullptr);
    }
    // The value returned by the check is stored, not the raw argument. A failed check leaves the
    // earlier selection in place.
    auto checked = llm::check_model_id(model);
    if (!checked) co_return command_error(checked.error());
    state->set_selected_model(std::move(*checked));
    co_return json(nullptr);
}

// Stops at the first name that cannot be added and returns its error; the names after it are then
// not registered.
base::Result<void> register_agent_commands(app::Dispatcher& d) {
    TRY(d.add("agent_send_text", &agent_send_text));
    TRY(d.add("agent_send_design_delta", &agent_send_design_delta));
    TRY(d.add("agent_get_models", &agent_get_models));
    TRY(d.add("agent_set_model", &agent_set_model));
    return {};
}

}  // namespace orvane::agent_runtime
