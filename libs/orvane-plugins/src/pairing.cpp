/*
 * Pairs the broker with a plugin in two steps. begin_pairing obtains a pairing id and parks it in
 * the plugin's table entry with the requested scopes and a deadline; complete_pairing needs that
 * pending entry, sends the user's code, then stores first the token and then the record. The table
 * and the paired map have separate mutexes, held for short blocks with no co_await inside. If the
 * token or the record cannot be stored, the steps already taken are undone and the plugin is asked
 * to drop the new token.
 */
#include <algorithm>
#include <exception>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "plugins/audit.h"
#include "plugins/broker.h"
#include "plugins/client.h"
#include "plugins/ids.h"

namespace orvane::plugins {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Upper bound on what the plugin may ask for: an expires_in of 3600 is cut to 600, while 120 stays
// 120.
constexpr std::uint64_t max_pairing_seconds = 600;

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

// The plugin's refusal of a code, read from its error reply; its `needed` is not passed on.
PluginError completion_refusal(const PairCompleteReply& reply) {
    ErrorWire wire;
    if (!reply.body_too_large)
        if (auto read = read_error_wire(reply.body)) wire = std::move(*read);
    PluginReply out;
    // The texts come from the plugin, so they are sanitized first and tested for emptiness
    // afterwards. With nothing usable in the reply, a status of 403 gives "http_403" as both code
    // and message.
    std::string code = sanitize_plugin_text(wire.error);
    out.code = code.empty() ? "http_" + std::to_string(reply.status) : std::move(code);
    std::string message = wire.message ? sanitize_plugin_text(*wire.message) : std::string();
    out.message = message.empty() ? out.code : std::move(message);
    out.attempts_left = wire.attempts_left;
    out.retry_after_ms = wire.retry_after_ms;
    out.status = static_cast<std::uint16_t>(reply.status);
    return PluginError::plugin_reply(std::move(out));
}

}  // namespace

// Writes the paired map as it stands now; callers change m_paired and release its lock first, as
// complete_pairing does.
asio::awaitable<PluginResult<void>> Broker::save_paired_copy() {
    PairedMap copy;
    std::uint64_t generation = 0;
    {
        // Copy and number are taken under one lock, so a higher generation holds the later state
        // of the map. PairedFileWriter::save relies on this when it drops a snapshot that was
        // overtaken.
        const std::lock_guard lock(m_paired_mutex);
        copy = m_paired;
        generation = ++m_paired_generation;
    }
    // The job captures values and not `this`, so it reads none of the broker's members while it
    // runs.
    auto save_job = [writer = m_writer, copy = std::move(copy), generation] { return writer->save(copy, generation); };
    try {
        co_return co_await base::run_blocking(std::move(save_job));
    } catch (const std::exception& e) {
        co_return std::unexpected(PluginError::storage(e.what()));
    }
}

asio::awaitable<PluginResult<PairBeginReply>> Broker::begin_pairing(std::string id, std::optional<std::vector<std::string>> scopes) {
    auto required = require_manifest(id);
    if (!required) co_return std::unexpected(required.error());
    const std::uint16_t port = required->first;
    // Holding the shared pointer keeps this manifest alive across the co_await, even if the broker
    // drops its own reference meanwhile.
    const std::shared_ptr<const PluginManifest> manifest = required->second;
    // Only an absent list selects the defaults; a list that was given but is empty stays empty and
    // is refused below.
    std::vector<std::string> requested = scopes ? std::move(*scopes) : default_pairing_scopes(*manifest);
    if (requested.empty() || !std::ranges::all_of(requested, [&](const std::string& s) { return contains(manifest->auth.scopes, s); }))
        co_return std::unexpected(PluginError::invalid_params("request at least one scope the plugin offers"));

    PluginHandle handle{id, port};
    std::string version = m_config.app_version;
    // The request consumes its arguments, and `requested` is needed again for the pending entry.
    std::vector<std::string> sent = requested;
    auto body = co_await pair_begin_request(std::move(handle), std::move(version), std::move(sent));
    // A placeholder that each branch below overwrites. Gathering the outcome in one variable lets
    // a single audit call cover a failed request, a malformed answer and a success.
    PluginResult<PairBegin> begun = std::unexpected(PluginError::contract(""));
    if (!body) {
        begun = std::unexpected(body.error());
    } else if (auto read = read_pair_begin(*body); !read) {
        begun = std::unexpected(PluginError::contract(id + ": pairing answer: " + read.error().message));
    } else if (!is_valid_pairing_id(read->pairing_id)) {
        begun = std::unexpected(PluginError::contract(id + ": invalid pairing_id"));
    } else {
        begun = std::move(*read);
    }
    finish_plugin_call(m_audit_path, id, "pair.begin", "ui", begun ? nullptr : &begun.error());
    if (!begun) co_return std::unexpected(begun.error());

    const std::uint64_t lifetime = std::min(begun->expires_in, max_pairing_seconds);
    {
        const std::lock_guard lock(m_table_mutex);
        // The entry is looked up again because the plugin may have left the table while the
        // request was under way.
        const auto it = m_table.find(id);
        if (it == m_table.end()) co_return std::unexpected(PluginError::not_running(id));
        // This replaces an earlier pending pairing, whose id then no longer matches in
        // complete_pairing. The steady clock keeps the deadline independent of changes to the
        // system time.
        it->second.pending = PendingPairing{begun->pairing_id, requested, Clock::now() + std::chrono::seconds(lifetime)};
    }
    set_plugin_status(id, PluginStatus::Pairing, TaskGuard::None, 0, std::nullopt);
    co_return PairBeginReply{begun->pairing_id, lifetime};
}

asio::awaitable<PluginResult<nlohmann::ordered_json>> Broker::complete_pairing(std::string id, std::string pairing_id,
                                                                               std::string code, std::vector<std::string> approved) {
    code = std::string(base::trim_white_space(code));
    auto required = require_manifest(id);
    if (!required) co_return std::unexpected(required.error());
    const std::uint16_t port = required->first;
    const std::shared_ptr<const PluginManifest> manifest = required->second;

    std::vector<std::string> requested;
    bool expired = false;
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it == m_table.end() || !it->second.pending || it->second.pending->pairing_id != pairing_id)
            co_return std::unexpected(PluginError::pairing("no such pairing in progress; start again"));
        // Expiry is only noted here and acted on once the lock is released. The deadline itself is
        // already too late: a pairing with a lifetime of 600 seconds is refused at exactly 600.
        expired = Clock::now() >= it->second.pending->deadline;
        if (!expired) requested = it->second.pending->scopes;
    }
    if (expired) {
        cancel_pending_pairing(id);
        co_return std::unexpected(PluginError::pairing("the pairing expired; start again"));
    }
    // all_of is true for an empty list, so that case needs its own test. The pending pairing stays
    // in place, and the user can approve again with the same id.
    if (approved.empty() || !std::ranges::all_of(approved, [&](const std::string& s) { return contains(requested, s); }))
        co_return std::unexpected(PluginError::invalid_params("approve at least one of the requested scopes"));

    // Each failure from here on passes through this, so it is audited exactly once. It only
    // reports; ending the pending pairing is a separate call where that is wanted.
    const auto fail = [&](const PluginError& e) {
        finish_plugin_call(m_audit_path, id, "pair.complete", "ui", &e);
        return std::unexpected(e);
    };
    if (!is_pairing_code(code)) co_return fail(PluginError::pairing("the code is six digits"));

    PluginHandle handle{id, port};
    PluginHandle exchange_handle = handle;
    std::string sent_pairing_id = pairing_id;
    std::string sent_code = code;
    auto reply = co_await pair_complete_request(std::move(exchange_handle), std::move(sent_pairing_id), std::move(sent_code));
    if (!reply) co_return fail(reply.error());
    if (reply->status < 200 || reply->status > 299) {
        const PluginError refusal = completion_refusal(*reply);
        auto result = fail(refusal);
        // A wrong code the plugin still accepts retries for keeps the pairing; any other refusal ends it.
        const bool keep = refusal.reply->code == "code_invalid" && (!refusal.reply->attempts_left || *refusal.reply->attempts_left > 0);
        // With code_invalid the pairing stays for an attempts_left of 2 or for no count at all,
        // and ends at 0; "http_500" ends it at once.
        if (!keep) cancel_pending_pairing(id);
        co_return result;
    }
    // An oversized body matters only on success: a refusal can still be described by its status,
    // but a grant cannot be read without its body.
    if (reply->body_too_large) co_return fail(PluginError::contract(id + ": response larger than " + std::to_string(pairing_reply_cap) + " bytes"));
    auto granted = read_pair_granted(reply->body);
    if (!granted) co_return fail(PluginError::contract(id + ": malformed pairing answer"));
    const std::optional<std::string> token = is_usable_token(granted->token);
    if (!token) co_return fail(PluginError::contract(id + ": the plugin issued an unusable token"));

    // Keeps what was both approved and granted, in the order of approval: approved {a, b} and
    // granted {b, c} leave {b}.
    std::vector<std::string> kept;
    for (const auto& scope : approved)
        if (contains(granted->scopes, scope)) kept.push_back(scope);

    // A token that cannot be kept is withdrawn again, so no grant stays open at the plugin.
    const auto withdraw = [&]() -> asio::awaitable<void> {
        // The lambda refers to locals of this coroutine, so it has to be awaited here and not
        // handed on. The outcome of the request is ignored because the caller already has an error
        // to report.
        PluginHandle revoke_handle = handle;
        std::string revoke_token = *token;
        (void)co_await unpair_request(std::move(revoke_handle), std::move(revoke_token));
    };

    // A re-pairing replaces a token that works: it is kept until the new pairing is stored for good.
    std::optional<std::string> previous_token;
    // This must come before the set below, which overwrites the token under the same id. A failed
    // read does not stop the pairing.
    try {
        auto get_job = [tokens = m_tokens, id] { return tokens->get(id); };
        if (auto read = co_await base::run_blocking(std::move(get_job)); read) previous_token = std::move(*read);
    } catch (const std::exception&) {
    }
    PluginResult<void> stored = std::unexpected(PluginError::storage("the credential store did not answer"));
    try {
        auto set_job = [tokens = m_tokens, id, value = *token] { return tokens->set(id, value); };
        stored = co_await base::run_blocking(std::move(set_job));
    } catch (const std::exception& e) {
        stored = std::unexpected(PluginError::storage(e.what()));
    }
    if (!stored) {
        co_await withdraw();
        cancel_pending_pairing(id);
        co_return fail(stored.error());
    }

    std::optional<std::string> exe;
    {
        // The entry may have gone during the awaits above; the record is then stored without an
        // exe.
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it != m_table.end() && it->second.registry) exe = it->second.registry->exe;
    }
    PairedRecord record;
    record.id = id;
    record.name = manifest->service_name;
    record.plugin_type = manifest->plugin.type;
    record.instance_id = granted->plugin_instance_id;
    record.scopes = std::move(kept);
    record.paired_at = unix_time_secs();
    record.exe = std::move(exe);
    // The earlier record is copied under the same lock that replaces it, so a rollback restores
    // exactly what this call displaced. Its options carry over, and a re-pairing does not reset
    // them.
    std::optional<PairedRecord> previous_record;
    {
        const std::lock_guard lock(m_paired_mutex);
        if (const auto it = m_paired.find(id); it != m_paired.end()) {
            previous_record = it->second;
            record.options = it->second.options;
        }
        m_paired[id] = record;
    }
    auto saved = co_await save_paired_copy();
    if (!saved) {
        // Nothing of a pairing that could not be written stays: the record and the token are what they
        // were before (an earlier pairing's, or none), and the plugin forgets the new token.
        {
            const std::lock_guard lock(m_paired_mutex);
            // The map was unlocked during the save, so the entry is rolled back only if it still
            // equals what this call wrote; one changed or removed meanwhile is left alone.
            if (const auto it = m_paired.find(id); it != m_paired.end() && it->second == record) {
                if (previous_record) it->second = *previous_record;
                else m_paired.erase(it);
            }
        }
        co_await withdraw();
        try {
            // After a re-pairing the old token is put back; after a first pairing there was none,
            // so the new one is removed. A failure here is ignored, and the save error is the one
            // returned.
            auto restore_job = [tokens = m_tokens, id, previous_token] {
                return previous_token ? tokens->set(id, *previous_token) : tokens->remove(id);
            };
            (void)co_await base::run_blocking(std::move(restore_job));
        } catch (const std::exception&) {
        }
        cancel_pending_pairing(id);
        co_return fail(saved.error());
    }

    PluginCategory category = PluginCategory::Generic;
    {
        const std::lock_guard lock(m_table_mutex);
        const auto it = m_table.find(id);
        if (it != m_table.end()) {
            PluginEntry& e = it->second;
            // Clearing the pending entry means the same pairing_id cannot be completed twice. The
            // rest returns the entry to a plain discovered state, with no event task and no old
            // error.
            e.pending.reset();
            if (e.event_task) e.event_task->abort();
            e.event_task.reset();
            e.event_task_id = 0;
            e.status = PluginStatus::Discovered;
            e.last_error.reset();
            // Copied out because the presence message is published after the lock is released;
            // Generic stands if the entry is gone.
            category = e.category;
        }
    }
    finish_plugin_call(m_audit_path, id, "pair.complete", "ui", nullptr);
    publish_presence(id, category, PluginStatus::Discovered);
    check_pairing_unchanged(id);
    co_return plugin_state_snapshot(id);
}

}  // namespace orvane::plugins
