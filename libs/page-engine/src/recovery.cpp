#include "engine/recovery.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "base/logging.h"
#include "base/oneshot.h"
#include "base/race.h"
#include "base/runtime.h"

namespace orvane::engine {

namespace detail {

struct RecoveryTable {
    struct Entry {
        std::uint64_t id = 0;
        base::OneshotSender<int> stop;     // dropping it ends the recovery
        base::OneshotReceiver<int> ended;  // closes when the recovery's frame is gone
    };
    std::mutex mutex;
    std::uint64_t next_id = 0;
    std::unordered_map<std::string, Entry> running;
};

}  // namespace detail

namespace {

using detail::RecoveryTable;

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::devmcp::engine"); }

// The limit of the stop itself: the engine answers it without the page's help.
constexpr std::chrono::milliseconds terminate_limit{5000};

// Takes a recovery's entry out of the table when its frame goes, however it ends (even unfinished,
// when the runtime drops it), unless stop_all took it first.
class LeaveTable {
public:
    LeaveTable(std::weak_ptr<RecoveryTable> table, std::string label, std::uint64_t id)
        : m_table(std::move(table)), m_label(std::move(label)), m_id(id) {}
    LeaveTable(const LeaveTable&) = delete;
    LeaveTable& operator=(const LeaveTable&) = delete;
    ~LeaveTable() {
        const auto table = m_table.lock();
        if (!table) return;
        std::optional<RecoveryTable::Entry> entry;  // destroyed after the lock is released
        const std::lock_guard lock(table->mutex);
        const auto it = table->running.find(m_label);
        if (it == table->running.end() || it->second.id != m_id) return;
        entry.emplace(std::move(it->second));
        table->running.erase(it);
    }

private:
    std::weak_ptr<RecoveryTable> m_table;
    std::string m_label;
    std::uint64_t m_id;
};

// Holds the table weakly: a recovery holds its transport, and the transport the table.
asio::awaitable<void> run_recovery(std::weak_ptr<RecoveryTable> table, std::string label, std::uint64_t id,
                                   asio::awaitable<void> task, base::OneshotReceiver<int> stop,
                                   base::OneshotSender<int> ended) {
    const LeaveTable leave(std::move(table), std::move(label), id);
    (void)co_await base::race(std::move(task), stop.receive());
    (void)ended;  // dropped with the frame, after `leave`
}

}  // namespace

TabRecoveries::TabRecoveries() : m_table(std::make_shared<RecoveryTable>()) {}

TabRecoveries::~TabRecoveries() {
    std::unordered_map<std::string, RecoveryTable::Entry> running;  // dropped outside the lock
    const std::lock_guard lock(m_table->mutex);
    running = std::exchange(m_table->running, {});
}

bool TabRecoveries::start(const std::string& label, asio::awaitable<void> task) {
    auto [stop_tx, stop_rx] = base::oneshot<int>();
    auto [ended_tx, ended_rx] = base::oneshot<int>();
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(m_table->mutex);
        if (m_table->running.contains(label)) return false;
        id = ++m_table->next_id;
        m_table->running.emplace(label, RecoveryTable::Entry{id, std::move(stop_tx), std::move(ended_rx)});
    }
    // A strand of its own, so that the stop and the recovery's waits never run at once.
    asio::co_spawn(asio::make_strand(base::shared_runtime().executor()),
                   run_recovery(m_table, label, id, std::move(task), std::move(stop_rx), std::move(ended_tx)),
                   base::log_failure("engine: tab recovery"));
    return true;
}

asio::awaitable<void> TabRecoveries::stop_all() {
    std::vector<RecoveryTable::Entry> stopped;
    {
        const std::lock_guard lock(m_table->mutex);
        for (auto& [label, entry] : m_table->running) stopped.push_back(std::move(entry));
        m_table->running.clear();
    }
    for (auto& entry : stopped) {
        const auto stop = std::move(entry.stop);
    }
    for (auto& entry : stopped) (void)co_await entry.ended.receive();
}

std::size_t TabRecoveries::running() const {
    const std::lock_guard lock(m_table->mutex);
    return m_table->running.size();
}

asio::awaitable<void> recover_if_unresponsive(WebviewHandle webview) {
    // g++ 12 mishandles temporaries inside a co_await expression: every argument is named first.
    std::string probe_method = "Runtime.evaluate";
    nlohmann::json probe_params = {{"expression", "0"}};
    auto probe_call = engine_call(webview, std::move(probe_method), std::move(probe_params));
    // An answer of any kind, an error too, is a page that still answers.
    if (co_await base::within(responsiveness_probe_limit, std::move(probe_call))) co_return;
    log()->warn("engine: the page of {} stopped answering; stopping its script", webview.label);
    std::string stop_method = "Runtime.terminateExecution";
    auto stop_call = engine_call(webview, std::move(stop_method), nlohmann::json::object());
    auto stopped = co_await engine::within(terminate_limit, std::move(stop_call));
    if (!stopped) log()->warn("engine: could not stop the script of {}: {}", webview.label, stopped.error().message);
}

void start_recovery(WebviewHandle webview) {
    auto& recoveries = webview.transport->recoveries();
    const std::string label = webview.label;
    recoveries.start(label, recover_if_unresponsive(std::move(webview)));
}

}  // namespace orvane::engine
