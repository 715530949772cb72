#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/kept_note.h"
#include "devmcp/tool_host.h"

namespace orvane::devhost {

// The gate in front of what the last run kept: its state and its pure transitions, and the one
// function that says whether a call, a page's save or a drawer list is concerned. No threads, no
// keyring, no files: the keeper (kept_secrets.cpp) feeds it events on its strand and carries out
// the effects it answers.
//
// The rule it holds: what the last run kept is "not known" until this run's read of the folder's
// entry settles. "Nothing kept" only where it is known: a note that says so, a data folder with no
// note and no restored browser tab, or a read of a present, unlocked keyring that found no entry of
// this folder. Every other case (a note missing with restored tabs, garbled, of another release, an
// entry not found where it was noted, a keyring that fails) reads the keyring before anything
// concerned answers.

// The site a page of `url` belongs to, as a browser compares sites: the scheme and the registrable
// domain ("https://example.co.uk" for https://a.b.example.co.uk:8443/x). The loopback names
// (localhost, 127.0.0.0/8, ::1, ::ffff:127.x) are one host, whose servers are told apart by their port
// ("http://localhost:8123"); another IP literal is its own site. "" for an address of no site
// (about:blank, data:, a parse failure).
std::string site_of(std::string_view url);

enum class GatePhase {
    note_unread,   // the data folder's note is being read: every call waits
    tabs_unheard,  // something may be kept: the window has not said which restored tabs came back
    reading,       // a read of the entry runs and nothing has answered yet
    locked,        // the keyring is locked; no read runs
    unreadable,    // the keyring failed the read; no read runs
    rereading,     // a read runs again after locked or unreadable
    known,         // what the last run kept is known (or nothing was)
};
std::string_view gate_phase_name(GatePhase);

// Why a read runs. Whether it may show the keyring's dialog is decided where the unlock is called
// (the credential store: never after the user dismissed one, until their own Unlock).
enum class ReadKind {
    none,
    start,  // the start's read, once the window said which restored tabs came back
    call,   // a call, a save or a drawer list that is concerned found no read running
    watch,  // a keyring locked or unlocked elsewhere, or a daemon started again: no dialog
    user,   // the user's Unlock
};

// How a read of the entry came out.
enum class ReadAnswer {
    found,       // the entry, with the tabs it holds secrets for
    none,        // an unlocked keyring holds no entry of this folder
    locked,      // its keyring is locked
    unreadable,  // the keyring failed, or the entry is not one this program wrote
    no_keyring,  // no keyring runs at all
    gone,        // the keyring the note named no longer exists: the entry went with it
};

struct GateEvent {
    enum class Kind {
        note_read,        // `note`
        tabs_came_back,   // `tabs`: the restored browser tabs that came back (once)
        tabs_not_heard,   // the window did not say in time
        site_heard,       // `tab` is at `url`
        tab_closed,       // `tab`
        entry_tabs,       // `tabs`: the tabs the entry holds secrets for, after a write
        concerned_call,   // a call, save or list that is concerned is waiting
        read_answered,    // `answer`, with `kept` for found
        keyring_changed,  // a keyring locked or unlocked elsewhere, another daemon
        unlock,           // the user's Unlock
        quit,             // the process's end began
    };
    Kind kind = Kind::quit;
    NoteRead note{};
    std::vector<std::string> tabs{};
    std::string tab{}, url{};
    ReadAnswer answer = ReadAnswer::none;
    std::vector<KeptTab> kept{};
};

// Events made whole (g++ 12 warns of designated initializers that leave members to their defaults).
GateEvent gate_event(GateEvent::Kind kind);
GateEvent note_read_event(NoteRead note);
GateEvent tabs_event(GateEvent::Kind kind, std::vector<std::string> tabs);
GateEvent tab_event(GateEvent::Kind kind, std::string tab, std::string url = {});
GateEvent answer_event(ReadAnswer answer, std::vector<KeptTab> kept = {});

// What the keeper does after an event.
struct GateEffects {
    ReadKind read = ReadKind::none;  // a read to start
    bool arm_tabs_timer = false;     // wait a moment for the window to say which tabs came back
    bool write_note = false;         // the note's tabs and sites changed
    bool settle = false;             // waiters and pending work may go (each is asked concerns() again)
    bool say_gone = false;           // tell the window once that the entry's keyring is gone
    bool operator==(const GateEffects&) const = default;
};

struct GateState {
    // A program that never started the keeper kept nothing.
    GatePhase phase = GatePhase::known;
    ReadKind running = ReadKind::none;   // the read in progress
    bool user_after = false;             // the user asked while a read ran: one more read, theirs
    ReadAnswer last = ReadAnswer::none;  // what the last read answered (shown while a read runs again)
    NoteSays note = NoteSays::nothing_kept;
    // The window said which restored browser tabs came back, and those of them still open.
    bool tabs_heard = false;
    std::set<std::string, std::less<>> came_back;
    // The kept tabs still open, each with every site it held secrets on; the note did not name them
    // (`unlisted`): the restored tabs that came back stand for them.
    std::map<std::string, std::set<std::string>, std::less<>> kept;
    bool unlisted = false;
    // Every site each open tab was heard on, and the tabs this run's entry holds secrets for.
    std::map<std::string, std::set<std::string>, std::less<>> sites;
    std::set<std::string, std::less<>> entry_tabs;
    bool ending = false;
    bool gone_said = false;
};

// Applies one event. Pure.
GateEffects gate_apply(GateState&, const GateEvent&);

// What a question is about: one tab (its id, its address when known), or every tab (nullopt).
struct TabAbout {
    std::string id;
    std::string url;
};
// Whether the kept secrets could show in what `about` is about, while they are not known: a kept
// tab, a tab on a site a kept tab held secrets on, a tab on no site yet, or every tab while a kept
// tab is open.
bool gate_concerns(const GateState&, const std::optional<TabAbout>& about);
// Whether anything at all waits (the callers' fast path).
bool gate_anything_waits(const GateState&);
// Whether a read runs or is about to (the start's), so that a concerned wait has something to wait for.
bool gate_read_pending(const GateState&);
// How it stands for what is concerned: known, reading, locked or unreadable.
devmcp::RestoredTabSecrets gate_standing(const GateState&);
// What the window shows (known where nothing waits).
devmcp::RestoredTabSecrets gate_shown(const GateState&);
// The kept tabs and sites for the note: for each tab of `entry_tabs`, every site heard of it.
std::vector<KeptTab> gate_note_tabs(const GateState&, const std::vector<std::string>& entry_tabs,
                                    const std::vector<KeptTab>& noted);

}  // namespace orvane::devhost
