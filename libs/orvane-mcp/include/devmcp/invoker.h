#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "devmcp/tools.h"
#include "pagedata/mask.h"

namespace orvane::devmcp {

// Who makes a tool call. The kind is for the reader and the audit; what differs between callers is
// the policy they carry.
enum class CallerKind { session, script, batch_step, chat, test_step };

// What a caller adds around the one call path; the defaults add nothing. Hooks run on the calling
// task; they may wait but hold no lock across a wait.
class CallerPolicy {
public:
    virtual ~CallerPolicy() = default;
    // A refusal before anything is looked up (the caller's own tool list, a group it needs).
    virtual std::optional<base::Error> refuse_tool(std::string_view name, const Settings& settings) const;
    // Runs once the call passed the availability rule, before the tool: may adjust the call's
    // arguments, refuse it, or answer in the tool's place.
    virtual asio::awaitable<std::optional<ToolOutcome>> before_tool(ToolCall& call);
    // Sees the tool's outcome; not run when before_tool answered.
    virtual void after_tool(const ToolCall& call, const ToolOutcome& outcome);
};

// One caller of the invoker and the policy it carries. Borrowed by the call: the session and the
// policy must outlive it.
struct ToolCaller {
    CallerKind kind = CallerKind::session;
    SessionContext* session = nullptr;  // never null when invoked
    std::uint64_t session_id = 0;
    // The settings the call runs under; none: the host's at the moment of the call.
    std::optional<Settings> settings{};
    // Filled in as `tabId` of a tool that acts on a tab when the arguments name none.
    std::optional<std::string> default_tab{};
    // Tabs that count as shared for this caller alone (a chat's own tab).
    std::set<std::string> own_tabs{};
    // The sites (origin texts) the caller may use; empty: no restriction.
    std::set<std::string> allowed_origins{};
    // Put before the tool's name in the activity record ("batch:", "run_script:").
    std::string audit_prefix{};
    // The run the call came from ("run_script:" and its id); recorded as the line's `via`.
    std::optional<std::string> via{};
    // True once nobody waits for the answer any more: such a call leaves no activity behind.
    std::function<bool()> abandoned{};
    CallerPolicy* policy = nullptr;
    // The progress lines of the calling tools/call; empty when it asked for none.
    ProgressReporter progress{};
};

// The one path of a tool call, whoever makes it: the caller's refusals, the arguments decoded once
// against the catalogue's input schema, the named tab looked up alone, the availability rule, the
// tool, its answer judged on where its tab ended (while the kept secrets are not known), the typed
// secrets of the tab masked in the answer (pagedata/secret_scope.h), and one activity record with the
// caller's label. Stateless apart from the host it borrows.
class ToolInvoker {
public:
    explicit ToolInvoker(ToolHost& host) : m_host(host) {}
    // Never throws. Access refusals carry the code "denied".
    asio::awaitable<ToolOutcome> invoke(const ToolCaller& caller, std::string name, nlohmann::json arguments);

private:
    // The refusal of a call, before it runs, while the kept secrets it could show are not known.
    asio::awaitable<std::optional<ToolError>> refusal_before_call(const ToolSpec* spec,
                                                                  const std::optional<std::string>& tab_id,
                                                                  const nlohmann::json& arguments);
    void record(const ToolCaller& caller, std::string_view name, const std::optional<std::string>& tab_id,
                const ToolOutcome& outcome);
    ToolHost& m_host;
};

// Every text of the outcome (its error, titles, texts and every string of its values) with each secret
// masked in all its encoded forms, the longest first.
void mask_tool_outcome(ToolOutcome& outcome, const pagedata::SecretMask& secrets);

// How long a call waits for the secrets an earlier run kept for the tabs it restores (from when their
// read began): a keyring that asks to be unlocked first can take longer, and the call is then refused
// rather than answer unmasked. Every caller that waits (tools, resources, the DevTools drawer) has this
// one limit and one refusal.
inline constexpr std::chrono::seconds restored_secrets_wait{10};
// The refusal for a state of that read, saying why and what to do, with the code keyring_unreadable;
// nothing when the secrets are known.
std::optional<ToolError> restored_secrets_refusal(RestoredTabSecrets);
// The refusal a call about `tab_id` answers while the secrets an earlier run kept for the tabs it
// restores are not known (a restored tab may show them, and so may another page of its site); nothing
// once they are, or where they could not show. As TabPages::wait_for_restored_tab_secrets: the tab where
// it is now, or at `url` when given; without a tab, the page at `url`, or every tab.
asio::awaitable<std::optional<ToolError>> refusal_until_restored_secrets_known(
    ToolHost& host, std::optional<std::string> tab_id, std::optional<std::string> url = std::nullopt);
// A call's answer replaced by that refusal: the call was done, but `tab_id` ended where those secrets
// could show.
ToolError answer_withheld(ToolError refusal, std::string_view tab_id);

// The arguments of one call as the catalogue declares them: an object (null reads as no arguments)
// and its `tabId`, when the tool declares one, checked to be a string.
struct ToolArguments {
    nlohmann::json object = nlohmann::json::object();
    std::optional<std::string> tab_id;
};
base::Result<ToolArguments> decode_tool_arguments(const ToolSpec& tool, nlohmann::json arguments);

}  // namespace orvane::devmcp
