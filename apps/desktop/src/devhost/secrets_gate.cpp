#include "devhost/secrets_gate.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <libsoup/soup.h>

#include "base/ip_address.h"
#include "base/url.h"

namespace orvane::devhost {
namespace {

using State = devmcp::RestoredTabSecrets;
using Kind = GateEvent::Kind;

// Each tab's sites are few; a page that walks through many still stands for every one of them.
constexpr std::size_t most_sites_per_tab = 256;

// The registrable domain of a host name, or the name itself where it has none (a bare name, a
// public suffix, an address).
std::string registrable_domain(const std::string& host) {
    GError* error = nullptr;
    const char* base = soup_tld_get_base_domain(host.c_str(), &error);
    if (error != nullptr) g_error_free(error);
    return base != nullptr ? std::string(base) : host;
}

// A noted tab's sites as this run compares them: an earlier release noted origins, and a site that
// no longer reads as one stands for any site (an empty set).
std::set<std::string> noted_sites(const KeptTab& tab) {
    std::set<std::string> out;
    for (const auto& noted : tab.sites) {
        std::string site = site_of(noted);
        if (site.empty()) return {};
        out.insert(std::move(site));
    }
    return out;
}

bool reading_phase(GatePhase phase) {
    return phase == GatePhase::note_unread || phase == GatePhase::tabs_unheard || phase == GatePhase::reading ||
           phase == GatePhase::rereading;
}

// The kept tabs once the window said which came back: those of the note among them, or, where the
// note named none, the restored tabs themselves.
void keep_those_back(GateState& g, const std::set<std::string, std::less<>>& back) {
    if (g.unlisted) {
        g.kept.clear();
        for (const auto& tab : back) {
            auto& sites = g.kept[tab];
            if (const auto seen = g.sites.find(tab); seen != g.sites.end()) sites = seen->second;
        }
        g.unlisted = false;
        return;
    }
    std::erase_if(g.kept, [&](const auto& tab) { return !back.contains(tab.first); });
}

GateEffects start(GateState& g, ReadKind kind, GatePhase phase) {
    GateEffects out;
    if (g.ending) return out;
    g.running = kind;
    g.phase = phase;
    out.read = kind;
    return out;
}

// The start's read, where something that came back waits for it.
GateEffects read_if_kept(GateState& g) {
    if (!g.unlisted && g.kept.empty()) {
        // An entry noted without its tabs (an earlier release's, or a note that cannot be read) is read
        // all the same, though nothing waits for it: what it holds is masked for the rest of its hold,
        // and it leaves the entry. Without a note nothing was kept; a listed note's tabs all went.
        if (g.note == NoteSays::unlisted || g.note == NoteSays::unreadable) {
            GateEffects out = start(g, ReadKind::start, GatePhase::reading);
            out.settle = true;
            return out;
        }
        g.phase = GatePhase::known;
        return GateEffects{.settle = true};
    }
    GateEffects out = start(g, ReadKind::start, GatePhase::reading);
    out.settle = true;
    return out;
}

}  // namespace

std::string site_of(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    if (!parsed) return {};
    const base::Origin origin = parsed->origin();
    if (origin.is_opaque()) return {};
    std::string host = parsed->hostname();
    if (host.empty()) return {};
    if (base::is_loopback_host(host)) {
        // Every loopback name of one server is one site; on one machine each port is a server of its own.
        host = "localhost";
        if (const std::string port = parsed->port(); !port.empty()) host += ":" + port;
    } else if (const auto address = base::IpAddress::parse(host)) {
        host = address->to_string();
    } else {
        host = registrable_domain(host);
    }
    return parsed->scheme() + "://" + host;
}

GateEvent gate_event(GateEvent::Kind kind) {
    GateEvent e;
    e.kind = kind;
    return e;
}
GateEvent note_read_event(NoteRead note) {
    GateEvent e = gate_event(Kind::note_read);
    e.note = std::move(note);
    return e;
}
GateEvent tabs_event(GateEvent::Kind kind, std::vector<std::string> tabs) {
    GateEvent e = gate_event(kind);
    e.tabs = std::move(tabs);
    return e;
}
GateEvent tab_event(GateEvent::Kind kind, std::string tab, std::string url) {
    GateEvent e = gate_event(kind);
    e.tab = std::move(tab);
    e.url = std::move(url);
    return e;
}
GateEvent answer_event(ReadAnswer answer, std::vector<KeptTab> kept) {
    GateEvent e = gate_event(Kind::read_answered);
    e.answer = answer;
    e.kept = std::move(kept);
    return e;
}

std::string_view gate_phase_name(GatePhase phase) {
    switch (phase) {
    case GatePhase::note_unread: return "note unread";
    case GatePhase::tabs_unheard: return "tabs unheard";
    case GatePhase::reading: return "reading";
    case GatePhase::locked: return "locked";
    case GatePhase::unreadable: return "unreadable";
    case GatePhase::rereading: return "rereading";
    case GatePhase::known: return "known";
    }
    return "known";
}

GateEffects gate_apply(GateState& g, const GateEvent& e) {
    switch (e.kind) {
    case Kind::note_read: {
        g.note = e.note.says;
        g.kept.clear();
        if (e.note.says == NoteSays::nothing_kept) {
            g.phase = GatePhase::known;
            return GateEffects{.settle = true};
        }
        // Missing, garbled or of an earlier release: the tabs are not named, and until the window says
        // which came back, every tab stands for them.
        g.unlisted = e.note.says != NoteSays::listed;
        if (!g.unlisted) {
            for (const auto& tab : e.note.note.tabs) g.kept[tab.id] = noted_sites(tab);
        }
        if (!g.tabs_heard) {
            g.phase = GatePhase::tabs_unheard;
            return GateEffects{.arm_tabs_timer = true, .settle = true};
        }
        keep_those_back(g, g.came_back);
        return read_if_kept(g);
    }
    case Kind::tabs_came_back: {
        if (g.tabs_heard) return {};
        g.tabs_heard = true;
        g.came_back = std::set<std::string, std::less<>>(e.tabs.begin(), e.tabs.end());
        // Heard before the note is read: kept for it.
        if (g.phase == GatePhase::note_unread || g.phase == GatePhase::known) return {};
        keep_those_back(g, g.came_back);
        if (g.phase == GatePhase::tabs_unheard) return read_if_kept(g);
        return GateEffects{.settle = true};
    }
    case Kind::tabs_not_heard: {
        if (g.phase != GatePhase::tabs_unheard) return {};
        // No word from the window: the note's tabs, or every tab, wait for the read.
        GateEffects out = start(g, ReadKind::start, GatePhase::reading);
        out.settle = true;
        return out;
    }
    case Kind::site_heard: {
        const std::string site = site_of(e.url);
        if (e.tab.empty() || site.empty()) return {};
        auto& sites = g.sites[e.tab];
        const bool fresh = sites.size() < most_sites_per_tab && sites.insert(site).second;
        GateEffects out;
        if (const auto kept = g.kept.find(e.tab); kept != g.kept.end() && kept->second.size() < most_sites_per_tab) {
            // A kept tab that goes on to another site still holds what was typed into it.
            out.write_note = kept->second.insert(site).second;
        }
        out.write_note = out.write_note || (fresh && g.entry_tabs.contains(e.tab));
        out.settle = gate_anything_waits(g);
        return out;
    }
    case Kind::tab_closed: {
        g.sites.erase(e.tab);
        g.entry_tabs.erase(e.tab);
        g.came_back.erase(e.tab);
        if (g.kept.erase(e.tab) == 0) return {};
        return GateEffects{.settle = true};
    }
    case Kind::entry_tabs: {
        g.entry_tabs = std::set<std::string, std::less<>>(e.tabs.begin(), e.tabs.end());
        // Sites heard while the write ran are noted now (the note job writes only what changed).
        const bool heard_any = std::ranges::any_of(g.entry_tabs, [&](const std::string& tab) {
            const auto seen = g.sites.find(tab);
            return seen != g.sites.end() && !seen->second.empty();
        });
        return GateEffects{.write_note = heard_any};
    }
    case Kind::concerned_call: {
        if ((g.phase != GatePhase::locked && g.phase != GatePhase::unreadable) || g.running != ReadKind::none)
            return {};
        // Read again: a keyring unlocked since, or back. After a dismissed dialog, without one.
        return start(g, ReadKind::call, GatePhase::rereading);
    }
    case Kind::read_answered: {
        g.running = ReadKind::none;
        g.last = e.answer;
        GateEffects out{.settle = true};
        switch (e.answer) {
        case ReadAnswer::found: {
            auto was = std::move(g.kept);
            g.kept.clear();
            g.unlisted = false;
            g.entry_tabs.clear();
            for (const auto& tab : e.kept) {
                g.entry_tabs.insert(tab.id);
                // Only the restored tabs still open: one that did not come back, or closed, holds nothing up.
                if (g.tabs_heard && !g.came_back.contains(tab.id)) continue;
                auto& sites = g.kept[tab.id];
                sites = noted_sites(tab);
                if (const auto before = was.find(tab.id); before != was.end())
                    sites.insert(before->second.begin(), before->second.end());
                if (const auto seen = g.sites.find(tab.id); seen != g.sites.end())
                    sites.insert(seen->second.begin(), seen->second.end());
            }
            g.phase = GatePhase::known;
            break;
        }
        case ReadAnswer::none:
            g.kept.clear();
            g.unlisted = false;
            g.phase = GatePhase::known;
            break;
        case ReadAnswer::gone:
            g.kept.clear();
            g.unlisted = false;
            g.phase = GatePhase::known;
            out.say_gone = !std::exchange(g.gone_said, true);
            break;
        case ReadAnswer::no_keyring:
            // No keyring at all is "nothing kept" only where no entry was noted.
            if (g.note == NoteSays::missing || g.note == NoteSays::nothing_kept) {
                g.kept.clear();
                g.unlisted = false;
                g.phase = GatePhase::known;
            } else {
                g.last = ReadAnswer::unreadable;
                g.phase = GatePhase::unreadable;
            }
            break;
        case ReadAnswer::locked: g.phase = GatePhase::locked; break;
        case ReadAnswer::unreadable: g.phase = GatePhase::unreadable; break;
        }
        if (std::exchange(g.user_after, false) && g.phase != GatePhase::known) {
            const GateEffects again = start(g, ReadKind::user, GatePhase::rereading);
            out.read = again.read;
        }
        return out;
    }
    case Kind::keyring_changed: {
        if ((g.phase != GatePhase::locked && g.phase != GatePhase::unreadable) || g.running != ReadKind::none)
            return {};
        return start(g, ReadKind::watch, GatePhase::rereading);
    }
    case Kind::unlock: {
        if (!gate_anything_waits(g) || g.ending) return GateEffects{.settle = true};
        // Where to read is not known before the note: the start's read, which may ask, follows it.
        if (g.phase == GatePhase::note_unread) return {};
        if (g.running != ReadKind::none) {
            // The one that runs may not show the dialog (the watch's): theirs comes after it.
            if (g.running != ReadKind::user && g.running != ReadKind::start) g.user_after = true;
            return {};
        }
        if (g.phase == GatePhase::tabs_unheard) return start(g, ReadKind::user, GatePhase::reading);
        return start(g, ReadKind::user, GatePhase::rereading);
    }
    case Kind::quit: {
        g.ending = true;
        g.user_after = false;
        return {};
    }
    }
    return {};
}

bool gate_anything_waits(const GateState& g) {
    if (g.phase == GatePhase::known) return false;
    if (g.phase == GatePhase::note_unread) return true;
    return g.unlisted || !g.kept.empty();
}

bool gate_read_pending(const GateState& g) { return reading_phase(g.phase); }

bool gate_concerns(const GateState& g, const std::optional<TabAbout>& about) {
    if (!gate_anything_waits(g)) return false;
    if (g.phase == GatePhase::note_unread || g.unlisted) return true;
    if (!about) return true;
    if (g.kept.contains(about->id)) return true;
    std::string site = site_of(about->url);
    if (site.empty() && about->url.empty()) {
        // Asked by its id alone: wherever it was heard last counts, and every site it was on.
        const auto seen = g.sites.find(about->id);
        if (seen == g.sites.end() || seen->second.empty()) return true;
        for (const auto& [tab, sites] : g.kept) {
            if (sites.empty()) return true;
            for (const auto& at : seen->second)
                if (sites.contains(at)) return true;
        }
        return false;
    }
    // A tab on no site yet (a new tab before its first page) may be on a kept one a moment later.
    if (site.empty()) return true;
    return std::ranges::any_of(g.kept,
                               [&](const auto& tab) { return tab.second.empty() || tab.second.contains(site); });
}

State gate_standing(const GateState& g) {
    switch (g.phase) {
    case GatePhase::known: return State::known;
    case GatePhase::note_unread:
    case GatePhase::tabs_unheard:
    case GatePhase::reading: return State::reading;
    case GatePhase::locked: return State::locked;
    case GatePhase::unreadable: return State::unreadable;
    case GatePhase::rereading:
        // A read without a dialog after a dismissed one changes nothing the user sees until it answers.
        if (g.running == ReadKind::user) return State::reading;
        return g.last == ReadAnswer::locked ? State::locked : State::unreadable;
    }
    return State::reading;
}

State gate_shown(const GateState& g) { return gate_anything_waits(g) ? gate_standing(g) : State::known; }

std::vector<KeptTab> gate_note_tabs(const GateState& g, const std::vector<std::string>& entry_tabs,
                                    const std::vector<KeptTab>& noted) {
    std::vector<KeptTab> out;
    for (const auto& id : entry_tabs) {
        std::set<std::string> sites;
        if (const auto was = std::ranges::find(noted, id, &KeptTab::id); was != noted.end()) {
            for (const auto& site : was->sites)
                if (std::string now = site_of(site); !now.empty()) sites.insert(std::move(now));
        }
        if (const auto kept = g.kept.find(id); kept != g.kept.end())
            sites.insert(kept->second.begin(), kept->second.end());
        if (const auto seen = g.sites.find(id); seen != g.sites.end())
            sites.insert(seen->second.begin(), seen->second.end());
        out.push_back({id, std::vector<std::string>(sites.begin(), sites.end())});
    }
    return out;
}

}  // namespace orvane::devhost
