// Settling after an action: did it navigate, and once it did, is the new page loaded and quiet.
#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "devmcp/actions.h"
#include "devmcp/page_call.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;

// An answer that is no object, a missing key and a value that is not text all give nothing, so the
// caller sees one kind of absence.
std::optional<std::string> string_member(const nlohmann::ordered_json& answer, const char* key) {
    if (!answer.is_object()) return std::nullopt;
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// The deadline is never earlier than the end of the change window: a window of 500 with a deadline
// of 300 gives 500.
SettleWatch settle_watch_new(std::string initial_url, std::string initial_doc, std::uint64_t change_window_ms,
                             std::uint64_t deadline_ms, std::int64_t quiet_ms) {
    SettleWatch watch;
    watch.initial_url = std::move(initial_url);
    watch.initial_doc = std::move(initial_doc);
    watch.change_window_ms = change_window_ms;
    watch.deadline_ms = std::max(change_window_ms, deadline_ms);
    watch.quiet_ms = quiet_ms;
    return watch;
}

// Takes in one sample and decides without waiting itself; an empty result asks for another. The
// watch remembers across samples, so they have to come in time order and go to the same watch.
std::optional<SettleOutcome> settle_watch_step(SettleWatch& watch, const SettleSample& sample) {
    // A reading that is missing from this sample keeps the last known one, so a page that does not
    // answer for a moment is not taken for a change.
    if (sample.url) watch.latest_url = sample.url;
    if (sample.doc) watch.latest_doc = sample.doc;
    // Without a starting value there is nothing to compare, and that counts as no change.
    const bool url_changed = watch.latest_url && !watch.initial_url.empty() && *watch.latest_url != watch.initial_url;
    const bool doc_changed = watch.latest_doc && !watch.initial_doc.empty() && *watch.latest_doc != watch.initial_doc;
    SettleOutcome outcome;
    outcome.url = watch.latest_url ? *watch.latest_url : watch.initial_url;
    outcome.elapsed_ms = sample.elapsed_ms;
    const bool busy = sample.busy.value_or(false);
    // Once set this stays set: loading that has ended by the next sample still moves the watch
    // from the change window to the deadline.
    if (busy || url_changed || doc_changed) watch.changed = true;
    if (!watch.changed) {
        if (sample.elapsed_ms < watch.change_window_ms) return std::nullopt;
        outcome.settled = true;
        return outcome;
    }
    outcome.navigated = url_changed || doc_changed;
    outcome.new_document = doc_changed;
    // Without a document id, only the engine's word says the page is not between documents.
    const bool at_rest = !busy && (sample.doc || sample.busy) &&
                         (!sample.ready_state || *sample.ready_state == "complete") && sample.inflight == 0 &&
                         sample.idle_ms >= watch.quiet_ms;
    if (at_rest) {
        outcome.settled = true;
        return outcome;
    }
    // Past the deadline the answer goes out with what is known, without being marked as settled.
    if (sample.elapsed_ms < watch.deadline_ms) return std::nullopt;
    return outcome;
}

// Gathers one sample from the engine, the page library and the network capture. If the engine or
// the library fails, its fields stay empty and the sample is still returned.
asio::awaitable<SettleSample> page_state_after_action(TabPages& pages, CaptureSource& capture, std::string tab_id,
                                                      std::chrono::steady_clock::time_point start, bool drain_first) {
    SettleSample sample;
    std::optional<std::string> engine_url;
    if (auto state = co_await pages.tab_page_state(tab_id)) {
        sample.busy = state->second;
        if (!state->first.empty()) engine_url = state->first;
    }
    if (auto info = co_await call_page_library(pages, tab_id, "info", nlohmann::json::object(), 1500ms)) {
        sample.url = string_member(*info, "url");
        sample.doc = string_member(*info, "doc");
        sample.ready_state = string_member(*info, "readyState");
    }
    // The page's own address is preferred; the engine's stands in while the library cannot answer.
    if (!sample.url) sample.url = engine_url;
    const TabNetwork network = co_await capture.tab_network(tab_id, drain_first);
    sample.inflight = network.inflight;
    sample.idle_ms = network.quiet_ms;
    // Measured after the calls above, so the time they took counts towards the window and the
    // deadline.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    sample.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    co_return sample;
}

asio::awaitable<SettleOutcome> settle_after_action(TabPages& pages, CaptureSource& capture, std::string tab_id, PageMark before,
                                                   std::uint64_t min_ms, std::uint64_t max_ms, std::int64_t quiet_ms) {
    const auto start = std::chrono::steady_clock::now();
    SettleWatch watch = settle_watch_new(std::move(before.url), std::move(before.doc), min_ms, max_ms, quiet_ms);
    while (true) {
        const SettleSample sample = co_await page_state_after_action(pages, capture, tab_id, start, watch.changed);
        if (auto outcome = settle_watch_step(watch, sample)) co_return std::move(*outcome);
        // Until a navigation shows, the last reading is due when the window closes, not up to a
        // whole period after it: an action that changed nothing ends at its window.
        auto pause = std::chrono::milliseconds(80);
        if (!watch.changed) {
            // With a window of 500 ms, 300 ms in leaves 200 and the pause is the full 80; 460 ms
            // in leaves 40 and the pause is 40. A window that has just passed gives 0 and an
            // immediate last reading.
            const auto left = std::chrono::milliseconds(min_ms) -
                              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            pause = std::clamp(left, std::chrono::milliseconds(0), pause);
        }
        co_await sleep_for(pause);
    }
}

// Tells whether an input reached the page: the document was replaced, the probe shows the named
// flag, or the tab moved to another address. `before` has to be taken before the input.
asio::awaitable<bool> trusted_input_check(TabPages& pages, std::string tab_id, PageMark before, std::string flag) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto probe = co_await call_page_library(pages, tab_id, "probe", nlohmann::json::object(), 1500ms);
        if (probe && probe->is_object()) {
            // If neither reading has a document id, both are empty and equal, and the flag
            // decides.
            if (string_member(*probe, "doc").value_or("") != before.doc) co_return true;
            const auto member = probe->find(flag);
            if (member != probe->end() && *member == true) co_return true;
        } else if (auto state = co_await pages.tab_page_state(tab_id);
                   state && !before.url.empty() && !state->first.empty() && state->first != before.url) {
            // The library is between documents and the tab is at another address: the input was taken.
            co_return true;
        }
        co_await sleep_for(40ms);
    }
    // Eight tries with 40 ms after each make 320 ms of pauses, plus the time the calls took.
    co_return false;
}

}  // namespace orvane::devmcp
