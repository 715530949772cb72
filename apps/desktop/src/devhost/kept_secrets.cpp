#include "devhost/kept_secrets.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/files.h"
#include "base/logging.h"
#include "base/oneshot.h"
#include "base/paths.h"
#include "base/race.h"
#include "base/runtime.h"
#include "pagedata/kept_entry.h"
#include "pagedata/secret_scope.h"
#include "platform/credential_store.h"
#include "platform/errors.h"

namespace orvane::devhost {
namespace {

using devmcp::RestoredTabSecrets;

constexpr std::string_view store_scope = "session";
constexpr std::string_view store_key = "typed-secrets-of-open-tabs";

auto log() { return base::log::logger("orvane_desktop::devmcp"); }

// The keyring entry as last read or written ("" for none); nothing while it is not known (not read
// yet, or the keyring would not hand it out). Only the store's own strand touches it.
std::optional<std::string>& stored_entry() {
    static std::optional<std::string> text;
    return text;
}

// How the read of the entry stands, and the calls waiting for it. Process-wide like the secrets it
// brings back: every tool path of the process waits for the same read.
struct ReadBack {
    std::mutex mutex;
    RestoredTabSecrets state = RestoredTabSecrets::known;
    // When the read in progress began: a call waits for it at most its limit from then, so calls
    // that reach the gate late (queued behind others of their client) do not each wait in full.
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    std::vector<base::OneshotSender<RestoredTabSecrets>> waiters;
    // What is sent on once the entry is known, in the order it came (the DevTools drawer's events).
    std::vector<std::function<void()>> once_known;
    bool once_known_dropped = false;
};
ReadBack& read_back() {
    static ReadBack r;
    return r;
}
// Held while what waited for the secrets runs: what comes after waits its turn, in order (and what
// runs may itself ask to run something once they are known).
std::recursive_mutex& once_known_order() {
    static std::recursive_mutex m;
    return m;
}
// No more than this waits for the secrets (a keyring left locked for the whole session).
constexpr std::size_t once_known_most = 1000;

void settle(RestoredTabSecrets state) {
    std::vector<base::OneshotSender<RestoredTabSecrets>> waiters;
    std::vector<std::function<void()>> once_known;
    const std::lock_guard order(once_known_order());
    {
        ReadBack& r = read_back();
        const std::lock_guard lock(r.mutex);
        r.state = state;
        waiters.swap(r.waiters);
        if (state == RestoredTabSecrets::known) once_known.swap(r.once_known);
    }
    for (auto& waiter : waiters) waiter.send(state);
    for (auto& run : once_known) run();
}

// Whether a write is scheduled and has not yet read the state it writes.
struct WriteSchedule {
    std::mutex mutex;
    bool pending = false;
};
WriteSchedule& write_schedule() {
    static WriteSchedule w;
    return w;
}

// One write at a time, in order, on the blocking pool.
asio::strand<asio::thread_pool::executor_type>& store_strand() {
    static auto strand = asio::make_strand(base::shared_runtime().blocking_executor());
    return strand;
}

// Reads the entry and holds what it brings back, once: after a read that saw it, it is known for good.
// On the store's strand.
// Whether this program left a keyring entry, noted in the data folder (never what it holds): a run
// that kept nothing needs no read at the next start, so a locked keyring holds up nothing. "none" is
// written once a read saw no entry or a removal went through, "written" before each write; no note
// (an older data folder, one that cannot be read) reads the keyring.
constexpr std::string_view entry_note_name = "kept-secrets-entry";
constexpr std::string_view note_none = "none";
constexpr std::string_view note_written = "written";
std::optional<std::filesystem::path> entry_note() {
    auto dir = base::data_dir();
    if (!dir) return std::nullopt;
    return *dir / entry_note_name;
}
bool noted_nothing_kept() {
    const auto note = entry_note();
    if (!note) return false;
    const auto text = base::read_file(*note);
    return text && *text == note_none;
}
// A note that cannot be written leaves the last one; "written" failing to replace "none" would let
// the next start skip an entry, so the write then does not go ahead.
bool note_entry(std::string_view state) {
    const auto note = entry_note();
    if (!note) return true;  // no data folder: no note is read either
    std::error_code ignored;
    std::filesystem::create_directories(note->parent_path(), ignored);
    if (base::read_file(*note).value_or("") == state) return true;
    const auto written = base::write_file_atomic(*note, state);
    if (!written) {
        log()->warn("devmcp: could not note whether typed secrets are kept{}",
                    base::log::fields({{"error", written.error().message}}));
    }
    return written.has_value();
}

void read_stored_entry() {
    if (stored_entry()) {
        settle(RestoredTabSecrets::known);
        return;
    }
    if (noted_nothing_kept()) {
        stored_entry() = "";
        settle(RestoredTabSecrets::known);
        return;
    }
    auto stored = platform::credential_store()->credential_get(store_scope, store_key);
    if (!stored) {
        if (base::has_code(stored.error(), platform::errors::no_keyring)) {
            // No keyring here at all: nothing could have been stored, and a restored tab opens at an
            // address saved without them.
            log()->debug("devmcp: no typed secrets could be read back{}",
                         base::log::fields({{"error", stored.error().message}}));
            settle(RestoredTabSecrets::known);
            return;
        }
        // Locked, not answering, gone during the read, refusing it: what the entry holds is not
        // known, which is not "nothing". The next call reads again.
        log()->warn("devmcp: the secrets kept for restored tabs could not be read back{}",
                    base::log::fields({{"error", stored.error().message}}));
        settle(RestoredTabSecrets::unreadable);
        return;
    }
    if (!*stored) {
        stored_entry() = "";
        (void)note_entry(note_none);
    } else {
        stored_entry() = **stored;
        if (auto tabs = pagedata::kept_entry_secrets(**stored)) {
            // Held while each tab is open (its panel, shown or not, until the user closes it).
            pagedata::restore_tab_secrets(*tabs, pagedata::ended_run_secrets_hold());
        } else {
            log()->warn(
                "devmcp: the kept typed secrets are not an entry this program wrote, or are beyond its "
                "bounds, and are dropped");
        }
    }
    settle(RestoredTabSecrets::known);
}

// The entry for what is held now: the secrets of each open tab, "" for none.
std::string entry_text() {
    return pagedata::kept_entry_text(pagedata::held_tab_secrets(pagedata::TypedIn::this_run),
                                     pagedata::held_tab_secrets(pagedata::TypedIn::earlier_runs));
}

void write_stored_entry() {
    {
        // Cleared before the state is read: a change from now on schedules a write of its own.
        WriteSchedule& w = write_schedule();
        const std::lock_guard lock(w.mutex);
        w.pending = false;
    }
    std::string text = entry_text();
    if (!stored_entry()) {
        if (text.empty()) return;
        // A write over an entry that could not be read would drop what the last run kept: read it
        // first (a locked keyring asks for its password, as the write itself would).
        read_stored_entry();
        if (!stored_entry()) {
            log()->warn(
                "devmcp: the secrets typed into open tabs are not kept for the next start: the keyring "
                "entry that holds those of the last run could not be read");
            return;
        }
        text = entry_text();
    }
    std::optional<std::string>& last = stored_entry();
    // Most changes (a secret typed into no tab, a tab without secrets closing) change nothing kept.
    if (*last == text) return;
    const auto store = platform::credential_store();
    if (!text.empty() && !note_entry(note_written)) return;
    const base::Result<void> written = text.empty() ? store->credential_delete(store_scope, store_key)
                                                    : store->credential_set(store_scope, store_key, text);
    if (written && text.empty()) (void)note_entry(note_none);
    if (written) {
        last = std::move(text);
    } else {
        log()->warn("devmcp: the secrets typed into open tabs could not be kept for the next start{}",
                    base::log::fields({{"error", written.error().message}}));
    }
}

void on_store_strand(void (*work)(), const char* what) {
    asio::post(store_strand(), [work, what] {
        try {
            work();
        } catch (const std::exception& e) {
            log()->warn("devmcp: {} failed: {}", what, e.what());
            // A read that threw has no answer: say so rather than leave its callers waiting.
            if (work == &read_stored_entry) settle(RestoredTabSecrets::unreadable);
        }
    });
}

void schedule_write() {
    {
        WriteSchedule& w = write_schedule();
        const std::lock_guard lock(w.mutex);
        if (w.pending) return;
        w.pending = true;
    }
    // The write reads the state as it runs, so changes meanwhile need no write of their own.
    on_store_strand(&write_stored_entry, "keeping typed secrets");
}

}  // namespace

void keep_tab_secrets_across_restarts() {
    {
        ReadBack& r = read_back();
        const std::lock_guard lock(r.mutex);
        r.state = RestoredTabSecrets::reading;
        r.since = std::chrono::steady_clock::now();
    }
    on_store_strand(&read_stored_entry, "restoring typed secrets");
    // Secrets typed from now on are kept too; each write runs after the read on the same strand.
    pagedata::set_tab_secrets_listener(schedule_write);
    schedule_write();
}

asio::awaitable<RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds limit) {
    std::optional<base::OneshotReceiver<RestoredTabSecrets>> answer;
    RestoredTabSecrets now = RestoredTabSecrets::reading;
    bool read_again = false;
    std::chrono::steady_clock::duration left{};
    {
        ReadBack& r = read_back();
        const std::lock_guard lock(r.mutex);
        if (r.state == RestoredTabSecrets::unreadable) {
            // The user may have unlocked the keyring since: this call asks it again.
            r.state = RestoredTabSecrets::reading;
            r.since = std::chrono::steady_clock::now();
            read_again = true;
        }
        now = r.state;
        left = r.since + limit - std::chrono::steady_clock::now();
        if (now == RestoredTabSecrets::reading && left > std::chrono::steady_clock::duration::zero()) {
            auto [sender, receiver] = base::oneshot<RestoredTabSecrets>();
            r.waiters.push_back(std::move(sender));
            answer.emplace(std::move(receiver));
        }
    }
    if (read_again) on_store_strand(&read_stored_entry, "reading the kept typed secrets again");
    if (!answer) co_return now;
    const auto settled = co_await base::within(left, answer->receive());
    if (!settled || !*settled) co_return RestoredTabSecrets::reading;
    co_return **settled;
}

void once_restored_tab_secrets_known(std::function<void()> run) {
    {
        ReadBack& r = read_back();
        const std::lock_guard lock(r.mutex);
        if (r.state != RestoredTabSecrets::known) {
            // A keyring left locked for the whole session must not gather every page load's wait.
            if (r.once_known.size() < once_known_most) {
                r.once_known.push_back(std::move(run));
            } else if (!r.once_known_dropped) {
                r.once_known_dropped = true;
                log()->warn(
                    "devmcp: the keyring still withholds the secrets kept for restored tabs: what waits for "
                    "them beyond 1,000 (saved titles, DevTools events) is dropped");
            }
            return;
        }
    }
    // After what settle() is still sending on.
    const std::lock_guard order(once_known_order());
    run();
}

}  // namespace orvane::devhost
