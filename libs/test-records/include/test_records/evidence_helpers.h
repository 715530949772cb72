#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_records/records.h"

namespace orvane::test_records {

// Small pure helpers that turn a script's calls and page texts into run records. Any thread.

// The assertion of an assert operation's arguments, texts cleaned and capped, stamped with the wall
// clock; nothing when `kind` is missing or not a string (the caller answers "an assertion needs a kind").
std::optional<Assertion> assertion_json(const nlohmann::json& args);

inline constexpr std::size_t max_assertions_per_list = 50;
// Appends to the open (running) step's assertions, or to the run's own when no step is open; a list
// that holds 50 already drops the new one. The caller has the run to itself.
void push_assertion(Report&, Assertion);

// One line that says what a script's tool call does: "click «Sign in»", "go to https://…", the tool's
// name for tools without a line of their own. "type" keeps a literal "{text}" for the caller to fill.
std::string describe_action(std::string_view tool, const nlohmann::json& args);

// Whether the noErrors check ignores an error entry: its status (the request's, else the number after
// "status of " in its message) is one of `codes`, or its message holds one of `texts` (any case).
bool is_ignored_error(const nlohmann::json& entry, std::span<const std::uint16_t> codes, std::span<const std::string> texts);

// The string items of a JSON list, in order, at most `limit`; other items are skipped.
std::vector<std::string> collect_text_lines(const nlohmann::json& list, std::size_t limit);

// Whole milliseconds since `start`.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace orvane::test_records
