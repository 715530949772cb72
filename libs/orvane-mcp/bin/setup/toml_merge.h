#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/config_write.h"

namespace orvane::devmcp::setup {

// Puts the table mcp_servers.<name> with "command" and "args" into a TOML configuration text (none: no
// file). The text is edited in place: comments, blank lines, spacing, quoting, key order and every other
// table stay exactly as written; only the values of "command" and "args" change, or the missing keys
// or the missing table are added. The result is read back before it is handed on.
FileMerge merge_toml_config(const std::optional<std::string>& text, std::string_view name, std::string_view command,
                            const std::vector<std::string>& args);

// A fresh document that holds only the entry for the executable.
std::string render_toml_config(const std::filesystem::path& binary);

}  // namespace orvane::devmcp::setup
