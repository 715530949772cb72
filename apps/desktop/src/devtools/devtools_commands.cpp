// The DevTools drawer's commands over the capture hub: watching a tab, its requests and console
// entries in the drawer's forms, clearing, and the Error Inbox.
#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "base/json_write.h"
#include "base/runtime.h"
#include "capture/errors.h"
#include "devhost/kept_secrets.h"
#include "devhost/tab_access.h"
#include "devmcp/invoker.h"
#include "devtools/capture_drains.h"
#include "devtools/devtools_commands.h"
#include "pagedata/secret_scope.h"
#include "platform/errors.h"

namespace orvane::devtools {
namespace {

namespace asio = boost::asio;
namespace cap = orvane::capture;
using nlohmann::json;

// Any unknown word counts as all, so a caller that clears by this kind has to check the word
// first, or a typing error would empty every list.
cap::ActivityKind activity_kind(std::string_view what) {
    if (what == "network") return cap::ActivityKind::network;
    if (what == "console") return cap::ActivityKind::console;
    if (what == "perf") return cap::ActivityKind::perf;
    return cap::ActivityKind::all;
}

// The value of `what` as a quoted string literal, for the error that refuses it.
std::string quoted(const std::string& text) {
    std::string out;
    base::append_json_string(out, text);
    return out;
}

// The drawer's lists show a tab's page data, masked like the tools' answers: like them, they wait for
// the secrets kept for restored tabs where those could show, and while those are not known refuse
// with the tools' refusal (the keyring's code); the drawer lists again once they are.
asio::awaitable<std::optional<app::CommandResult>> refusal_until_restored_secrets_known(devhost::TabAbout about) {
    // Made before it is awaited: g++ 12 destroys a temporary of a co_await expression twice.
    auto waiting = devhost::wait_for_restored_tab_secrets(devmcp::restored_secrets_wait, std::move(about));
    // The result reads the other way round from a usual one: nullopt means the list may go ahead,
    // and a value is the refusal to hand to the drawer.
    const auto read = co_await std::move(waiting);
    auto refusal = devmcp::restored_secrets_refusal(read);
    if (!refusal) co_return std::nullopt;
    co_return app::command_error(refusal->code_name.value_or(""), std::move(refusal->message));
}

// The answer of each command here when the drains getter returns null, which happens before
// start-up has attached them.
app::CommandResult not_ready() { return app::command_error(std::string(app::host_not_ready)); }

// A list command's answer once those secrets are known: `list` reads the drains, and what it gives is
// masked like the tools' answers.
asio::awaitable<app::CommandResult> masked_list(std::function<std::shared_ptr<CaptureDrains>()> drains,
                                                devhost::TabAbout about,
                                                std::function<nlohmann::ordered_json(CaptureDrains&)> list) {
    // Held for the whole coroutine, so the reference given to list stays valid across the waits
    // below.
    const auto dev = drains();
    if (!dev) co_return not_ready();
    // Where the tab is now: a tab that moved itself onto a kept site lists as that site's.
    if (about.url.empty()) about.url = co_await dev->tab_address(about.id);
    auto gate = refusal_until_restored_secrets_known(std::move(about));
    // A refusal ends the command before list has run, so no row is read while the secrets are
    // unknown.
    if (auto refused = co_await std::move(gate)) co_return std::move(*refused);
    // The list is read only now, after the wait, and so includes rows that arrived during it.
    // Masking comes last and covers the whole answer.
    co_return pagedata::value_without_held_secrets(list(*dev));
}

}  // namespace

base::Result<void> register_devtools_commands(app::Dispatcher& d, std::function<std::shared_ptr<CaptureDrains>()> drains) {
    // Kept as a function and asked on each call, so commands can be registered before the drains
    // exist. Every handler holds its own copy, as it outlives this call.
    if (!drains) drains = &capture_drains;

    TRY(d.add("devtools_watch", [drains](const app::CallContext&, const std::string& tab_id, bool on) -> app::CommandResult {
        // Only switching on needs an existing tab. Switching off is accepted for a closed one too,
        // so its watch can still be removed.
        if (on && !devhost::lookup_tab_by_id(tab_id)) return app::command_error(tab_id + " is not a tab");
        const auto dev = drains();
        if (!dev) return not_ready();
        // Has to come before the drain is started: emit_tab_activity() discards the rows of a tab
        // that is not yet watched.
        dev->set_tab_watched(tab_id, on);
        // Runs on the shared runtime without being waited for. The command answers at once, the
        // first rows follow as events, and a failed drain is not reported to the drawer.
        if (on) asio::co_spawn(base::shared_runtime().executor(), dev->watch_and_drain(tab_id), asio::detached);
        return nullptr;
    }));
    // The handler is no coroutine itself: it passes copies to masked_list(), whose frame keeps
    // them, and returns that awaitable. The other list commands below follow the same pattern.
    TRY(d.add("devtools_network_list",
              [drains](const app::CallContext&, std::string tab_id, std::optional<std::uint64_t> since,
                       std::optional<std::uint64_t> limit) -> asio::awaitable<app::CommandResult> {
                  // Copies the id in a statement of its own, before the next one moves it into the
                  // callback. The address is left empty, which makes masked_list() ask the tab for
                  // it.
                  devhost::TabAbout about{tab_id, {}};
                  return masked_list(drains, std::move(about), [tab_id = std::move(tab_id), since, limit](CaptureDrains& dev) {
                      // Without since the list starts from 0; a missing limit is passed on as
                      // missing, for the feed to deal with.
                      auto [requests, last] = dev.capture_hub()->feed().list_network_since(tab_id, since.value_or(0),
                                                                                           limit);
                      return nlohmann::ordered_json(cap::request_page_json(requests, last));
                  });
              }));
    TRY(d.add("devtools_console_list",
              [drains](const app::CallContext&, std::string tab_id, std::optional<std::uint64_t> since,
                       std::optional<std::uint64_t> limit) -> asio::awaitable<app::CommandResult> {
                  devhost::TabAbout about{tab_id, {}};
                  return masked_list(drains, std::move(about), [tab_id = std::move(tab_id), since, limit](CaptureDrains& dev) {
                      auto [entries, last] = dev.capture_hub()->feed().list_console_since(tab_id, since.value_or(0),
                                                                                          limit);
                      return nlohmann::ordered_json(cap::console_page_json(entries, last));
                  });
              }));
    // Answers with a bare array, unlike the network and console lists, which go out together with
    // the feed's last number.
    TRY(d.add("devtools_navigations_list",
              [drains](const app::CallContext&, std::string tab_id,
                       std::optional<std::uint64_t> since) -> asio::awaitable<app::CommandResult> {
                  devhost::TabAbout about{tab_id, {}};
                  return masked_list(drains, std::move(about), [tab_id = std::move(tab_id), since](CaptureDrains& dev) {
                      nlohmann::ordered_json out = nlohmann::ordered_json::array();
                      for (const cap::FeedNavigation& n :
                           dev.capture_hub()->feed().list_navigations(tab_id, since.value_or(0))) {
                          out.push_back(cap::feed_navigation_json(n));
                      }
                      return out;
                  });
              }));
    TRY(d.add("devtools_activity_clear", [drains](const app::CallContext&, const std::string& tab_id,
                                                           const std::string& what) -> app::CommandResult {
        // Checked before the drains are asked for, so a wrong word gets this message even while
        // the host is not ready. The word is quoted with JSON escapes: a"b appears as "a\"b".
        if (what != "network" && what != "console" && what != "perf" && what != "all") {
            return app::command_error("what must be 'network', 'console', 'perf' or 'all', not " + quoted(what));
        }
        const auto dev = drains();
        if (!dev) return not_ready();
        // Just the four accepted words get this far, and "all" is the one that takes the fallback
        // of activity_kind(). The call goes to the feed; the Error Inbox has its own clear
        // command.
        dev->capture_hub()->feed().clear_tab_activity(tab_id, activity_kind(what));
        return nullptr;
    }));
    TRY(d.add("devtools_errors_list",
              [drains](const app::CallContext&, std::string tab_id,
                       std::optional<std::uint64_t> since) -> asio::awaitable<app::CommandResult> {
                  devhost::TabAbout about{tab_id, {}};
                  return masked_list(drains, std::move(about), [tab_id = std::move(tab_id), since](CaptureDrains& dev) {
                      const cap::ErrorGroupList list = dev.capture_hub()->inbox().list_error_groups(tab_id,
                                                                                                    since.value_or(0));
                      // Plain json sorts its keys, and the later conversion to ordered_json keeps
                      // that order: groups, nextSeq, tabId. The drawer has to read them by name,
                      // not by position.
                      json out = {{"tabId", tab_id}, {"groups", json::array()}, {"nextSeq", list.latest_seq}};
                      for (const cap::ErrorGroup& g : list.groups)
                          out["groups"].push_back(json(cap::error_group_json(g)));
                      return nlohmann::ordered_json(out);
                  });
              }));
    // Answers directly, without the wait for secrets: it gives tab ids and two counts each, and no
    // text from a page.
    TRY(d.add("devtools_errors_summary", [drains](const app::CallContext&) -> app::CommandResult {
        const auto dev = drains();
        if (!dev) return not_ready();
        json tabs = json::array();
        for (const cap::TabErrorCounts& c : dev->capture_hub()->inbox().errors_summary()) {
            tabs.push_back({{"tabId", c.tab}, {"total", c.total}, {"unseen", c.unseen}});
        }
        return json{{"tabs", std::move(tabs)}};
    }));
    // Works on the inbox alone and sends no event, so the drawer learns the new unseen count from
    // its next summary or error event.
    TRY(d.add("devtools_errors_mark_seen", [drains](const app::CallContext&, const std::string& tab_id) -> app::CommandResult {
        const auto dev = drains();
        if (!dev) return not_ready();
        dev->capture_hub()->inbox().mark_errors_seen(tab_id);
        return nullptr;
    }));
    TRY(d.add("devtools_errors_clear", [drains](const app::CallContext&, const std::string& tab_id) -> app::CommandResult {
        const auto dev = drains();
        if (!dev) return not_ready();
        dev->capture_hub()->inbox().clear_error_groups(tab_id);
        return nullptr;
    }));
    // The DevTools drawer's performance page: the tab's records renumbered since `sinceSeq`.
    TRY(d.add("devtools_perf_list",
              [drains](const app::CallContext&, std::string tab_id,
                       std::optional<std::uint64_t> since_seq) -> asio::awaitable<app::CommandResult> {
                  devhost::TabAbout about{tab_id, {}};
                  return masked_list(drains, std::move(about), [tab_id = std::move(tab_id), since_seq](CaptureDrains& dev) {
                      // The last number comes from the same call as the records, so the two
                      // describe one reading of the feed.
                      auto [records, last_seq] = dev.capture_hub()->feed().list_perf_since(tab_id,
                                                                                           since_seq.value_or(0));
                      nlohmann::json out = {{"records", nlohmann::json::array()}, {"lastSeq", last_seq}};
                      for (const capture::PerfRecord& r : records)
                          out["records"].push_back(nlohmann::json(capture::perf_record_json(r)));
                      return nlohmann::ordered_json(out);
                  });
              }));
    // Earlier loads of a page from every tab, newest first: 10 unless asked, at most 20.
    TRY(d.add("devtools_perf_history",
              [drains](const app::CallContext&, std::string url,
                       std::optional<std::uint64_t> limit) -> asio::awaitable<app::CommandResult> {
                  // The reverse of the tab lists: an address and no tab id, as the entries may
                  // come from any tab. The gate therefore judges by the address asked for.
                  devhost::TabAbout about{{}, url};
                  return masked_list(drains, std::move(about), [url = std::move(url), limit](CaptureDrains& dev) {
                      // A given limit is forced into 1 to 20, so 0 becomes 1 and 50 becomes 20;
                      // with none given the count is 10.
                      const std::size_t count = limit ? std::clamp<std::uint64_t>(*limit, 1, 20) : 10;
                      nlohmann::json out = nlohmann::json::array();
                      for (const capture::PerfHistoryEntry& e : dev.capture_hub()->feed().list_perf_history(url, count))
                          out.push_back(nlohmann::json(capture::perf_history_entry_json(e)));
                      return nlohmann::ordered_json(out);
                  });
              }));
    return {};
}

}  // namespace orvane::devtools
