// The Page and Runtime methods of the WebKitGTK layer: frames, isolated worlds, evaluation,
// history, reload, layout metrics and scripts for new documents.
#include <fmt/format.h>

#include <cmath>
#include <set>

#include "base/json.h"
#include "webkit_internal.h"

namespace orvane::engine::webkit {

namespace {

constexpr std::string_view stale_context = "Cannot find context with specified id";

constexpr std::string_view not_by_value = "Object couldn't be returned by value";

// The JSON of a value the way the protocol returns it by value, or Chromium's text for an object
// that cannot be written as JSON (a cycle, a BigInt inside).
std::expected<nlohmann::json, std::string_view> remote_object(JSCValue* value) {
    if (jsc_value_is_undefined(value)) return nlohmann::json{{"type", "undefined"}};
    if (jsc_value_is_null(value)) return nlohmann::json{{"type", "object"}, {"subtype", "null"}, {"value", nullptr}};
    if (jsc_value_is_boolean(value)) return nlohmann::json{{"type", "boolean"}, {"value", static_cast<bool>(jsc_value_to_boolean(value))}};
    if (jsc_value_is_number(value)) {
        const double number = jsc_value_to_double(value);
        const char* special = std::isnan(number)         ? "NaN"
                              : std::isinf(number)       ? (number > 0 ? "Infinity" : "-Infinity")
                              : (number == 0 && std::signbit(number)) ? "-0"
                                                                       : nullptr;
        if (special != nullptr) return nlohmann::json{{"type", "number"}, {"unserializableValue", special}, {"description", special}};
        const CharPtr text(jsc_value_to_string(value));
        nlohmann::json out = {{"type", "number"}, {"description", text ? text.get() : ""}};
        if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0) {
            out["value"] = static_cast<std::int64_t>(number);
        } else {
            out["value"] = number;
        }
        return out;
    }
    if (jsc_value_is_string(value)) {
        const CharPtr text(jsc_value_to_string(value));
        return nlohmann::json{{"type", "string"}, {"value", text ? text.get() : ""}};
    }
    const CharPtr text(jsc_value_to_json(value, 0));
    if (!text) {
        JSCContext* context = jsc_value_get_context(value);
        JSCException* exception = jsc_context_get_exception(context);
        const std::string_view why = exception != nullptr ? jsc_exception_get_message(exception) : "";
        const bool cycle = why.find("cyclic") != std::string_view::npos;
        jsc_context_clear_exception(context);
        return std::unexpected(cycle ? std::string_view("Object reference chain is too long") : not_by_value);
    }
    auto parsed = base::parse_json(text.get());
    if (!parsed) return std::unexpected(not_by_value);
    return nlohmann::json{{"type", "object"}, {"value", std::move(*parsed)}};
}

std::string text_of(JSCValue* value) {
    const CharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    return text ? text.get() : "";
}

// A value the wrapper described by its type, since WebKit cannot carry it out of the page.
std::expected<nlohmann::json, std::string_view> typed_object(const std::string& type, JSCValue* value) {
    if (type == "undefined") return nlohmann::json{{"type", "undefined"}};
    if (type == "function") return nlohmann::json{{"type", "function"}, {"value", nlohmann::json::object()}};
    if (type == "bigint") {
        return nlohmann::json{{"type", "bigint"}, {"unserializableValue", text_of(value) + "n"}, {"description", text_of(value) + "n"}};
    }
    if (type == "symbol") return nlohmann::json{{"type", "symbol"}, {"description", text_of(value)}};
    return remote_object(value);
}

nlohmann::json exception_details(nlohmann::json exception) {
    return {{"exceptionId", 1}, {"text", "Uncaught"}, {"lineNumber", 0}, {"columnNumber", 0}, {"exception", std::move(exception)}};
}

// Runs the page code inside a wrapper that hands back [true, type, value] or [false, type, thrown
// value, its text and class when it is an Error], so that a throw is told apart from a value in any
// world. Values WebKit cannot carry out of the page (functions, symbols, BigInts, errors) travel as
// their text.
// An awaited promise is held by the world until it settles: one that nothing else holds (it never
// settles) is otherwise collected with the call's answer, and WebKit then fails the call with its own
// "no longer reachable" text in the middle of the caller's time limit instead of letting it run out.
std::string wrapped(std::string_view call, bool await) {
    return fmt::format(
        "const __orvane_carry = (x, t) => t === 'function' || t === 'symbol' || t === 'bigint' ? String(x) : x;\n"
        "const __orvane_hold = (x) => {{ const p = Promise.resolve(x); try {{\n"
        "  if (!Object.hasOwn(globalThis, '__orvaneHeld')) Object.defineProperty(globalThis, '__orvaneHeld', {{ value: new Set() }});\n"
        "  const held = globalThis.__orvaneHeld; held.add(p); const drop = () => {{ held.delete(p); }}; p.then(drop, drop);\n"
        "}} catch (_) {{}} return p; }};\n"
        "try {{ const __orvane_v = {}(\n{}\n); const __orvane_t = typeof __orvane_v;\n"
        "return [true, __orvane_t, __orvane_carry(__orvane_v, __orvane_t)]; }}\n"
        "catch (e) {{ const t = typeof e; let d, c; try {{ if (e instanceof Error) {{ d = String(e); c = e.constructor.name; }} }} catch (_) {{}}\n"
        "return [false, t, d === undefined ? __orvane_carry(e, t) : undefined, d, c]; }}",
        await ? "await __orvane_hold" : "", call);
}

// What an evaluation's callback needs: where its answer goes, and the view's state with the count of
// process ends when it was sent. The state lives on the view, which WebKit holds until the callback.
struct Evaluation {
    Slot slot;
    ViewState* state = nullptr;
    std::uint64_t process_ends = 0;
};

void answer_evaluation(GObject* source, GAsyncResult* result, const Evaluation& evaluation) {
    const Slot& slot = evaluation.slot;
    GError* raw = nullptr;
    const ObjectPtr<JSCValue> outcome(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
    const ErrorPtr error(raw);
    if (error && evaluation.state->process_ends != evaluation.process_ends) {
        // The page's process ended under the call (a script that never yielded was stopped): WebKit's
        // own text for the lost answer would blame the value.
        slot->error(server_error, evaluation.state->ended_why);
        return;
    }
    if (error) {
        // The code did not compile: the page saw nothing run, as with a throw at the first line.
        if (g_error_matches(error.get(), WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)) {
            // Something inside the value cannot leave the page (a function in an object).
            slot->error(server_error, not_by_value);
        } else if (g_error_matches(error.get(), WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED)) {
            slot->ok({{"result", {{"type", "object"}, {"subtype", "error"}, {"description", error->message}}},
                      {"exceptionDetails", exception_details({{"type", "object"}, {"subtype", "error"}, {"description", error->message}})}});
        } else {
            slot->error(server_error, error->message);
        }
        return;
    }
    const auto at = [&](unsigned index) { return ObjectPtr<JSCValue>(jsc_value_object_get_property_at_index(outcome.get(), index)); };
    const auto ok = at(0);
    const auto type = at(1);
    const auto value = at(2);
    if (jsc_value_to_boolean(ok.get())) {
        auto remote = typed_object(text_of(type.get()), value.get());
        if (!remote) {
            slot->error(server_error, remote.error());
            return;
        }
        slot->ok({{"result", std::move(*remote)}});
        return;
    }
    const auto description = at(3);
    nlohmann::json exception;
    if (jsc_value_is_string(description.get())) {
        exception = {{"type", "object"}, {"subtype", "error"}, {"className", text_of(at(4).get())}, {"description", text_of(description.get())}};
    } else {
        exception = typed_object(text_of(type.get()), value.get()).value_or(nlohmann::json{{"type", "object"}});
    }
    slot->ok({{"result", exception}, {"exceptionDetails", exception_details(exception)}});
}

void run_wrapped(ViewState& state, const std::string& body, GVariant* arguments, const char* world, Slot slot) {
    webkit_web_view_call_async_javascript_function(
        state.view, body.c_str(), static_cast<gssize>(body.size()), arguments, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
            guarded("engine: evaluation result", evaluation->slot,
                    [&] { answer_evaluation(source, result, *evaluation); });
        },
        new Evaluation{std::move(slot), &state, state.process_ends});
}

// The world of a context id, or nullopt (after answering) when it belongs to an older document.
std::optional<std::string> context_world(ViewState& state, const nlohmann::json& id, const Slot& slot) {
    const auto number = base::json_i64(id);
    if (!number) {
        slot->error(invalid_params, "Invalid parameters: executionContextId: integer value expected");
        return std::nullopt;
    }
    const auto it = state.contexts.find(*number);
    if (it == state.contexts.end() || it->second.document != state.document) {
        slot->error(server_error, stale_context);
        return std::nullopt;
    }
    return it->second.world;
}

bool flag(const nlohmann::json& params, std::string_view key, bool fallback) {
    const auto it = params.find(key);
    return it != params.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::int64_t history_id(ViewState& state, WebKitBackForwardListItem* item) {
    if (const auto it = state.history_ids.find(item); it != state.history_ids.end()) return it->second;
    g_object_ref(item);
    const std::int64_t id = next_history_id();
    state.history_ids.emplace(item, id);
    return id;
}

std::vector<WebKitBackForwardListItem*> history_items(WebKitBackForwardList* list, std::size_t& current) {
    GList* back = webkit_back_forward_list_get_back_list(list);
    const int back_count = static_cast<int>(g_list_length(back));
    g_list_free(back);
    GList* forward = webkit_back_forward_list_get_forward_list(list);
    const int forward_count = static_cast<int>(g_list_length(forward));
    g_list_free(forward);
    std::vector<WebKitBackForwardListItem*> items;
    for (int i = -back_count; i <= forward_count; ++i) {
        if (i == 0) current = items.size();
        if (auto* item = webkit_back_forward_list_get_nth_item(list, i)) items.push_back(item);
    }
    return items;
}

}  // namespace

void page_enable(ViewState&, const nlohmann::json&, const Slot& slot) { slot->ok(nlohmann::json::object()); }

void page_get_frame_tree(ViewState& state, const nlohmann::json&, const Slot& slot) {
    // WebKit's UI process does not list subframes; the tree is the main frame alone.
    slot->ok({{"frameTree", {{"frame", frame_json(state)}}}});
}

void page_create_isolated_world(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto frame = string_param(params, "frameId", slot);
    if (!frame) return;
    if (*frame != state.frame_id) {
        slot->error(server_error, "No frame for given id found");
        return;
    }
    auto world = string_param(params, "worldName", slot, false);
    if (!world) return;
    const std::int64_t id = next_context_id();
    // WebKit makes a named world when code first runs in it; an unnamed request gets its own name.
    if (world->empty()) world = fmt::format("orvane-isolated-{}", id);
    state.contexts[id] = Context{*world, state.document};
    std::erase_if(state.contexts, [&](const auto& entry) { return entry.second.document != state.document; });
    slot->ok({{"executionContextId", id}});
}

void runtime_evaluate(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto expression = string_param(params, "expression", slot);
    if (!expression) return;
    std::optional<std::string> world;
    if (params.contains("contextId")) {
        world = context_world(state, params["contextId"], slot);
        if (!world) return;
    }
    run_wrapped(state, wrapped(*expression, flag(params, "awaitPromise", false)), nullptr,
                world ? world->c_str() : nullptr, slot);
}

void runtime_call_function_on(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto declaration = string_param(params, "functionDeclaration", slot);
    if (!declaration) return;
    if (!params.contains("executionContextId")) {
        slot->error(server_error, "Either ObjectId or executionContextId must be specified");
        return;
    }
    const auto world = context_world(state, params["executionContextId"], slot);
    if (!world) return;

    // Text values reach the function as they are; anything else as JSON parsed inside the world.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    std::string call_arguments;
    const auto arguments = params.find("arguments");
    if (arguments != params.end() && arguments->is_array()) {
        for (std::size_t i = 0; i < arguments->size(); ++i) {
            const auto& argument = (*arguments)[i];
            const auto value = argument.is_object() ? argument.find("value") : argument.end();
            if (!call_arguments.empty()) call_arguments += ", ";
            if (value == argument.end()) {
                call_arguments += "undefined";
            } else if (value->is_string()) {
                const std::string name = fmt::format("__orvane_arg{}", i);
                g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value->get_ref<const std::string&>().c_str()));
                call_arguments += name;
            } else {
                const std::string name = fmt::format("__orvane_json{}", i);
                g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value->dump().c_str()));
                call_arguments += "JSON.parse(" + name + ")";
            }
        }
    }
    const std::string call = "(" + *declaration + "\n)(" + call_arguments + ")";
    run_wrapped(state, wrapped(call, flag(params, "awaitPromise", false)), g_variant_builder_end(&builder),
                world->c_str(), slot);
}

void page_get_navigation_history(ViewState& state, const nlohmann::json&, const Slot& slot) {
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(state.view);
    nlohmann::json entries = nlohmann::json::array();
    std::size_t current = 0;
    std::set<WebKitBackForwardListItem*> live;
    if (webkit_back_forward_list_get_current_item(list) == nullptr) {
        // Nothing loaded yet: one entry for the empty page, as a new tab has.
        if (!state.blank_entry_id) state.blank_entry_id = next_history_id();
        const gchar* uri = webkit_web_view_get_uri(state.view);
        const gchar* title = webkit_web_view_get_title(state.view);
        entries.push_back({{"id", *state.blank_entry_id},
                           {"url", uri != nullptr ? uri : "about:blank"},
                           {"userTypedURL", uri != nullptr ? uri : "about:blank"},
                           {"title", title != nullptr ? title : ""},
                           {"transitionType", "typed"}});
    } else {
        const auto items = history_items(list, current);
        for (std::size_t i = 0; i < items.size(); ++i) {
            WebKitBackForwardListItem* item = items[i];
            live.insert(item);
            // The current entry's title is the document's, which the item learns only later.
            const gchar* title = i == current ? webkit_web_view_get_title(state.view) : nullptr;
            if (title == nullptr) title = webkit_back_forward_list_item_get_title(item);
            const gchar* uri = webkit_back_forward_list_item_get_uri(item);
            const gchar* original = webkit_back_forward_list_item_get_original_uri(item);
            entries.push_back({{"id", history_id(state, item)},
                               {"url", uri != nullptr ? uri : ""},
                               {"userTypedURL", original != nullptr ? original : ""},
                               {"title", title != nullptr ? title : ""},
                               {"transitionType", "link"}});
        }
    }
    // Entries that left the list (a new navigation cut the forward ones off) are let go.
    for (auto it = state.history_ids.begin(); it != state.history_ids.end();) {
        if (live.empty() || live.contains(it->first)) {
            ++it;
        } else {
            g_object_unref(it->first);
            it = state.history_ids.erase(it);
        }
    }
    slot->ok({{"currentIndex", current}, {"entries", std::move(entries)}});
}

void page_navigate_to_history_entry(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    std::optional<std::int64_t> id;
    if (params.is_object() && params.contains("entryId")) {
        if (const auto number = base::json_i64(params["entryId"])) id = *number;
    }
    if (!id) {
        slot->error(invalid_params, "Invalid parameters: entryId: integer value expected");
        return;
    }
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(state.view);
    std::size_t current = 0;
    for (WebKitBackForwardListItem* item : history_items(list, current)) {
        const auto known = state.history_ids.find(item);
        if (known != state.history_ids.end() && known->second == *id) {
            webkit_web_view_go_to_back_forward_list_item(state.view, item);
            slot->ok(nlohmann::json::object());
            return;
        }
    }
    slot->error(server_error, "No entry with passed id");
}

void page_reload(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    if (flag(params, "ignoreCache", false)) {
        webkit_web_view_reload_bypass_cache(state.view);
    } else {
        webkit_web_view_reload(state.view);
    }
    slot->ok(nlohmann::json::object());
}

// WebKit has no way to interrupt a running script from outside the page's process: the process is
// ended and the page loaded again in a new one, as a reload after a crash does.
void runtime_terminate_execution(ViewState& state, const nlohmann::json&, const Slot& slot) {
    note_process_end(state, "the page did not answer and was ended; it is loading again");
    // A reload has nothing to load before the first page commits: the address being loaded is.
    const gchar* uri = webkit_web_view_get_uri(state.view);
    const std::string loading = uri != nullptr ? uri : "";
    const bool committed = webkit_back_forward_list_get_current_item(
                               webkit_web_view_get_back_forward_list(state.view)) != nullptr;
    webkit_web_view_terminate_web_process(state.view);
    if (committed || loading.empty()) {
        webkit_web_view_reload(state.view);
    } else {
        webkit_web_view_load_uri(state.view, loading.c_str());
    }
    slot->ok(nlohmann::json::object());
}

void page_get_layout_metrics(ViewState& state, const nlohmann::json&, const Slot& slot) {
    static constexpr std::string_view measure =
        "const d = document.documentElement, v = window.visualViewport;"
        "return { w: d ? d.clientWidth : innerWidth, h: d ? d.clientHeight : innerHeight, x: scrollX, y: scrollY,"
        " sw: d ? d.scrollWidth : 0, sh: d ? d.scrollHeight : 0, vw: v ? v.width : innerWidth,"
        " vh: v ? v.height : innerHeight, vx: v ? v.offsetLeft : 0, vy: v ? v.offsetTop : 0,"
        " scale: v ? v.scale : 1, dpr: devicePixelRatio };";
    webkit_web_view_call_async_javascript_function(
        state.view, measure.data(), static_cast<gssize>(measure.size()), nullptr, engine_world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
            GError* raw = nullptr;
            const ObjectPtr<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
            const ErrorPtr error(raw);
            guarded("engine: layout metrics", *slot, [&] {
                const CharPtr text(error ? nullptr : jsc_value_to_json(value.get(), 0));
                std::optional<nlohmann::json> m;
                if (text) {
                    if (auto parsed = base::parse_json(text.get()); parsed && parsed->is_object()) m = std::move(*parsed);
                }
                if (!m) {
                    (*slot)->error(server_error, error ? error->message : "the page could not be measured");
                    return;
                }
                const auto num = [&](const char* key) { return (*m).value(key, 0.0); };
                // Whole numbers go out as integers, as Chromium writes them.
                const auto out = [](double v) -> nlohmann::json {
                    if (std::trunc(v) == v && std::fabs(v) < 9007199254740992.0) return static_cast<std::int64_t>(v);
                    return v;
                };
                const double dpr = num("dpr") > 0 ? num("dpr") : 1;
                const double x = num("x"), y = num("y"), vx = num("vx"), vy = num("vy");
                const nlohmann::json css_layout = {{"pageX", out(x)}, {"pageY", out(y)}, {"clientWidth", out(num("w"))},
                                                   {"clientHeight", out(num("h"))}};
                const nlohmann::json css_visual = {{"offsetX", out(vx)},          {"offsetY", out(vy)},
                                                   {"pageX", out(x + vx)},        {"pageY", out(y + vy)},
                                                   {"clientWidth", out(num("vw"))}, {"clientHeight", out(num("vh"))},
                                                   {"scale", out(num("scale"))},  {"zoom", 1}};
                const auto device = [&](double v) { return out(std::round(v * dpr)); };
                (*slot)->ok({{"cssLayoutViewport", css_layout},
                             {"cssVisualViewport", css_visual},
                             {"cssContentSize", {{"x", 0}, {"y", 0}, {"width", out(num("sw"))}, {"height", out(num("sh"))}}},
                             {"layoutViewport", {{"pageX", device(x)}, {"pageY", device(y)}, {"clientWidth", device(num("w"))},
                                                 {"clientHeight", device(num("h"))}}},
                             {"visualViewport", css_visual},
                             {"contentSize", {{"x", 0}, {"y", 0}, {"width", device(num("sw"))}, {"height", device(num("sh"))}}}});
            });
        },
        new Slot(slot));
}

void page_add_script(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto source = string_param(params, "source", slot);
    if (!source) return;
    const auto world = string_param(params, "worldName", slot, false);
    if (!world) return;
    // Each tab has its own content manager, so the script runs in this tab's new documents only.
    WebKitUserScript* script =
        world->empty()
            ? webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(source->c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world->c_str(), nullptr,
                                               nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(state.view), script);
    const std::string id = std::to_string(++state.next_script);
    state.scripts.emplace(id, script);
    slot->ok({{"identifier", id}});
}

void page_remove_script(ViewState& state, const nlohmann::json& params, const Slot& slot) {
    const auto id = string_param(params, "identifier", slot);
    if (!id) return;
    const auto it = state.scripts.find(*id);
    if (it == state.scripts.end()) {
        slot->error(server_error, "Script not found");
        return;
    }
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(state.view), it->second);
    webkit_user_script_unref(it->second);
    state.scripts.erase(it);
    slot->ok(nlohmann::json::object());
}

}  // namespace orvane::engine::webkit
