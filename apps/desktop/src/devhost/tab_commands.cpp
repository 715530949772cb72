/*
 * Registers the tab commands as lambdas that fetch the host anew on each call, so they can be
 * registered before a host exists; until then they answer `host_not_ready`. Each one passes its
 * arguments to the host and turns the outcome into a command result or JSON.
 */
#include "devhost/tab_commands.h"

#include <algorithm>

#include "devhost/host.h"

namespace orvane::devhost {

base::Result<void> register_tab_commands(app::Dispatcher& d, std::function<std::shared_ptr<DevModeHost>()> host) {
    // An empty function falls back to the program's published host.
    if (!host) host = &dev_mode_host;
    TRY(d.add("devmcp_set_tab_shared",
              [host](const app::CallContext&, const std::string& tab_id, bool shared) -> app::CommandResult {
                  const auto dev = host();
                  if (!dev) return app::command_error(std::string(app::host_not_ready));
                  if (auto changed = dev->set_tab_shared(tab_id, shared); !changed) {
                      return app::command_error(changed.error().message);
                  }
                  return nullptr;
              }));
    // The DevTools drawer's performance page: the tab's records renumbered since `sinceSeq`.
    TRY(d.add("devtools_perf_list", [host](const app::CallContext&, const std::string& tab_id,
                                           std::optional<std::uint64_t> since_seq) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return app::command_error(std::string(app::host_not_ready));
        // Without `sinceSeq` the listing starts from 0. `lastSeq` is returned even when no record
        // is, so the caller still learns the position reached.
        auto [records, last_seq] = dev->list_perf_since(tab_id, since_seq.value_or(0));
        nlohmann::json out = {{"records", nlohmann::json::array()}, {"lastSeq", last_seq}};
        for (const devmcp::PerfRecord& r : records) out["records"].push_back(devmcp::perf_record_value(r));
        return out;
    }));
    // Earlier loads of a page from every tab, newest first: 10 unless asked, at most 20.
    TRY(d.add("devtools_perf_history", [host](const app::CallContext&, const std::string& url,
                                              std::optional<std::uint64_t> limit) -> app::CommandResult {
        const auto dev = host();
        if (!dev) return app::command_error(std::string(app::host_not_ready));
        // A given limit is forced into 1 to 20 and not refused: 0 becomes 1, 15 stays 15 and 50
        // becomes 20.
        const std::size_t count = limit ? std::clamp<std::uint64_t>(*limit, 1, 20) : 10;
        nlohmann::json out = nlohmann::json::array();
        for (const devmcp::PerfHistoryEntry& e : dev->list_perf_history(url, count)) {
            out.push_back(devmcp::perf_history_entry_value(e));
        }
        return out;
    }));
    return {};
}

}  // namespace orvane::devhost
