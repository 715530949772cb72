/*
 * Runs a chat's tool calls in process, each raced against a stop token and a deadline, and keeps
 * every call within the chat's own tabs and sites. call_tool_in_process finds or creates the
 * ChatClient; run_chat_call then copies its permission and passes the invoker a ChatPolicy built
 * on that copy. The policy refuses or replaces a tool before it runs and may record a site
 * afterwards. Checks read the copy, while grants go to the live ChatClient under its mutex, so a
 * new tab or site counts from the next call on. Each chat is also entered as a session in the
 * McpServerState.
 */
#include "devmcp/chat_bridge.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/url.h"
#include "devmcp/catalogue.h"
#include "devmcp/invoker.h"
#include "devmcp/race.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {
namespace {

// The catalogue's chat tools: those that need no tab first, so a chat starts from its tabs, then the
// rest; each part in catalogue order.
const std::vector<std::string_view>& chat_tools() {
    // Built on first use and never changed afterwards, which is what lets chat_tool_names hand out
    // a span over it. The views point at the catalogue's own names.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const bool on_tab : {false, true}) {
            for (const ToolSpec& spec : tool_catalogue()) {
                if (spec.traits.chat && spec.acts_on_tab == on_tab) out.push_back(spec.name);
            }
        }
        return out;
    }();
    return names;
}

// An unknown name and a known tool without the chat trait both give false, so refuse_tool answers
// them alike.
bool is_chat_tool(std::string_view name) {
    const ToolSpec* spec = find_tool(name);
    return spec != nullptr && spec->traits.chat;
}

ChatCallResult failure(std::string_view code, std::string text) { return {std::move(text), std::string(code), false}; }

// The ErrorCode is InvalidData for every refusal made here, so the code string is what tells one
// from another.
base::Error coded(std::string_view code, std::string text) {
    return base::Error{base::ErrorCode::InvalidData, std::move(text), std::string(code)};
}

base::Error coded(const ChatCallResult& refused) {
    return coded(refused.code.value_or(std::string(tool_codes::tool_error)), refused.text);
}

// Missing keys, other types and non-objects all give nullopt; without the type check, get would
// throw on arguments of the wrong shape.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The set may be empty even when the tab limit is reached: with max_tabs 0, the test 0 >= 0
// already refuses.
std::string first_or_empty(const std::set<std::string>& set) { return set.empty() ? std::string() : *set.begin(); }

// The refusal for a tab whose page is now outside the chat's sites.
std::string wandered_off_text(std::string_view tab, std::string_view url, const ChatPermission& snapshot) {
    return fmt::format("tab {} is now on {}, outside the sites this chat may use ({}). Ask the user whether to continue "
                       "there; until then only back, or navigate to an allowed URL, work on this tab.",
                       tab, http_origin_of(url).value_or("a non-web page"), allowed_sites_text(snapshot));
}

// Takes chat.mutex itself, so call it without holding that lock. Adding a site twice changes
// nothing.
void add_site(ChatClient& chat, const std::string& origin) {
    const std::lock_guard lock(chat.mutex);
    chat.permission.allowed_sites.insert(origin);
}

// The open_tab tool as a chat runs it: the tab is opened for the chat, not shared with coding
// agents, and becomes the chat's with its site.
asio::awaitable<ToolOutcome> agent_tab_request(TabPages& pages, std::shared_ptr<ChatClient> chat,
                                               ChatPermission snapshot, nlohmann::json arguments) {
    // agent_tool_definitions stops offering open_tab at this same limit, but a call can still
    // arrive, so it is enforced here too. With max_tabs 1 and one tab held, 1 >= 1 refuses.
    if (snapshot.tabs.size() >= snapshot.max_tabs) {
        co_return std::unexpected(coded(tool_codes::denied,
                                        fmt::format("this chat already controls tab {}: use navigate on it instead of "
                                                    "opening another tab",
                                                    first_or_empty(snapshot.tabs))));
    }
    auto url_text = find_named_entry(&arguments, "url");
    if (!url_text) co_return std::unexpected(coded(tool_codes::tool_error, url_text.error().message));
    auto url = check_url_for_open(*url_text);
    if (!url) co_return std::unexpected(coded(tool_codes::tool_error, url.error()));
    // Checked before the tab is opened, so a refused site leaves no tab behind.
    if (auto refused = chat_origin_check(snapshot, *url)) co_return std::unexpected(coded(*refused));
    auto tab_id = co_await pages.open_tab_for_chat(*url, chat->chat_id);
    if (!tab_id) co_return std::unexpected(coded(tool_codes::tool_error, tab_id.error().message));
    {
        // The tab is granted before the wait for loading, so it already belongs to the chat if the
        // call is given up meanwhile. The block releases the mutex before the next co_await; a
        // lock must not be held while the coroutine is suspended.
        const std::lock_guard lock(chat->mutex);
        chat->permission.tabs.insert(*tab_id);
        if (auto origin = http_origin_of(*url)) chat->permission.allowed_sites.insert(*origin);
    }
    const nlohmann::json loaded = co_await wait_tab_ready(pages, *tab_id);
    // The page may have redirected, for instance from http to https or from the bare host to its
    // www form. That origin is added as well, or the chat's next call on its own tab would be
    // refused. A redirect to a different host adds nothing.
    if (auto state = co_await pages.tab_page_state(*tab_id); state && same_site_host(*url, state->first)) {
        if (auto origin = http_origin_of(state->first)) add_site(*chat, *origin);
    }
    nlohmann::ordered_json value;
    value["tabId"] = *tab_id;
    value["loaded"] = loaded;
    value["note"] = "This is the tab this chat controls. snapshot it next.";
    co_return PlainOutput{std::move(value)};
}

// What a chat adds around a tool call: its own tool list, its tab, its sites, and a tab of its own
// in place of the shared open_tab.
class ChatPolicy final : public CallerPolicy {
public:
    ChatPolicy(std::shared_ptr<ChatClient> chat, ChatPermission snapshot)
        : m_chat(std::move(chat)), m_snapshot(std::move(snapshot)) {}

    std::optional<base::Error> refuse_tool(std::string_view name, const Settings&) const override {
        if (is_chat_tool(name)) return std::nullopt;
        // The name comes from the caller, so it is cleaned, limited to 64 and kept on one line
        // before it goes into the message.
        return coded(tool_codes::denied,
                     fmt::format("{} is not available in Orvane's chat",
                                 pagedata::sanitize_page_text(name, 64, pagedata::LineBreaks::drop)));
    }

    // Returning nullopt lets the call go on to the tool; an outcome, good or bad, takes the tool's
    // place.
    asio::awaitable<std::optional<ToolOutcome>> before_tool(ToolCall& call) override {
        const std::string_view name = call.tool.name;
        nlohmann::json& arguments = call.arguments;
        if (name == "open_tab") {
            // The chat, snapshot and arguments are copied into the new coroutine; only the pages
            // are held by reference.
            auto opening = agent_tab_request(call.pages, m_chat, m_snapshot, arguments);
            co_return co_await std::move(opening);
        }
        if (name == "batch") {
            // All navigate steps are checked before the batch starts, so an off-site address in
            // step three refuses the batch with steps one and two not yet run. Steps that are
            // malformed or have an unusable URL are passed over here, not refused.
            if (const auto steps = arguments.find("steps"); steps != arguments.end() && steps->is_array()) {
                for (const nlohmann::json& step : *steps) {
                    // A missing or non-string tool gives nullopt, which compares unequal to the
                    // name, so such a step is skipped.
                    if (!step.is_object() || string_member(step, "tool") != "navigate") continue;
                    const auto args = step.find("args");
                    const std::string target = args != step.end() ? string_member(*args, "url").value_or("") : std::string();
                    auto url = check_url_for_open(target);
                    if (!url) continue;
                    if (auto refused = chat_origin_check(m_snapshot, *url)) co_return std::unexpected(coded(*refused));
                }
            }
        }
        // Here the destination is judged, not the page the tab is on now.
        if (name == "navigate") {
            auto target = find_named_entry(&arguments, "url");
            if (!target) co_return std::unexpected(coded(tool_codes::tool_error, target.error().message));
            auto url = check_url_for_open(*target);
            if (!url) co_return std::unexpected(coded(tool_codes::tool_error, url.error()));
            if (auto refused = chat_origin_check(m_snapshot, *url)) co_return std::unexpected(coded(*refused));
        }
        // Judges the page the tab shows now, which may have changed since the last call through a
        // link or redirect. navigate and back are exempt because they are the ways to return to an
        // allowed site.
        if (call.tool.acts_on_tab && name != "navigate" && name != "back" && call.tab &&
            !chat_allows_url(m_snapshot, call.tab->url)) {
            co_return std::unexpected(
                coded(tool_codes::origin_not_allowed, wandered_off_text(call.tab_id, call.tab->url, m_snapshot)));
        }
        // arguments refers to call.arguments, so this rewrites what the tool will receive.
        if (name == "snapshot") chat_snapshot_args(arguments);
        co_return std::nullopt;
    }

    // Only a successful navigate grants a site, and only if the snapshot had none. The site is
    // taken from the call's arguments, not from the page the tab ended up on.
    void after_tool(const ToolCall& call, const ToolOutcome& outcome) override {
        // A chat without sites yet makes its first navigation's site its own.
        if (call.tool.name != "navigate" || !outcome || !m_snapshot.allowed_sites.empty()) return;
        if (const auto url = openable_url_member(call.arguments)) {
            if (auto origin = http_origin_of(*url)) add_site(*m_chat, *origin);
        }
    }

private:
    std::shared_ptr<ChatClient> m_chat;
    // Fixed for the whole call, so its checks agree with each other even if another call changes
    // the live permission meanwhile.
    const ChatPermission m_snapshot;
};

// Parameters are taken by value so that they live in the coroutine frame: host and chat stay alive
// as long as the call does, whatever the caller lets go of.
asio::awaitable<ChatCallResult> run_chat_call(std::shared_ptr<InProcessToolHost> host, std::shared_ptr<ChatClient> chat,
                                              std::string name, nlohmann::json arguments, CancellationToken stop,
                                              std::chrono::steady_clock::time_point deadline) {
    const ChatPermission snapshot = chat->snapshot();
    ChatPolicy policy(chat, snapshot);
    // Made afresh for each call: the switch and the scope are fixed here, and only the groups come
    // from the chat.
    Settings settings;
    settings.enabled = true;
    settings.scope = SharingScope::shared;
    settings.groups = snapshot.groups;
    {
        const std::lock_guard lock(chat->tools->mutex);
        chat->tools->session_id = chat->session_id;
    }
    const ToolCaller caller{.kind = CallerKind::chat,
                            .session = chat->tools.get(),
                            .session_id = chat->session_id,
                            .settings = settings,
                            // The chat's own tab counts as shared for this chat only; coding agents
                            // still do not see it.
                            .own_tabs = snapshot.tabs,
                            // Batch checks each of its steps against these sites, on the tab's page
                            // as it is at that step.
                            .allowed_origins = snapshot.allowed_sites,
                            // An abandoned call leaves no activity behind.
                            .abandoned = [stop, deadline] {
                                // The same two conditions that call_tool_in_process races against,
                                // made visible to the work itself. Both are captured by value, and
                                // a call exactly at its deadline already counts as abandoned.
                                return stop.is_cancelled() || std::chrono::steady_clock::now() >= deadline;
                            },
                            .policy = &policy};
    ToolInvoker invoker(host->host());
    // caller holds a pointer to the local policy, so the call has to be awaited inside this frame
    // and must not be handed on.
    auto running = invoker.invoke(caller, std::move(name), std::move(arguments));
    const ToolOutcome outcome = co_await std::move(running);
    if (!outcome) {
        co_return failure(outcome.error().code_name.value_or(std::string(tool_codes::tool_error)),
                          outcome.error().message);
    }
    // A tool can fail in two ways: with an error, handled above with its own code, or with a
    // FailureOutput inside a good outcome. The second carries no code here, so it gets tool_error
    // and its content becomes the message.
    if (std::holds_alternative<FailureOutput>(*outcome)) co_return failure(tool_codes::tool_error, content_for_chat(*outcome));
    co_return ChatCallResult{content_for_chat(*outcome), std::nullopt, true};
}

}  // namespace

// Returns a copy, so callers can keep using it across a co_await without holding the mutex.
ChatPermission ChatClient::snapshot() const {
    const std::lock_guard lock(mutex);
    return permission;
}

InProcessToolHost::InProcessToolHost(std::shared_ptr<ServerHost> host, std::optional<std::filesystem::path> audit_log_path,
                                     ClientList clients)
    : m_server(std::make_shared<McpServerState>(DevEndpoint{}, std::move(host), std::move(audit_log_path), std::string())),
      m_client_list(std::move(clients)) {}

// Storing, finding and removing a client all have to go through this function, since a raw chat id
// need not equal its cleaned and shortened key.
std::string chat_session_key(std::string_view chat_id) {
    return "chat:" + pagedata::sanitize_page_text(chat_id, 80, pagedata::LineBreaks::drop);
}

std::string chat_client_label(std::string_view chat_id) {
    return "orvane-chat:" + pagedata::sanitize_page_text(chat_id, 80, pagedata::LineBreaks::drop);
}

// Finds the chat's client or creates it. The clients mutex is held throughout, so two first calls
// for one chat cannot create two clients.
std::shared_ptr<ChatClient> InProcessToolHost::chat_client_for(const std::string& chat_id) {
    std::string key = chat_session_key(chat_id);
    const std::lock_guard lock(m_clients_mutex);
    if (const auto it = m_clients.find(key); it != m_clients.end()) return it->second;
    auto chat = std::make_shared<ChatClient>();
    chat->chat_id = chat_id;
    chat->server = m_server;
    // fetch_add returns the value before the increment: with the counter at 2, this chat gets
    // first_session_id + 2 and the next one first_session_id + 3.
    chat->session_id = first_session_id + m_next_number.fetch_add(1);
    // No lock on the tools is needed yet, because nothing else can reach this client before it is
    // entered below.
    chat->tools->session_id = chat->session_id;
    {
        // Lock order is clients first, then sessions, as in forget_chat_client; taking them the
        // other way round anywhere could deadlock.
        const std::lock_guard sessions(m_server->sessions_mutex);
        McpSessionEntry entry;
        entry.id = chat->session_id;
        entry.client_name = chat_client_label(chat_id);
        entry.connected_at_ms = now_unix_ms();
        entry.tools = chat->tools;
        m_server->sessions.insert_or_assign(chat->session_id, std::move(entry));
    }
    m_clients.emplace(std::move(key), chat);
    return chat;
}

// Asking about an unknown chat creates its client and session as a side effect.
ChatPermission InProcessToolHost::chat_permission_snapshot(const std::string& chat_id) {
    return chat_client_for(chat_id)->snapshot();
}

// Does nothing for an unknown chat. A running call holds its own shared pointer to the client and
// can finish; a later call for the same id starts with a new client, session number and
// permission.
void InProcessToolHost::forget_chat_client(const std::string& chat_id) {
    // Declared ahead of the lock so that, if this is the last reference, the client is destroyed
    // after the mutex is released.
    std::shared_ptr<ChatClient> removed;
    std::optional<McpSessionEntry> session;  // dropped after both locks are released
    {
        const std::lock_guard lock(m_clients_mutex);
        const auto it = m_clients.find(chat_session_key(chat_id));
        if (it == m_clients.end()) return;
        removed = std::move(it->second);
        m_clients.erase(it);
        const std::lock_guard sessions(m_server->sessions_mutex);
        // extract unlinks the entry without destroying it, and the move carries its contents out
        // of the locked block.
        if (auto node = m_server->sessions.extract(removed->session_id)) session.emplace(std::move(node.mapped()));
    }
}

// The callback is optional; without one this does nothing.
void InProcessToolHost::note_inprocess_client(std::uint64_t session_id) const {
    if (m_client_list.note) m_client_list.note(session_id);
}

void InProcessToolHost::forget_inprocess_client(std::uint64_t session_id) const {
    if (m_client_list.forget) m_client_list.forget(session_id);
}

std::span<const std::string_view> chat_tool_names() { return chat_tools(); }

// Lists just what this chat could use now, so the result depends on the permission passed in and
// has to be built again after that changes.
nlohmann::json agent_tool_definitions(const ChatPermission& permission) {
    nlohmann::json tools = nlohmann::json::array();
    for (const std::string_view name : chat_tools()) {
        const ToolSpec* spec = find_tool(name);
        if (spec == nullptr || !group_allowed(spec->group, permission.groups)) continue;
        // At the tab limit the tool would only be refused, so it is not offered.
        if (name == "open_tab" && permission.tabs.size() >= permission.max_tabs) continue;
        tools.push_back({{"type", "function"},
                         {"function",
                          {{"name", spec->name}, {"description", spec->description}, {"parameters", tool_input_schema(*spec)}}}});
    }
    return tools;
}

asio::awaitable<ChatCallOutcome> call_tool_in_process(std::shared_ptr<InProcessToolHost> host, std::string chat_id,
                                                      std::string tool_name, nlohmann::json arguments,
                                                      CancellationToken stop,
                                                      std::chrono::steady_clock::time_point deadline) {
    auto chat = host->chat_client_for(chat_id);
    // The coroutine does not start until it is awaited, so all of its work takes place inside the
    // race. stop is copied because the race needs it too.
    auto work = run_chat_call(host, std::move(chat), std::move(tool_name), std::move(arguments), stop, deadline);
    auto raced = co_await race_stop_and_deadline(std::move(work), stop, deadline);
    if (std::holds_alternative<RaceStopped>(raced)) co_return ChatCallStopped{};
    if (std::holds_alternative<RaceDeadline>(raced)) co_return ChatCallDeadline{};
    // Tool failures and refusals arrive here as an ordinary ChatCallResult; only a stop or a
    // passed deadline has its own type.
    co_return std::move(std::get<ChatCallResult>(raced));
}

// Judges the page a tab is on. Empty and about: URLs pass, so a new blank tab can be used. Other
// non-web pages are refused even when the chat has no sites yet, while any web page is accepted
// then.
bool chat_allows_url(const ChatPermission& permission, std::string_view url) {
    if (url.empty() || url.starts_with("about:")) return true;
    const auto origin = http_origin_of(url);
    if (!origin) return false;
    return permission.allowed_sites.empty() || permission.allowed_sites.contains(*origin);
}

std::string allowed_sites_text(const ChatPermission& permission) {
    // This can show up in a refusal: a chat without sites is still turned away from a non-web
    // page.
    if (permission.allowed_sites.empty()) return "none yet";
    std::string out;
    for (const std::string& site : permission.allowed_sites) {
        if (!out.empty()) out += ", ";
        out += site;
    }
    return out;
}

// Judges a URL about to be opened, where nullopt means allowed. It is stricter than
// chat_allows_url, since about: and empty URLs have no web origin and are refused. The message is
// read by the chat model, hence its instructions.
std::optional<ChatCallResult> chat_origin_check(const ChatPermission& permission, std::string_view url) {
    const auto origin = http_origin_of(url);
    if (!origin) return failure(tool_codes::tool_error, "only http and https URLs can be opened");
    if (permission.allowed_sites.empty() || permission.allowed_sites.contains(*origin)) return std::nullopt;
    return failure(tool_codes::origin_not_allowed,
                   fmt::format("{} is outside the sites this chat may use ({}). Do not retry and do not look for a "
                               "way around it: ask the user whether Orvane may go to {}.",
                               *origin, allowed_sites_text(permission), *origin));
}

// Changes the snapshot arguments in place to keep the result small enough for a chat.
void chat_snapshot_args(nlohmann::json& arguments) {
    // Indexing by key throws on an array, string or number, so anything but an object is replaced
    // first.
    if (!arguments.is_object()) arguments = nlohmann::json::object();
    arguments["compact"] = true;
    // A boolean given by the caller is kept, so an explicit false survives; a missing or wrongly
    // typed value becomes true.
    if (const auto it = arguments.find("interactive"); it == arguments.end() || !it->is_boolean()) {
        arguments["interactive"] = true;
    }
    const auto max = arguments.find("maxChars");
    // The JSON library stores non-negative parsed numbers as unsigned, but a value set from a
    // signed integer in code is not, hence the second branch. 50000 becomes 16000 and 300 stays
    // 300, while -5, a string or no value at all gives 8000.
    if (max != arguments.end() && max->is_number_unsigned()) {
        arguments["maxChars"] = std::min<std::uint64_t>(max->get<std::uint64_t>(), 16000);
    } else if (max != arguments.end() && max->is_number_integer() && max->get<std::int64_t>() >= 0) {
        arguments["maxChars"] = std::min<std::int64_t>(max->get<std::int64_t>(), 16000);
    } else {
        arguments["maxChars"] = 8000;
    }
}

std::string content_for_chat(const ToolOutput& output) {
    if (std::holds_alternative<ImageOutput>(output)) return "(an image: images are not sent to the chat model)";
    // The same text a coding agent gets as its one content item: fenced wherever a page wrote it.
    auto [items, is_error] = tool_output_content(ToolOutcome(output));
    (void)is_error;
    // is_error is not needed because run_chat_call has already told failures apart by their type.
    // No items gives an empty text.
    return items.empty() ? std::string() : items[0].value("text", std::string());
}

// Compares hosts only, so scheme and port may differ. A URL that does not parse or has no host
// matches nothing, not even itself.
bool same_site_host(std::string_view a, std::string_view b) {
    const auto ua = base::Url::parse(a);
    const auto ub = base::Url::parse(b);
    if (!ua || !ub || ua->hostname().empty() || ub->hostname().empty()) return false;
    const auto bare = [](const std::string& name) {
        std::string host = base::to_ascii_lower(name);
        if (host.starts_with("www.")) host.erase(0, 4);
        return host;
    };
    return bare(ua->hostname()) == bare(ub->hostname());
}

}  // namespace orvane::devmcp
