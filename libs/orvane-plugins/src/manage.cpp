// Revoking a pairing, plugin options, launching a plugin and reading its audit lines.
#include <exception>

#include "base/logging.h"
#include "base/runtime.h"
#include "plugins/audit.h"
#include "plugins/broker.h"
#include "plugins/client.h"
#include "plugins/ids.h"
#include "plugins/launch.h"

namespace orvane::plugins {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view pause_video_option = "pauseOrvaneVideo";
// How long a started plugin has to register before another launch may start it again.
constexpr std::chrono::seconds launch_hold{10};

std::shared_ptr<spdlog::logger> manage_log() { return base::log::logger("orvane_plugins::broker"); }

}  // namespace

asio::awaitable<PluginResult<void>> Broker::revoke_plugin(std::string id) {
    if (!is_valid_plugin_id(id)) co_return std::unexpected(PluginError::unknown_plugin(id));
    bool paired = false;
    {
        const std::lock_guard lock(m_paired_mutex);
        paired = m_paired.contains(id);
    }
    bool known = false;
    std::optional<std::uint16_t> port;
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        known = it != m_table.end();
        if (known && it->second.registry) port = it->second.registry->port;
    }
    if (!paired && !known) co_return std::unexpected(PluginError::unknown_plugin(id));

    std::optional<std::string> token;
    try {
        auto get_job = [tokens = m_tokens, id] { return tokens->get(id); };
        auto read = co_await base::run_blocking(std::move(get_job));
        if (read && *read) token = std::move(**read);
    } catch (const std::exception&) {
    }
    // A courtesy: whatever the plugin answers, the pairing ends here.
    if (token && port) {
        auto unpair = unpair_request(PluginHandle{id, *port}, *token);
        auto unpaired = co_await std::move(unpair);
        if (!unpaired)
            manage_log()->debug("plugins: best-effort unpair failed{}",
                                base::log::fields({{"id", id}, {"error", unpaired.error().message}}));
    }

    PluginResult<void> deleted;
    try {
        auto delete_job = [tokens = m_tokens, id] { return tokens->remove(id); };
        deleted = co_await base::run_blocking(std::move(delete_job));
    } catch (const std::exception& e) {
        deleted = std::unexpected(PluginError::storage(e.what()));
    }
    {
        const std::lock_guard lock(m_paired_mutex);
        m_paired.erase(id);
    }
    auto save = save_paired_copy();
    const PluginResult<void> saved = co_await std::move(save);
    const PluginResult<void> result = !deleted ? deleted : saved;
    finish_plugin_call(m_audit_path, id, "revoke", "ui", result ? nullptr : &result.error());

    bool kept = false;
    bool had_state = false;
    PluginCategory category = PluginCategory::Generic;
    bool entry = false;
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it != m_table.end()) {
            entry = true;
            PluginEntry& e = it->second;
            e.pending.reset();
            stop_event_task(e);
            e.last_error.reset();
            had_state = e.state.has_value();
            e.state.reset();
            category = e.category;
            if (e.registry && e.manifest) {
                kept = true;
                e.status = PluginStatus::Discovered;
            } else {
                m_table.erase(it);
            }
        }
    }
    if (entry && had_state) m_events.send(PluginEvent{PluginEvent::Kind::State, id, category, PluginStatus::Absent, std::nullopt});
    publish_presence(id, category, kept ? PluginStatus::Discovered : PluginStatus::Absent);
    co_return result;
}

asio::awaitable<PluginResult<void>> Broker::set_plugin_option(std::string id, std::string key, nlohmann::json value) {
    if (key != pause_video_option) co_return std::unexpected(PluginError::invalid_params("unknown option " + key));
    if (!value.is_boolean()) co_return std::unexpected(PluginError::invalid_params(key + " is a boolean"));
    std::optional<nlohmann::json> before;
    {
        const std::lock_guard lock(m_paired_mutex);
        const auto it = m_paired.find(id);
        if (it == m_paired.end()) co_return std::unexpected(PluginError::not_paired(id));
        auto& options = it->second.options;
        if (const auto old = options.find(key); old != options.end()) before = old->second;
        options[key] = value;
    }
    auto saved = co_await save_paired_copy();
    if (!saved) {
        // Nothing half-applied: the option the file does not hold is not listed either, unless another
        // change came in meanwhile.
        const std::lock_guard lock(m_paired_mutex);
        const auto it = m_paired.find(id);
        if (it != m_paired.end()) {
            auto& options = it->second.options;
            const auto now = options.find(key);
            if (now != options.end() && now->second == value) {
                if (before) now->second = *before;
                else options.erase(now);
            }
        }
    }
    co_return saved;
}

asio::awaitable<PluginResult<void>> Broker::launch_plugin(std::string id) {
    const std::optional<PairedRecord> record = paired_record(id);
    if (!record) co_return std::unexpected(PluginError::not_paired(id));
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it != m_table.end() && it->second.registry) co_return PluginResult<void>{};
        if (!record->exe) co_return std::unexpected(PluginError::launch("Orvane does not know where " + id + " is installed yet"));
        // A second click while the first start is under way starts nothing more.
        const auto now = Clock::now();
        const auto held = m_launches.find(id);
        if (held != m_launches.end() && held->second > now) co_return PluginResult<void>{};
        m_launches.insert_or_assign(id, now + launch_hold);
    }
    PluginResult<void> started;
    try {
        auto launch_job = [exe = *record->exe] { return launch_plugin_executable(exe); };
        started = co_await base::run_blocking(std::move(launch_job));
    } catch (const std::exception& e) {
        started = std::unexpected(PluginError::storage(e.what()));
    }
    if (!started) {
        const std::lock_guard lock(m_table_mutex);
        m_launches.erase(id);
    }
    finish_plugin_call(m_audit_path, id, "launch", "ui", started ? nullptr : &started.error());
    co_return started;
}

asio::awaitable<PluginResult<std::vector<AuditLine>>> Broker::plugin_audit(std::string id, std::uint32_t limit) {
    try {
        auto read_job = [path = m_audit_path, id, limit] { return read_plugin_audit(path, id, limit); };
        co_return co_await base::run_blocking(std::move(read_job));
    } catch (const std::exception& e) {
        co_return std::unexpected(PluginError::storage(e.what()));
    }
}

}  // namespace orvane::plugins
