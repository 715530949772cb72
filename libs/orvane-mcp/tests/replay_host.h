// A host for replay and collection tests: developer mode with scripts, tests and navigation on, the
// project roots a client reported, a table of running tests that refuses a second run of a test, the
// events sent to the window, and pages that are never read. Tests derive it for their tabs.
#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "devmcp/invoker.h"
#include "devmcp/replay.h"
#include "devmcp/tools.h"

namespace orvane::devmcp::fakes {

class FakeReplayHost : public HostWithOwnRoles<ToolHost> {
public:
    FakeReplayHost() {
        settings.enabled = true;
        settings.groups.script = true;
        settings.groups.tests = true;
        settings.groups.navigate = true;
    }
    Settings settings_snapshot() const override { return settings; }
    std::vector<std::filesystem::path> client_project_roots(std::uint64_t) const override { return roots; }
    // A freshly opened tab is not read: open_tab's wait for its page ends at once.
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string tab) override {
        co_return base::fail(base::ErrorCode::NotFound, "no page in tab " + tab);
    }
    std::expected<void, std::string> reserve_replay(const ReplayReservation& reservation) override {
        const std::lock_guard lock(mutex);
        if (reservation.exclusive) {
            for (const auto& [run, test] : running) {
                if (test == reservation.test_id) return std::unexpected(already_running_text(test));
            }
        }
        running[reservation.run_id] = reservation.test_id;
        reserved.push_back(reservation.run_id);
        return {};
    }
    void release_replay(const std::string& run_id) override {
        const std::lock_guard lock(mutex);
        running.erase(run_id);
    }
    void emit_tests_event(const std::string& name, const nlohmann::ordered_json& payload) override {
        const std::lock_guard lock(mutex);
        events.push_back(nlohmann::json{{"event", name}, {"payload", nlohmann::json(payload)}});
        event_texts.push_back(payload.dump());
    }
    void record_script_activity(std::uint64_t, const std::string& tool, const std::optional<std::string>& tab,
                                const std::optional<std::string>& error, const std::string& via) override {
        const std::lock_guard lock(mutex);
        script_activity.push_back(tool + " " + tab.value_or("-") + " " + error.value_or("ok") + " " + via);
    }
    std::optional<std::string> client_label(std::uint64_t) const override { return std::string("claude-code"); }

    std::vector<nlohmann::json> events_copy() const {
        const std::lock_guard lock(mutex);
        return events;
    }

    Settings settings;
    std::vector<std::filesystem::path> roots;
    mutable std::mutex mutex;
    std::map<std::string, std::string> running;  // run id → test id
    std::vector<std::string> reserved;
    std::vector<nlohmann::json> events;
    std::vector<std::string> event_texts;  // the payloads as sent, in their key order
    std::vector<std::string> script_activity;
};

// One tool call of session 1 through the invoker, waited for.
inline ToolOutcome invoke_tool(ToolHost& host, const std::string& tool, const nlohmann::json& arguments) {
    SessionContext session;
    session.session_id = 1;
    const ToolCaller caller{.kind = CallerKind::session, .session = &session, .session_id = 1};
    auto task = [&]() -> asio::awaitable<ToolOutcome> {
        ToolInvoker invoker(host);
        co_return co_await invoker.invoke(caller, tool, arguments);
    };
    return asio::co_spawn(base::shared_runtime().executor(), task(), asio::use_future).get();
}

}  // namespace orvane::devmcp::fakes
