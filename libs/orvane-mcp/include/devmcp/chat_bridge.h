#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "devmcp/cancellation.h"
#include "devmcp/server_state.h"
#include "devmcp/settings.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {

// What one browser chat may do: the tab it controls, the sites it may use and its tool groups. The
// sets only grow during the chat's life; a reset drops the whole record.
struct ChatPermission {
    std::set<std::string> tabs;
    std::set<std::string> allowed_sites;  // origins
    std::size_t max_tabs = 1;
    Groups groups = chat_groups();

    static Groups chat_groups() {
        Groups g;
        g.read = g.navigate = g.interact = true;
        g.network = g.console = g.screenshot = g.evaluate = g.passwordFields = g.script = g.tests = false;
        return g;
    }
};

// One chat's record in the in-process tool host. Shared by the host's map and the calls in flight;
// `mutex` guards `permission` only and is never held across a wait or while another lock is taken.
struct ChatClient {
    std::string chat_id;
    std::shared_ptr<McpServerState> server;
    std::uint64_t session_id = 0;
    std::shared_ptr<SessionContext> tools = std::make_shared<SessionContext>();
    mutable std::mutex mutex;
    ChatPermission permission;

    ChatPermission snapshot() const;
};

// Where the browser chats reach the page tools without the socket: one per developer-mode host,
// living as long as it. Its own server state holds one session per chat, numbered from 2^40 so
// they never meet the socket's. Every member may be called from any thread; no lock is held across
// a wait.
class InProcessToolHost {
public:
    // The developer-mode host's client list: a chat is listed while one of its turns runs.
    struct ClientList {
        std::function<void(std::uint64_t session_id)> note;
        std::function<void(std::uint64_t session_id)> forget;
    };
    static constexpr std::uint64_t first_session_id = std::uint64_t{1} << 40;

    InProcessToolHost(std::shared_ptr<ServerHost> host, std::optional<std::filesystem::path> audit_log_path,
                      ClientList clients);

    ServerHost& host() const { return *m_server->host; }
    const std::shared_ptr<McpServerState>& server() const { return m_server; }

    // Records are keyed by chat_session_key: the session is looked up, created, recorded and removed
    // under the same key the server lists.
    std::shared_ptr<ChatClient> chat_client_for(const std::string& chat_id);
    ChatPermission chat_permission_snapshot(const std::string& chat_id);
    void forget_chat_client(const std::string& chat_id);

    // Lists the chat's session as a client when a turn starts; unlists it when the turn ends.
    void note_inprocess_client(std::uint64_t session_id) const;
    void forget_inprocess_client(std::uint64_t session_id) const;

private:
    std::shared_ptr<McpServerState> m_server;
    ClientList m_client_list;
    std::mutex m_clients_mutex;
    std::map<std::string, std::shared_ptr<ChatClient>> m_clients;  // by chat_session_key
    std::atomic<std::uint64_t> m_next_number{0};
};

// "chat:" followed by the chat id cleaned as page text (at most 80 characters, no line breaks).
std::string chat_session_key(std::string_view chat_id);
// "orvane-chat:" followed by the same cleaned id: the client name of the chat's session.
std::string chat_client_label(std::string_view chat_id);

// The tools a chat may be offered, in the order they are offered.
std::span<const std::string_view> chat_tool_names();

// The `tools` member of a chat model request: the chat's tools its groups allow, in function-calling
// form; open_tab left out once the chat holds as many tabs as it may.
nlohmann::json agent_tool_definitions(const ChatPermission&);

// The outcome of one chat tool call as the model sees it.
struct ChatCallResult {
    std::string text;
    std::optional<std::string> code;  // one of tool_codes; none on success
    bool success = false;
};
struct ChatCallStopped {};
struct ChatCallDeadline {};
using ChatCallOutcome = std::variant<ChatCallResult, ChatCallStopped, ChatCallDeadline>;

// Runs one tool call of a chat: its own checks (tool list, groups, the chat's tab, allowed sites),
// the dispatcher, one activity record, and the output as text for the model. A fired stop wins over
// a deadline, and both over a result that arrived at the same moment; the losing call is abandoned
// without an activity record.
asio::awaitable<ChatCallOutcome> call_tool_in_process(std::shared_ptr<InProcessToolHost> host, std::string chat_id,
                                                      std::string tool_name, nlohmann::json arguments,
                                                      CancellationToken stop,
                                                      std::chrono::steady_clock::time_point deadline);

// True for an empty URL and "about:" pages; otherwise when the sites are empty or hold the origin.
bool chat_allows_url(const ChatPermission&, std::string_view url);
// "none yet", or the sites in order joined by ", ".
std::string allowed_sites_text(const ChatPermission&);
// Nothing when the chat may go to `url`; otherwise the failure as the model sees it.
std::optional<ChatCallResult> chat_origin_check(const ChatPermission&, std::string_view url);
// Compact and interactive by default, at most 16000 characters (8000 unless asked).
void chat_snapshot_args(nlohmann::json& arguments);
// A tool output as one text for the model: labelled outputs fenced as untrusted page content.
std::string content_for_chat(const ToolOutput&);
// Same host, ignoring one leading "www." and ASCII case.
bool same_site_host(std::string_view a, std::string_view b);

}  // namespace orvane::devmcp
