/*
 * Keeps a table of plugins in step with the registry folder, the paired records and what the
 * plugins answer, and publishes the changes. A discovery pass scans the folder, drops rows whose
 * plugin is gone, checks each live one's manifest and starts an event task for a paired one that
 * still matches its record. Table and paired map have a mutex each. Table changes are made under
 * the lock and announced after it is released. An event task's writes carry its id and are dropped
 * once the row holds another task or none.
 */
#include "plugins/broker.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <set>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/logging.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "plugins/audit.h"
#include "plugins/client.h"
#include "plugins/ids.h"
#include "plugins/manifest_check.h"
#include "plugins/registry.h"

namespace orvane::plugins {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr std::string_view log_target = "orvane_plugins::broker";

std::shared_ptr<spdlog::logger> broker_log() { return base::log::logger(log_target); }

class RealClock final : public TaskClock {
public:
    Clock::time_point now() override { return Clock::now(); }
    asio::awaitable<void> sleep(std::chrono::milliseconds d) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        co_await timer.async_wait(asio::use_awaitable);
    }
};

PluginEntry entry_of(PluginCategory category) {
    PluginEntry e;
    e.category = category;
    return e;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

bool is_hex_accent(const nlohmann::json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    // The size is tested first, so an empty string is not indexed. "#12ab9F" passes; the short
    // form "#fff" does not.
    if (s.size() != 7 || s[0] != '#') return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::int64_t millis_from_seconds(std::int64_t s) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Clamps where the product would overflow. The largest value let through, max / 1000, still
    // fits after the multiplication; anything beyond gives the type's end value.
    if (s > max / 1000) return max;
    if (s < min / 1000) return min;
    return s * 1000;
}

Json string_array(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

}  // namespace

std::string_view status_name(PluginStatus s) {
    switch (s) {
    case PluginStatus::Absent: return "absent";
    case PluginStatus::Discovered: return "discovered";
    case PluginStatus::Pairing: return "pairing";
    case PluginStatus::Connected: return "connected";
    case PluginStatus::Unauthorized: return "unauthorized";
    case PluginStatus::Unreachable: return "unreachable";
    }
    return "absent";
}

std::optional<BrokerConfig> default_broker_config(std::string app_version) {
    const auto data = base::data_dir();
    // Without a data folder there is no place for the registry or the paired file, so no
    // configuration is given.
    if (!data) return std::nullopt;
    BrokerConfig c;
    c.data_dir = *data / "plugins";
    c.registry_dir = c.data_dir / "registry";
    c.app_version = std::move(app_version);
    return c;
}

std::string_view event_name(const PluginEvent& e) {
    switch (e.kind) {
    case PluginEvent::Kind::Presence: return "plugin:presence";
    case PluginEvent::Kind::State: return "plugin:state";
    case PluginEvent::Kind::Queue: return "plugin:queue";
    }
    return "plugin:presence";
}

Json event_payload(const PluginEvent& e) {
    Json out = Json::object();
    out["pluginId"] = e.plugin_id;
    out["type"] = category_name(e.category);
    // Writes only the member that belongs to the kind. State and queue events carry a filler
    // status, which must not reach the listener as a real one; a cleared state is sent as null.
    switch (e.kind) {
    case PluginEvent::Kind::Presence: out["status"] = status_name(e.status); break;
    case PluginEvent::Kind::State: out["state"] = e.value ? Json(*e.value) : Json(nullptr); break;
    case PluginEvent::Kind::Queue: out["queue"] = e.value ? Json(*e.value) : Json(nullptr); break;
    }
    return out;
}

std::shared_ptr<TaskClock> real_task_clock() { return std::make_shared<RealClock>(); }

// Call with the table lock held. The abort only posts a request, so the task may run on for a
// moment; clearing its id here already makes its guarded writes fail.
void stop_event_task(PluginEntry& e) {
    if (e.event_task) e.event_task->abort();
    e.event_task.reset();
    e.event_task_id = 0;
}

void EventTaskControl::abort() {
    // The exchange lets the first caller through and turns repeated aborts into nothing.
    if (m_aborted.exchange(true)) return;
    // The signal belongs to the task's strand; the task sees it at its next suspension point.
    asio::post(m_strand, [self = shared_from_this()] {
        // Runs on the strand, where the completion handler also marks the task finished, so the
        // two cannot overlap. The captured pointer keeps the control alive until then.
        if (!self->m_finished) self->m_signal.emit(asio::cancellation_type::terminal);
    });
}

// ---- construction ----

Broker::Broker(BrokerConfig config, std::shared_ptr<TokenStore> tokens, std::shared_ptr<TaskClock> clock, LoadedPaired paired)
    : m_config(std::move(config)),
      m_paired_path(m_config.data_dir / "paired.json"),
      m_audit_path(m_config.data_dir / "audit.log"),
      m_tokens(std::move(tokens)),
      m_clock(std::move(clock)),
      m_paired(std::move(paired.plugins)),
      m_writer(std::make_shared<PairedFileWriter>(m_paired_path, paired.unreadable)) {
    // Gives paired plugins a row before the first scan. It reads the member because the
    // parameter's map has been moved from by now.
    for (const auto& [id, record] : m_paired) {
        PluginEntry entry;
        entry.category = category_from_type(record.plugin_type);
        m_table.emplace(id, std::move(entry));
    }
}

// The broker must be owned by a shared_ptr, since event tasks are given weak_from_this. The paired
// file is read before the config is moved away.
std::shared_ptr<Broker> Broker::create(BrokerConfig config, std::shared_ptr<TokenStore> tokens, std::shared_ptr<TaskClock> clock) {
    auto paired = load_paired(config.data_dir / "paired.json");
    return std::shared_ptr<Broker>(new Broker(std::move(config), std::move(tokens), std::move(clock), std::move(paired)));
}

// Tasks hold only a weak pointer to the broker, so they do not keep it alive; they are asked to
// stop here.
Broker::~Broker() { stop_plugin_tasks(); }

base::Broadcast<PluginEvent>::Receiver Broker::subscribe() { return m_events.subscribe(); }

// ---- table operations ----

void Broker::publish_presence(const std::string& id, PluginCategory category, PluginStatus status) {
    m_events.send(PluginEvent{PluginEvent::Kind::Presence, id, category, status, std::nullopt});
}

// Returns false when the row is missing or the calling task is no longer the row's current one,
// and true otherwise, even if the status was the same. The reason is overwritten on each accepted
// call, so passing none clears it. Listeners hear of a changed status only, not of a new reason
// alone.
bool Broker::set_plugin_status(const std::string& id, PluginStatus status, TaskGuard guard, std::uint64_t task,
                               std::optional<std::string> last_error) {
    PluginCategory category{};
    bool changed = false;
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it == m_table.end()) return false;
        PluginEntry& e = it->second;
        // Without this, a task that was replaced after a plugin restart could overwrite the status
        // its successor has set.
        if (guard == TaskGuard::CurrentTask && (!e.event_task || e.event_task_id != task)) return false;
        e.last_error = std::move(last_error);
        changed = e.status != status;
        e.status = status;
        category = e.category;
    }
    if (changed) publish_presence(id, category, status);
    return true;
}

void Broker::set_plugin_state(const std::string& id, std::optional<nlohmann::json> state, TaskGuard guard,
                              std::uint64_t task) {
    PluginCategory category{};
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it == m_table.end()) return;
        PluginEntry& e = it->second;
        if (guard == TaskGuard::CurrentTask && (!e.event_task || e.event_task_id != task)) return;
        // An unchanged state is neither stored nor announced, so a plugin that repeats itself
        // causes no event.
        if (e.state == state) return;
        // Copied here because the same value is moved into the event once the lock is released.
        e.state = state;
        category = e.category;
    }
    m_events.send(PluginEvent{PluginEvent::Kind::State, id, category, PluginStatus::Absent, std::move(state)});
}

void Broker::publish_queue(const std::string& id, nlohmann::json queue, std::uint64_t task) {
    PluginCategory category{};
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        // Queues are not stored in the row; they are only passed on, and only for the row's
        // current task.
        if (it == m_table.end() || !it->second.event_task || it->second.event_task_id != task) return;
        category = it->second.category;
    }
    m_events.send(PluginEvent{PluginEvent::Kind::Queue, id, category, PluginStatus::Absent, std::move(queue)});
}

// Ends what depended on the running process: event task, registry entry, pending pairing and
// state. A paired plugin keeps its row as absent, an unpaired one loses it.
void Broker::mark_plugin_gone(const std::string& id) {
    bool paired = false;
    {
        const std::lock_guard lock(m_paired_mutex);
        paired = m_paired.contains(id);
    }
    PluginCategory category{};
    bool had_state = false;
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it == m_table.end()) return;
        PluginEntry& e = it->second;
        stop_event_task(e);
        e.registry.reset();
        e.pending.reset();
        e.status = PluginStatus::Absent;
        had_state = e.state.has_value();
        e.state.reset();
        category = e.category;
        // The category and the state flag were copied above because the reference into the row is
        // dead after the erase.
        if (!paired) m_table.erase(it);
    }
    // The cleared state is announced before the absence, and only if there was one to clear.
    if (had_state) m_events.send(PluginEvent{PluginEvent::Kind::State, id, category, PluginStatus::Absent, std::nullopt});
    publish_presence(id, category, PluginStatus::Absent);
}

void Broker::mark_token_rejected(const std::string& id) {
    {
        // The task is stopped before the status is set, so a late guarded write of it cannot
        // replace Unauthorized. The block ends first because set_plugin_status takes the same
        // lock.
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it != m_table.end()) stop_event_task(it->second);
    }
    set_plugin_status(id, PluginStatus::Unauthorized, TaskGuard::None, 0,
                      "the plugin no longer accepts Orvane's token");
}

void Broker::note_plugin_call(const std::string& id) {
    const std::lock_guard lock(m_table_mutex);
    const auto it = m_table.find(id);
    if (it == m_table.end()) return;
    auto& calls = it->second.recent_calls;
    // Counts a call without asking for admission, so the list may grow past the rate limits; the
    // cap of 80 bounds it between checks.
    calls.push_back(Clock::now());
    while (calls.size() > 80) calls.pop_front();
}

// A sliding window of one second. With limit 20 and 19 recent calls the call is admitted and
// recorded as the twentieth; the next is refused until the oldest is a full second old. A refused
// call is not recorded, so trying again does not prolong the wait.
PluginResult<void> Broker::check_rate_limit(const std::string& id, std::size_t limit) {
    const std::lock_guard lock(m_table_mutex);
    const auto it = m_table.find(id);
    if (it == m_table.end()) return std::unexpected(PluginError::not_running(id));
    auto& calls = it->second.recent_calls;
    const auto now = Clock::now();
    while (!calls.empty() && now - calls.front() >= std::chrono::seconds(1)) calls.pop_front();
    if (calls.size() >= limit) return std::unexpected(PluginError::rate_limited(id));
    calls.push_back(now);
    return {};
}

void Broker::cancel_pending_pairing(const std::string& id) {
    bool had = false;
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it == m_table.end()) return;
        had = it->second.pending.has_value();
        it->second.pending.reset();
    }
    // Publishes through the normal path after the lock is released. Without a pending pairing the
    // status is left as it was.
    if (had) set_plugin_status(id, PluginStatus::Discovered, TaskGuard::None, 0, std::nullopt);
}

void Broker::expire_pending_pairings() {
    const auto now = Clock::now();
    std::vector<std::pair<std::string, PluginCategory>> ended;
    {
        const std::lock_guard lock(m_table_mutex);
        for (auto& [id, e] : m_table) {
            // A deadline equal to now already counts as over. The ended ones are collected here
            // and announced after the lock is released.
            if (!e.pending || e.pending->deadline > now) continue;
            e.pending.reset();
            e.status = PluginStatus::Discovered;
            ended.emplace_back(id, e.category);
        }
    }
    for (const auto& [id, category] : ended) publish_presence(id, category, PluginStatus::Discovered);
}

void Broker::forget_event_task(const std::string& id, std::uint64_t task) {
    const std::lock_guard lock(m_table_mutex);
    const auto it = m_table.find(id);
    // A task that ends late must not remove the control of the one that took its place, so its id
    // has to match.
    if (it == m_table.end() || !it->second.event_task || it->second.event_task_id != task) return;
    it->second.event_task.reset();
    it->second.event_task_id = 0;
}

void Broker::stop_plugin_tasks() {
    const std::lock_guard lock(m_table_mutex);
    for (auto& [id, e] : m_table) stop_event_task(e);
}

std::optional<PluginStatus> Broker::status_of(const std::string& id) {
    const std::lock_guard lock(m_table_mutex);
    const auto it = m_table.find(id);
    if (it == m_table.end()) return std::nullopt;
    return it->second.status;
}

std::optional<PairedRecord> Broker::paired_record(const std::string& id) {
    const std::lock_guard lock(m_paired_mutex);
    const auto it = m_paired.find(id);
    if (it == m_paired.end()) return std::nullopt;
    return it->second;
}

// Tells three cases apart in this order: no row, a row without a running process, and a process
// whose manifest was refused. The manifest is returned as a shared pointer, so the caller may use
// it after a later pass has replaced the one in the row.
PluginResult<std::pair<std::uint16_t, std::shared_ptr<const PluginManifest>>> Broker::require_manifest(const std::string& id) {
    const std::lock_guard lock(m_table_mutex);
    const auto it = m_table.find(id);
    if (it == m_table.end()) return std::unexpected(PluginError::unknown_plugin(id));
    const PluginEntry& e = it->second;
    if (!e.registry) return std::unexpected(PluginError::not_running(id));
    if (!e.manifest) return std::unexpected(PluginError::contract(e.last_error ? *e.last_error : id + " has no valid manifest"));
    return std::pair{e.registry->port, e.manifest};
}

// ---- discovery ----

asio::awaitable<void> Broker::discovery_pass() {
    // One pass at a time, held to the end. The record of logged files is read and replaced without
    // a mutex and relies on this.
    auto pass = co_await m_pass_lock.lock();
    ScanResult scan;
    try {
        auto scan_job = [dir = m_config.registry_dir] { return scan_plugin_registry(dir); };
        scan = co_await base::run_blocking(std::move(scan_job));
    } catch (const boost::system::system_error&) {
        throw;  // cancelled: the pass ends with its task
    } catch (const std::exception&) {
        scan = {};
    }
    std::map<std::filesystem::path, std::string> ignored;
    for (const auto& [path, why] : scan.ignored) {
        const auto logged = m_logged_files.find(path);
        if (logged == m_logged_files.end() || logged->second != why)
            broker_log()->warn("plugins: registry file ignored{}",
                               base::log::fields({{"path", path.string()}, {"why", why}}));
        ignored.emplace(path, why);
    }
    // Replaced as a whole, so a file is warned about once per reason. One that was fine in between
    // is forgotten and would be logged again.
    m_logged_files = std::move(ignored);

    std::map<std::string, RegistryEntry> seen;
    for (auto& entry : scan.live) {
        std::string id = entry.id;
        // The id is copied out first because the entry is moved in the same call. If two files
        // name the same id, the first stays.
        seen.emplace(std::move(id), std::move(entry));
    }
    // A file named after a plugin that is refused is shown with its reason; other names say nothing.
    std::map<std::string, std::string> refused;
    for (const auto& [path, why] : scan.ignored) {
        const std::string name = path.filename().string();
        const std::string stem = name.ends_with(".json") ? name.substr(0, name.size() - 5) : std::string();
        if (is_valid_plugin_id(stem) && !seen.contains(stem)) refused.emplace(stem, why);
    }
    // Collected first, because mark_plugin_gone takes the lock itself and may erase rows, which
    // would break this loop.
    std::vector<std::string> gone;
    {
        const std::lock_guard lock(m_table_mutex);
        for (const auto& [id, e] : m_table)
            if (e.registry && !seen.contains(id)) gone.push_back(id);
    }
    for (const auto& id : gone) mark_plugin_gone(id);
    note_refused_files(refused);
    for (auto& [id, entry] : seen) {
        std::string plugin_id = id;
        RegistryEntry live = entry;
        co_await check_one(std::move(plugin_id), std::move(live));
        // Comes after the check so that it compares the record with the manifest just stored. It
        // runs for unchanged plugins too, which starts a task for one paired since the last pass
        // or whose task has ended.
        check_pairing_unchanged(id);
    }
    expire_pending_pairings();
}

asio::awaitable<void> Broker::check_one(std::string id, RegistryEntry live) {
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        // Same process, same port and an accepted manifest: nothing is asked again. A refusal
        // clears the manifest, so a refused plugin is asked anew on the next pass.
        if (it != m_table.end() && it->second.manifest && it->second.registry && it->second.registry->pid == live.pid &&
            it->second.registry->port == live.port)
            co_return;
    }
    PluginHandle handle{id, live.port};
    // Another user's app on the port (or one open to the network) is not asked for anything.
    PluginResult<PluginManifest> checked = std::unexpected(PluginError::contract(""));
    if (auto peer = check_plugin_peer(handle); !peer) {
        checked = std::unexpected(peer.error());
    } else {
        auto body = co_await fetch_plugin_manifest(std::move(handle));
        checked = body ? validate_manifest(*body, id, live.type)
                       : PluginResult<PluginManifest>(std::unexpected(body.error()));
    }
    // Forgets the logged reason, so a later refusal is logged even if its text is the same.
    if (checked) m_logged_refusals.erase(id);

    std::optional<PluginStatus> noted;
    PluginStatus now_status = PluginStatus::Absent;
    PluginCategory category = category_from_type(live.type);
    bool publish = false;
    if (checked) {
        auto manifest = std::make_shared<const PluginManifest>(std::move(*checked));
        auto gaps = check_contract(*manifest);
        category = effective_category(*manifest, gaps);
        {
            const std::lock_guard lock(m_table_mutex);
            auto it = m_table.find(id);
            if (it != m_table.end()) noted = it->second.status;
            if (it == m_table.end()) it = m_table.emplace(id, PluginEntry{}).first;
            PluginEntry& e = it->second;
            // A new pid or port means the plugin restarted. The old event task is bound to the old
            // port and a pending pairing to the old process, so both end.
            if (e.registry && (e.registry->pid != live.pid || e.registry->port != live.port)) {
                stop_event_task(e);
                e.pending.reset();
            }
            e.registry = live;
            e.manifest = std::move(manifest);
            e.gaps = std::move(gaps);
            e.category = category;
            e.last_error.reset();
            e.refused_file = false;
            // A pairing in progress and a rejected token outlast the check; setting Discovered
            // here would hide that the user has to finish or renew the pairing.
            if (!e.pending && e.status != PluginStatus::Unauthorized) e.status = PluginStatus::Discovered;
            now_status = e.status;
        }
        // The noted status is empty when there was no row, and an empty optional differs from any
        // status, so a new plugin is announced.
        publish = noted != now_status;
    } else {
        // An unsupported protocol is shown as discovered with what it speaks; any other refusal, paired or
        // not, as unreachable with the reason (logged once). Nothing is offered for either.
        const bool unsupported = checked.error().kind == PluginErrorKind::UnsupportedProtocol;
        const std::string why = unsupported ? "speaks " + checked.error().detail +
                                                  ", which this version of Orvane does not support"
                                            : checked.error().message;
        if (const auto logged = m_logged_refusals.find(id);
            !unsupported && (logged == m_logged_refusals.end() || logged->second != why)) {
            broker_log()->warn("plugins: manifest check failed{}", base::log::fields({{"id", id}, {"error", why}}));
            m_logged_refusals[id] = why;
        }
        now_status = unsupported ? PluginStatus::Discovered : PluginStatus::Unreachable;
        {
            const std::lock_guard lock(m_table_mutex);
            auto it = m_table.find(id);
            if (it != m_table.end()) noted = it->second.status;
            // A new row takes the category from the registry entry's type; an existing row keeps
            // its own, which is what gets announced below.
            if (it == m_table.end()) it = m_table.emplace(id, entry_of(category)).first;
            PluginEntry& e = it->second;
            stop_event_task(e);
            e.manifest.reset();
            e.registry = live;
            e.refused_file = false;
            e.status = now_status;
            e.last_error = why;
            category = e.category;
        }
        publish = noted != now_status;
    }
    if (publish) publish_presence(id, category, now_status);
}

void Broker::note_refused_files(const std::map<std::string, std::string>& refused) {
    std::set<std::string> paired;
    {
        const std::lock_guard lock(m_paired_mutex);
        for (const auto& [id, record] : m_paired) paired.insert(id);
    }
    std::vector<std::pair<std::string, std::pair<PluginCategory, PluginStatus>>> changed;
    {
        const std::lock_guard lock(m_table_mutex);
        for (auto it = m_table.begin(); it != m_table.end();) {
            PluginEntry& e = it->second;
            // First the rows whose refused file is no longer reported. Unpaired ones existed only
            // to show the reason and are erased; paired ones stay without it.
            if (!e.refused_file || refused.contains(it->first)) {
                ++it;
                continue;
            }
            e.refused_file = false;
            e.last_error.reset();
            if (paired.contains(it->first)) {
                ++it;
                continue;
            }
            changed.push_back({it->first, {e.category, PluginStatus::Absent}});
            // erase gives the next row, so the iterator is not advanced as well.
            it = m_table.erase(it);
        }
        for (const auto& [id, why] : refused) {
            auto it = m_table.find(id);
            if (it == m_table.end()) it = m_table.emplace(id, entry_of(PluginCategory::Generic)).first;
            PluginEntry& e = it->second;
            if (e.registry) continue;  // a live plugin of that id: not this file's
            e.refused_file = true;
            e.last_error = why;
            // A paired plugin gets the reason but keeps its status. A row already unreachable
            // takes the new reason without a second announcement.
            if (paired.contains(id) || e.status == PluginStatus::Unreachable) continue;
            e.status = PluginStatus::Unreachable;
            changed.push_back({id, {e.category, e.status}});
        }
    }
    for (const auto& [id, what] : changed) publish_presence(id, what.first, what.second);
}

// Starts the event task of a paired plugin that has none, or asks for a new pairing if the plugin
// no longer matches its record. It may be called repeatedly: a running task, a pending pairing or
// a rejected token makes it return.
void Broker::check_pairing_unchanged(const std::string& id) {
    std::optional<PairedRecord> record = paired_record(id);
    if (!record) return;
    const std::uint64_t task_id = ++m_task_counter;
    std::shared_ptr<EventTaskControl> control;
    std::shared_ptr<const PluginManifest> manifest;
    std::uint16_t port = 0;
    PluginCategory category{};
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it == m_table.end()) return;
        PluginEntry& e = it->second;
        if (!e.registry || !e.manifest || e.event_task || e.pending || e.status == PluginStatus::Unauthorized) return;
        // Extra scopes offered by the plugin do no harm, lost ones do. With "read" and "control"
        // in the record and only "read" in the manifest, the plugin becomes unauthorized.
        const bool unchanged = record->plugin_type == e.manifest->plugin.type &&
                               std::ranges::all_of(record->scopes, [&](const std::string& s) { return contains(e.manifest->auth.scopes, s); });
        if (!unchanged) {
            e.status = PluginStatus::Unauthorized;
            e.last_error = "the plugin changed its type or scopes since it was paired; reconnect it";
            category = e.category;
        } else {
            // Each task gets its own strand, on which its coroutine, its abort and its completion
            // handler run one after another.
            control = std::make_shared<EventTaskControl>(asio::make_strand(base::shared_runtime().executor()));
            // Control and id are stored before the task is spawned, so its guarded writes are
            // accepted from the first one on.
            e.event_task = control;
            e.event_task_id = task_id;
            manifest = e.manifest;
            port = e.registry->port;
        }
    }
    if (!control) {
        publish_presence(id, category, PluginStatus::Unauthorized);
        return;
    }
    auto task = run_plugin_event_stream(id, record->scopes, std::move(manifest), weak_from_this(), task_id, port, control);
    auto done = [control, id](const std::exception_ptr& error) {
        // Marked finished before the error is looked at, so a late abort no longer emits on the
        // signal. An aborted operation is the normal end of a stopped task and is not logged.
        control->finished();
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) return;
            broker_log()->warn("plugins: event task failed{}", base::log::fields({{"id", id}, {"error", e.what()}}));
        } catch (const std::exception& e) {
            broker_log()->warn("plugins: event task failed{}", base::log::fields({{"id", id}, {"error", e.what()}}));
        } catch (...) {
        }
    };
    asio::co_spawn(control->strand(), std::move(task),
                   asio::bind_cancellation_slot(control->slot(), asio::bind_executor(control->strand(), std::move(done))));
}

asio::awaitable<void> Broker::run_discovery(std::weak_ptr<Broker> weak) {
    for (;;) {
        std::chrono::seconds pause{5};
        {
            // The strong pointer is held for the pass and dropped before the pause. The broker can
            // therefore be destroyed while this loop sleeps, and the next lock ends the loop.
            const auto broker = weak.lock();
            if (!broker) co_return;
            co_await broker->discovery_pass();
            pause = broker->config().scan_interval;
        }
        asio::steady_timer timer(co_await asio::this_coro::executor, pause);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// ---- reading ----

PluginResult<Json> Broker::plugin_state_snapshot(const std::string& id) {
    // The record is copied before the table lock is taken, so the two locks are not nested. The
    // table lock is then held to the end, because the pointers below lead into the row.
    const std::optional<PairedRecord> p = paired_record(id);
    const std::lock_guard lock(m_table_mutex);
    const auto it = m_table.find(id);
    const PluginEntry* e = it == m_table.end() ? nullptr : &it->second;
    if (e == nullptr && !p) return std::unexpected(PluginError::unknown_plugin(id));
    const PluginManifest* m = e != nullptr ? e->manifest.get() : nullptr;
    const RegistryEntry* r = e != nullptr && e->registry ? &*e->registry : nullptr;

    Json out = Json::object();
    out["id"] = id;
    std::string name = id;
    // The name comes from the best source at hand: manifest, registry entry, paired record, and
    // the id if these give none.
    if (m != nullptr) name = m->service_name;
    else if (r != nullptr && !r->name.empty()) name = r->name;
    else if (p && !p->name.empty()) name = p->name;
    out["name"] = name;
    // Without a row there must be a record, as the early return above ensures, so p may be read
    // here.
    const PluginCategory category = e != nullptr ? e->category : category_from_type(p->plugin_type);
    out["type"] = category_name(category);
    out["declaredType"] = m != nullptr ? m->plugin.type : r != nullptr ? r->type : p ? p->plugin_type : std::string();
    out["version"] = r != nullptr ? r->version : std::string();
    out["status"] = status_name(e != nullptr ? e->status : PluginStatus::Absent);
    out["paired"] = p.has_value();
    out["scopes"] = p ? string_array(p->scopes) : Json::array();
    out["offeredScopes"] = m != nullptr ? string_array(m->auth.scopes) : Json::array();
    out["defaultScopes"] = m != nullptr ? string_array(default_pairing_scopes(*m)) : Json::array();

    Json actions = Json::array();
    Json endpoints = Json::array();
    if (m != nullptr) {
        for (const auto& action : m->actions) {
            const auto resolved = resolve_action(*m, action);
            if (!resolved || resolved->deprecated) continue;
            Json row = Json::object();
            row["action"] = resolved->action;
            row["path"] = resolved->path;
            row["method"] = resolved->post ? "POST" : "GET";
            // Gives the last of the required scopes, or null if none is needed; the full list
            // follows in "scopes".
            row["scope"] = resolved->scopes.empty() ? Json(nullptr) : Json(resolved->scopes.back());
            row["scopes"] = string_array(resolved->scopes);
            // An action without scopes still needs a pairing to count as granted. Otherwise the
            // record must hold each required scope.
            const bool granted = p && (resolved->scopes.empty() ||
                                       std::ranges::all_of(resolved->scopes, [&](const std::string& s) { return contains(p->scopes, s); }));
            row["granted"] = granted;
            row["confirm"] = resolved->confirm;
            row["deprecated"] = false;
            row["description"] = resolved->description ? Json(*resolved->description) : Json(nullptr);
            row["bodyParams"] = resolved->body_params ? Json(*resolved->body_params) : Json(nullptr);
            actions.push_back(resolved->action);
            endpoints.push_back(std::move(row));
        }
    }
    out["actions"] = std::move(actions);
    out["endpoints"] = std::move(endpoints);
    Json gaps = Json::array();
    if (e != nullptr)
        for (const auto& g : e->gaps) gaps.push_back(to_json(g));
    out["gaps"] = std::move(gaps);
    // Stored in seconds, shown in milliseconds: 1700000000 becomes 1700000000000.
    out["pairedAt"] = p ? Json(millis_from_seconds(p->paired_at)) : Json(nullptr);
    if (e != nullptr) {
        // A stored error takes precedence. The missing actions are named only when gaps made the
        // shown category differ from the declared one.
        if (e->last_error) {
            out["message"] = *e->last_error;
        } else if (m != nullptr && e->category != declared_category(*m)) {
            std::string missing;
            for (const auto& g : e->gaps) {
                if (!g.required || !g.action) continue;
                missing += (missing.empty() ? "" : ", ") + *g.action;
            }
            out["message"] = "does not implement " + missing + "; shown as a generic plugin";
        }
    }
    if (m != nullptr) {
        const auto rendering = m->ai_hints.extra.find("rendering");
        if (rendering != m->ai_hints.extra.end() && rendering->second.is_object()) {
            const auto accent = rendering->second.find("accent");
            // The accent comes from the plugin's free-form hints, so it is passed on only as a
            // full hex colour and otherwise left out.
            if (accent != rendering->second.end() && is_hex_accent(*accent)) out["accent"] = *accent;
        }
    }
    out["canLaunch"] = p && p->exe.has_value();
    Json options = Json::object();
    if (p)
        for (const auto& [key, value] : p->options) options[key] = Json(value);
    out["options"] = std::move(options);
    return out;
}

Json Broker::list_plugin_summaries() {
    // The ids are gathered under one lock after the other, and each snapshot then locks anew. A
    // plugin that vanished in between gives an error and is left out of the list.
    std::vector<std::string> ids;
    {
        const std::lock_guard lock(m_table_mutex);
        for (const auto& [id, e] : m_table) ids.push_back(id);
    }
    {
        const std::lock_guard lock(m_paired_mutex);
        for (const auto& [id, r] : m_paired)
            if (!contains(ids, id)) ids.push_back(id);
    }
    std::ranges::sort(ids);
    Json rows = Json::array();
    for (const auto& id : ids)
        if (auto row = plugin_state_snapshot(id)) rows.push_back(std::move(*row));
    return rows;
}

PluginResult<nlohmann::json> Broker::current_plugin_state(const std::string& id) {
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        // Null means a known plugin without a state. An id found neither in the table nor among
        // the paired records is an error.
        if (it != m_table.end()) return it->second.state ? *it->second.state : nlohmann::json(nullptr);
    }
    const std::lock_guard lock(m_paired_mutex);
    if (m_paired.contains(id)) return nlohmann::json(nullptr);
    return std::unexpected(PluginError::unknown_plugin(id));
}

}  // namespace orvane::plugins
