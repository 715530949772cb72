/*
 * Turns one tool-call record into a JSON line and appends it to a log file rotated by size.
 * append_devmcp_audit builds the text first, then rotates, then appends, so a record that cannot
 * be serialised leaves the file untouched. A failed rename, open or write ends in a warning; the
 * caller gets no result.
 */
#include "devmcp/audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/logging.h"

namespace orvane::devmcp {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_mcp::audit"); }


}  // namespace

nlohmann::ordered_json audit_record_json(const DevAuditRecord& r) {
    nlohmann::ordered_json line;
    line["ts"] = r.ts;
    line["session"] = r.session;
    if (r.client) line["client"] = *r.client;
    line["tool"] = r.tool;
    if (r.tab_id) line["tabId"] = *r.tab_id;
    // Derived from the missing error, so a line never carries ok true next to an error key.
    line["ok"] = !r.error.has_value();
    if (r.error) line["error"] = *r.error;
    if (r.via) line["via"] = *r.via;
    return line;
}

void append_devmcp_audit(const std::filesystem::path& path, const DevAuditRecord& record, std::uintmax_t rotate_at) {
    std::string text;
    try {
        text = audit_record_json(record).dump();
    } catch (const nlohmann::json::exception&) {
        return;  // text that is not UTF-8 cannot be a JSON line
    }
    text += '\n';

    std::error_code ec;
    // The size is tested before the append, so the file can pass the limit by its last line: with
    // rotate_at 1000, a 990-byte file still takes a 200-byte line and the next call rotates it. A
    // missing file sets ec and skips the rotation.
    if (const auto size = std::filesystem::file_size(path, ec); !ec && size >= rotate_at) {
        std::filesystem::path previous = path;
        previous += ".1";
        // The rename replaces an existing ".1", so one older log is kept.
        std::filesystem::rename(path, previous, ec);
        if (ec) log()->warn("devmcp: could not rotate the audit log{}", base::log::fields({{"error", ec.message()}}));
    }

    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        log()->warn("devmcp: could not open the audit log{}",
                    base::log::fields({{"error", std::error_code(errno, std::generic_category()).message()}, {"path", path.string()}}));
        return;
    }
    // One write per line, so lines of concurrent writers never interleave.
    const auto written = ::write(fd, text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size())) {
        const std::string why = written < 0 ? std::error_code(errno, std::generic_category()).message() : "short write";
        log()->warn("devmcp: could not append to the audit log{}", base::log::fields({{"error", why}}));
    }
    ::close(fd);
}

}  // namespace orvane::devmcp
