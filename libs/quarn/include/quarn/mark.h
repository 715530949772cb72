#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarn {

enum class MarkBy { Client, Gateway };
enum class MarkMethod { Declared, Structure, Model };

std::string_view to_text(MarkBy);
std::string_view to_text(MarkMethod);

constexpr std::string_view engine_name = "quarn/0.2.1";
constexpr std::size_t max_collected_signals = 24;

// How a record was derived and on which evidence.
struct ProvenanceMark {
    MarkBy by = MarkBy::Client;
    std::string from;  // the page URL as handed to the deriver, fragment included
    MarkMethod method = MarkMethod::Declared;
    std::int64_t ts = 0;  // Unix seconds
    std::vector<std::string> signals;      // primary signal first
    std::vector<std::string> synthesized;  // JSON paths of values the deriver made up
    bool operator==(const ProvenanceMark&) const = default;
};

// "source:field", the field kept to ASCII letters, digits, "-", "." and "_" within 48 bytes in all.
std::string format_signal(std::string_view source, std::string_view field);
// Appends unless the text is already there or the list holds 24.
void push_signal(std::vector<std::string>& signals, std::string_view source, std::string_view field);

nlohmann::json build_provenance_mark(const ProvenanceMark&);

}  // namespace quarn
