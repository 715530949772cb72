// The plugin broker: the one object that knows the local plugins. It finds them through their registry
// files, checks their manifests, pairs them with the user's consent, follows each paired one with an
// event task, and publishes presence, state and queue changes on its broadcast channel.
//
// Shared by reference counting; every method is safe from any thread. The plugin table and the paired
// store each sit behind their own mutex, held only for a copy or an update, never both at once and
// never across a wait; events are sent after the table lock is released. Blocking work (the registry
// scan, paired.json, the token store) runs on the runtime's blocking pool.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <nlohmann/json.hpp>

#include "base/async_mutex.h"
#include "base/broadcast.h"
#include "plugins/contracts.h"
#include "plugins/covers.h"
#include "plugins/error.h"
#include "plugins/manifest.h"
#include "plugins/paired_store.h"
#include "plugins/token_store.h"
#include "plugins/wire.h"

namespace orvane::plugins {

enum class PluginStatus { Absent, Discovered, Pairing, Connected, Unauthorized, Unreachable };
std::string_view status_name(PluginStatus);

// Whom a write to a plugin's row comes from: anyone, or an event task that a newer one may have
// replaced (its late writes are dropped).
enum class TaskGuard { None, CurrentTask };

struct BrokerConfig {
    std::filesystem::path registry_dir;
    std::filesystem::path data_dir;  // paired.json and audit.log
    std::string app_version = "0.2.1";
    std::chrono::seconds scan_interval{5};
    std::chrono::seconds reconnect_initial{1};
    std::chrono::seconds reconnect_max{30};
    std::chrono::seconds unreachable_after{30};
    std::chrono::seconds stream_idle_timeout{45};
    std::chrono::seconds poll_interval{2};
};

// The data folder's "plugins" and its "registry"; none without an application-data folder.
std::optional<BrokerConfig> default_broker_config(std::string app_version);

// One item of the broker's channel.
struct PluginEvent {
    enum class Kind { Presence, State, Queue };
    Kind kind = Kind::Presence;
    std::string plugin_id;
    PluginCategory category = PluginCategory::Generic;
    PluginStatus status = PluginStatus::Absent;  // presence only
    std::optional<nlohmann::json> value;         // state (none: cleared) or queue
};
// "plugin:presence", "plugin:state" or "plugin:queue".
std::string_view event_name(const PluginEvent&);
// The UI payload: pluginId, type, then status, state or queue.
nlohmann::ordered_json event_payload(const PluginEvent&);

// The time the event tasks wait by. Tests give one whose waits end at once and that records them.
class TaskClock {
public:
    virtual ~TaskClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds) = 0;
};
std::shared_ptr<TaskClock> real_task_clock();

// The stop switch of one event task. abort() only asks: the task ends at its next suspension point,
// on its own stack, so a task may abort itself while it runs. Any thread.
class EventTaskControl : public std::enable_shared_from_this<EventTaskControl> {
public:
    explicit EventTaskControl(boost::asio::any_io_executor strand) : m_strand(std::move(strand)) {}
    void abort();
    bool aborted() const { return m_aborted.load(); }
    const boost::asio::any_io_executor& strand() const { return m_strand; }
    boost::asio::cancellation_slot slot() { return m_signal.slot(); }
    // On the strand, once the task has ended: later aborts signal nothing.
    void finished() { m_finished = true; }

private:
    boost::asio::any_io_executor m_strand;
    std::atomic<bool> m_aborted{false};
    bool m_finished = false;  // strand only
    boost::asio::cancellation_signal m_signal;
};

struct PendingPairing {
    std::string pairing_id;
    std::vector<std::string> scopes;
    std::chrono::steady_clock::time_point deadline;
};

struct PluginEntry {
    std::vector<ContractGap> gaps;
    std::deque<std::chrono::steady_clock::time_point> recent_calls;
    std::optional<RegistryEntry> registry;
    std::optional<std::string> last_error;
    std::optional<PendingPairing> pending;
    std::optional<nlohmann::json> state;
    std::shared_ptr<const PluginManifest> manifest;
    std::shared_ptr<EventTaskControl> event_task;
    std::uint64_t event_task_id = 0;
    PluginCategory category = PluginCategory::Generic;
    PluginStatus status = PluginStatus::Absent;
    bool refused_file = false;  // listed only because its registry file was refused (the reason in last_error)
};

// Aborts the entry's event task, if any, and forgets it. Under the table lock.
void stop_event_task(PluginEntry& e);

class Broker : public std::enable_shared_from_this<Broker> {
public:
    // Loads paired.json (never fails) and puts every paired plugin in the table as absent. Creates no
    // folder and no file.
    static std::shared_ptr<Broker> create(BrokerConfig config, std::shared_ptr<TokenStore> tokens,
                                          std::shared_ptr<TaskClock> clock = real_task_clock());
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    const BrokerConfig& config() const { return m_config; }
    const std::filesystem::path& paired_path() const { return m_paired_path; }
    const std::filesystem::path& audit_path() const { return m_audit_path; }
    const std::shared_ptr<TokenStore>& token_store() const { return m_tokens; }
    const std::shared_ptr<TaskClock>& task_clock() const { return m_clock; }

    // Sees every event sent after the call.
    base::Broadcast<PluginEvent>::Receiver subscribe();

    // ---- discovery ----
    // One pass: scan, gone plugins, manifests of new or restarted ones, event tasks, expired pairings.
    boost::asio::awaitable<void> discovery_pass();
    // Passes scan_interval apart, until the broker is gone.
    static boost::asio::awaitable<void> run_discovery(std::weak_ptr<Broker> broker);
    // Starts the plugin's event task when its pairing still matches its manifest, else marks it
    // unauthorized.
    void check_pairing_unchanged(const std::string& id);

    // ---- pairing ----
    boost::asio::awaitable<PluginResult<PairBeginReply>> begin_pairing(std::string id, std::optional<std::vector<std::string>> scopes);
    // The plugin's row on success.
    boost::asio::awaitable<PluginResult<nlohmann::ordered_json>> complete_pairing(std::string id, std::string pairing_id,
                                                                                  std::string code,
                                                                                  std::vector<std::string> approved);

    // ---- reading ----
    // Every tracked or paired plugin, by id.
    nlohmann::ordered_json list_plugin_summaries();
    PluginResult<nlohmann::ordered_json> plugin_state_snapshot(const std::string& id);
    PluginResult<nlohmann::json> current_plugin_state(const std::string& id);
    std::optional<PairedRecord> paired_record(const std::string& id);

    // ---- table operations ----
    // With TaskGuard::CurrentTask a write is dropped unless `task` is still the plugin's event task.
    bool set_plugin_status(const std::string& id, PluginStatus status, TaskGuard guard, std::uint64_t task,
                           std::optional<std::string> last_error);
    void set_plugin_state(const std::string& id, std::optional<nlohmann::json> state, TaskGuard guard,
                          std::uint64_t task);
    void publish_queue(const std::string& id, nlohmann::json queue, std::uint64_t task);
    void publish_presence(const std::string& id, PluginCategory category, PluginStatus status);
    void mark_plugin_gone(const std::string& id);
    void mark_token_rejected(const std::string& id);
    void note_plugin_call(const std::string& id);
    PluginResult<void> check_rate_limit(const std::string& id, std::size_t limit);
    void cancel_pending_pairing(const std::string& id);
    void expire_pending_pairings();
    // Clears the entry's task when it is still this one (the task said goodbye).
    void forget_event_task(const std::string& id, std::uint64_t task);
    // Aborts every event task; the entries stay. The exit path calls it.
    void stop_plugin_tasks();
    // The running plugin's port and validated manifest.
    PluginResult<std::pair<std::uint16_t, std::shared_ptr<const PluginManifest>>> require_manifest(const std::string& id);

    // ---- actions ----
    // The audit tool word of an action: an endpoint path that exactly one declared action serves reads
    // as that action's name; anything else stays as sent. Never fails.
    std::string prepare_plugin_action(const std::string& id, const std::string& action);
    // Checks pairing, manifest, status, endpoint, scopes and parameters, waits for room in the rate
    // window, sends one request with the token (once more after a short 429), inlines its covers and
    // adopts a state reply. Writes no audit line: the caller does, with the tool word above.
    boost::asio::awaitable<PluginResult<nlohmann::json>> dispatch_action(std::string id, std::string action, nlohmann::json params);
    // The whole call as the UI makes it: the tool word, the dispatch and one audit line (via "ui").
    boost::asio::awaitable<PluginResult<nlohmann::json>> plugin_action(std::string id, std::string action, nlohmann::json params);
    // Every "thumbnail_url" of the document as an inline image or null; each fetch counts in the
    // plugin's rate window (limit 12). Never fails.
    boost::asio::awaitable<nlohmann::json> resolve_covers(nlohmann::json document, std::string id, std::uint16_t port, std::string token);
    // A POST reply of the plugin's state type becomes its state.
    void adopt_action_state(const std::string& id, const PluginManifest&, bool post, const nlohmann::json& reply);
    CoverCache& cover_cache() { return m_covers; }

    // ---- revoke, options, launch, audit ----
    // Local first: the plugin is told (when running and a token is held) but its answer decides
    // nothing; token and record go, one audit line, the entry is reset and the UI told.
    boost::asio::awaitable<PluginResult<void>> revoke_plugin(std::string id);
    // Only "pauseOrvaneVideo", a boolean. When paired.json cannot be written the old value is put
    // back and the error answered.
    boost::asio::awaitable<PluginResult<void>> set_plugin_option(std::string id, std::string key, nlohmann::json value);
    // Starts a paired plugin's stored executable unless it runs or is being started; does not wait for
    // it to register.
    boost::asio::awaitable<PluginResult<void>> launch_plugin(std::string id);
    // The plugin's audit lines, newest first (limit raised to 1, lowered to 500).
    boost::asio::awaitable<PluginResult<std::vector<AuditLine>>> plugin_audit(std::string id, std::uint32_t limit);

    // A copy of one entry's status, for tests and logs; none when the id has no entry.
    std::optional<PluginStatus> status_of(const std::string& id);

private:
    Broker(BrokerConfig config, std::shared_ptr<TokenStore> tokens, std::shared_ptr<TaskClock> clock, LoadedPaired paired);

    boost::asio::awaitable<void> check_one(std::string id, RegistryEntry live);
    // Lists the plugins whose registry file is refused with the reason, and forgets those no longer refused.
    void note_refused_files(const std::map<std::string, std::string>& refused);
    // Saves a copy of the paired map; blocking pool.
    boost::asio::awaitable<PluginResult<void>> save_paired_copy();

    BrokerConfig m_config;
    std::filesystem::path m_paired_path;
    std::filesystem::path m_audit_path;
    std::shared_ptr<TokenStore> m_tokens;
    std::shared_ptr<TaskClock> m_clock;
    base::Broadcast<PluginEvent> m_events{256};

    std::mutex m_table_mutex;
    std::unordered_map<std::string, PluginEntry> m_table;

    std::mutex m_paired_mutex;
    PairedMap m_paired;
    std::uint64_t m_paired_generation = 0;
    std::shared_ptr<PairedFileWriter> m_writer;

    CoverCache m_covers;
    // Plugins whose executable was started lately (under the table lock): one launch at a time.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> m_launches;

    std::atomic<std::uint64_t> m_task_counter{0};
    base::AsyncMutex m_pass_lock;
    // What the passes last logged as refused, so that each refusal is logged once, not every pass.
    // Under the pass lock.
    std::map<std::filesystem::path, std::string> m_logged_files;
    std::map<std::string, std::string> m_logged_refusals;
};

// The per-plugin event task: state read, then the event stream or polling, with back-off; runs until
// aborted, until the plugin says goodbye or refuses the token, or until the broker is gone.
boost::asio::awaitable<void> run_plugin_event_stream(std::string id, std::vector<std::string> scopes,
                                                     std::shared_ptr<const PluginManifest> manifest,
                                                     std::weak_ptr<Broker> broker, std::uint64_t task_id,
                                                     std::uint16_t port, std::shared_ptr<EventTaskControl> control);

// The back-off after one more failure: the first wait, then twice the last, at most the cap.
std::chrono::milliseconds next_backoff(std::optional<std::chrono::milliseconds> last, std::chrono::milliseconds first,
                                       std::chrono::milliseconds cap);

}  // namespace orvane::plugins
