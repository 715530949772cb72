/*
 * Turns catalog entries into prompt text and assembles the router's user prompt and the system
 * prompt around it. Manifest text goes through manifest_word or manifest_quote before it joins a
 * line, so one service keeps to one line and a bounded share of the prompt. The router gets a
 * detailed line per service with its id, since it must answer with ids; the system prompt gets
 * only a name and a short summary. History and message are inserted as they were passed in.
 */
#include "agent_runtime/prompts.h"

#include <nlohmann/json.hpp>

#include "agent_runtime/agent_state.h"
#include "agent_runtime/json_numbers.h"
#include "kivo/identity.h"
#include "base/unicode.h"

namespace orvane::agent_runtime {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string join_words(const std::vector<std::string>& words) {
    std::vector<std::string> cut;
    cut.reserve(words.size());
    for (const auto& w : words) cut.push_back(manifest_word(w));
    return join(cut, ", ");
}

// Control characters (line breaks included) become spaces.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = base::decode_utf8_at(text, i);
        // U+2028 and U+2029 break lines but lie outside the Unicode control range, so they need a
        // test of their own.
        if (base::is_control(ch.code) || ch.code == 0x2028 || ch.code == 0x2029) {
            out += ' ';
        } else {
            base::append_utf8(out, ch.code);
        }
        i += ch.length;
    }
    return out;
}

}  // namespace

// Cutting first is enough to hold the limit, since one_line swaps each character for exactly one
// other.
std::string manifest_word(std::string_view text) { return one_line(base::truncate_chars(text, manifest_word_chars)); }

// The cut comes before the quoting, so the quotes and escapes can take the result past max_chars.
// Bytes that are not valid UTF-8 become U+FFFD; with the default handler dump would throw on them.
std::string manifest_quote(std::string_view text, std::size_t max_chars) {
    return nlohmann::json(std::string(base::truncate_chars(text, max_chars)))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_service_for_router(const KivoServiceEntry& e) {
    std::string line = "- id:" + manifest_word(e.id) + " name:" + manifest_word(e.name) +
                       " category:" + manifest_word(e.category) + " tags:[";
    // The tag brackets are written even without a search block, as "tags:[]", while topics and
    // intents vanish when empty.
    if (e.search) line += join_words(e.search->domain_tags);
    line += "]";
    if (!e.content_taxonomy.empty()) line += " topics:[" + join_words(e.content_taxonomy) + "]";
    if (!e.intents.empty()) line += " intents:[" + join_words(e.intents) + "]";
    if (e.content_stats) {
        // Stats that are present but unusable still print, as "items:0 updated:unknown".
        std::uint64_t total = 0;
        std::string frequency = "unknown";
        if (e.content_stats->is_object()) {
            const auto t = e.content_stats->find("total_items");
            if (t != e.content_stats->end()) total = non_negative_integer(*t).value_or(0);
            const auto f = e.content_stats->find("update_frequency");
            if (f != e.content_stats->end() && f->is_string()) frequency = manifest_word(f->get<std::string>());
        }
        line += " items:" + std::to_string(total) + " updated:" + frequency;
    }
    line += " \u2014 ";
    if (e.hints.is_object()) {
        const auto d = e.hints.find("description");
        if (d != e.hints.end() && d->is_string()) {
            line += manifest_quote(d->get_ref<const std::string&>(), manifest_description_chars);
        }
    }
    return line;
}

std::vector<std::string> router_catalog_lines(const Catalog& catalog,
                                              bool demo_mode) {
    std::vector<std::string> lines;
    for (const auto& [id, entry] : catalog) {
        // Must agree with routable in routing.cpp; otherwise the router would be offered ids that
        // route_turn then withholds.
        if (demo_mode || !kivo::service_fidelity(entry)) lines.push_back(describe_service_for_router(entry));
    }
    return lines;
}

// The catalog has to come before the rules, which refer to it as the list above.
std::string build_router_prompt(const std::vector<std::string>& catalog_lines, std::string_view history,
                                std::string_view message) {
    std::string out = "Available KIVO services:\n";
    out += join(catalog_lines, "\n");
    out += "\n";
    if (!history.empty()) {
        out += "\nConversation history:\n";
        out += history;
        out += "\n";
    }
    out += "\nUser message: \"";
    out += message;
    out += "\"\n\n";
    out += router_rules;
    return out;
}

std::string describe_service_for_prompt(const KivoServiceEntry& e) {
    std::string summary;
    bool described = false;
    if (e.hints.is_object()) {
        const auto d = e.hints.find("description");
        if (d != e.hints.end() && d->is_string()) {
            const std::string_view text = d->get_ref<const std::string&>();
            // Without a full stop find gives npos and the whole text is kept; "Short clips. Free."
            // becomes "Short clips".
            const std::string_view first = base::trim_white_space(text.substr(0, text.find('.')));
            summary = manifest_quote(first, manifest_description_chars);
            described = true;
        }
    }
    if (!described) summary = manifest_word(e.name) + " (" + manifest_word(e.category) + ")";
    return "- " + manifest_word(e.name) + ": " + summary;
}

std::vector<std::string> system_prompt_service_lines(const Catalog& catalog) {
    std::vector<std::string> lines;
    lines.reserve(catalog.size());
    for (const auto& [id, entry] : catalog) lines.push_back(describe_service_for_prompt(entry));
    return lines;
}

std::string build_system_prompt(const AgentState& state, Language language) {
    std::string out(identity_prompt);
    out += "\n";
    out += language_directive(language);
    // The lines are built as strings of their own inside the callback, so nothing points into the
    // catalog once the read ends.
    const auto lines = state.read_catalog([](const auto& catalog) { return system_prompt_service_lines(catalog); });
    if (!lines.empty()) {
        out += "\n\nYour connected services:\n";
        out += join(lines, "\n");
    }
    return out;
}

}  // namespace orvane::agent_runtime
