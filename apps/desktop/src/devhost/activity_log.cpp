/*
 * Turns each reported tool call into an audit record, when a path is configured, and an activity
 * event. Both public entry points funnel into one private method, which takes a single timestamp
 * and a single cleaned tool name, so the file and the event agree. The file is written first,
 * under the mutex, and the event goes out afterwards.
 */
#include "devhost/activity_log.h"

#include <chrono>

#include "devmcp/audit.h"
#include "pagedata/page_text.h"

namespace orvane::devhost {

ActivityLog::ActivityLog(std::optional<std::filesystem::path> audit_log_path, ClientName client_name, Emit emit)
    : m_path(std::move(audit_log_path)), m_client_name(std::move(client_name)), m_emit(std::move(emit)) {}

void ActivityLog::record_activity(std::uint64_t session_id, const std::string& tool,
                                  const std::optional<std::string>& tab_id, const std::optional<std::string>& error) {
    record(session_id, tool, tab_id, error, std::nullopt);
}

void ActivityLog::record_script_activity(std::uint64_t session_id, const std::string& tool,
                                         const std::optional<std::string>& tab_id,
                                         const std::optional<std::string>& error, const std::string& via) {
    record(session_id, tool, tab_id, error, pagedata::sanitize_page_text(via, 64, pagedata::LineBreaks::drop));
}

void ActivityLog::record(std::uint64_t session_id, const std::string& tool, const std::optional<std::string>& tab_id,
                         const std::optional<std::string>& error, std::optional<std::string> via) {
    const std::int64_t ts =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string cut_tool = pagedata::sanitize_page_text(tool, 64, pagedata::LineBreaks::drop);
    // Without a path the client name is not even looked up, but the event below is still emitted.
    if (m_path) {
        const devmcp::DevAuditRecord record{.ts = ts,
                                            .session = session_id,
                                            .client = m_client_name(session_id),
                                            .tool = cut_tool,
                                            .tab_id = tab_id,
                                            .error = error,
                                            .via = std::move(via)};
        // The record, including the client name callback, is complete before the lock is taken,
        // and the lock ends with this block, so m_emit runs unlocked.
        const std::lock_guard lock(m_file_mutex);
        devmcp::append_devmcp_audit(*m_path, record);
    }
    nlohmann::ordered_json event;
    event["sessionId"] = session_id;
    event["tool"] = cut_tool;
    if (tab_id) event["tabId"] = *tab_id;
    // The event tells only success or failure; the error text and `via` go to the audit record
    // alone.
    event["ok"] = !error.has_value();
    event["ts"] = ts;
    m_emit("devmcp:activity", std::move(event));
}

}  // namespace orvane::devhost
