// Page scripts per tab: the capture script in the page's world and the page library in the isolated
// world, kept in line with the settings, the shared and the watched tabs.
#include <algorithm>

#include "base/logging.h"
#include "base/runtime.h"
#include "devhost/page_scripts.h"

#include "devhost/tab_access.h"
#include "devmcp/page_call.h"
#include "engine/evaluate.h"
#include "engine/scripts.h"

namespace orvane::devhost {
namespace {

using namespace std::chrono_literals;

// Reads the property's descriptor instead of the property, so a getter the page put under that
// name is not run. False means the loaded document has no capture script to configure;
// `eval_in_page` ignores the answer.
constexpr std::string_view configure_snippet =
    "const d = Object.getOwnPropertyDescriptor(window, key); if (d && d.value && typeof d.value.configure === "
    "'function') { d.value.configure(JSON.parse(cfg)); return true; } return false;";

// `pass` only tells `remove` from the rest: full and light differ by the configuration that comes
// with them, and a switch between the two is noticed because the configurations differ.
enum class CaptureMode { full, light, remove };

struct Decision {
    CaptureMode mode = CaptureMode::remove;
    CaptureInstall config;
};

// Pure choice for one tab. With sharing on at scope `shared`, network off and slowApiMs 50, an
// unshared, unwatched tab gets light with {100, false, false}; once watched it gets full with
// {100, true, true}. With sharing off, only a watched tab that does not stream keeps a script.
Decision decide(const devmcp::Settings& settings, bool streaming, bool shared, bool watched) {
    const std::uint32_t slow = std::clamp<std::uint32_t>(settings.slowApiMs, 100, 120000);
    const bool network = settings.groups.network;
    auto full = [&](bool bodies) { return Decision{CaptureMode::full, {slow, bodies, true}}; };
    if (!settings.enabled) return !streaming && watched ? full(true) : Decision{};
    switch (settings.scope) {
        case devmcp::SharingScope::shared:
            if (streaming) return {};
            // A shared tab nobody watches gets bodies only while the network group is on; watching
            // turns them on regardless of the groups.
            if (shared) return full(watched || network);
            if (watched) return full(true);
            return {CaptureMode::light, {slow, false, false}};
        case devmcp::SharingScope::browser:
            return streaming ? Decision{} : full(watched || network);
        case devmcp::SharingScope::browser_and_streaming: return full(watched || network);
    }
    // Reached only by a scope value outside the enum's cases: such a tab carries no scripts.
    return {};
}

// Runs one body in the page's own world; what it answers does not matter.
asio::awaitable<void> eval_in_page(engine::WebviewHandle webview, std::string body, std::vector<engine::NamedArg> args) {
    (void)co_await engine::engine_eval(std::move(webview), 3000ms, engine::World::Page, std::move(body), std::move(args));
}

}  // namespace

PageScripts::PageScripts(std::shared_ptr<const TabLink> link, std::shared_ptr<const HostSettings> settings,
                         std::shared_ptr<const TabSharing> sharing, std::string capture_binding)
    : m_link(std::move(link)),
      m_settings(std::move(settings)),
      m_sharing(std::move(sharing)),
      m_capture_binding(std::move(capture_binding)) {}

void PageScripts::set_capture_scripts(CaptureScripts scripts) {
    {
        const std::lock_guard lock(m_capture_mutex);
        m_capture_scripts = std::move(scripts);
    }
    // Called after the block has let go of its mutex, since the locks are leaves and `install`
    // takes another one.
    install();
}

CaptureScripts PageScripts::capture_scripts() const {
    const std::lock_guard lock(m_capture_mutex);
    return m_capture_scripts;
}

std::map<std::string, CaptureInstall> PageScripts::capture_installs() const {
    const std::lock_guard lock(m_installs_mutex);
    return m_capture_installs;
}

void PageScripts::set_tab_watched(const std::string& tab_id, bool watched) {
    {
        const std::lock_guard lock(m_watched_mutex);
        if (watched) {
            m_watched_tabs.insert(tab_id);
        } else {
            m_watched_tabs.erase(tab_id);
        }
    }
    install();
}

std::set<std::string> PageScripts::watched_tabs() const {
    const std::lock_guard lock(m_watched_mutex);
    return m_watched_tabs;
}

void PageScripts::install() {
    {
        // A pass that reads the inputs before a change must not land after one that read them after
        // it: passes run one at a time, and a change during a pass asks for one more.
        const std::lock_guard lock(m_passes_mutex);
        if (m_pass_running) {
            m_pass_again = true;
            return;
        }
        m_pass_running = true;
    }
    // The coroutine shares ownership, so the object outlives its passes. This needs an object
    // already held by a shared_ptr: calling `install` from the constructor would throw.
    base::spawn(run_passes(shared_from_this()), "devmcp: page scripts");
}

asio::awaitable<void> PageScripts::run_passes(std::shared_ptr<PageScripts> self) {
    for (;;) {
        {
            const std::lock_guard lock(self->m_passes_mutex);
            // Cleared before the pass reads any input: a change that comes in from here on sets it
            // again and gets a pass of its own.
            self->m_pass_again = false;
        }
        // A failure must not leave this loop: `m_pass_running` would stay true, and each later
        // `install` would only set `m_pass_again` with nobody to act on it.
        try {
            co_await pass(self);
        } catch (const std::exception& e) {
            base::log::logger("orvane_desktop::devmcp")->warn("devmcp: page scripts pass failed{}",
                                                              base::log::fields({{"error", e.what()}}));
        }
        const std::lock_guard lock(self->m_passes_mutex);
        // Checked and given up under one lock, so a request either finds the pass running and is
        // seen here, or finds none and starts one.
        if (!self->m_pass_again) {
            self->m_pass_running = false;
            co_return;
        }
    }
}

asio::awaitable<void> PageScripts::pass(std::shared_ptr<PageScripts> self) {
    const std::shared_ptr<TabAccess> access = self->m_link->access();
    if (!access) co_return;
    // Settings and watched tabs are read once per pass, so all tabs are decided against the same
    // values; a change meanwhile leads to another pass.
    const devmcp::Settings settings = self->m_settings->snapshot();
    std::vector<std::pair<TabLabel, std::string>> tabs;
    for (auto& label : co_await access->labels()) {
        if (auto parsed = parse_tab_label(label)) tabs.emplace_back(std::move(*parsed), std::move(label));
    }
    {
        // Records of tabs whose webviews are gone: nothing to remove from them.
        const std::lock_guard lock(self->m_installs_mutex);
        auto gone = [&](const auto& entry) {
            return std::ranges::none_of(tabs, [&](const auto& t) { return t.first.tab_id == entry.first; });
        };
        std::erase_if(self->m_capture_installs, gone);
        // Also tells a worker still busy with such a tab to stop: it finds its change gone and
        // writes no record back.
        std::erase_if(self->m_installs_pending, gone);
    }
    const auto watched = self->watched_tabs();
    for (const auto& [tab, label] : tabs) {
        const bool is_watched = !tab.streaming && watched.contains(tab.tab_id);
        const Decision decision = decide(settings, tab.streaming, self->m_sharing->contains(tab.tab_id), is_watched);
        const std::optional<CaptureInstall> wanted =
            decision.mode == CaptureMode::remove ? std::nullopt : std::optional(decision.config);
        bool start_worker = false;
        {
            // Deciding and claiming under one lock: two runs that reach the same decision claim it once.
            const std::lock_guard lock(self->m_installs_mutex);
            // Empty means no scripts, so a tab that has none and wants none is skipped. A pending
            // change outranks the record: with A recorded and B pending, a wish for A is queued
            // again, because B would otherwise land last.
            std::optional<CaptureInstall> bound_for;  // what the tab carries once its changes have landed
            if (const auto it = self->m_installs_pending.find(tab.tab_id); it != self->m_installs_pending.end()) {
                bound_for = it->second.wanted;
            } else if (const auto rec = self->m_capture_installs.find(tab.tab_id);
                       rec != self->m_capture_installs.end()) {
                bound_for = rec->second;
            }
            if (bound_for == wanted) continue;
            // Replaces a change still waiting or under way. If number 7 is being installed when 8
            // is stored here, `install_tab` sees 8, leaves it pending, and the worker's next round
            // carries it out.
            self->m_installs_pending[tab.tab_id] = ScriptChange{wanted, label, ++self->m_script_changes};
            // Drains stop at once; the removal itself follows in the background.
            if (!wanted) self->m_capture_installs.erase(tab.tab_id);
            // True only where the tab has no worker yet; an existing one picks the change up in
            // its loop.
            start_worker = self->m_script_workers.insert(tab.tab_id).second;
        }
        if (!wanted) {
            const CaptureScripts capture = self->capture_scripts();
            if (capture.forget_tab) capture.forget_tab(tab.tab_id);
        }
        if (start_worker) base::spawn(run_changes(self, tab.tab_id), "devmcp: page scripts of a tab");
    }
}

asio::awaitable<void> PageScripts::run_changes(std::shared_ptr<PageScripts> self, std::string tab_id) {
    for (;;) {
        ScriptChange change;
        std::optional<CaptureInstall> previous;
        {
            const std::lock_guard lock(self->m_installs_mutex);
            const auto it = self->m_installs_pending.find(tab_id);
            if (it == self->m_installs_pending.end()) {
                // Signing off under the lock that showed nothing pending means a change stored
                // later finds no worker listed and starts a new one.
                self->m_script_workers.erase(tab_id);
                co_return;
            }
            // Copied, not taken out: until it lands, the entry tells `pass` what the tab is about
            // to carry.
            change = it->second;
            // The record from before this change decides how `install_tab` reaches the loaded
            // document. After a removal there is none, so the whole script is run again.
            if (const auto rec = self->m_capture_installs.find(tab_id); rec != self->m_capture_installs.end()) previous = rec->second;
        }
        if (change.wanted) {
            co_await self->install_tab(tab_id, std::move(change), previous);
        } else {
            co_await self->remove_tab(tab_id, std::move(change));
        }
    }
}

asio::awaitable<void> PageScripts::install_tab(std::string tab_id, ScriptChange change,
                                               std::optional<CaptureInstall> previous) {
    const std::shared_ptr<engine::Transport> transport = m_link->transport();
    const CaptureScripts capture = capture_scripts();
    const CaptureInstall config = *change.wanted;
    // An empty script still goes through registration below, which then brings the page library
    // alone.
    const std::string script = capture.script ? capture.script(m_capture_binding, config) : std::string();
    const engine::WebviewHandle webview{transport, change.label};
    bool installed = false;
    if (transport) {
        const auto outcome = co_await engine::cdp_install(webview, script, std::string(devmcp::page_library_source()));
        installed = outcome.has_value();
    }
    {
        const std::lock_guard lock(m_installs_mutex);
        // The number matters as well as the entry: the one found may belong to a newer decision,
        // which must stay pending.
        const auto pending = m_installs_pending.find(tab_id);
        // A later change (or the tab's end) replaced this one: it lands after this and pushes its own.
        if (pending == m_installs_pending.end() || pending->second.number != change.number) co_return;
        m_installs_pending.erase(pending);
        // A failed registration leaves no record, so the next run tries again.
        if (installed) {
            m_capture_installs[tab_id] = config;
        } else {
            m_capture_installs.erase(tab_id);
        }
    }
    if (!installed) co_return;
    // Only a tab that had a record can have collected something under it, for example one that
    // went from full to light when its sharing ended.
    if (previous && capture.clear_feed && !m_sharing->visible_to_agent(tab_id, m_settings->snapshot())) {
        capture.clear_feed(tab_id);
    }
    if (script.empty()) co_return;
    // A document that already has the script only needs the new values; otherwise the script
    // itself runs. The line break keeps a trailing line comment in the script from swallowing the
    // `return`.
    if (!previous || !capture.config_json) {
        co_await eval_in_page(webview, script + "\nreturn null;", {});
    } else {
        std::vector<engine::NamedArg> args = {{"key", m_capture_binding}, {"cfg", capture.config_json(config)}};
        co_await eval_in_page(webview, std::string(configure_snippet), std::move(args));
    }
}

// `pass` already erased the record when it decided the removal, so only the pending entry is
// settled here, even when there is no transport to reach the tab through.
asio::awaitable<void> PageScripts::remove_tab(std::string tab_id, ScriptChange change) {
    const std::shared_ptr<engine::Transport> transport = m_link->transport();
    if (transport) {
        const engine::WebviewHandle webview{transport, change.label};
        (void)co_await engine::cdp_uninstall(webview);
        // Written out here because `config_json` yields an enabled configuration and may be empty.
        std::vector<engine::NamedArg> args = {{"key", m_capture_binding}, {"cfg", R"({"enabled":false})"}};
        co_await eval_in_page(webview, std::string(configure_snippet), std::move(args));
    }
    const std::lock_guard lock(m_installs_mutex);
    const auto pending = m_installs_pending.find(tab_id);
    // An install decided during the removal has a higher number and stays for the worker's next
    // round.
    if (pending != m_installs_pending.end() && pending->second.number == change.number) m_installs_pending.erase(pending);
}

// Takes its locks one after another, never nested, and calls the hook between them with none held.
// Dropping the pending entry keeps an install still under way from recording the closed tab again.
void PageScripts::on_tab_closed(const std::string& tab_id) {
    {
        const std::lock_guard lock(m_watched_mutex);
        m_watched_tabs.erase(tab_id);
    }
    const CaptureScripts capture = capture_scripts();
    if (capture.forget_tab) capture.forget_tab(tab_id);
    const std::lock_guard lock(m_installs_mutex);
    m_capture_installs.erase(tab_id);
    m_installs_pending.erase(tab_id);
}

}  // namespace orvane::devhost
