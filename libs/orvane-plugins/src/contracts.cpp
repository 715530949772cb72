/*
 * Describes what Orvane expects of each plugin type and measures a manifest against it. The
 * declared type selects a TypeContract, resolve_action ties an action name to an endpoint of the
 * manifest, and check_contract reports the differences as ContractGaps. effective_category then
 * takes those gaps and falls back to Generic when something required is missing. The tables are
 * constant and the functions keep no state, so results depend only on the arguments.
 */
#include "plugins/contracts.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "kivo/endpoint.h"

namespace orvane::plugins {
namespace {

// Named so that the table rows read like HTTP methods; the value lands in ContractAction::post.
constexpr bool GET = false, POST = true;

// A row gives action name, path, scope, method and whether the user must confirm. The video
// contract uses this table too, so a change here affects both types.
constexpr std::array<ContractAction, 2> music_required{{
    {"playback.state", "/kivo/v1/playback", "player:read", GET, false},
    {"playback.control", "/kivo/v1/playback/control", "player:control", POST, false},
}};
// Paths repeat: queue.list and queue.add share /kivo/v1/queue and differ only in method. Looking
// up an endpoint by path alone would mix them up.
constexpr std::array<ContractAction, 10> music_optional{{
    {"queue.list", "/kivo/v1/queue", "player:read", GET, false},
    {"queue.add", "/kivo/v1/queue", "queue:write", POST, false},
    {"queue.play", "/kivo/v1/queue/play", "player:control", POST, false},
    {"library.list", "/kivo/v1/library/tracks", "library:read", GET, false},
    {"playlist.list", "/kivo/v1/playlists", "library:read", GET, false},
    {"playlist.get", "/kivo/v1/playlists/:id", "library:read", GET, false},
    {"search.catalog", "/kivo/v1/search", "library:read", GET, false},
    {"playlist.create", "/kivo/v1/playlists", "library:write", POST, true},
    {"playlist.add", "/kivo/v1/playlists/:id/items", "library:write", POST, true},
    {"open", "/kivo/v1/open", "player:read", GET, false},
}};
// The scopes default_pairing_scopes lets through for this type. library:write is left out,
// although two optional actions above need it.
constexpr std::array<std::string_view, 4> music_scopes{"player:read", "player:control", "queue:write", "library:read"};
constexpr std::array<std::string_view, 5> music_verbs{"play", "pause", "toggle", "next", "previous"};
constexpr std::array<std::string_view, 4> music_optional_verbs{"seek", "volume", "shuffle", "repeat"};

constexpr std::array<ContractAction, 3> video_optional{{
    {"library.list", "/kivo/v1/library", "library:read", GET, false},
    {"search.catalog", "/kivo/v1/search", "library:read", GET, false},
    {"open", "/kivo/v1/open", "player:read", GET, false},
}};
constexpr std::array<std::string_view, 3> video_scopes{"player:read", "player:control", "library:read"};
// Unlike music, video does not require next and previous; they are optional verbs below.
constexpr std::array<std::string_view, 3> video_verbs{"play", "pause", "toggle"};
constexpr std::array<std::string_view, 4> video_optional_verbs{"next", "previous", "seek", "volume"};

constexpr std::array<ContractAction, 1> tasks_required{{{"tasks.list", "/kivo/v1/tasks", "tasks:read", GET, false}}};
constexpr std::array<ContractAction, 5> tasks_optional{{
    {"projects.list", "/kivo/v1/projects", "tasks:read", GET, false},
    {"tasks.create", "/kivo/v1/tasks", "tasks:write", POST, true},
    {"tasks.update", "/kivo/v1/tasks/:id", "tasks:write", POST, true},
    {"tasks.complete", "/kivo/v1/tasks/:id/complete", "tasks:write", POST, true},
    {"open", "/kivo/v1/open", "tasks:read", GET, false},
}};
constexpr std::array<std::string_view, 1> tasks_scopes{"tasks:read"};

constexpr std::array<ContractAction, 2> notes_required{{
    {"notes.list", "/kivo/v1/notes", "notes:read", GET, false},
    {"notes.get", "/kivo/v1/notes/:id", "notes:read", GET, false},
}};
constexpr std::array<ContractAction, 4> notes_optional{{
    {"notes.search", "/kivo/v1/search", "notes:read", GET, false},
    {"notes.create", "/kivo/v1/notes", "notes:write", POST, true},
    {"notes.append", "/kivo/v1/notes/:id/append", "notes:write", POST, true},
    {"open", "/kivo/v1/open", "notes:read", GET, false},
}};
constexpr std::array<std::string_view, 1> notes_scopes{"notes:read"};

constexpr std::array<ContractAction, 2> messaging_required{{
    {"inbox.list", "/kivo/v1/inbox", "inbox:read", GET, false},
    {"conversation.get", "/kivo/v1/conversations/:id", "inbox:read", GET, false},
}};
constexpr std::array<ContractAction, 4> messaging_optional{{
    {"message.send", "/kivo/v1/messages", "message:send", POST, true},
    {"message.search", "/kivo/v1/search", "inbox:read", GET, false},
    {"presence.get", "/kivo/v1/presence", "inbox:read", GET, false},
    {"open", "/kivo/v1/open", "inbox:read", GET, false},
}};
constexpr std::array<std::string_view, 1> messaging_scopes{"inbox:read"};

// contract_for indexes this array with the numeric value of PluginCategory, so the rows must stay
// in the order of that enum and a new category needs a row in the matching place. The empty
// Generic row makes the contract loops run zero times and switches off the event and category
// checks.
const std::array<TypeContract, 6> contracts{{
    {music_required, music_optional, music_scopes, music_verbs, music_optional_verbs, "kivo:streaming", "playback_state",
     "kivo:playback_state", "player:read", PluginCategory::Music},
    {music_required, video_optional, video_scopes, video_verbs, video_optional_verbs, "kivo:streaming", "playback_state",
     "kivo:playback_state", "player:read", PluginCategory::Video},
    {tasks_required, tasks_optional, tasks_scopes, {}, {}, "kivo:productivity", "tasks_changed", "kivo:task_summary", "tasks:read",
     PluginCategory::Tasks},
    {notes_required, notes_optional, notes_scopes, {}, {}, "kivo:productivity", "notes_changed", "kivo:note_summary", "notes:read",
     PluginCategory::Notes},
    {messaging_required, messaging_optional, messaging_scopes, {}, {}, "kivo:messaging", "inbox_changed", "kivo:inbox_summary",
     "inbox:read", PluginCategory::Messaging},
    {{}, {}, {}, {}, {}, {}, {}, {}, {}, PluginCategory::Generic},
}};

// Exact, case-sensitive comparison; "Play" does not match "play".
bool contains(std::span<const std::string> list, std::string_view value) { return std::ranges::find(list, value) != list.end(); }
bool contains(std::span<const std::string_view> list, std::string_view value) { return std::ranges::find(list, value) != list.end(); }

// Finds the contract row for an action, or null if the contract does not know it, which for
// Generic is the case for any name. The pointer leads into the constant tables and stays valid.
const ContractAction* contract_row(const TypeContract& c, std::string_view name) {
    for (const auto& row : c.required_actions)
        if (row.action == name) return &row;
    for (const auto& row : c.optional_actions)
        if (row.action == name) return &row;
    return nullptr;
}

// "GET" or "POST" in any ASCII case; anything else is no usable method.
std::optional<bool> method_is_post(std::string_view method) {
    const std::string upper = [&] {
        std::string s(method);
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    }();
    if (upper == "GET") return false;
    if (upper == "POST") return true;
    return std::nullopt;
}

}  // namespace

std::string_view category_name(PluginCategory c) {
    switch (c) {
    case PluginCategory::Music: return "music";
    case PluginCategory::Video: return "video";
    case PluginCategory::Tasks: return "tasks";
    case PluginCategory::Notes: return "notes";
    case PluginCategory::Messaging: return "messaging";
    case PluginCategory::Generic: return "generic";
    }
    // Reached only if the value is none of the enumerators above.
    return "generic";
}

// Matches exact lower-case names. An unknown type and a literal "generic" both give Generic;
// check_contract tells them apart by looking at the string again.
PluginCategory category_from_type(std::string_view type) {
    if (type == "music") return PluginCategory::Music;
    if (type == "video") return PluginCategory::Video;
    if (type == "tasks") return PluginCategory::Tasks;
    if (type == "notes") return PluginCategory::Notes;
    if (type == "messaging") return PluginCategory::Messaging;
    return PluginCategory::Generic;
}

// at() throws for a value beyond the table, where plain indexing would read past its end.
const TypeContract& contract_for(PluginCategory c) { return contracts.at(static_cast<std::size_t>(c)); }

std::string_view gap_kind_name(GapKind k) {
    switch (k) {
    case GapKind::MissingRequired: return "missing_required";
    case GapKind::MissingOptional: return "missing_optional";
    case GapKind::MissingRequiredVerb: return "missing_required_verb";
    case GapKind::MissingOptionalVerb: return "missing_optional_verb";
    case GapKind::ActionWithoutEndpoint: return "action_without_endpoint";
    case GapKind::NoStream: return "no_stream";
    case GapKind::MissingStateEvent: return "missing_state_event";
    case GapKind::UnknownType: return "unknown_type";
    case GapKind::CategoryMismatch: return "category_mismatch";
    }
    return "missing_optional";
}

// The action key is left out when the gap has none, as with NoStream. Its content depends on the
// kind: it can also hold a verb, an event name, the unknown type or the mismatched category.
nlohmann::ordered_json to_json(const ContractGap& g) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = gap_kind_name(g.kind);
    if (g.action) out["action"] = *g.action;
    out["required"] = g.required;
    out["message"] = g.message;
    return out;
}

// What the manifest claims, before any check; effective_category gives the result after the gaps
// are known.
PluginCategory declared_category(const PluginManifest& m) { return category_from_type(m.plugin.type); }

// Finds the endpoint for an action in two passes: first one that names the action, then, for
// actions in the contract, an unnamed one with the contract's method and path. Gives nullopt if
// the action is not declared or no endpoint fits.
std::optional<ResolvedEndpoint> resolve_action(const PluginManifest& m, std::string_view name) {
    // An endpoint alone is not enough; the action must also be listed in the manifest's actions.
    if (!contains(m.actions, name)) return std::nullopt;
    const TypeContract& c = contract_for(declared_category(m));
    const ContractAction* row = contract_row(c, name);
    const EndpointDef* chosen = nullptr;
    bool post = false;
    for (const auto& e : m.endpoints) {
        if (e.action != name) continue;
        if (const auto method = method_is_post(e.method)) {
            chosen = &e;
            post = *method;
        }
        // Only the first endpoint naming the action is considered. If its method is, say, PUT,
        // later ones with the same name are not tried and the search moves on to the second pass.
        break;
    }
    // An endpoint that names some other action is never taken here. Paths are compared as text, so
    // "/kivo/v1/notes/:id" must be spelled exactly like that, placeholder included.
    if (chosen == nullptr && row != nullptr) {
        for (const auto& e : m.endpoints) {
            const auto method = method_is_post(e.method);
            if (!e.action && method && *method == row->post && e.path == row->path) {
                chosen = &e;
                post = *method;
                break;
            }
        }
    }
    if (chosen == nullptr) return std::nullopt;
    ResolvedEndpoint out;
    // The contract's scope comes first and the endpoint's own is added if it differs, so a
    // manifest can add a scope but not drop the contract's.
    if (row != nullptr) out.scopes.emplace_back(row->scope);
    if (chosen->scope && !contains(out.scopes, *chosen->scope)) out.scopes.push_back(*chosen->scope);
    constexpr std::array<std::string_view, 4> writing{"tasks:write", "notes:write", "message:send", "library:write"};
    // One reason is enough: the contract row asks for it, a scope is in the writing list, or the
    // action is a POST the contract does not know. So queue.add needs no confirmation, but
    // playback.state does if its endpoint adds library:write.
    out.confirm = (row != nullptr && row->confirm) || std::ranges::any_of(out.scopes, [&](const std::string& s) { return contains(writing, s); }) ||
                  (row == nullptr && post);
    out.post = post;
    out.body_params = chosen->body_params;
    out.description = chosen->description;
    out.deprecated = chosen->deprecated;
    out.action = std::string(name);
    out.path = chosen->path;
    return out;
}

// Reads the verbs from the "action" entry of the control endpoint's body_params: "play |
// pause|seek?" gives play, pause and seek. nullopt means the manifest does not describe them,
// which check_contract treats differently from a list that lacks some.
std::optional<std::vector<std::string>> playback_verbs(const PluginManifest& m) {
    const auto resolved = resolve_action(m, "playback.control");
    if (!resolved || !resolved->body_params || !resolved->body_params->is_object()) return std::nullopt;
    const auto it = resolved->body_params->find("action");
    if (it == resolved->body_params->end() || !it->is_string()) return std::nullopt;
    // A view into resolved, which lives until the function returns; the verbs are copied into
    // strings before that.
    std::string_view text = it->get_ref<const std::string&>();
    while (text.ends_with('?')) text.remove_suffix(1);
    std::vector<std::string> verbs;
    for (;;) {
        // For the last piece find returns npos, so substr takes the rest and the loop ends after
        // it. Empty pieces, as in "play||pause", are skipped.
        const std::size_t bar = text.find('|');
        const std::string_view piece = base::trim_white_space(text.substr(0, bar));
        if (!piece.empty()) verbs.emplace_back(piece);
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return verbs;
}

// Collects all gaps without stopping at the first. Only a missing required action or verb is
// marked as required; the other kinds inform but do not change the category.
std::vector<ContractGap> check_contract(const PluginManifest& m) {
    std::vector<ContractGap> gaps;
    const TypeContract& c = contract_for(declared_category(m));
    const std::string& type = m.plugin.type;
    // Tests the string itself because the category no longer shows whether the type was unknown. A
    // type added to category_from_type must be added here too, or it is reported as unknown.
    if (type != "messaging" && type != "generic" && type != "music" && type != "video" && type != "tasks" && type != "notes")
        gaps.push_back({GapKind::UnknownType, type, false,
                        "type " + kivo::debug_quoted(type) + " is not known to this version of Orvane; treated as generic"});
    for (const auto& row : c.required_actions) {
        if (resolve_action(m, row.action)) continue;
        // Separates two cases: an action that is listed but has no matching endpoint is "not
        // implemented at" its path, an unlisted one is "not declared".
        const char* how = contains(m.actions, row.action) ? "implemented at" : "declared";
        gaps.push_back({GapKind::MissingRequired, std::string(row.action), true,
                        "required action " + std::string(row.action) + " is not " + how + " " + (row.post ? "POST" : "GET") + " " +
                            std::string(row.path)});
    }
    // Only the declaration is tested here. An optional action that is declared but cannot be
    // resolved is reported further down as ActionWithoutEndpoint.
    for (const auto& row : c.optional_actions)
        if (!contains(m.actions, row.action))
            gaps.push_back({GapKind::MissingOptional, std::string(row.action), false, "does not declare " + std::string(row.action)});
    if (!c.required_verbs.empty() || !c.optional_verbs.empty()) {
        const auto verbs = playback_verbs(m);
        // If the manifest does not describe its verbs, no required verb is reported, so that alone
        // does not make the plugin generic, while the optional verbs all count as missing. A music
        // plugin listing "play|pause" gets required gaps for toggle, next and previous.
        if (verbs)
            for (const auto verb : c.required_verbs)
                if (!contains(*verbs, verb))
                    gaps.push_back({GapKind::MissingRequiredVerb, std::string(verb), true,
                                    "playback.control does not declare the required verb " + std::string(verb)});
        for (const auto verb : c.optional_verbs)
            if (!verbs || !contains(*verbs, verb))
                gaps.push_back({GapKind::MissingOptionalVerb, std::string(verb), false, "does not declare " + std::string(verb)});
    }
    for (const auto& action : m.actions) {
        // Required actions were already reported above and would otherwise appear twice.
        if (std::ranges::any_of(c.required_actions, [&](const ContractAction& row) { return row.action == action; })) continue;
        if (!resolve_action(m, action))
            gaps.push_back({GapKind::ActionWithoutEndpoint, action, false, "action " + action + " has no endpoint Orvane can call"});
    }
    if (!c.event_name.empty()) {
        // Only the first SSE entry is examined; an event declared by a later one does not count.
        const auto sse = std::ranges::find_if(m.realtime, [](const RealtimeDef& r) { return r.transport == "sse"; });
        if (sse == m.realtime.end())
            gaps.push_back({GapKind::NoStream, std::nullopt, false, "declares no SSE stream; state is polled"});
        else if (!contains(sse->event_types, c.event_name))
            gaps.push_back({GapKind::MissingStateEvent, std::string(c.event_name), false,
                            "the stream does not declare " + std::string(c.event_name)});
    }
    // The manifest's category is a separate field from its type, so the two can disagree.
    if (!c.category.empty() && m.category != c.category)
        gaps.push_back({GapKind::CategoryMismatch, m.category, false, "category " + m.category + " is not " + std::string(c.category)});
    return gaps;
}

// Expects the gaps check_contract returned for the same manifest. A single required gap turns the
// plugin into Generic, however many optional parts it offers.
PluginCategory effective_category(const PluginManifest& m, std::span<const ContractGap> gaps) {
    const bool required = std::ranges::any_of(gaps, [](const ContractGap& g) {
        return g.kind == GapKind::MissingRequired || g.kind == GapKind::MissingRequiredVerb;
    });
    return required ? PluginCategory::Generic : declared_category(m);
}

// Picks the scopes to ask for when pairing. A generic plugin gets its whole list; other types get
// only the listed scopes their contract also has, in manifest order. A music manifest with
// player:read and library:write yields just player:read.
std::vector<std::string> default_pairing_scopes(const PluginManifest& m) {
    // Uses the declared category, so a plugin that effective_category lowers to Generic still gets
    // the narrower list of its own type.
    const PluginCategory category = declared_category(m);
    if (category == PluginCategory::Generic) return m.auth.scopes;
    const TypeContract& c = contract_for(category);
    std::vector<std::string> out;
    for (const auto& scope : m.auth.scopes)
        if (contains(c.default_scopes, scope)) out.push_back(scope);
    return out;
}

}  // namespace orvane::plugins
