// audit.log: one JSON line per finished plugin call. Appends are one write each; the file rotates into
// "audit.log.1" once it reaches 10 MB. Failures are logged and dropped. Blocking but short.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/error.h"
#include "plugins/wire.h"

namespace orvane::plugins {

inline constexpr std::uint64_t audit_rotate_bytes = 10'000'000;

void append_plugin_audit(const std::filesystem::path& path, const AuditLine& line);

// Builds the line ("plugin:<id>:<tool>", the error's code word) and appends it.
void finish_plugin_call(const std::filesystem::path& audit_path, std::string_view plugin_id, std::string_view tool,
                        std::string_view via, const PluginError* error);

// The lines of one plugin in file order; lines that do not read are skipped.
std::vector<AuditLine> audit_lines_for(std::string_view text, std::string_view plugin_id);

inline constexpr std::uint64_t audit_read_bytes = 1048576;
inline constexpr std::uint32_t audit_default_limit = 50;
inline constexpr std::uint32_t audit_max_limit = 500;

// The newest lines of one plugin, newest first, from at most the last audit_read_bytes of the file
// (a cut first line dropped); limit raised to 1 and lowered to audit_max_limit. Never fails: a file
// that cannot be read gives none. Blocking.
std::vector<AuditLine> read_plugin_audit(const std::filesystem::path& path, std::string_view plugin_id, std::uint32_t limit);

// Milliseconds since the epoch; 0 before it.
std::uint64_t unix_time_millis();

}  // namespace orvane::plugins
