// The gate in front of what the last run kept, as a table: one row per state and event, with the state
// it comes to and what it asks the keeper to do. Every (state, event) pair has a row; a new state or
// event without rows fails CoversEveryStateAndEvent.
#include "devhost/secrets_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvane::devhost {
namespace {

using devmcp::RestoredTabSecrets;
using Kind = GateEvent::Kind;
using Fx = GateEffects;

// The kept site: a shop on loopback, as the tests' servers are.
constexpr std::string_view kept_url = "http://127.0.0.1:8123/account";
const std::string kept_site = site_of(kept_url);

// ---- States ------------------------------------------------------------------------------------

// A kept tab "t-kept" of the kept site that came back, in each phase.
GateState in(GatePhase phase) {
    // The state is built by hand, not by replaying events, so the fields set here have to agree
    // with each other for the phase asked for. A new phase needs its place in the tabs_heard
    // condition and, if a read runs or has answered, in the switch.
    GateState g;
    g.note = NoteSays::listed;
    // A read that runs began when the window had not said in time (the start's timer).
    g.tabs_heard = phase != GatePhase::note_unread && phase != GatePhase::tabs_unheard && phase != GatePhase::reading;
    // With the tabs unheard, came_back stays empty. The reading phase relies on that: when its row
    // then hears only t-other, t-kept is known not to be back and nothing waits any more.
    if (g.tabs_heard) g.came_back = {"t-kept"};
    // Before the note is read no kept tab is known, so closing t-kept there asks for nothing,
    // while closing it in the other phases asks for a settle.
    if (phase != GatePhase::note_unread) g.kept["t-kept"] = {kept_site};
    g.phase = phase;
    switch (phase) {
    // The kind of the running read matters for unlock: during the start's read the user's request
    // needs no second read, so user_after stays false, whereas during a call's read it is set.
    case GatePhase::reading: g.running = ReadKind::start; break;
    case GatePhase::rereading:
        // Reading again means that an earlier read has already answered, so this phase carries
        // both a running read and a last answer. Locked is the answer chosen here; the tests that
        // need a shown state after an unreadable answer start from the unreadable phase instead.
        g.running = ReadKind::call;
        g.last = ReadAnswer::locked;
        break;
    case GatePhase::locked: g.last = ReadAnswer::locked; break;
    case GatePhase::unreadable: g.last = ReadAnswer::unreadable; break;
    default: break;
    }
    return g;
}

// ---- Events ------------------------------------------------------------------------------------

GateEvent note(NoteSays says, std::vector<KeptTab> tabs = {{"t-kept", {kept_site}}}) {
    // The default is a listed note with t-kept on the kept site, which matches what in() puts in
    // kept, so rows with a listed note and rows that start after it can share the same checks.
    NoteRead read;
    read.says = says;
    // The tab list goes in for a listed note alone. Without this condition the default argument
    // would slip t-kept into the unlisted, unreadable and missing notes, and their rows would no
    // longer show that every tab waits because nothing names the kept ones.
    if (says == NoteSays::listed) read.note.tabs = std::move(tabs);
    return note_read_event(std::move(read));
}
GateEvent came_back(std::vector<std::string> tabs) { return tabs_event(Kind::tabs_came_back, std::move(tabs)); }
// Unlike note(), this passes its list on whatever the answer is, so a locked or gone answer also
// carries t-kept. The default names the tab without any site.
GateEvent answered(ReadAnswer answer, std::vector<KeptTab> kept = {{"t-kept", {}}}) {
    return answer_event(answer, std::move(kept));
}
GateEvent heard(std::string tab, std::string url) {
    return tab_event(Kind::site_heard, std::move(tab), std::move(url));
}
GateEvent closed(std::string tab) { return tab_event(Kind::tab_closed, std::move(tab)); }
GateEvent simple(Kind kind) { return gate_event(kind); }
// The empty default serves the rows that only check that the event changes neither phase nor
// effects; a row that looks at entry_tabs afterwards passes a tab of its own.
GateEvent entry(std::vector<std::string> tabs = {}) { return tabs_event(Kind::entry_tabs, std::move(tabs)); }

// Used in the failure message of the table test. Flags print as 1 or 0 and the read as the number
// of its enumerator, so a row with the timer and settle set ends in "timer 1, note 0, settle 1,
// gone 0}". A new member of GateEffects has to be added here by hand, or two effects that differ
// only in it print alike.
std::string describe(const Fx& fx) {
    std::ostringstream out;
    out << "{read " << static_cast<int>(fx.read) << ", timer " << fx.arm_tabs_timer << ", note " << fx.write_note
        << ", settle " << fx.settle << ", gone " << fx.say_gone << "}";
    return out.str();
}

// The rows fill this by position, so the order of the members is part of the table. The check at
// the end may be left off, and then only the phase and the effects are compared.
struct Row {
    const char* name;
    GatePhase from;
    GateEvent event;
    GatePhase to;
    // Compared as a whole, so members a row leaves out must come back at their defaults.
    // Fx{.settle = true} therefore also says that no timer is armed, no note is written and
    // nothing is said to be gone.
    Fx effects;
    // What else must hold afterwards (waits, what is kept).
    std::function<void(const GateState&)> also = {};
};

// Who waits afterwards: the kept tab, a tab of its site under another name, another site, every tab.
void kept_site_waits(const GateState& g) {
    // The URL is empty, so this can hold only through the tab's name.
    EXPECT_TRUE(gate_concerns(g, TabAbout{"t-kept", ""}));
    EXPECT_TRUE(gate_concerns(g, TabAbout{"t-new", "http://localhost:8123/"}));
    // Neither name nor site matches. This separates holding up the kept site from holding up
    // everything, which every_tab_waits checks with the same tab.
    EXPECT_FALSE(gate_concerns(g, TabAbout{"t-other", "https://other.test/"}));
    // A question about no single tab takes in the kept one too, so it waits as long as any kept
    // tab does.
    EXPECT_TRUE(gate_concerns(g, std::nullopt));
}
void nothing_waits(const GateState& g) {
    // Used after phases such as locked, reading and unreadable as well as known. When the last
    // kept tab closes while locked, the phase stays locked, yet the gate holds no call and shows
    // known.
    EXPECT_FALSE(gate_anything_waits(g));
    EXPECT_FALSE(gate_concerns(g, TabAbout{"t-kept", std::string(kept_url)}));
    EXPECT_EQ(gate_shown(g), RestoredTabSecrets::known);
}
void every_tab_waits(const GateState& g) {
    // This tab and site appear in no note and no list of restored tabs, so it waits only when the
    // gate cannot tell which tabs were kept.
    EXPECT_TRUE(gate_concerns(g, TabAbout{"t-other", "https://other.test/"}));
    EXPECT_TRUE(gate_concerns(g, std::nullopt));
}
auto shows(RestoredTabSecrets state) {
    // The state is captured by value because the lambda outlives this call: it is stored in the
    // static table and run later. What is shown is checked apart from the phase, since rereading
    // shows locked for a call's read but reading for the user's.
    return [state](const GateState& g) { EXPECT_EQ(gate_shown(g), state); };
}

using P = GatePhase;
using R = ReadKind;

const std::vector<Row>& rows() {
    // Built once, on the first call, and shared by the two tests that walk it. Each row is applied
    // to a fresh state, so the order of the rows has no effect; they are grouped by event to make
    // gaps easy to see.
    static const std::vector<Row> table = {
        // note_read
        {"a note that says none: nothing kept, no read", P::note_unread, note(NoteSays::nothing_kept), P::known,
         Fx{.settle = true}, nothing_waits},
        {"a listed note before the window spoke: wait for it", P::note_unread, note(NoteSays::listed), P::tabs_unheard,
         Fx{.arm_tabs_timer = true, .settle = true}, kept_site_waits},
        {"an earlier release's bare note: every tab waits until the window says", P::note_unread,
         note(NoteSays::unlisted), P::tabs_unheard, Fx{.arm_tabs_timer = true, .settle = true}, every_tab_waits},
        {"a garbled note is not known, never nothing kept", P::note_unread, note(NoteSays::unreadable), P::tabs_unheard,
         Fx{.arm_tabs_timer = true, .settle = true}, every_tab_waits},
        {"a missing note waits for the window: restored tabs may hold an entry", P::note_unread,
         note(NoteSays::missing), P::tabs_unheard, Fx{.arm_tabs_timer = true, .settle = true}, every_tab_waits},
        {"a note read again (a restart of the keeper) starts over", P::known, note(NoteSays::nothing_kept), P::known,
         Fx{.settle = true}},
        {"a note while a read runs (a restart of the keeper) keeps to the note", P::reading, note(NoteSays::nothing_kept),
         P::known, Fx{.settle = true}},
        {"a note while reading again", P::rereading, note(NoteSays::nothing_kept), P::known, Fx{.settle = true}},
        {"a note after a locked read", P::locked, note(NoteSays::nothing_kept), P::known, Fx{.settle = true}},
        {"a note after a failed read", P::unreadable, note(NoteSays::nothing_kept), P::known, Fx{.settle = true}},
        {"a note while the tabs are unheard", P::tabs_unheard, note(NoteSays::nothing_kept), P::known, Fx{.settle = true}},
        // tabs_came_back
        {"tabs back before the note: kept for it", P::note_unread, came_back({"t-kept"}), P::note_unread, Fx{},
         [](const GateState& g) { EXPECT_TRUE(g.came_back.contains("t-kept")); }},
        {"the kept tab came back: the start's read", P::tabs_unheard, came_back({"t-kept"}), P::reading,
         Fx{.read = R::start, .settle = true}, kept_site_waits},
        {"tabs back after the read began: those not back hold nothing up", P::reading, came_back({"t-other"}),
         P::reading, Fx{.settle = true}, nothing_waits},
        {"tabs back once the entry is known change nothing", P::known, came_back({"t-kept"}), P::known, Fx{}},
        {"tabs back while locked (heard already): said once", P::locked, came_back({}), P::locked, Fx{}},
        {"tabs back while failed (heard already)", P::unreadable, came_back({}), P::unreadable, Fx{}},
        {"tabs back while reading again (heard already)", P::rereading, came_back({}), P::rereading, Fx{}},
        // tabs_not_heard
        {"no word from the window: the note's tabs wait for the read", P::tabs_unheard, simple(Kind::tabs_not_heard),
         P::reading, Fx{.read = R::start, .settle = true}, kept_site_waits},
        {"the timer after the window spoke does nothing", P::reading, simple(Kind::tabs_not_heard), P::reading, Fx{}},
        {"the timer before the note does nothing", P::note_unread, simple(Kind::tabs_not_heard), P::note_unread, Fx{}},
        {"the timer once known", P::known, simple(Kind::tabs_not_heard), P::known, Fx{}},
        {"the timer while locked", P::locked, simple(Kind::tabs_not_heard), P::locked, Fx{}},
        {"the timer while failed", P::unreadable, simple(Kind::tabs_not_heard), P::unreadable, Fx{}},
        {"the timer while reading again", P::rereading, simple(Kind::tabs_not_heard), P::rereading, Fx{}},
        // site_heard
        {"a kept tab that goes on to another site: the note lists both", P::known,
         heard("t-kept", "https://b.example.com/"), P::known, Fx{.write_note = true},
         [](const GateState& g) {
             EXPECT_EQ(g.kept.at("t-kept"), (std::set<std::string>{kept_site, "https://example.com"}));
         }},
        {"a kept tab heard on its own site again: nothing new", P::known, heard("t-kept", "http://localhost:8123/x"),
         P::known, Fx{}},
        {"while locked a kept tab on another site: both wait", P::locked, heard("t-kept", "https://b.example.com/"),
         P::locked, Fx{.write_note = true, .settle = true},
         [](const GateState& g) { EXPECT_TRUE(gate_concerns(g, TabAbout{"t-9", "https://example.com/"})); }},
        {"a site heard before the note is kept for later", P::note_unread, heard("t-new", "https://b.example.com/"),
         P::note_unread, Fx{.settle = true}, [](const GateState& g) { EXPECT_TRUE(g.sites.contains("t-new")); }},
        {"a site heard while the tabs are unheard", P::tabs_unheard, heard("t-new", "https://b.example.com/"),
         P::tabs_unheard, Fx{.settle = true}},
        {"a site heard while reading", P::reading, heard("t-new", "https://b.example.com/"), P::reading,
         Fx{.settle = true}},
        {"a site heard while failed", P::unreadable, heard("t-new", "https://b.example.com/"), P::unreadable,
         Fx{.settle = true}},
        {"a site heard while reading again", P::rereading, heard("t-new", "https://b.example.com/"), P::rereading,
         Fx{.settle = true}},
        // tab_closed
        {"the last kept tab closed while locked: nothing waits", P::locked, closed("t-kept"), P::locked,
         Fx{.settle = true}, nothing_waits},
        {"another tab closed while locked changes nothing", P::locked, closed("t-other"), P::locked, Fx{},
         kept_site_waits},
        {"a tab closed before the note", P::note_unread, closed("t-kept"), P::note_unread, Fx{}},
        {"the kept tab closed while the tabs are unheard", P::tabs_unheard, closed("t-kept"), P::tabs_unheard,
         Fx{.settle = true}, nothing_waits},
        {"the kept tab closed while reading", P::reading, closed("t-kept"), P::reading, Fx{.settle = true},
         nothing_waits},
        {"the kept tab closed while failed", P::unreadable, closed("t-kept"), P::unreadable, Fx{.settle = true},
         nothing_waits},
        {"the kept tab closed while reading again", P::rereading, closed("t-kept"), P::rereading, Fx{.settle = true},
         nothing_waits},
        {"the kept tab closed once known", P::known, closed("t-kept"), P::known, Fx{.settle = true}},
        // entry_tabs
        {"the entry's tabs after a write", P::known, entry({"t-new"}), P::known,
         Fx{}, [](const GateState& g) { EXPECT_TRUE(g.entry_tabs.contains("t-new")); }},
        {"the entry's tabs before the note", P::note_unread, entry(), P::note_unread, Fx{}},
        {"the entry's tabs while unheard", P::tabs_unheard, entry(), P::tabs_unheard, Fx{}},
        {"the entry's tabs while reading", P::reading, entry(), P::reading, Fx{}},
        {"the entry's tabs while locked", P::locked, entry(), P::locked, Fx{}},
        {"the entry's tabs while failed", P::unreadable, entry(), P::unreadable, Fx{}},
        {"the entry's tabs while reading again", P::rereading, entry(), P::rereading, Fx{}},
        // concerned_call
        {"a concerned call while locked reads again (the store decides on the dialog)", P::locked,
         simple(Kind::concerned_call), P::rereading, Fx{.read = R::call}, shows(RestoredTabSecrets::locked)},
        {"a concerned call while failed reads again", P::unreadable, simple(Kind::concerned_call), P::rereading,
         Fx{.read = R::call}, shows(RestoredTabSecrets::unreadable)},
        {"a concerned call while reading waits for that read", P::reading, simple(Kind::concerned_call), P::reading,
         Fx{}},
        {"a concerned call while reading again", P::rereading, simple(Kind::concerned_call), P::rereading, Fx{}},
        {"a concerned call before the note", P::note_unread, simple(Kind::concerned_call), P::note_unread, Fx{}},
        {"a concerned call while unheard", P::tabs_unheard, simple(Kind::concerned_call), P::tabs_unheard, Fx{}},
        {"a concerned call once known", P::known, simple(Kind::concerned_call), P::known, Fx{}},
        // read_answered
        {"found: known, the kept tabs masked", P::reading, answered(ReadAnswer::found), P::known, Fx{.settle = true},
         nothing_waits},
        {"none in an unlocked keyring: nothing kept", P::reading, answered(ReadAnswer::none), P::known,
         Fx{.settle = true}, nothing_waits},
        {"locked: the kept site is refused, others answer", P::reading, answered(ReadAnswer::locked), P::locked,
         Fx{.settle = true},
         [](const GateState& g) {
             // The window has not spoken in this starting state, so t-kept is not known to be gone
             // and still counts. That is also why the shown state is locked here and not known.
             kept_site_waits(g);
             EXPECT_EQ(gate_shown(g), RestoredTabSecrets::locked);
         }},
        {"unreadable: refused, not nothing kept", P::reading, answered(ReadAnswer::unreadable), P::unreadable,
         Fx{.settle = true}, kept_site_waits},
        {"no keyring where an entry was noted: unreadable", P::reading, answered(ReadAnswer::no_keyring),
         P::unreadable, Fx{.settle = true}, shows(RestoredTabSecrets::unreadable)},
        {"the keyring gone: the entry went with it, said once", P::reading, answered(ReadAnswer::gone), P::known,
         Fx{.settle = true, .say_gone = true}, nothing_waits},
        {"a read again answered found", P::rereading, answered(ReadAnswer::found), P::known, Fx{.settle = true}},
        {"a read again answered locked", P::rereading, answered(ReadAnswer::locked), P::locked, Fx{.settle = true}},
        {"a write's read answered before the note (a restart of the keeper)", P::note_unread,
         answered(ReadAnswer::none), P::known, Fx{.settle = true}},
        {"a write's read while unheard", P::tabs_unheard, answered(ReadAnswer::found), P::known, Fx{.settle = true}},
        {"a write's read once known", P::known, answered(ReadAnswer::found), P::known, Fx{.settle = true}},
        {"a write's read while locked", P::locked, answered(ReadAnswer::locked), P::locked, Fx{.settle = true}},
        {"a write's read while failed", P::unreadable, answered(ReadAnswer::found), P::known, Fx{.settle = true}},
        // keyring_changed
        {"a keyring unlocked elsewhere: read without a dialog", P::locked, simple(Kind::keyring_changed),
         P::rereading, Fx{.read = R::watch}, shows(RestoredTabSecrets::locked)},
        {"a daemon back after failing", P::unreadable, simple(Kind::keyring_changed), P::rereading,
         Fx{.read = R::watch}},
        {"a keyring change while reading: that read will say", P::reading, simple(Kind::keyring_changed), P::reading,
         Fx{}},
        {"a keyring change while reading again", P::rereading, simple(Kind::keyring_changed), P::rereading, Fx{}},
        {"a keyring change before the note", P::note_unread, simple(Kind::keyring_changed), P::note_unread, Fx{}},
        {"a keyring change while unheard", P::tabs_unheard, simple(Kind::keyring_changed), P::tabs_unheard, Fx{}},
        {"a keyring change once known", P::known, simple(Kind::keyring_changed), P::known, Fx{}},
        // unlock
        {"the user's Unlock after a Cancel: their read, shown reading", P::locked, simple(Kind::unlock), P::rereading,
         Fx{.read = R::user}, shows(RestoredTabSecrets::reading)},
        {"Unlock after a failure", P::unreadable, simple(Kind::unlock), P::rereading, Fx{.read = R::user}},
        {"Unlock while a quiet read runs: theirs comes after it", P::rereading, simple(Kind::unlock), P::rereading, Fx{},
         [](const GateState& g) { EXPECT_TRUE(g.user_after); }},
        {"Unlock while the start's read (with its dialog) runs", P::reading, simple(Kind::unlock), P::reading, Fx{},
         [](const GateState& g) { EXPECT_FALSE(g.user_after); }},
        {"Unlock while the window has not spoken: read now", P::tabs_unheard, simple(Kind::unlock), P::reading,
         Fx{.read = R::user}},
        {"Unlock before the note: nothing to read yet (the start's read follows it)", P::note_unread,
         simple(Kind::unlock), P::note_unread, Fx{}},
        {"Unlock once known", P::known, simple(Kind::unlock), P::known, Fx{.settle = true}},
        // quit
        {"quit while locked: no read starts from now on", P::locked, simple(Kind::quit), P::locked, Fx{},
         [](const GateState& g) {
             // The check gets a const state and gate_apply changes the one it is given, so the
             // follow-up event runs on a copy. Without the quit, a concerned call while locked
             // would ask for R::call; the phase alone does not show the difference.
             GateState after = g;
             EXPECT_EQ(gate_apply(after, simple(Kind::concerned_call)).read, R::none);
         }},
        {"quit before the note", P::note_unread, simple(Kind::quit), P::note_unread, Fx{}},
        {"quit while unheard", P::tabs_unheard, simple(Kind::quit), P::tabs_unheard, Fx{}},
        {"quit while reading", P::reading, simple(Kind::quit), P::reading, Fx{}},
        {"quit while failed", P::unreadable, simple(Kind::quit), P::unreadable, Fx{}},
        {"quit while reading again", P::rereading, simple(Kind::quit), P::rereading, Fx{}},
        {"quit once known", P::known, simple(Kind::quit), P::known, Fx{}},
    };
    return table;
}

TEST(SecretsGate, EachRowComesToItsStateAndEffects) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // A fresh state for each row, because gate_apply changes it in place; one row's waits or
        // kept sites must not reach the next.
        GateState g = in(row.from);
        const Fx fx = gate_apply(g, row.event);
        // The names are compared, not the enumerators, so a failure prints readable phases.
        EXPECT_EQ(gate_phase_name(g.phase), gate_phase_name(row.to));
        EXPECT_EQ(fx, row.effects) << describe(fx) << " against " << describe(row.effects);
        // The guard is needed because calling an empty std::function throws
        // std::bad_function_call, which would end the walk through the rows. The check runs after
        // the event, on the changed state.
        if (row.also) row.also(g);
    }
}

TEST(SecretsGate, CoversEveryStateAndEvent) {
    // With 7 phases and 11 kinds the loops ask for 77 pairs. Both lists are written out by hand,
    // so a new enumerator has to be added here before its missing rows can be noticed.
    const std::vector<GatePhase> phases = {P::note_unread, P::tabs_unheard, P::reading, P::locked,
                                           P::unreadable,  P::rereading,    P::known};
    const std::vector<Kind> kinds = {
        Kind::note_read,  Kind::tabs_came_back, Kind::tabs_not_heard, Kind::site_heard,      Kind::tab_closed,
        Kind::entry_tabs, Kind::concerned_call, Kind::read_answered,  Kind::keyring_changed, Kind::unlock,
        Kind::quit};
    // A set, since a pair may have several rows: note_unread with note_read has five, one for each
    // thing a note can say. Only presence counts here; what the rows expect is checked by the test
    // above.
    std::set<std::pair<int, int>> covered;
    for (const Row& row : rows()) covered.emplace(static_cast<int>(row.from), static_cast<int>(row.event.kind));
    for (const GatePhase phase : phases)
        for (const Kind kind : kinds)
            EXPECT_TRUE(covered.contains({static_cast<int>(phase), static_cast<int>(kind)}))
                << "no row for " << gate_phase_name(phase) << " and event " << static_cast<int>(kind);
}

// Whole stories through the table, where the faults were met from outside.
TEST(SecretsGate, AnEarlierReleasesNoteLetsTheRestoredTabsStandForTheKeptOnes) {
    GateState g;
    g.phase = P::note_unread;
    (void)gate_apply(g, heard("t-a", std::string(kept_url)));
    (void)gate_apply(g, came_back({"t-a"}));
    // The site and the restored tab were both heard before the note, so there is no wait for the
    // window: the note itself starts the read. In the table the same note without tabs back arms
    // the timer instead.
    EXPECT_EQ(gate_apply(g, note(NoteSays::unlisted)).read, R::start);
    (void)gate_apply(g, answered(ReadAnswer::locked));
    // Other sites and the list of tabs answer; the restored tab's site waits.
    EXPECT_FALSE(gate_concerns(g, TabAbout{"t-b", "https://other.test/"}));
    // The note named no tab, so t-a stands for the kept ones with the site heard for it. t-c was
    // never restored and waits through that site alone.
    EXPECT_TRUE(gate_concerns(g, TabAbout{"t-c", "http://localhost:8123/"}));
    // Closing it frees the rest.
    (void)gate_apply(g, closed("t-a"));
    // t-a was the only tab standing for the kept ones, so nothing is left to wait although the
    // last answer was locked.
    EXPECT_FALSE(gate_anything_waits(g));
}

TEST(SecretsGate, TheLastReleasesNotedOriginsAreComparedAsSites) {
    GateState g;
    g.phase = P::note_unread;
    (void)gate_apply(g, came_back({"t-kept"}));
    (void)gate_apply(g, note(NoteSays::listed, {{"t-kept", {"http://127.0.0.1:8123"}}}));
    (void)gate_apply(g, answered(ReadAnswer::locked));
    EXPECT_TRUE(gate_concerns(g, TabAbout{"t-1", "http://localhost:8123/account"}));
    // The IPv4 loopback address written in its IPv6-mapped form is reduced to the same host.
    EXPECT_TRUE(gate_concerns(g, TabAbout{"t-2", "http://[::ffff:127.0.0.1]:8123/"}));
    // On loopback the port is part of the site, so another server on the same machine is not held
    // up.
    EXPECT_FALSE(gate_concerns(g, TabAbout{"t-3", "http://127.0.0.1:9000/"}));
}

TEST(SecretsGate, AnEarlierReleasesEntryWithNoTabBackIsReadWhileNothingWaits) {
    GateState g;
    g.phase = P::note_unread;
    (void)gate_apply(g, note(NoteSays::unlisted));
    // An unlisted note still leads to a read when no tab came back, unlike a missing note, for
    // which the next test expects none.
    EXPECT_EQ(gate_apply(g, came_back({})).read, R::start);
    EXPECT_FALSE(gate_anything_waits(g));
    EXPECT_FALSE(gate_concerns(g, TabAbout{"t-1", std::string(kept_url)}));
    // Shown as known although the read was only just asked for and has not answered: with no
    // restored tab to stand for the kept ones, there is nothing to hold back.
    EXPECT_EQ(gate_shown(g), RestoredTabSecrets::known);
}

TEST(SecretsGate, NoRestoredTabAndNoNoteIsNothingKeptWithoutARead) {
    GateState g;
    g.phase = P::note_unread;
    (void)gate_apply(g, note(NoteSays::missing));
    // The missing note left the gate waiting for the window. The empty list settles it: no note
    // and no restored tab together mean nothing was kept, so the gate becomes known without
    // touching the keyring.
    const Fx fx = gate_apply(g, came_back({}));
    EXPECT_EQ(fx.read, R::none);
    EXPECT_EQ(g.phase, P::known);
}

TEST(SecretsGate, TheNoteListsEverySiteAKeptTabHeldSecretsOn) {
    GateState g;
    // Typed right after open_tab: the site is heard after the write noted the tab.
    (void)gate_apply(g, entry({"t-1"}));
    // The entry already lists t-1 but no site was known for it then, so the first site heard has
    // to bring the note up to date.
    EXPECT_TRUE(gate_apply(g, heard("t-1", std::string(kept_url))).write_note);
    // A second site is added to the first and does not replace it, so the note must be written
    // again.
    EXPECT_TRUE(gate_apply(g, heard("t-1", "https://b.example.com/")).write_note);
    // Heard while the write that lists the tab ran: noted once it says so.
    (void)gate_apply(g, heard("t-2", std::string(kept_url)));
    // When t-2's site was heard the entry did not list that tab yet. The site is remembered, and
    // listing the tab is what makes it worth a note; t-1 brings nothing new here.
    EXPECT_TRUE(gate_apply(g, entry({"t-1", "t-2"})).write_note);
    // The tabs to note are given as t-1 alone, so t-2 is left out although it has a site. The last
    // argument supplies sites noted before, which are joined with those heard since.
    const auto tabs = gate_note_tabs(g, {"t-1"}, {{"t-1", {"http://earlier.test"}}});
    // An ASSERT, because the next check indexes the first element and must not run on an empty
    // list.
    ASSERT_EQ(tabs.size(), 1U);
    // Compared as sets, so the order in which the sites are listed does not matter. The three are
    // the earlier one, the kept site and the reduced form of b.example.com.
    EXPECT_EQ(std::set<std::string>(tabs[0].sites.begin(), tabs[0].sites.end()),
              (std::set<std::string>{"http://earlier.test", kept_site, "https://example.com"}));
}

TEST(SecretsGate, AUserUnlockDuringAQuietReadComesAfterIt) {
    GateState g = in(P::locked);
    // The quiet read has to be running first: it turns locked into rereading, where the unlock
    // that follows starts nothing itself and is only remembered in user_after.
    EXPECT_EQ(gate_apply(g, simple(Kind::keyring_changed)).read, R::watch);
    (void)gate_apply(g, simple(Kind::unlock));
    // An answer of locked would normally bring the gate back to the locked phase with no read. The
    // remembered unlock makes this same answer start the user's read.
    const Fx fx = gate_apply(g, answered(ReadAnswer::locked));
    EXPECT_EQ(fx.read, R::user);
    // The last answer is locked, but while the user's own read runs the gate shows reading, as it
    // does for an unlock that starts its read at once.
    EXPECT_EQ(gate_shown(g), RestoredTabSecrets::reading);
}

// Sites as a browser compares them.
TEST(SecretsGate, SitesAreTheSchemeAndRegistrableDomainWithLoopbackOneHost) {
    struct Case {
        std::string_view url, site;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123/a", "http://localhost:8123"},
        {"http://localhost:8123/", "http://localhost:8123"},
        {"http://[::ffff:127.0.0.1]:8123/", "http://localhost:8123"},
        {"http://[::1]:8123/", "http://localhost:8123"},
        {"http://127.5.6.7:8123/", "http://localhost:8123"},
        {"http://localhost:9000/", "http://localhost:9000"},
        {"http://[::1]/", "http://localhost"},
        {"https://127.0.0.1/", "https://localhost"},
        {"https://a.b.example.co.uk:8443/x", "https://example.co.uk"},
        {"https://shop.example.com/", "https://example.com"},
        {"http://shop.example.com/", "http://example.com"},
        {"http://192.0.2.1:80/", "http://192.0.2.1"},
        {"http://intranet/", "http://intranet"},
        {"about:blank", ""},
        {"data:text/html,x", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(site_of(c.url), c.site);
    }
}

}  // namespace
}  // namespace orvane::devhost
