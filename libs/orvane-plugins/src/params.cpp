/*
 * Checks the JSON parameters of plugin calls and turns them into parts of a request. Playback
 * calls are judged against the category's contract, the manifest and, for seek, an optional
 * playback state. For other calls, validate_action_params fills a path template and removes the
 * members it used, and validate_param_value turns members into query pairs. On the same object the
 * path step has to run first, or the ids in the path would appear again in the query.
 */
#include "plugins/params.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "plugins/contracts.h"

namespace orvane::plugins {
namespace {

using nlohmann::json;

constexpr std::size_t max_id_bytes = 512;
constexpr std::size_t max_query_value_bytes = 2048;
// A manifest can only lower this: a max_page_size of 50 gives 50, one of 500 leaves 200.
constexpr std::uint64_t default_page_cap = 200;

bool contains(std::span<const std::string_view> list, std::string_view value) { return std::ranges::find(list, value) != list.end(); }

// Integers as their digits, other numbers in the shortest form that reads back the same.
std::string number_text(const json& v) { return v.dump(); }

// These characters can stand in a URL path segment without percent-encoding, so an accepted id is
// inserted as it is. Slash, question mark and percent are left out: "a/b" would become two
// segments.
bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' ||
           c == '_' || c == '~';
}

bool is_valid_id(std::string_view text) {
    // "." and ".." consist of allowed characters, but as path segments they would point to a
    // different path.
    if (text.empty() || text.size() > max_id_bytes || text == "." || text == "..") return false;
    return std::ranges::all_of(text, is_id_char);
}

// The fields of one record, by name or by position (the array form); unknown names are skipped.
// Each reader says whether its value has the record's type.
template <std::size_t N>
bool read_record(const json& v, const std::array<std::string_view, N>& names, const auto& check) {
    // Missing names are not an error in this form, so an empty object passes; only members that
    // are present and listed get checked.
    if (v.is_object()) {
        for (const auto& [key, member] : v.items()) {
            const auto it = std::ranges::find(names, key);
            if (it != names.end() && !check(static_cast<std::size_t>(it - names.begin()), member)) return false;
        }
        return true;
    }
    if (v.is_array()) {
        // A shorter array leaves the trailing fields out: with N = 5, four values pass and six do
        // not.
        if (v.size() > N) return false;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!check(i, v[i])) return false;
        return true;
    }
    return false;
}

bool is_text(const json& v) { return v.is_string(); }
bool is_text_or_null(const json& v) { return v.is_string() || v.is_null(); }
bool is_number_or_null(const json& v) { return v.is_number() || v.is_null(); }

bool read_creator(const json& v) {
    static constexpr std::array<std::string_view, 1> names{"name"};
    return read_record(v, names, [](std::size_t, const json& m) { return is_text(m); });
}

bool read_capabilities(const json& v) {
    static constexpr std::array<std::string_view, 5> names{"seek", "volume", "shuffle", "repeat", "previous"};
    return read_record(v, names, [](std::size_t, const json& m) { return m.is_boolean(); });
}

bool read_item(const json& v, std::optional<double>& duration) {
    // The case numbers below are positions in this list, so the two must change together. The
    // order is also the order of the array form.
    static constexpr std::array<std::string_view, 6> names{"id", "type", "title", "creator", "duration_s", "thumbnail_url"};
    return read_record(v, names, [&](std::size_t i, const json& m) {
        switch (i) {
        // A creator may itself take either form: {"name": "x"} and ["x"] both pass.
        case 3: return m.is_null() || read_creator(m);
        case 4:
            if (m.is_number()) duration = m.get<double>();
            return is_number_or_null(m);
        case 5: return is_text_or_null(m);
        default: return is_text(m);
        }
    });
}

}  // namespace

PlaybackReading read_playback_state(const json& state) {
    static constexpr std::array<std::string_view, 10> names{"kivo_type", "id", "ts", "label", "item_id",
                                                           "position_s", "playing", "item", "capabilities", "volume"};
    std::optional<double> duration;
    bool has_item = false;
    const bool ok = read_record(state, names, [&](std::size_t i, const json& m) {
        switch (i) {
        // So 9223372036854775807 passes and 9223372036854775808 does not, nor does 1.0, which is
        // held as a floating-point number.
        case 2:
            // A signed 64-bit time stamp: the reader keeps 2^63 and above as unsigned.
            return m.is_number_integer() &&
                   (!m.is_number_unsigned() ||
                    m.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        case 4: return is_text_or_null(m);
        case 5:
        case 9: return is_number_or_null(m);
        case 6: return m.is_boolean();
        case 7:
            // A null item is well typed but leaves has_item false, so no duration is reported.
            if (m.is_null()) return true;
            has_item = true;
            return read_item(m, duration);
        case 8: return read_capabilities(m);
        default: return is_text(m);
        }
    });
    if (!ok) return {};
    PlaybackReading out;
    out.readable = true;
    // A missing or negative duration does not make the state unreadable; it only leaves seek
    // without an upper bound.
    if (has_item && duration && std::isfinite(*duration) && *duration >= 0) out.item_duration = duration;
    return out;
}

PluginResult<void> validate_playback_params(const PluginManifest& manifest, const json& params, const std::optional<json>& state) {
    // find gives end() when params is not an object, so such input ends in the same error as a
    // missing action.
    const auto verb_it = params.find("action");
    if (verb_it == params.end() || !verb_it->is_string()) return std::unexpected(PluginError::invalid_params("action is required"));
    const std::string& verb = verb_it->get_ref<const std::string&>();
    const TypeContract& contract = contract_for(declared_category(manifest));
    if (!contains(contract.required_verbs, verb) && !contains(contract.optional_verbs, verb))
        return std::unexpected(PluginError::invalid_params("unknown playback action"));
    // A verb the contract knows but the plugin's own list leaves out is an unknown action, not a
    // bad parameter. Without such a list, each verb of the contract goes on.
    if (const auto declared = playback_verbs(manifest); declared && std::ranges::find(*declared, verb) == declared->end())
        return std::unexpected(PluginError::unknown_action(manifest.service_id, "playback.control " + verb));

    const auto member = [&](std::string_view name) -> const json* {
        const auto it = params.find(name);
        return it == params.end() ? nullptr : &*it;
    };
    if (verb == "seek") {
        const json* position = member("position_s");
        // Written as !(x >= 0) and not x < 0 so that NaN is refused as well. The type test comes
        // first because get<double> throws on a string.
        if (position == nullptr || !position->is_number() || !(position->get<double>() >= 0))
            return std::unexpected(PluginError::invalid_params("position_s must be a non-negative number"));
        if (state) {
            const PlaybackReading read = read_playback_state(*state);
            // The end itself is still allowed: for an item of 180 seconds, 180 passes and 180.5 is
            // refused.
            if (read.readable && read.item_duration && position->get<double>() > *read.item_duration)
                return std::unexpected(PluginError::invalid_params("position_s is past the end of the item"));
        }
    } else if (verb == "volume") {
        const json* value = member("value");
        // Both ends are included, so 0 and 1 pass.
        if (value == nullptr || !value->is_number() || !(value->get<double>() >= 0 && value->get<double>() <= 1))
            return std::unexpected(PluginError::invalid_params("volume value must be between 0 and 1"));
    } else if (verb == "repeat") {
        const json* mode = member("mode");
        if (mode == nullptr || !mode->is_string() || (*mode != "off" && *mode != "all" && *mode != "one"))
            return std::unexpected(PluginError::invalid_params("repeat mode must be off, all or one"));
    } else if (verb == "shuffle") {
        const json* on = member("on");
        if (on == nullptr || !on->is_boolean()) return std::unexpected(PluginError::invalid_params("shuffle needs on: true or false"));
    }
    // Verbs without a branch above have no argument to check, and extra members are not looked at.
    return {};
}

// Copies the template piece by piece and replaces each ":name" with that member of params.
// "/kivo/v1/items/:id" with {"id": "a1", "limit": 5} gives "/kivo/v1/items/a1" and leaves only
// limit in params. The leading slash survives because the first piece is empty.
PluginResult<std::string> validate_action_params(std::string_view path, json& params) {
    std::string out;
    for (bool first = true;; first = false) {
        const std::size_t slash = path.find('/');
        const std::string_view piece = path.substr(0, slash);
        if (!first) out.push_back('/');
        if (!piece.starts_with(':')) {
            out.append(piece);
        } else {
            const std::string name(piece.substr(1));
            const auto it = params.is_object() ? params.find(name) : params.end();
            if (it == params.end()) return std::unexpected(PluginError::invalid_params(name + " is required"));
            std::string text;
            if (it->is_string()) text = it->get<std::string>();
            else if (it->is_number()) text = number_text(*it);
            else return std::unexpected(PluginError::invalid_params(name + " must be an id"));
            // The text has to be copied out before this, as `it` is invalid afterwards. An error
            // further on leaves params already reduced, so callers should not reuse the object
            // after a failure.
            params.erase(it);
            // Numbers are judged by their text: 42 becomes "42" and passes, 1e300 becomes "1e+300"
            // and is refused for its plus sign.
            if (!is_valid_id(text)) return std::unexpected(PluginError::invalid_params(name + " is not a valid id"));
            out.append(text);
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

PluginResult<QueryPairs> validate_param_value(const json& params, const PluginManifest& manifest) {
    std::uint64_t page_cap = default_page_cap;
    if (manifest.pagination && manifest.pagination->max_page_size && *manifest.pagination->max_page_size < default_page_cap)
        page_cap = *manifest.pagination->max_page_size;
    QueryPairs pairs;
    if (!params.is_object()) return pairs;
    // Plain json keeps its members sorted by name: the walk is in key order.
    for (const auto& [key, value] : params.items()) {
        std::string text;
        // A null member is left out of the query and not sent as "null".
        if (value.is_null()) continue;
        if (value.is_boolean()) {
            text = value.get<bool>() ? "true" : "false";
        } else if (value.is_number()) {
            if (key == "limit") {
                // The value may be stored signed or unsigned, so each form is compared in its own
                // type. 0, -1 and 2.5 are all refused.
                const bool positive = value.is_number_unsigned() ? value.get<std::uint64_t>() >= 1
                                      : value.is_number_integer() && value.get<std::int64_t>() >= 1;
                if (!positive) return std::unexpected(PluginError::invalid_params("limit"));
                // The value is at least 1 here, so the unsigned conversion cannot wrap. A limit of
                // 1000 under a cap of 200 is sent as 200 and not refused.
                text = std::to_string(std::min(value.get<std::uint64_t>(), page_cap));
            } else {
                text = number_text(value);
            }
        } else if (value.is_string()) {
            text = value.get<std::string>();
        } else {
            return std::unexpected(PluginError::invalid_params(key + " must be a string, number or boolean"));
        }
        // The limit counts the bytes of the plain text; the pairs leave here without URL encoding.
        if (text.size() > max_query_value_bytes) return std::unexpected(PluginError::invalid_params(key + " is too long"));
        pairs.emplace_back(key, std::move(text));
    }
    return pairs;
}

}  // namespace orvane::plugins
