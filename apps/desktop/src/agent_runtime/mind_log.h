#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace orvane::agent_runtime {

// The agent mind's log target; its lines carry the area tags "[mind]", "[mind:web]" and so on.
std::shared_ptr<spdlog::logger> mind_log();

// How much of the user's message or a provider's error body goes into a DEBUG line; INFO lines carry
// at most the first 80 characters.
inline constexpr std::size_t debug_excerpt_chars = 200;
inline constexpr std::size_t info_excerpt_chars = 80;

// The longest prefix of at most `bytes` bytes that does not split a character.
std::string byte_excerpt(std::string_view text, std::size_t bytes);

// The first `n` characters of a text for a log line, on one line (line breaks become spaces).
std::string log_excerpt(std::string_view text, std::size_t n);

}  // namespace orvane::agent_runtime
