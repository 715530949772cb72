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

std::optional<pagedata::TabSecrets> read_kept(std::string_view text) {
    const auto value = base::parse_json(text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!value || !value->is_object()) return std::nullopt;
    const auto tabs = value->find("tabs");
    if (tabs == value->end() || !tabs->is_object()) return std::nullopt;
    pagedata::TabSecrets out;
    for (const auto& [tab, secrets] : tabs->items()) {
        if (!secrets.is_array()) return std::nullopt;
        for (const auto& secret : secrets) {
            if (!secret.is_string()) return std::nullopt;
            out[tab].push_back(secret.get<std::string>());
        }
    }
    return out;
}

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
    std::string text;
    if (!tabs.empty()) {
        nlohmann::ordered_json kept = {{"tabs", nlohmann::ordered_json::object()}};
        for (const auto& [tab, secrets] : tabs) kept["tabs"][tab] = secrets;
        text = kept.dump();
    }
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
        if (auto tabs = read_kept(**stored)) {
            pagedata::restore_tab_secrets(*tabs, hold);
            Keeper& k = keeper();
            const std::lock_guard lock(k.mutex);
            for (const auto& [tab, secrets] : *tabs) k.restored.insert(tab);
            k.restored_until = std::chrono::steady_clock::now() + hold;
        } else {
            log()->warn("devmcp: the kept typed secrets are unreadable and are dropped");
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
