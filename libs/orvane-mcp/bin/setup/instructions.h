#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "setup/config_write.h"

namespace orvane::devmcp::setup {

constexpr std::string_view instructions_begin_marker = "<!-- orvane:begin -->";
constexpr std::string_view instructions_end_marker = "<!-- orvane:end -->";

// The agent instructions text (Markdown, CR LF line ends) and the Claude Code plugin text.
const std::string& agent_instructions_text();
std::string_view claude_plugin_text();

// Adds the managed block to an instruction file's text (none: no file), or refreshes it in place; the
// text outside the block is kept byte for byte.
FileMerge merge_instructions_block(const std::optional<std::string>& current, std::string_view text);

}  // namespace orvane::devmcp::setup
