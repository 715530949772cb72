/*
 * Appends one JSON line per finished plugin call to a log file and reads a plugin's latest lines
 * back. A finished call is turned into a line, the file is renamed aside if full, and the line is
 * appended. Failing to write is logged and does not reach the caller. Reading looks at the tail of
 * the current file only, not at the renamed one.
 */
#include "plugins/audit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/logging.h"
#include "base/unicode.h"

namespace orvane::plugins {
namespace {

constexpr std::string_view log_target = "orvane_plugins::audit";

// Rotation is a rename of the whole file; two appenders of this process must not both rotate.
std::mutex& rotation_mutex() {
    static std::mutex m;
    return m;
}

void rotate_if_full(const std::filesystem::path& path) {
    // Size check and rename share the lock: an appender that waited here sees the file already
    // moved and leaves it alone.
    const std::lock_guard lock(rotation_mutex());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < audit_rotate_bytes) return;
    auto old = path;
    // audit.log becomes audit.log.1 and replaces an earlier one, so one old file is kept. If the
    // rename fails, appending goes on in the full file.
    old += ".1";
    std::error_code ec;
    std::filesystem::rename(path, old, ec);
}

}  // namespace

std::uint64_t unix_time_millis() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A system clock set before 1970 gives 0 and not a huge unsigned number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void append_plugin_audit(const std::filesystem::path& path, const AuditLine& line) {
    const std::string text = write_audit_line(line);
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    // Must precede the open: a descriptor opened earlier would follow the renamed file.
    rotate_if_full(path);
    base::UniqueFd fd{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (fd.fd < 0) {
        base::log::logger(log_target)->warn("plugins: could not open the audit log{}", base::log::fields({{"error", base::os_error_text(errno)}}));
        return;
    }
    if (!base::write_all(fd.fd, text))
        base::log::logger(log_target)->warn("plugins: could not append to the audit log{}", base::log::fields({{"error", base::os_error_text(errno)}}));
}

void finish_plugin_call(const std::filesystem::path& audit_path, std::string_view plugin_id, std::string_view tool,
                        std::string_view via, const PluginError* error) {
    AuditLine line;
    line.ts = unix_time_millis();
    line.plugin = std::string(plugin_id);
    line.tool = "plugin:" + std::string(plugin_id) + ":" + std::string(tool);
    line.via = std::string(via);
    line.ok = error == nullptr;
    // A failure without a code name still gets an error value, an empty one.
    if (error != nullptr) line.error = error->code_name.value_or("");
    append_plugin_audit(audit_path, line);
}

std::vector<AuditLine> audit_lines_for(std::string_view text, std::string_view plugin_id) {
    std::vector<AuditLine> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed is still read, and the empty rest ends the loop. Lines
        // that do not parse are skipped.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto read = read_audit_line(line);
        if (read && read->plugin == plugin_id) out.push_back(std::move(*read));
    }
    return out;
}

std::vector<AuditLine> read_plugin_audit(const std::filesystem::path& path, std::string_view plugin_id, std::uint32_t limit) {
    base::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) return {};
    struct stat st {};
    const std::uint64_t size = ::fstat(fd.fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::uint64_t start = size >= audit_read_bytes ? size - audit_read_bytes : 0;
    if (::lseek(fd.fd, static_cast<off_t>(start), SEEK_SET) < 0) return {};
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() >= audit_read_bytes) break;  // a file still growing is read no further
    }
    std::string text = base::decode_utf8_lossy(bytes);
    std::string_view view = text;
    // The read began inside the file, so the first line is probably cut and is dropped. At exactly
    // the limit the start is 0 and the first line is whole.
    if (size > audit_read_bytes) {
        const std::size_t feed = view.find('\n');
        view = feed == std::string_view::npos ? std::string_view{} : view.substr(feed + 1);
    }
    std::vector<AuditLine> lines = audit_lines_for(view, plugin_id);
    std::ranges::reverse(lines);
    // The lines are newest first by now, so the resize drops the oldest. A limit of 0 gives one
    // line.
    const std::size_t keep = std::clamp<std::uint32_t>(limit, 1, audit_max_limit);
    if (lines.size() > keep) lines.resize(keep);
    return lines;
}

}  // namespace orvane::plugins
