#include "devhost/kept_secrets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/logging.h"
#include "base/oneshot.h"
#include "base/paths.h"
#include "base/race.h"
#include "base/runtime.h"
#include "devhost/kept_note.h"
#include "devhost/keyring_jobs.h"
#include "pagedata/kept_entry.h"
#include "pagedata/secret_scope.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/random.h"
#include "platform/secret_service.h"

namespace orvane::devhost {
namespace {

using devmcp::RestoredTabSecrets;
using State = RestoredTabSecrets;
using Clock = std::chrono::steady_clock;
using Dialog = platform::KeyringDialog;

constexpr std::string_view store_scope = "session";
constexpr std::string_view store_key = "typed-secrets-of-open-tabs";
// The window says which restored panels came back a moment after its start; a read for tabs that did
// not would ask for the password in vain. It is not waited for long.
constexpr auto tabs_heard_within = std::chrono::seconds(3);

auto log() { return base::log::logger("orvane_desktop::devmcp"); }

// ---- The entry as this run knows it: the keyring jobs' own, touched on their worker only ----------

struct Entry {
    // The entry as last read or written ("" for none); nothing while this run has not read it.
    std::optional<std::string> text;
    KeptNote note;
    NoteSays said = NoteSays::missing;
    std::filesystem::path note_path;  // empty: no data folder, nothing noted
    std::string folder_path;
};
Entry& entry() {
    static auto* const e = new Entry;  // a job may follow up at any time before the end
    return *e;
}

// Where the folder's entry is, and whether its read may show the dialog. An earlier release's item
// (no folder) is this folder's where the note says an entry was written but names no folder id (that
// release's note), or cannot be read; a folder without a note takes no one's item but its own path's.
platform::KeyringPlace place_of(const Entry& e, Dialog dialog) {
    const bool adopt = e.note.folder.empty() && (e.said == NoteSays::unlisted || e.said == NoteSays::unreadable);
    return platform::KeyringPlace{e.note.folder, e.folder_path, e.note.collection, adopt, dialog};
}

// A note that cannot be written leaves the last one (and answers false): "written" failing to replace
// "none" would let the next start skip an entry, so a write then does not go ahead.
bool note_it(Entry& e, KeptNote note) {
    note.path = e.folder_path;
    if (!e.note_path.empty()) {
        if (const auto written = write_kept_note(e.note_path, note); !written) {
            log()->warn("devmcp: could not note whether typed secrets are kept{}",
                        base::log::fields({{"error", written.error().message}}));
            return false;
        }
    }
    e.note = std::move(note);
    return true;
}

std::string new_folder_id() { return platform::random_hex(16).value_or(""); }

std::vector<std::string> entry_tab_ids(std::string_view text) {
    std::vector<std::string> ids;
    if (const auto tabs = pagedata::kept_entry_secrets(text))
        for (const auto& [tab, secrets] : *tabs) ids.push_back(tab);
    return ids;
}

// ---- The gate's room: its state, the waits and the window, on a strand of its own -----------------

struct Waiter {
    std::optional<TabAbout> about;
    base::OneshotSender<State> answer;
};
struct Pending {
    std::string tab, kind;
    std::function<void()> run;
};
struct Room {
    GateState gate;
    Clock::time_point since = Clock::now();  // when the read in progress began
    std::vector<Waiter> waiters;
    std::vector<Pending> pending;
    std::function<void(State, std::string_view)> listener;
    State told = State::known;
    std::shared_ptr<asio::steady_timer> tabs_timer;
};
Room& room() {
    static auto* const r = new Room;  // a job's follow-up may post here until the end
    return *r;
}
asio::strand<asio::io_context::executor_type>& gate_strand() {
    static auto* const strand = new asio::strand<asio::io_context::executor_type>(
        asio::make_strand(base::shared_runtime().executor()));
    return *strand;
}
// Whether nothing waits at all, for the callers' fast path: most runs kept nothing, and then a call or
// a save need not wait on the strand.
std::atomic<bool>& nothing_waits() {
    static std::atomic<bool> flag{true};
    return flag;
}

template <typename F>
void on_gate(F work) {
    asio::post(gate_strand(), [work = std::move(work)]() mutable {
        try {
            work();
        } catch (const std::exception& e) {
            log()->warn("devmcp: the wait for the kept typed secrets failed: {}", e.what());
        }
    });
}

void apply(const GateEvent& event);

// Answers what no longer waits, runs what may run now.
void settle() {
    Room& r = room();
    const GateState& g = r.gate;
    for (auto it = r.waiters.begin(); it != r.waiters.end();) {
        const bool concerned = gate_concerns(g, it->about);
        if (concerned && gate_read_pending(g)) {
            ++it;
            continue;
        }
        it->answer.send(concerned ? gate_standing(g) : State::known);
        it = r.waiters.erase(it);
    }
    std::vector<Pending> now;
    for (auto it = r.pending.begin(); it != r.pending.end();) {
        if (gate_concerns(g, TabAbout{it->tab, {}})) {
            ++it;
            continue;
        }
        now.push_back(std::move(*it));
        it = r.pending.erase(it);
    }
    for (auto& p : now) p.run();
}

void tell_window(std::string_view notice = {}) {
    Room& r = room();
    nothing_waits() = !gate_anything_waits(r.gate);
    const State shown = gate_shown(r.gate);
    if (shown == r.told && notice.empty()) return;
    r.told = shown;
    if (r.listener) r.listener(shown, notice);
}

// ---- The keyring jobs: a read, a write, a note --------------------------------------------------

// Makes the read's outcome the entry this run knows, and answers the gate.
void settle_read(base::Result<platform::FoundCredential> found);

void queue_read(ReadKind kind) {
    const Dialog dialog = kind == ReadKind::watch ? Dialog::never : Dialog::may_show;
    post_keyring_job([kind, dialog]() -> KeyringStep {
        Entry& e = entry();
        if (e.text) {
            // Read already, by a write of this run: the gate hears what it holds.
            std::vector<KeptTab> kept = e.note.tabs;
            on_gate([kept = std::move(kept)] { apply(answer_event(ReadAnswer::found, kept)); });
            return {};
        }
        const auto place = place_of(e, dialog);
        return {[store = platform::credential_store(), place, asked = kind == ReadKind::user] {
            // The user's own Unlock: the dismissed dialog may show again.
            if (asked) platform::keyring_dialog_asked();
            auto found = store->credential_get(store_scope, store_key, place);
            return std::function<void()>([found = std::move(found)]() mutable { settle_read(std::move(found)); });
        }};
    });
}

void schedule_write();

void settle_read(base::Result<platform::FoundCredential> found) {
    Entry& e = entry();
    ReadAnswer answer = ReadAnswer::unreadable;
    std::vector<KeptTab> kept;
    if (!found) {
        const bool none_at_all = base::has_code(found.error(), platform::errors::no_keyring);
        answer = none_at_all ? ReadAnswer::no_keyring : ReadAnswer::unreadable;
        log()->warn("devmcp: the secrets kept for restored tabs could not be read back{}",
                    base::log::fields({{"error", found.error().message}}));
        // No keyring at all is "nothing kept" only where the data folder notes no entry: a daemon that
        // is gone for now says nothing of what it holds.
        if (none_at_all && (e.said == NoteSays::missing || e.said == NoteSays::nothing_kept)) e.text = "";
    } else {
        switch (found->answer) {
        case platform::KeyringAnswer::locked:
            log()->info("devmcp: the keyring that keeps the secrets of restored tabs is locked");
            answer = ReadAnswer::locked;
            break;
        case platform::KeyringAnswer::keyring_gone: {
            log()->warn("devmcp: the keyring that kept the secrets of restored tabs no longer exists");
            e.text = "";
            KeptNote note = e.note;
            note.entry = NoteEntry::none;
            note.collection.clear();
            note.tabs.clear();
            (void)note_it(e, std::move(note));
            answer = ReadAnswer::gone;
            break;
        }
        case platform::KeyringAnswer::absent: {
            e.text = "";
            KeptNote note = e.note;
            note.entry = NoteEntry::none;
            note.tabs.clear();
            (void)note_it(e, std::move(note));
            answer = ReadAnswer::none;
            break;
        }
        case platform::KeyringAnswer::found: {
            const std::string& text = found->secret.value_or("");
            KeptNote note = e.note;
            // Whose item it is: this folder's (by its id), this folder's whose note was lost (by its
            // path), one no folder owns (an earlier release's), or the folder this one was copied from
            // (its id, another path).
            const bool unowned = found->folder.empty();
            const bool copied = !unowned && !found->folder_path.empty() && found->folder_path != e.folder_path;
            if (!unowned && !copied) note.folder = found->folder;
            if (unowned || copied || note.folder.empty()) note.folder = new_folder_id();
            note.entry = NoteEntry::written;
            if (!found->collection.empty()) note.collection = found->collection;
            note.tabs.clear();
            if (auto tabs = pagedata::kept_entry_secrets(text)) {
                for (const auto& [tab, secrets] : *tabs) {
                    const auto noted = std::ranges::find(e.note.tabs, tab, &KeptTab::id);
                    note.tabs.push_back({tab, noted != e.note.tabs.end() ? noted->sites : std::vector<std::string>{}});
                }
                // Held while each tab is open (its panel, shown or not, until the user closes it).
                pagedata::restore_tab_secrets(*tabs, pagedata::ended_run_secrets_hold());
            } else {
                log()->warn(
                    "devmcp: the kept typed secrets are not an entry this program wrote, or are beyond its bounds, "
                    "and are dropped");
            }
            kept = note.tabs;
            e.text = text;
            // An item taken over is made the folder's at once, under its own id and path: a start
            // that finds it by id alone must find it again.
            const bool take_over = unowned || copied || found->folder_path != e.folder_path ||
                                   found->folder != note.folder;
            if (take_over && !text.empty()) {
                post_keyring_job([note, text, unowned]() -> KeyringStep {
                    Entry& now = entry();
                    platform::KeyringPlace place{note.folder, now.folder_path, note.collection, unowned, Dialog::never};
                    return {[store = platform::credential_store(), place, text, note] {
                        auto written = store->credential_set(store_scope, store_key, text, place);
                        return std::function<void()>([written = std::move(written), note]() mutable {
                            Entry& e = entry();
                            if (!written) {
                                log()->warn("devmcp: the kept typed secrets could not be made this folder's{}",
                                            base::log::fields({{"error", written.error().message}}));
                                return;
                            }
                            if (!written->empty()) note.collection = *written;
                            (void)note_it(e, std::move(note));
                        });
                    }};
                });
            } else {
                (void)note_it(e, std::move(note));
            }
            answer = ReadAnswer::found;
            break;
        }
        }
    }
    on_gate([answer, kept = std::move(kept)] { apply(answer_event(answer, kept)); });
    // What was typed while it was not known is written now.
    if (e.text) schedule_write();
}

// The entry for what is held now: the secrets of each open tab, "" for none.
std::string entry_text() {
    return pagedata::kept_entry_text(pagedata::held_tab_secrets(pagedata::TypedIn::this_run),
                                     pagedata::held_tab_secrets(pagedata::TypedIn::earlier_runs));
}

// Whether a write is queued and has not yet read the state it writes.
std::atomic<bool>& write_queued() {
    static std::atomic<bool> queued{false};
    return queued;
}

// A write, with the gate as it stood when it was queued (for the sites of the note).
KeyringStep write_entry(const GateState& gate) {
    write_queued() = false;
    Entry& e = entry();
    std::string text = entry_text();
    // No note and no restored tab came back: nothing was kept (a fresh data folder), and no read is due.
    if (!e.text && e.said == NoteSays::missing && gate.phase == GatePhase::known) e.text = "";
    if (!e.text) {
        if (text.empty()) return {};
        // Nothing is written over an entry this run has not read: it would drop what another run kept.
        // The read writes what is held once it is known.
        const auto place = place_of(e, Dialog::may_show);
        return {[store = platform::credential_store(), place] {
            auto found = store->credential_get(store_scope, store_key, place);
            return std::function<void()>([found = std::move(found)]() mutable { settle_read(std::move(found)); });
        }};
    }
    const std::vector<std::string> tabs = entry_tab_ids(text);
    KeptNote note = e.note;
    note.tabs = gate_note_tabs(gate, tabs, e.note.tabs);
    // Most changes (a secret typed into no tab, a tab without secrets closing) change nothing kept.
    if (*e.text == text) {
        if (note.tabs != e.note.tabs && note.entry == NoteEntry::written) (void)note_it(e, std::move(note));
        return {};
    }
    const auto tell_tabs = [](std::vector<std::string> ids) {
        on_gate([ids = std::move(ids)] { apply(tabs_event(GateEvent::Kind::entry_tabs, ids)); });
    };
    if (text.empty()) {
        const auto place = place_of(e, Dialog::never);
        return {[store = platform::credential_store(), place, tell_tabs] {
            auto dropped = store->credential_delete(store_scope, store_key, place);
            return std::function<void()>([dropped = std::move(dropped), tell_tabs] {
                Entry& e = entry();
                if (!dropped) {
                    log()->warn("devmcp: the secrets typed into open tabs could not be let go{}",
                                base::log::fields({{"error", dropped.error().message}}));
                    return;
                }
                e.text = "";
                KeptNote note = e.note;
                note.entry = NoteEntry::none;
                note.tabs.clear();
                (void)note_it(e, std::move(note));
                tell_tabs({});
            });
        }};
    }
    if (note.folder.empty()) note.folder = new_folder_id();
    note.entry = NoteEntry::written;
    // Noted before it is written: a write that fails or a process that ends leaves "written", which the
    // next start reads, never "none" over an entry.
    if (!note_it(e, note)) return {};
    // A locked keyring asks for its password as the write goes in, unless the user dismissed it.
    const Dialog dialog = platform::keyring_dialog_dismissed() ? Dialog::never : Dialog::may_show;
    const platform::KeyringPlace place{note.folder, e.folder_path, note.collection, false, dialog};
    return {[store = platform::credential_store(), place, text = std::move(text), tabs, tell_tabs] {
        auto written = store->credential_set(store_scope, store_key, text, place);
        return std::function<void()>([written = std::move(written), text, tabs, tell_tabs]() mutable {
            Entry& e = entry();
            if (!written) {
                log()->warn("devmcp: the secrets typed into open tabs could not be kept for the next start{}",
                            base::log::fields({{"error", written.error().message}}));
                return;
            }
            e.text = std::move(text);
            if (!written->empty() && *written != e.note.collection) {
                KeptNote note = e.note;
                note.collection = *written;
                (void)note_it(e, std::move(note));
            }
            tell_tabs(tabs);
        });
    }};
}

void schedule_write() {
    if (write_queued().exchange(true)) return;
    on_gate([] {
        GateState gate = room().gate;
        post_keyring_job([gate = std::move(gate)] { return write_entry(gate); });
    });
}

// The note's sites changed (a kept tab went on to another site): noted, nothing written to the keyring.
void queue_note(GateState gate) {
    post_keyring_job([gate = std::move(gate)]() -> KeyringStep {
        Entry& e = entry();
        if (e.note.entry != NoteEntry::written) return {};
        // The entry's tabs where this run read or wrote it, else those the note names.
        std::vector<std::string> tabs;
        if (e.text) {
            tabs = entry_tab_ids(*e.text);
        } else {
            tabs.reserve(e.note.tabs.size());
            for (const auto& tab : e.note.tabs) tabs.push_back(tab.id);
        }
        KeptNote note = e.note;
        note.tabs = gate_note_tabs(gate, tabs, e.note.tabs);
        if (!(note == e.note)) (void)note_it(e, std::move(note));
        return {};
    });
}

// ---- Carrying out the gate's effects (gate strand) ------------------------------------------------

void apply(const GateEvent& event) {
    Room& r = room();
    const GateEffects fx = gate_apply(r.gate, event);
    // Every call hears its tab's site here: the fields are built only where they are logged.
    if (const auto logger = log(); logger->should_log(spdlog::level::debug)) {
        logger->debug("devmcp: kept secrets' gate{}",
                      base::log::fields({{"event", std::to_string(static_cast<int>(event.kind))},
                                         {"tab", event.tab},
                                         {"phase", std::string(gate_phase_name(r.gate.phase))},
                                         {"kept", std::to_string(r.gate.kept.size())},
                                         {"unlisted", r.gate.unlisted ? "true" : "false", false}}));
    }
    if (fx.read != ReadKind::none) {
        r.since = Clock::now();
        queue_read(fx.read);
    }
    if (fx.arm_tabs_timer) {
        r.tabs_timer = std::make_shared<asio::steady_timer>(gate_strand(), tabs_heard_within);
        r.tabs_timer->async_wait([timer = r.tabs_timer](const boost::system::error_code& error) {
            if (error || room().tabs_timer != timer) return;
            try {
                apply(gate_event(GateEvent::Kind::tabs_not_heard));
            } catch (const std::exception& e) {
                log()->warn("devmcp: the wait for the kept typed secrets failed: {}", e.what());
            }
        });
    }
    if (fx.write_note) queue_note(r.gate);
    if (fx.settle) settle();
    tell_window(fx.say_gone ? "keyring_gone" : "");
}

void hear(const std::optional<TabAbout>& about) {
    if (about && !about->id.empty() && !about->url.empty())
        apply(tab_event(GateEvent::Kind::site_heard, about->id, about->url));
}

}  // namespace

void keep_tab_secrets_across_restarts() {
    // Until the data folder's note is read, every call waits (for a moment): none finds the secrets
    // known before it was seen whether any were kept.
    nothing_waits() = false;
    on_gate([] {
        Room& r = room();
        auto listener = std::move(r.listener);
        r.gate = GateState{};
        r.gate.phase = GatePhase::note_unread;
        r.since = Clock::now();
        r.tabs_timer.reset();
        r.listener = std::move(listener);
    });
    post_keyring_job([]() -> KeyringStep {
        Entry& e = entry();
        e = Entry{};
        if (const auto dir = base::data_dir()) {
            e.note_path = *dir / kept_note_name;
            std::error_code ignored;
            const auto absolute = std::filesystem::absolute(*dir, ignored);
            e.folder_path = (ignored ? *dir : absolute).lexically_normal().string();
        }
        NoteRead read = e.note_path.empty() ? NoteRead{NoteSays::nothing_kept, {}} : read_kept_note(e.note_path);
        e.said = read.says;
        e.note = read.note;
        // Nothing kept and no folder id yet: no entry of this folder can be there. With an id, the first
        // write reads the entry first all the same: what the note says is not what the keyring holds.
        if (read.says == NoteSays::nothing_kept && read.note.folder.empty()) e.text = "";
        if (read.says != NoteSays::nothing_kept && read.says != NoteSays::listed)
            log()->info("devmcp: the note of the kept typed secrets is {}; the keyring will say what was kept",
                        note_says_name(read.says));
        on_gate([read = std::move(read)] { apply(note_read_event(read)); });
        return {};
    });
    // Secrets typed from now on are kept too; each write runs after the read.
    pagedata::set_tab_secrets_listener(schedule_write);
    // A keyring unlocked elsewhere (or a daemon started again) is read at once, without a dialog.
    static std::unique_ptr<platform::KeyringWatch> watch;
    watch = std::make_unique<platform::KeyringWatch>(
        [] { on_gate([] { apply(gate_event(GateEvent::Kind::keyring_changed)); }); });
}

asio::awaitable<RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds limit,
                                                                  std::optional<TabAbout> about) {
    if (nothing_waits()) {
        // Where the tab is, for the note of a secret typed into it.
        if (about && !about->url.empty()) on_gate([about] { hear(about); });
        co_return State::known;
    }
    // First how it stands, or until when to wait; then, where it waits, the answer.
    struct Now {
        std::optional<State> answer;
        Clock::time_point until;
    };
    auto [now_tx, now_rx] = base::oneshot<Now>();
    auto [answer_tx, answer_rx] = base::oneshot<State>();
    on_gate([about = std::move(about), limit, now_tx = std::move(now_tx), answer_tx = std::move(answer_tx)]() mutable {
        Room& r = room();
        hear(about);
        if (!gate_concerns(r.gate, about)) {
            now_tx.send({State::known, {}});
            return;
        }
        apply(gate_event(GateEvent::Kind::concerned_call));
        const Clock::time_point until = r.since + limit;
        if (!gate_read_pending(r.gate) || until <= Clock::now()) {
            now_tx.send({gate_standing(r.gate), {}});
            return;
        }
        r.waiters.push_back({std::move(about), std::move(answer_tx)});
        now_tx.send({std::nullopt, until});
    });
    const auto now = co_await now_rx.receive();
    if (!now) co_return State::reading;
    if (now->answer) co_return *now->answer;
    const auto settled = co_await base::before(now->until, answer_rx.receive());
    // At the limit how the read stands is what it says: still reading.
    if (!settled || !*settled) co_return State::reading;
    co_return **settled;
}

void once_tab_secrets_known(std::string tab_id, std::string url, std::string kind, WhileUnknown policy,
                            std::function<void()> run) {
    if (nothing_waits()) {
        run();
        if (!url.empty()) on_gate([about = TabAbout{std::move(tab_id), std::move(url)}] { hear(about); });
        return;
    }
    on_gate([tab_id = std::move(tab_id), url = std::move(url), kind = std::move(kind), policy,
             run = std::move(run)]() mutable {
        Room& r = room();
        const auto about = std::optional<TabAbout>(TabAbout{tab_id, url});
        hear(about);
        if (!gate_concerns(r.gate, about)) {
            run();
            return;
        }
        if (policy == WhileUnknown::drop) return;
        std::erase_if(r.pending, [&](const Pending& p) { return p.tab == tab_id && p.kind == kind; });
        r.pending.push_back({std::move(tab_id), std::move(kind), std::move(run)});
        apply(gate_event(GateEvent::Kind::concerned_call));
    });
}

void kept_tabs_came_back(std::vector<std::string> tab_ids) {
    // The held secrets let go of what a tab that did not come back held.
    pagedata::tabs_came_back(tab_ids);
    on_gate([tab_ids = std::move(tab_ids)] { apply(tabs_event(GateEvent::Kind::tabs_came_back, tab_ids)); });
}

void kept_tab_closed(std::string tab_id) {
    // What was typed into it was masked while its address, page and captures could show it.
    pagedata::forget_tab_secrets(tab_id);
    on_gate([tab_id = std::move(tab_id)] { apply(tab_event(GateEvent::Kind::tab_closed, tab_id)); });
}

asio::awaitable<RestoredTabSecrets> kept_secrets_status() {
    auto [sender, receiver] = base::oneshot<State>();
    auto answer = std::make_shared<base::OneshotSender<State>>(std::move(sender));
    on_gate([answer] { answer->send(gate_shown(room().gate)); });
    const auto got = co_await receiver.receive();
    co_return got.value_or(State::known);
}

asio::awaitable<std::string> kept_secrets_notice() {
    auto [sender, receiver] = base::oneshot<std::string>();
    auto answer = std::make_shared<base::OneshotSender<std::string>>(std::move(sender));
    on_gate([answer] { answer->send(room().gate.gone_said ? "keyring_gone" : ""); });
    auto got = co_await receiver.receive();
    co_return got.value_or("");
}

asio::awaitable<RestoredTabSecrets> unlock_kept_secrets() {
    auto [sender, receiver] = base::oneshot<State>();
    auto answer = std::make_shared<base::OneshotSender<State>>(std::move(sender));
    on_gate([answer]() mutable {
        Room& r = room();
        if (!gate_anything_waits(r.gate)) {
            answer->send(State::known);
            return;
        }
        apply(gate_event(GateEvent::Kind::unlock));
        // Answered once the read is done: a waiter about every tab, with no limit of its own.
        r.waiters.push_back({std::nullopt, std::move(*answer)});
        settle();
    });
    (void)co_await receiver.receive();
    const State now = co_await kept_secrets_status();
    co_return now;
}

void set_kept_secrets_listener(std::function<void(RestoredTabSecrets, std::string_view)> listener) {
    on_gate([listener = std::move(listener)]() mutable { room().listener = std::move(listener); });
}

std::string_view kept_secrets_state_name(RestoredTabSecrets state) {
    switch (state) {
    case State::known: return "known";
    case State::reading: return "reading";
    case State::locked: return "locked";
    case State::unreadable: return "unreadable";
    }
    return "known";
}

void end_kept_secrets() {
    on_gate([] { apply(gate_event(GateEvent::Kind::quit)); });
    if (!end_keyring_jobs()) log()->info("devmcp: a keyring call was still running at the end");
}

}  // namespace orvane::devhost
