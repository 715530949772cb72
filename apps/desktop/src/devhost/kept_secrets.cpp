#include "devhost/kept_secrets.h"

#include <chrono>
#include <mutex>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "pagedata/mask.h"
#include "pagedata/secret_scope.h"
#include "platform/credential_store.h"

namespace orvane::devhost {
namespace {

namespace asio = boost::asio;

constexpr std::string_view store_scope = "session";
constexpr std::string_view store_key = "typed-secrets-of-open-tabs";

auto log() { return base::log::logger("orvane_desktop::devmcp"); }

// What the keeper knows of the tabs besides their secrets. Process-wide like the secrets themselves:
// the browser's tab hooks and the secret scopes reach it without a handle.
struct Keeper {
    std::mutex mutex;
    std::set<std::string, std::less<>> opened;    // since start-up
    std::set<std::string, std::less<>> restored;  // kept by the last run
    std::chrono::steady_clock::time_point restored_until;
    bool write_pending = false;
};

// The entry as last read or written ("" for none); unknown when the store could not be read. Only the
// store's own strand touches it.
std::optional<std::string>& last_kept() {
    static std::optional<std::string> text;
    return text;
}
Keeper& keeper() {
    static Keeper k;
    return k;
}

// One write at a time, in order, on the blocking pool.
asio::strand<asio::thread_pool::executor_type>& store_strand() {
    static auto strand = asio::make_strand(base::shared_runtime().blocking_executor());
    return strand;
}

// The entry names its own format: an entry of the scope and key that another program wrote is not
// read, or the strings it planted would be masked in every answer.
constexpr std::string_view entry_format = "orvane-secrets-of-open-tabs/1";
// No entry this program writes is longer (the held secrets have a bound of their own, and each takes
// at most six bytes per byte escaped), nor has a longer tab id.
constexpr std::size_t entry_most_bytes = 8 * pagedata::most_held_secret_bytes;
constexpr std::size_t tab_id_most_bytes = 128;

}  // namespace

std::optional<pagedata::TabSecrets> kept_entry_secrets(std::string_view text) {
    if (text.size() > entry_most_bytes) return std::nullopt;
    const auto value = base::parse_json(text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!value || !value->is_object() || value->size() != 2) return std::nullopt;
    const auto format = value->find("format");
    if (format == value->end() || !format->is_string() || format->get_ref<const std::string&>() != entry_format)
        return std::nullopt;
    const auto tabs = value->find("tabs");
    if (tabs == value->end() || !tabs->is_object()) return std::nullopt;
    pagedata::TabSecrets out;
    std::size_t count = 0, bytes = 0;
    for (const auto& [tab, secrets] : tabs->items()) {
        if (tab.empty() || tab.size() > tab_id_most_bytes || !secrets.is_array() || secrets.empty())
            return std::nullopt;
        for (const auto& secret : secrets) {
            if (!secret.is_string()) return std::nullopt;
            const auto& held = secret.get_ref<const std::string&>();
            // A secret too short to be masked is never written.
            if (base::count_chars(held) < pagedata::shortest_masked_secret) return std::nullopt;
            bytes += held.size();
            if (++count > pagedata::most_held_secrets || bytes > pagedata::most_held_secret_bytes) return std::nullopt;
            out[tab].push_back(held);
        }
    }
    return out;
}

std::string kept_entry_text(const pagedata::TabSecrets& tabs) {
    nlohmann::ordered_json kept_tabs = nlohmann::ordered_json::object();
    std::size_t count = 0, bytes = 0, left_out = 0;
    for (const auto& [tab, secrets] : tabs) {
        if (tab.empty() || tab.size() > tab_id_most_bytes) continue;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& secret : secrets) {
            if (base::count_chars(secret) < pagedata::shortest_masked_secret) continue;
            if (count + 1 > pagedata::most_held_secrets || bytes + secret.size() > pagedata::most_held_secret_bytes) {
                ++left_out;
                continue;
            }
            ++count;
            bytes += secret.size();
            list.push_back(secret);
        }
        if (!list.empty()) kept_tabs[tab] = std::move(list);
    }
    if (left_out > 0) {
        log()->warn("devmcp: {} secrets typed into open tabs are beyond what is kept for the next start", left_out);
    }
    if (kept_tabs.empty()) return {};
    nlohmann::ordered_json kept = {{"format", entry_format}, {"tabs", std::move(kept_tabs)}};
    return kept.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

void write_kept() {
    {
        // Cleared before the state is read: a change from now on schedules a write of its own.
        Keeper& k = keeper();
        const std::lock_guard lock(k.mutex);
        k.write_pending = false;
    }
    pagedata::TabSecrets tabs = pagedata::held_tab_secrets();
    {
        Keeper& k = keeper();
        const std::lock_guard lock(k.mutex);
        const bool restored_count = std::chrono::steady_clock::now() < k.restored_until;
        std::erase_if(tabs, [&](const auto& entry) {
            return !restored_count && k.restored.contains(entry.first) && !k.opened.contains(entry.first);
        });
    }
    std::string text = kept_entry_text(tabs);
    // Most changes (a secret typed into no tab, a tab without secrets closing) change nothing kept, and
    // a program that never kept anything never asks the store.
    std::optional<std::string>& last = last_kept();
    if (last == text || (!last && text.empty())) return;
    const auto store = platform::credential_store();
    const base::Result<void> written = text.empty() ? store->credential_delete(store_scope, store_key)
                                                    : store->credential_set(store_scope, store_key, text);
    if (written) {
        last = std::move(text);
    } else {
        log()->warn("devmcp: the secrets typed into open tabs could not be kept for the next start{}",
                    base::log::fields({{"error", written.error().message}}));
    }
}

void schedule_write() {
    {
        Keeper& k = keeper();
        const std::lock_guard lock(k.mutex);
        if (k.write_pending) return;
        k.write_pending = true;
    }
    // The write reads the state as it runs, so changes meanwhile need no write of their own.
    asio::post(store_strand(), [] {
        try {
            write_kept();
        } catch (const std::exception& e) {
            log()->warn("devmcp: keeping typed secrets failed: {}", e.what());
        }
    });
}

void restore_kept() {
    const auto hold = pagedata::ended_run_secrets_hold();
    auto stored = platform::credential_store()->credential_get(store_scope, store_key);
    if (!stored) {
        // No keyring here: nothing was kept, and a restored tab opens at an address kept without them.
        log()->debug("devmcp: no typed secrets could be read back{}",
                     base::log::fields({{"error", stored.error().message}}));
    } else if (!*stored) {
        last_kept() = "";
    } else {
        last_kept() = **stored;
        if (auto tabs = kept_entry_secrets(**stored)) {
            pagedata::restore_tab_secrets(*tabs, hold);
            Keeper& k = keeper();
            const std::lock_guard lock(k.mutex);
            for (const auto& [tab, secrets] : *tabs) k.restored.insert(tab);
            k.restored_until = std::chrono::steady_clock::now() + hold;
        } else {
            log()->warn(
                "devmcp: the kept typed secrets are not an entry this program wrote, or are beyond its "
                "bounds, and are dropped");
        }
    }
    pagedata::set_tab_secrets_listener(schedule_write);
    // Secrets typed before the listener was in place are kept too.
    schedule_write();
}

}  // namespace

void keep_tab_secrets_across_restarts() {
    // Answers about tabs wait for the read: a restored tab may show what it brings back.
    pagedata::set_restoring_tab_secrets(true);
    asio::post(store_strand(), [] {
        try {
            restore_kept();
        } catch (const std::exception& e) {
            log()->warn("devmcp: restoring typed secrets failed: {}", e.what());
        }
        pagedata::set_restoring_tab_secrets(false);
    });
}

void note_tab_opened_for_kept_secrets(const std::string& tab_id) {
    Keeper& k = keeper();
    const std::lock_guard lock(k.mutex);
    k.opened.insert(tab_id);
}

std::string address_without_held_secrets(std::string url) {
    std::string masked = pagedata::without_held_secrets(url);
    if (masked == url) return url;
    // The engine gives addresses in their ASCII form, so every bullet here is the mask's.
    std::string out;
    for (const char c : masked) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

}  // namespace orvane::devhost
