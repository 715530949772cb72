/*
 * Registers two scripts that run in every new document of a tab, and removes them again. The
 * identifiers the engine returns live in the tab's CdpState; a run takes them out, and KeepIds
 * gives back those still registered when the run ends. Installing and uninstalling both hold the
 * engine's script_lock while they work on that list, so neither sees it half updated by the other.
 * The cdp_ functions add a time limit and logging, and the _task variants run them in the
 * background.
 */
#include "engine/scripts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/runtime.h"
#include "engine/time_limit.h"

namespace orvane::engine {

namespace {

// Covers the wait for script_lock as well as the calls.
constexpr std::chrono::seconds script_limit{10};

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::devmcp::engine"); }

// Hands identifiers back to the tab's state when the run ends, however it ends: a failed call, an
// early return or the time limit cancelling the run at a wait.
class KeepIds {
public:
    // Front returns identifiers that were taken from the state earlier, Back adds ones that are
    // new to it.
    enum class Where { Front, Back };
    KeepIds(std::shared_ptr<CdpState> state, Where where, std::vector<std::string> ids = {})
        : m_state(std::move(state)), m_where(where), m_ids(std::move(ids)) {}
    // A copy would hand the same identifiers back twice.
    KeepIds(const KeepIds&) = delete;
    KeepIds& operator=(const KeepIds&) = delete;
    ~KeepIds() {
        // An emptied list means that nothing is owed to the state, which is how a finished removal
        // ends.
        if (m_ids.empty()) return;
        if (m_where == Where::Front) {
            m_state->restore_script_ids(m_ids);
        } else {
            m_state->append_script_ids(m_ids);
        }
    }
    // Mutable on purpose: the run adds and erases here, and whatever is left at destruction goes
    // back.
    std::vector<std::string>& ids() { return m_ids; }

private:
    std::shared_ptr<CdpState> m_state;
    Where m_where;
    std::vector<std::string> m_ids;
};

void log_failure(std::string_view what, const std::string& label, const base::Result<void>& outcome) {
    if (outcome) return;
    log()->debug("{}{}", what, base::log::fields({{"tab", label}, {"error", outcome.error().message}}));
}

}  // namespace

// Scripts registered for new documents also run in subframes; the test makes the source do nothing
// there. The newline before the closing brace keeps a source that ends in a line comment from
// swallowing it.
std::string top_frame_only(std::string_view source) {
    std::string out = "if (window === window.top) {\n";
    out += source;
    out += "\n}";
    return out;
}

// Without a world name the script runs in the page's own world.
MethodCall add_script_params(std::string_view source, std::optional<std::string_view> world_name) {
    nlohmann::json params = {{"source", top_frame_only(source)}};
    if (world_name) params["worldName"] = *world_name;
    return {"Page.addScriptToEvaluateOnNewDocument", std::move(params)};
}

MethodCall remove_script_params(std::string identifier) {
    return {"Page.removeScriptToEvaluateOnNewDocument", {{"identifier", std::move(identifier)}}};
}

namespace {

asio::awaitable<base::Result<void>> remove_scripts(CdpPage page, std::vector<std::string> taken) {
    // A lost identifier would leave its script registered for the webview's life (a capture script
    // still running after the tab is unshared), so only confirmed removals are forgotten.
    KeepIds pending(page.state, KeepIds::Where::Front, std::move(taken));
    // A copy, because the loop erases from the pending list while it walks the identifiers.
    const std::vector<std::string> ids = pending.ids();
    std::optional<base::Error> first_error;
    for (const auto& id : ids) {
        auto call = remove_script_params(id);
        auto reply = co_await engine_call(page.webview, std::move(call.method), std::move(call.params));
        if (reply) {
            auto& left = pending.ids();
            // The identifier is always found: each success erases one occurrence, so even one
            // listed twice is still there on its second turn.
            left.erase(std::find(left.begin(), left.end(), id));
        } else if (!first_error) {
            // The loop goes on after a failure and reports the first error. With A, B and C taken
            // and only B failing, A and C are forgotten and B goes back to the state.
            first_error = std::move(reply).error();
        }
    }
    if (first_error) co_return std::unexpected(std::move(*first_error));
    co_return base::Result<void>{};
}

}  // namespace

// Does not take script_lock itself; uninstall_world_scripts holds it around this call.
asio::awaitable<base::Result<void>> remove_kept_scripts(CdpPage page) {
    std::vector<std::string> taken = page.state->take_script_ids();
    co_return co_await remove_scripts(std::move(page), std::move(taken));
}

asio::awaitable<base::Result<void>> install_world_scripts(WebviewHandle webview, std::string capture_script,
                                                          std::string page_library) {
    auto attached = co_await engine_attach(webview);
    if (!attached) co_return std::unexpected(std::move(attached).error());
    // Declared before the KeepIds objects and so destroyed after them: the identifiers are back in
    // the state before the lock is released.
    const auto guard = co_await attached->engine->script_lock.lock();
    // The new registrations go in before the old ones go out: a document that starts in between runs
    // both (the second of each finds the first one's instance), never neither.
    KeepIds old(attached->page.state, KeepIds::Where::Front, attached->page.state->take_script_ids());
    // Filled as each call succeeds, so if the second registration fails, the first one's
    // identifier is still kept. The old identifiers then return to the front and the new one
    // stands behind them.
    KeepIds added(attached->page.state, KeepIds::Where::Back);
    // The capture script goes to the page's own world and the library to the isolated one. The
    // pointers refer to this coroutine's parameters, which outlive the loop.
    const std::array<std::pair<const std::string*, std::optional<std::string_view>>, 2> scripts = {{
        {&capture_script, std::nullopt},
        {&page_library, isolated_world_name},
    }};
    for (const auto& [source, world] : scripts) {
        auto call = add_script_params(*source, world);
        auto reply = co_await engine_call(webview, std::move(call.method), std::move(call.params));
        if (!reply) co_return std::unexpected(std::move(reply).error());
        if (reply->is_object() && reply->contains("identifier") && (*reply)["identifier"].is_string()) {
            added.ids().push_back((*reply)["identifier"].get<std::string>());
        }
    }
    // Whatever the old registrations' removal does, the new ones are in.
    // Named before the co_await: g++ 12 destroys temporaries of an awaited call twice.
    auto removal = remove_scripts(attached->page, std::exchange(old.ids(), {}));
    (void)co_await std::move(removal);
    co_return base::Result<void>{};
}

asio::awaitable<base::Result<void>> uninstall_world_scripts(WebviewHandle webview) {
    auto attached = co_await engine_attach(std::move(webview));
    if (!attached) co_return std::unexpected(std::move(attached).error());
    const auto guard = co_await attached->engine->script_lock.lock();
    co_return co_await remove_kept_scripts(attached->page);
}

// The label is copied first because the webview is moved into the operation and the log line needs
// it afterwards. The outcome is both logged and returned.
asio::awaitable<base::Result<void>> cdp_install(WebviewHandle webview, std::string capture_script,
                                                std::string page_library) {
    const std::string label = webview.label;
    auto operation = install_world_scripts(std::move(webview), std::move(capture_script), std::move(page_library));
    auto outcome = co_await engine::within(script_limit, std::move(operation));
    log_failure("devmcp: CDP install failed", label, outcome);
    co_return outcome;
}

asio::awaitable<base::Result<void>> cdp_uninstall(WebviewHandle webview) {
    const std::string label = webview.label;
    auto operation = uninstall_world_scripts(std::move(webview));
    auto outcome = co_await engine::within(script_limit, std::move(operation));
    log_failure("devmcp: CDP uninstall failed", label, outcome);
    co_return outcome;
}

// Returns at once, so success means only that the task was started; a failed install shows up in
// the log alone.
base::Result<void> cdp_install_task(WebviewHandle webview, std::string_view capture_script,
                                    std::string_view page_library) {
    // The lambda captures nothing and takes its values as parameters, which the coroutine's frame
    // owns. The views are copied into strings because the task can outlive the text they refer to.
    base::spawn(
        [](WebviewHandle webview, std::string capture, std::string library) -> asio::awaitable<void> {
            (void)co_await cdp_install(std::move(webview), std::move(capture), std::move(library));
        }(std::move(webview), std::string(capture_script), std::string(page_library)),
        "cdp_install");
    return {};
}

void cdp_uninstall_task(WebviewHandle webview) {
    // The webview is again a parameter rather than a capture, since the lambda object is gone
    // before the task finishes.
    base::spawn(
        [](WebviewHandle webview) -> asio::awaitable<void> { (void)co_await cdp_uninstall(std::move(webview)); }(
            std::move(webview)),
        "cdp_uninstall");
}

}  // namespace orvane::engine
