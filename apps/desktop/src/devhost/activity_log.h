#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "devmcp/tool_host.h"

namespace orvane::devhost {

// Where every tool call leaves its trace: one line in the audit file and one activity event to the
// main window. Owned by the developer-mode host; any thread. Its lock is held across the file's
// append only, and no callback runs under it.
class ActivityLog final : public devmcp::ActivityRecorder {
public:
    // The name a session's client gave, "Orvane" for the program's own calls.
    using ClientName = std::function<std::optional<std::string>(std::uint64_t session_id)>;
    using Emit = std::function<void(std::string event, nlohmann::ordered_json payload)>;

    ActivityLog(std::optional<std::filesystem::path> audit_log_path, ClientName client_name, Emit emit);

    void record_activity(std::uint64_t session_id, const std::string& tool, const std::optional<std::string>& tab_id,
                         const std::optional<std::string>& error) override;
    void record_script_activity(std::uint64_t session_id, const std::string& tool,
                                const std::optional<std::string>& tab_id, const std::optional<std::string>& error,
                                const std::string& via) override;

private:
    // `via` names the script run a call came from.
    void record(std::uint64_t session_id, const std::string& tool, const std::optional<std::string>& tab_id,
                const std::optional<std::string>& error, std::optional<std::string> via);

    const std::optional<std::filesystem::path> m_path;
    const ClientName m_client_name;
    const Emit m_emit;
    // Rotation renames the file: two writers must not both rotate it.
    std::mutex m_file_mutex;
};

}  // namespace orvane::devhost
