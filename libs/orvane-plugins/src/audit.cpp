#include "plugins/audit.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/logging.h"

namespace orvane::plugins {
namespace {

constexpr std::string_view log_target = "orvane_plugins::audit";

// Rotation is a rename of the whole file; two appenders of this process must not both rotate.
std::mutex& rotation_mutex() {
    static std::mutex m;
    return m;
}

void rotate_if_full(const std::filesystem::path& path) {
    const std::lock_guard lock(rotation_mutex());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < audit_rotate_bytes) return;
    auto old = path;
    old += ".1";
    std::error_code ec;
    std::filesystem::rename(path, old, ec);
}

}  // namespace

std::uint64_t unix_time_millis() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void append_plugin_audit(const std::filesystem::path& path, const AuditLine& line) {
    const std::string text = write_audit_line(line);
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
    }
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
    if (error != nullptr) line.error = error->code();
    append_plugin_audit(audit_path, line);
}

std::vector<AuditLine> audit_lines_for(std::string_view text, std::string_view plugin_id) {
    std::vector<AuditLine> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto read = read_audit_line(line);
        if (read && read->plugin == plugin_id) out.push_back(std::move(*read));
    }
    return out;
}

}  // namespace orvane::plugins
