#include "devhost/kept_secrets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/oneshot.h"
#include "base/paths.h"
#include "base/race.h"
#include "base/runtime.h"
#include "base/url.h"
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

constexpr std::string_view store_scope = "session";
constexpr std::string_view store_key = "typed-secrets-of-open-tabs";

auto log() { return base::log::logger("orvane_desktop::devmcp"); }

// The site a page of `url` belongs to ("" for none: an opaque origin is no one's site).
std::string site_of(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    if (!parsed) return {};
    std::string site = parsed->origin().serialize();
    return site == "null" ? std::string() : site;
}

// ---- The note in the data folder: whether an entry was left, never what it holds ----------------
//
// {"entry": "written" | "none", "folder": "<the folder's id>", "collection": "<the keyring's path>",
//  "tabs": [{"id": "<tab id>", "site": "<origin>"}]}
// "written" is noted before each write, "none" once a read saw no entry or a removal went through.
// Releases before this one wrote the bare words "written" and "none": their entry has no folder
// ("written" adopts it) and no list of tabs (every tab waits until it is read).
constexpr std::string_view entry_note_name = "kept-secrets-entry";

struct KeptTab {
    std::string id, site;
    bool operator==(const KeptTab&) const = default;
};
struct Note {
    bool exists = false;
    bool written = false;
    bool legacy = false;  // the bare word of an earlier release
    std::string folder, collection;
    std::vector<KeptTab> tabs;
    bool operator==(const Note&) const = default;
};

std::optional<std::filesystem::path> entry_note_path() {
    auto dir = base::data_dir();
    if (!dir) return std::nullopt;
    return *dir / entry_note_name;
}

Note read_note() {
    Note note;
    const auto path = entry_note_path();
    if (!path) return note;
    const auto text = base::read_file(*path);
    if (!text) return note;
    note.exists = true;
    if (*text == "none" || *text == "written") {
        note.legacy = true;
        note.written = *text == "written";
        return note;
    }
    const auto value = base::parse_json(*text, {.duplicate_keys = base::DuplicateKeys::Reject});
    const auto text_of = [&](std::string_view key) -> std::string {
        const auto it = value->find(key);
        return it != value->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!value || !value->is_object()) {
        // Not ours to read: take it for an entry of unknown tabs, which the next read settles.
        note.written = true;
        note.legacy = true;
        return note;
    }
    note.written = text_of("entry") != "none";
    note.folder = text_of("folder");
    note.collection = text_of("collection");
    if (const auto tabs = value->find("tabs"); tabs != value->end() && tabs->is_array()) {
        for (const auto& tab : *tabs) {
            if (!tab.is_object() || !tab.contains("id") || !tab["id"].is_string()) continue;
            note.tabs.push_back({tab["id"].get<std::string>(), tab.value("site", std::string())});
        }
    } else if (note.written) {
        note.legacy = true;
    }
    return note;
}

// A note that cannot be written leaves the last one: "written" failing to replace "none" would let
// the next start skip an entry, so the write then does not go ahead.
bool write_note(const Note& note) {
    const auto path = entry_note_path();
    if (!path) return true;  // no data folder: no note is read either
    nlohmann::ordered_json tabs = nlohmann::ordered_json::array();
    for (const auto& tab : note.tabs) tabs.push_back({{"id", tab.id}, {"site", tab.site}});
    const nlohmann::ordered_json value = {{"entry", note.written ? "written" : "none"},
                                          {"folder", note.folder},
                                          {"collection", note.collection},
                                          {"tabs", std::move(tabs)}};
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (base::read_file(*path).value_or("") == text) return true;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    const auto written = base::write_file_atomic(*path, text);
    if (!written) {
        log()->warn("devmcp: could not note whether typed secrets are kept{}",
                    base::log::fields({{"error", written.error().message}}));
    }
    return written.has_value();
}

// ---- The store: the keyring entry, on the blocking pool, one call at a time -----------------------

struct Store {
    // The entry as last read or written ("" for none); nothing while this run has not read it.
    std::optional<std::string> entry;
    Note note;
    // The item written by an earlier release without a folder is this folder's.
    bool adopt_unowned = false;
    // The sites of the tabs, as the wait last heard of them, for the note.
    std::map<std::string, std::string, std::less<>> sites;
};
Store& store() {
    static Store s;
    return s;
}
struct Gate;
Gate& gate();
asio::strand<asio::io_context::executor_type>& gate_strand();

// The process's end destroys what the keyring's jobs use (this file's state, the held secrets, the
// logger): from then on no job starts, and the end waits a moment for one that runs, unless that one
// may be showing the keyring's dialog, which the user may leave open as long as they like.
struct StoreJobs {
    std::mutex mutex;
    std::condition_variable idle;
    bool ending = false;
    int running = 0;
    bool may_ask = false;
};
StoreJobs& store_jobs() {
    static auto* const jobs = new StoreJobs;  // the end's handler runs while statics go
    return *jobs;
}
void wait_for_store_jobs() {
    StoreJobs& jobs = store_jobs();
    std::unique_lock lock(jobs.mutex);
    jobs.ending = true;
    jobs.idle.wait_for(lock, std::chrono::seconds(2), [&] { return jobs.running == 0 || jobs.may_ask; });
}

// The keyring's calls run on a thread of their own that nothing joins: a password dialog can wait for
// the user as long as they like, and a quit must not wait for it (dismissing it at quit makes
// gnome-keyring 42 abort). Its context is never destroyed for the same reason.
asio::io_context& store_context() {
    static asio::io_context* const context = [] {
        auto owned = std::make_unique<asio::io_context>();
        asio::io_context* ctx = owned.release();  // lives as long as the process, see above
        std::thread([ctx] {
            // What the jobs use is made before the end's handler is registered, so that it goes only
            // after the handler has run.
            (void)store_jobs();
            (void)store();
            (void)gate();
            (void)gate_strand();
            (void)log();
            (void)platform::credential_store();
            (void)pagedata::held_tab_secrets(pagedata::TypedIn::this_run);
            std::atexit(wait_for_store_jobs);
            const auto work = asio::make_work_guard(*ctx);
            ctx->run();
        }).detach();
        return ctx;
    }();
    return *context;
}
asio::io_context::executor_type store_strand() { return store_context().get_executor(); }

// A read nobody asked for, unless `asked` (the user's Unlock).
platform::KeyringPlace place(bool may_ask, bool asked = false) {
    const Store& s = store();
    (void)asked;  // the user's Unlock clears the dismissal before its read (keyring_dialog_asked)
    return platform::KeyringPlace{s.note.folder,
                                  {},
                                  s.note.collection,
                                  s.adopt_unowned,
                                  may_ask ? platform::KeyringDialog::may_show : platform::KeyringDialog::never};
}

// ---- The wait: what is known of the entry, what waits for it, on a strand of its own --------------

struct Waiter {
    std::optional<TabAbout> about;
    base::OneshotSender<State> answer;
};
struct Pending {
    std::string tab, kind;
    std::function<void()> run;
};

struct Gate {
    // How the last read came out (known before any read: nothing kept).
    State state = State::known;
    // A read is queued or runs; and whether one that asks waits behind it.
    bool reading = false;
    bool ask_after = false;
    bool asked_after = false;
    Clock::time_point since = Clock::now();
    // The user dismissed the password dialog: reads go without one until the user asks.
    bool declined = false;
    // Which tabs were kept is not known (an earlier release's note): every call waits.
    bool every_tab = false;
    // The restored tabs with kept secrets that are still open, and their sites.
    std::map<std::string, std::string, std::less<>> kept;
    // The site each tab was last seen on.
    std::map<std::string, std::string, std::less<>> sites;
    // The start's read waits for the window to say which tabs came back (or a moment at most).
    bool start_read_due = false;
    std::optional<std::set<std::string, std::less<>>> came_back;
    // Until the data folder's note is read, which tabs were kept is not known either.
    bool note_read = false;
    std::vector<Waiter> waiters;
    std::vector<Pending> pending;
    std::function<void(State)> listener;
    State told = State::known;
};
Gate& gate() {
    static Gate g;
    return g;
}
asio::strand<asio::io_context::executor_type>& gate_strand() {
    static auto strand = asio::make_strand(base::shared_runtime().executor());
    return strand;
}
// Runs `work` on `executor`; what it throws is logged, since nothing waits for it.
template <typename Executor, typename F>
void post_logged(Executor executor, F work, const char* what) {
    asio::post(executor, [work = std::move(work), what]() mutable {
        try {
            work();
        } catch (const std::exception& e) {
            log()->warn("devmcp: {} failed: {}", what, e.what());
        }
    });
}
template <typename F>
void on_gate(F work) {
    post_logged(gate_strand(), std::move(work), "the wait for the kept typed secrets");
}
// `may_ask`: the job may show the keyring's dialog.
template <typename F>
void on_store(F work, const char* what, bool may_ask = false) {
    asio::post(store_strand(), [work = std::move(work), what, may_ask]() mutable {
        StoreJobs& jobs = store_jobs();
        {
            const std::lock_guard lock(jobs.mutex);
            if (jobs.ending) return;
            ++jobs.running;
            jobs.may_ask = may_ask;
        }
        try {
            work();
        } catch (const std::exception& e) {
            log()->warn("devmcp: {} failed: {}", what, e.what());
        }
        const std::lock_guard lock(jobs.mutex);
        --jobs.running;
        jobs.may_ask = false;
        jobs.idle.notify_all();
    });
}

// Whether the kept secrets could show in what `about` is about: a kept tab, a tab of a kept tab's
// site, or every tab while a kept tab is open.
bool concerns(const Gate& g, const std::optional<TabAbout>& about) {
    if (g.every_tab || !g.note_read) return true;
    if (g.kept.empty()) return false;
    if (!about) return true;
    if (g.kept.contains(about->id)) return true;
    std::string site = site_of(about->url);
    if (site.empty()) {
        const auto seen = g.sites.find(about->id);
        if (seen != g.sites.end()) site = seen->second;
    }
    // A tab not on any site yet (a new tab before its first page) may be on a kept one a moment later.
    if (site.empty()) return true;
    for (const auto& [tab, kept_site] : g.kept) {
        // A kept tab whose site is not known could be of any site.
        if (kept_site.empty() || kept_site == site) return true;
    }
    return false;
}
bool anything_waits(const Gate& g) {
    return g.state != State::known && (g.every_tab || !g.note_read || !g.kept.empty());
}
// What the window is told.
State shown_state(const Gate& g) {
    if (!anything_waits(g)) return State::known;
    // A read without a dialog after a dismissed one changes nothing the user sees until it answers.
    if (g.reading && !g.declined) return State::reading;
    return g.state == State::reading ? State::reading : g.state;
}

void start_read(bool ask, bool asked = false);

// Whether nothing waits at all, kept by the strand for the callers' fast path: most runs kept nothing,
// and then a call or a save need not hop to the strand.
std::atomic<bool>& nothing_waits() {
    static std::atomic<bool> flag{true};
    return flag;
}

// Answers what no longer waits, runs what may run now, tells the window of a change.
void settle() {
    Gate& g = gate();
    for (auto it = g.waiters.begin(); it != g.waiters.end();) {
        const bool waits = concerns(g, it->about) && g.state != State::known;
        if (waits && g.reading) {
            ++it;
            continue;
        }
        it->answer.send(waits ? g.state : State::known);
        it = g.waiters.erase(it);
    }
    std::vector<Pending> now;
    for (auto it = g.pending.begin(); it != g.pending.end();) {
        const auto about = std::optional<TabAbout>(TabAbout{it->tab, {}});
        if (g.state != State::known && concerns(g, about)) {
            ++it;
            continue;
        }
        now.push_back(std::move(*it));
        it = g.pending.erase(it);
    }
    for (auto& p : now) p.run();
    nothing_waits() = !anything_waits(g);
    if (const State shown = shown_state(g); shown != g.told) {
        g.told = shown;
        if (g.listener) g.listener(shown);
    }
}

// ---- Reading and writing the entry (store strand) --------------------------------------------------

// What a read came to, for the wait.
struct ReadOutcome {
    State state = State::known;
    bool asked = false;  // the read could show the password dialog
    std::vector<KeptTab> kept;
    bool kept_known = false;  // `kept` is what the entry holds
};

ReadOutcome read_entry(bool may_ask, bool asked = false) {
    Store& s = store();
    ReadOutcome out;
    out.asked = may_ask;
    if (s.entry) {
        out.kept_known = true;
        return out;
    }
    auto found = platform::credential_store()->credential_get(store_scope, store_key, place(may_ask, asked));
    if (!found) {
        // No keyring at all is "nothing kept" only where the data folder notes no entry: a daemon that
        // is gone for now says nothing of what it holds.
        if (base::has_code(found.error(), platform::errors::no_keyring) && !s.note.written) {
            log()->debug("devmcp: no typed secrets could be read back{}",
                         base::log::fields({{"error", found.error().message}}));
            s.entry = "";
            out.kept_known = true;
            return out;
        }
        log()->warn("devmcp: the secrets kept for restored tabs could not be read back{}",
                    base::log::fields({{"error", found.error().message}}));
        out.state = State::unreadable;
        return out;
    }
    if (found->answer == platform::KeyringAnswer::locked) {
        log()->info("devmcp: the keyring that keeps the secrets of restored tabs is locked");
        out.state = State::locked;
        return out;
    }
    out.kept_known = true;
    if (found->answer == platform::KeyringAnswer::absent || found->answer == platform::KeyringAnswer::keyring_gone) {
        s.entry = "";
        s.note.written = false;
        s.note.tabs.clear();
        (void)write_note(s.note);
        return out;
    }
    s.entry = *found->secret;
    Note note = s.note;
    note.written = true;
    if (!found->collection.empty()) note.collection = found->collection;
    if (auto tabs = pagedata::kept_entry_secrets(*found->secret)) {
        // The note names the entry's tabs from now on (a site not known is any site).
        note.tabs.clear();
        for (const auto& [tab, secrets] : *tabs) {
            const auto noted = std::ranges::find(s.note.tabs, tab, &KeptTab::id);
            note.tabs.push_back({tab, noted != s.note.tabs.end() ? noted->site : std::string()});
        }
        out.kept = note.tabs;
        // Held while each tab is open (its panel, shown or not, until the user closes it).
        pagedata::restore_tab_secrets(*tabs, pagedata::ended_run_secrets_hold());
    } else {
        log()->warn(
            "devmcp: the kept typed secrets are not an entry this program wrote, or are beyond its bounds, and are "
            "dropped");
    }
    if (!(note == s.note) && write_note(note)) s.note = std::move(note);
    return out;
}

void read_done(const ReadOutcome& outcome);
void schedule_write();

// A read on the store's strand, then its outcome on the wait's.
void queue_read(bool may_ask, bool asked) {
    on_store(
        [may_ask, asked] {
            if (asked) platform::keyring_dialog_asked();
            const ReadOutcome outcome = read_entry(may_ask, asked);
            on_gate([outcome] { read_done(outcome); });
            // What was typed while it was not known is written now.
            if (outcome.kept_known) schedule_write();
        },
        "reading the kept typed secrets", may_ask);
}

// The entry for what is held now: the secrets of each open tab, "" for none.
std::string entry_text() {
    return pagedata::kept_entry_text(pagedata::held_tab_secrets(pagedata::TypedIn::this_run),
                                     pagedata::held_tab_secrets(pagedata::TypedIn::earlier_runs));
}

void write_entry(bool may_ask) {
    Store& s = store();
    std::string text = entry_text();
    if (!s.entry) {
        if (text.empty()) return;
        // Nothing is written over an entry this run has not read: it would drop what another run kept.
        const ReadOutcome outcome = read_entry(may_ask);
        on_gate([outcome] { read_done(outcome); });
        if (!s.entry) {
            log()->warn(
                "devmcp: the secrets typed into open tabs are not kept for the next start yet: the keyring entry "
                "that holds those of the last run could not be read");
            return;
        }
        text = entry_text();
    }
    // Most changes (a secret typed into no tab, a tab without secrets closing) change nothing kept.
    if (*s.entry == text) return;
    const auto keyring = platform::credential_store();
    if (text.empty()) {
        const auto dropped = keyring->credential_delete(store_scope, store_key, place(false));
        if (!dropped) {
            log()->warn("devmcp: the secrets typed into open tabs could not be let go{}",
                        base::log::fields({{"error", dropped.error().message}}));
            return;
        }
        s.entry = "";
        s.adopt_unowned = false;
        s.note.written = false;
        s.note.tabs.clear();
        (void)write_note(s.note);
        return;
    }
    Note note = s.note;
    note.written = true;
    note.tabs.clear();
    if (const auto tabs = pagedata::kept_entry_secrets(text)) {
        for (const auto& [tab, secrets] : *tabs) {
            const auto site = s.sites.find(tab);
            const auto noted = std::ranges::find(s.note.tabs, tab, &KeptTab::id);
            note.tabs.push_back({tab, site != s.sites.end()        ? site->second
                                      : noted != s.note.tabs.end() ? noted->site
                                                                   : std::string()});
        }
    }
    if (!write_note(note)) return;
    s.note = note;
    const auto written = keyring->credential_set(store_scope, store_key, text, place(false));
    if (!written) {
        log()->warn("devmcp: the secrets typed into open tabs could not be kept for the next start{}",
                    base::log::fields({{"error", written.error().message}}));
        return;
    }
    s.entry = std::move(text);
    s.adopt_unowned = false;
    if (!written->empty() && *written != s.note.collection) {
        s.note.collection = *written;
        (void)write_note(s.note);
    }
}

// Whether a write is scheduled and has not yet read the state it writes.
std::atomic<bool>& write_pending() {
    static std::atomic<bool> pending{false};
    return pending;
}

void schedule_write() {
    if (write_pending().exchange(true)) return;
    // The sites are the wait's; the write reads the secrets as it runs.
    on_gate([] {
        auto sites = gate().sites;
        for (const auto& [tab, site] : gate().kept)
            if (!site.empty()) sites.emplace(tab, site);
        const bool may_ask = !gate().declined;
        on_store(
            [sites = std::move(sites), may_ask]() mutable {
                write_pending() = false;
                store().sites = std::move(sites);
                write_entry(may_ask);
            },
            "keeping typed secrets", may_ask);
    });
}

// ---- The wait's side of a read ---------------------------------------------------------------------

// `ask`: the read may show the keyring's dialog; `asked`: the user asked for it (their Unlock).
void start_read(bool ask, bool asked) {
    Gate& g = gate();
    if (g.reading) {
        g.ask_after = g.ask_after || ask;
        g.asked_after = g.asked_after || asked;
        return;
    }
    g.reading = true;
    g.since = Clock::now();
    queue_read(ask, asked);
}

void read_done(const ReadOutcome& outcome) {
    Gate& g = gate();
    g.reading = false;
    g.state = outcome.state;
    if (outcome.state == State::locked && outcome.asked) {
        // Asked and dismissed: the user is not asked again until they say so.
        g.declined = true;
    }
    if (outcome.kept_known) {
        g.declined = false;
        g.every_tab = false;
        g.kept.clear();
        for (const auto& tab : outcome.kept) g.kept.emplace(tab.id, tab.site);
    }
    if (g.ask_after) {
        g.ask_after = false;
        const bool asked = std::exchange(g.asked_after, false);
        if (g.state != State::known) start_read(true, asked);
    }
    settle();
}

void heard_tab_site(const std::string& tab, const std::string& url) {
    if (tab.empty()) return;
    if (std::string site = site_of(url); !site.empty()) gate().sites[tab] = std::move(site);
}

// The start's read, unless the restored tabs it was for did not come back.
void start_read_if_due() {
    Gate& g = gate();
    if (!g.start_read_due) return;
    g.start_read_due = false;
    g.reading = false;
    if (g.every_tab || !g.kept.empty()) {
        start_read(true);
    } else {
        settle();
    }
}

}  // namespace

void keep_tab_secrets_across_restarts() {
    // Until the data folder's note is read, every call waits (for a moment): none finds the secrets
    // known before it was seen whether any were kept.
    nothing_waits() = false;
    on_gate([] {
        Gate& g = gate();
        auto kept_listener = std::move(g.listener);
        g = Gate{};
        g.listener = std::move(kept_listener);
        g.state = State::reading;
        g.reading = true;
        g.since = Clock::now();
    });
    on_store(
        [] {
            Store& s = store();
            s = Store{};
            s.note = read_note();
            s.adopt_unowned = s.note.legacy && s.note.written;
            if (s.note.folder.empty()) {
                // The folder's own id names its entry among those of the user's other data folders; it is
                // noted with the next note. No entry can have a new id: there is nothing to read.
                s.note.folder = platform::random_hex(16).value_or("");
                if (!s.adopt_unowned) s.entry = "";
            }
            const Note note = s.note;
            on_gate([note] {
                Gate& g = gate();
                g.note_read = true;
                if (!note.written) {
                    // Nothing kept (or a fresh data folder): nothing waits and no keyring is read.
                    g.state = State::known;
                    g.reading = false;
                    settle();
                    return;
                }
                g.every_tab = note.legacy;
                for (const auto& tab : note.tabs) {
                    if (!g.came_back || g.came_back->contains(tab.id)) g.kept.emplace(tab.id, tab.site);
                }
                // The window says which panels came back a moment after its start: a read for tabs that
                // did not would ask for the password in vain. It is not waited for long.
                g.start_read_due = true;
                if (g.came_back) {
                    start_read_if_due();
                } else {
                    auto timer = std::make_shared<asio::steady_timer>(gate_strand(), std::chrono::seconds(3));
                    timer->async_wait([timer](const boost::system::error_code&) { start_read_if_due(); });
                }
                // What waited for the note and concerns no kept tab goes now.
                settle();
            });
        },
        "reading the note of the kept typed secrets");
    // Secrets typed from now on are kept too; each write runs after the read on the store's strand.
    pagedata::set_tab_secrets_listener(schedule_write);
    // A keyring unlocked elsewhere (or a daemon started again) is read at once, without a dialog.
    static std::unique_ptr<platform::KeyringWatch> watch;
    watch = std::make_unique<platform::KeyringWatch>([] {
        on_gate([] {
            Gate& g = gate();
            if (g.state != State::known && !g.start_read_due) start_read(false);
        });
    });
}

asio::awaitable<RestoredTabSecrets> wait_for_restored_tab_secrets(std::chrono::milliseconds limit,
                                                                  std::optional<TabAbout> about) {
    if (nothing_waits()) co_return State::known;
    // First how it stands, or until when to wait; then, where it waits, the answer.
    struct Now {
        std::optional<State> answer;
        Clock::time_point until;
    };
    auto [now_tx, now_rx] = base::oneshot<Now>();
    auto [answer_tx, answer_rx] = base::oneshot<State>();
    on_gate([about = std::move(about), limit, now_tx = std::move(now_tx), answer_tx = std::move(answer_tx)]() mutable {
        Gate& g = gate();
        if (about) heard_tab_site(about->id, about->url);
        if (g.state == State::known || !concerns(g, about)) {
            now_tx.send({State::known, {}});
            return;
        }
        // Read again: a keyring unlocked since, or back. After a dismissed dialog, without one.
        if (!g.reading && !g.start_read_due) start_read(!g.declined);
        const Clock::time_point until = g.since + limit;
        if (!g.reading || until <= Clock::now()) {
            now_tx.send({g.reading ? State::reading : g.state, {}});
            return;
        }
        g.waiters.push_back({std::move(about), std::move(answer_tx)});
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
        // Where the tab is, for the note of a secret typed into it later.
        if (!url.empty()) on_gate([tab_id = std::move(tab_id), url = std::move(url)] { heard_tab_site(tab_id, url); });
        return;
    }
    on_gate([tab_id = std::move(tab_id), url = std::move(url), kind = std::move(kind), policy,
             run = std::move(run)]() mutable {
        Gate& g = gate();
        heard_tab_site(tab_id, url);
        const auto about = std::optional<TabAbout>(TabAbout{tab_id, url});
        if (g.state == State::known || !concerns(g, about)) {
            run();
            return;
        }
        if (policy == WhileUnknown::drop) return;
        std::erase_if(g.pending, [&](const Pending& p) { return p.tab == tab_id && p.kind == kind; });
        g.pending.push_back({std::move(tab_id), std::move(kind), std::move(run)});
    });
}

void kept_tabs_came_back(std::vector<std::string> tab_ids) {
    on_gate([tab_ids = std::move(tab_ids)] {
        Gate& g = gate();
        std::set<std::string, std::less<>> back(tab_ids.begin(), tab_ids.end());
        std::erase_if(g.kept, [&](const auto& tab) { return !back.contains(tab.first); });
        g.came_back = std::move(back);
        start_read_if_due();
        settle();
    });
}

void kept_tab_closed(std::string tab_id) {
    on_gate([tab_id = std::move(tab_id)] {
        Gate& g = gate();
        g.sites.erase(tab_id);
        if (g.kept.erase(tab_id) > 0) settle();
        // A read that would ask for nothing now is answered by itself.
    });
}

asio::awaitable<RestoredTabSecrets> kept_secrets_status() {
    auto [sender, receiver] = base::oneshot<State>();
    auto answer = std::make_shared<base::OneshotSender<State>>(std::move(sender));
    on_gate([answer] { answer->send(shown_state(gate())); });
    const auto got = co_await receiver.receive();
    co_return got.value_or(State::known);
}

asio::awaitable<RestoredTabSecrets> unlock_kept_secrets() {
    auto [sender, receiver] = base::oneshot<State>();
    auto answer = std::make_shared<base::OneshotSender<State>>(std::move(sender));
    on_gate([answer]() mutable {
        Gate& g = gate();
        if (!anything_waits(g)) {
            answer->send(State::known);
            return;
        }
        g.declined = false;
        if (g.start_read_due) {
            g.start_read_due = false;
            g.reading = false;
        }
        start_read(true, true);
        // Answered once the read is done: a waiter about every tab, with no limit of its own.
        g.waiters.push_back({std::nullopt, std::move(*answer)});
        settle();
    });
    (void)co_await receiver.receive();
    const State now = co_await kept_secrets_status();
    co_return now;
}

void set_kept_secrets_listener(std::function<void(RestoredTabSecrets)> listener) {
    on_gate([listener = std::move(listener)]() mutable { gate().listener = std::move(listener); });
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

}  // namespace orvane::devhost
