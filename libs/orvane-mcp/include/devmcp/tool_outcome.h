#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvane::devmcp {

// The outcome forms of a tool call. Titles name what the content is and where it came from.
struct JsonOutput { std::string title; nlohmann::ordered_json value; };
struct TextOutput { std::string title; std::string text; std::string note; };
// Shown as a TextOutput; the data goes only to programmatic callers (scripts, batches).
struct TextWithDataOutput { std::string title; std::string text; std::string note; nlohmann::json data; };
struct FailureOutput { std::string title; std::string message; nlohmann::ordered_json value; };
struct PlainOutput { nlohmann::ordered_json value; };
// An image, followed by a JSON part about it when `about` is not null. Plain members rather than an
// optional JsonOutput: g++ 12 at -O3 warns of an uninitialized optional inside the outcome's variant.
struct ImageOutput {
    std::vector<std::uint8_t> png;
    std::string about_title{};
    nlohmann::ordered_json about{};
};
using ToolOutput = std::variant<JsonOutput, TextOutput, TextWithDataOutput, FailureOutput, PlainOutput, ImageOutput>;

// A failed tool call: the sentence its caller sees and, where the family names it, its code. A tool
// body answers a bare sentence; the invoker and the callers' policies add codes.
struct ToolError : base::Error {
    // Implicit: `co_return std::unexpected("...")` is how a body fails.
    ToolError(std::string text) : base::Error{base::ErrorCode::Internal, std::move(text)} {}
    ToolError(const char* text) : ToolError(std::string(text)) {}
    ToolError(base::Error error) : base::Error(std::move(error)) {}
};
using ToolOutcome = std::expected<ToolOutput, ToolError>;

// The codes a failed tool call carries where its caller branches on them.
namespace tool_codes {
inline constexpr std::string_view denied = "denied";  // the caller may not use this tool or tab
inline constexpr std::string_view origin_not_allowed = "origin_not_allowed";  // a site outside the caller's
inline constexpr std::string_view tool_error = "tool_error";  // the tool ran and failed
}  // namespace tool_codes

}  // namespace orvane::devmcp
