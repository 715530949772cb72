/*
 * Turns provenance data into text and JSON. build_provenance_mark writes a ProvenanceMark as a
 * JSON object, with to_text naming its enum values. push_signal collects distinct source:field
 * strings, which format_signal builds from a restricted set of characters.
 */
#include "quarn/mark.h"

#include <algorithm>

namespace quarn {

std::string_view to_text(MarkBy by) { return by == MarkBy::Client ? "client" : "gateway"; }

std::string_view to_text(MarkMethod method) {
    switch (method) {
    case MarkMethod::Declared: return "declared";
    case MarkMethod::Structure: return "structure";
    case MarkMethod::Model: return "model";
    }
    return "declared";
}

namespace {

bool is_field_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_signal_char(char c) { return is_field_char(c) || c == ':'; }

}  // namespace

// The field gets the room that the source and the colon leave in 48 characters: a source of 10
// leaves 37. Characters outside the set are skipped without using up room, and a field with none
// left becomes "unknown".
std::string format_signal(std::string_view source, std::string_view field) {
    const std::size_t limit = source.size() >= 47 ? 0 : 47 - source.size();
    std::string kept;
    for (const char c : field) {
        if (kept.size() >= limit) break;
        if (is_field_char(c)) kept.push_back(c);
    }
    std::string text(source);
    text += ':';
    text += kept.empty() ? std::string("unknown") : kept;
    if (text.size() > 48 || !std::all_of(text.begin(), text.end(), is_signal_char)) return std::string(source) + ":unknown";
    return text;
}

void push_signal(std::vector<std::string>& signals, std::string_view source, std::string_view field) {
    std::string text = format_signal(source, field);
    // The cleaned texts are compared, so the fields "a b" and "ab" count as one signal.
    if (std::find(signals.begin(), signals.end(), text) != signals.end()) return;
    if (signals.size() >= max_collected_signals) return;
    signals.push_back(std::move(text));
}

nlohmann::json build_provenance_mark(const ProvenanceMark& mark) {
    nlohmann::json out = {
        {"by", to_text(mark.by)},
        {"from", mark.from},
        {"method", to_text(mark.method)},
        {"engine", engine_name},
        {"ts", mark.ts},
        {"signals", mark.signals},
    };
    // The key is left out when nothing was synthesized.
    if (!mark.synthesized.empty()) out["synthesized"] = mark.synthesized;
    return out;
}

}  // namespace quarn
