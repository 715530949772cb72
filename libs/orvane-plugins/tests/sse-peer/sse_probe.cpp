// Feeds event streams through the plugin stream parser for the differential (differential.mjs). Each
// input line is one stream: a JSON array of pieces, each piece its bytes in hex, fed in that order to a
// new parser. Each output line is {"events":[[name, data], ...]} or {"error":"too_large"|"invalid_utf8"}.
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "plugins/sse_parser.h"

namespace {

std::optional<std::string> from_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

nlohmann::ordered_json parse_stream(const nlohmann::json& pieces) {
    orvane::plugins::SseParser parser;
    auto events = nlohmann::ordered_json::array();
    for (const auto& piece : pieces) {
        const auto bytes = from_hex(piece.get<std::string>());
        if (!bytes) return {{"error", "bad_input"}};
        auto fed = parser.feed(*bytes);
        if (const auto* error = std::get_if<orvane::plugins::SseError>(&fed)) {
            return {{"error", error->kind == orvane::plugins::SseErrorKind::TooLarge ? "too_large" : "invalid_utf8"}};
        }
        for (auto& e : std::get<std::vector<orvane::plugins::SseEvent>>(fed)) events.push_back({e.event, e.data});
    }
    return {{"events", std::move(events)}};
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto pieces = nlohmann::json::parse(line, nullptr, false);
        const auto out = pieces.is_array() ? parse_stream(pieces) : nlohmann::ordered_json{{"error", "bad_input"}};
        std::cout << out.dump() << '\n';
    }
    return 0;
}
