#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::devmcp {

// One tool call as the developer-mode audit log keeps it.
struct DevAuditRecord {
    std::int64_t ts = 0;
    std::uint64_t session = 0;
    std::optional<std::string> client{};
    std::string tool;
    std::optional<std::string> tab_id{};
    std::optional<std::string> error{};  // present exactly when the call failed
    std::optional<std::string> via{};
};

// Members in the log's order: ts, session, client?, tool, tabId?, ok, error?, via?.
nlohmann::ordered_json audit_record_json(const DevAuditRecord&);

// The log is rotated like orvane.log (one previous generation, ".1") once it reaches this size.
inline constexpr std::uintmax_t audit_rotate_bytes = 10ULL * 1024 * 1024;

// Appends the record as one compact JSON line, creating the file when missing; first moves a log of
// `rotate_at` bytes or more to "<name>.1". Failures go to the log as warnings, never to the caller.
// Blocking file calls; callers serialise appends to one file.
void append_devmcp_audit(const std::filesystem::path& path, const DevAuditRecord&,
                         std::uintmax_t rotate_at = audit_rotate_bytes);

}  // namespace orvane::devmcp
