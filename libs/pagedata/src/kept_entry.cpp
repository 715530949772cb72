#include "pagedata/kept_entry.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/logging.h"

namespace orvane::pagedata {
namespace {

// The entry names its own format: an entry of the scope and key that another program wrote is not
// read, or the strings it planted would be masked in every answer.
constexpr std::string_view entry_format = "orvane-secrets-of-open-tabs/1";
// No entry this program writes is longer (the held secrets have a bound of their own, and each takes
// at most six bytes per byte escaped), nor has a longer tab id.
constexpr std::size_t entry_most_bytes = 8 * most_held_secret_bytes;
constexpr std::size_t tab_id_most_bytes = 128;

bool is_tab_id(std::string_view tab) { return !tab.empty() && tab.size() <= tab_id_most_bytes; }

}  // namespace

std::optional<TabSecrets> kept_entry_secrets(std::string_view text) {
    if (text.size() > entry_most_bytes) return std::nullopt;
    const auto value = base::parse_json(text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!value || !value->is_object() || value->size() != 2) return std::nullopt;
    const auto format = value->find("format");
    if (format == value->end() || !format->is_string() || format->get_ref<const std::string&>() != entry_format)
        return std::nullopt;
    const auto tabs = value->find("tabs");
    if (tabs == value->end() || !tabs->is_object()) return std::nullopt;
    TabSecrets out;
    HeldTally tally;
    for (const auto& [tab, secrets] : tabs->items()) {
        if (!is_tab_id(tab) || !secrets.is_array() || secrets.empty()) return std::nullopt;
        for (const auto& secret : secrets) {
            if (!secret.is_string()) return std::nullopt;
            const auto& held = secret.get_ref<const std::string&>();
            // A secret too short to be masked is never written.
            if (!is_maskable_secret(held) || !tally.fits(held)) return std::nullopt;
            tally.add(held);
            out[tab].push_back(held);
        }
    }
    return out;
}

std::string kept_entry_text(const TabSecrets& tabs, const TabSecrets& earlier) {
    TabSecrets kept_tabs;
    HeldTally tally;
    std::size_t left_out = 0;
    // The restored open tabs' first: the room check counts them before new typing, so they always fit.
    for (const TabSecrets* from : {&earlier, &tabs}) {
        for (const auto& [tab, secrets] : *from) {
            if (!is_tab_id(tab)) continue;
            for (const auto& secret : secrets) {
                if (!is_maskable_secret(secret)) continue;
                auto& list = kept_tabs[tab];
                if (std::ranges::find(list, secret) != list.end()) continue;
                if (!tally.fits(secret)) {
                    ++left_out;
                    continue;
                }
                tally.add(secret);
                list.push_back(secret);
            }
        }
    }
    std::erase_if(kept_tabs, [](const auto& tab) { return tab.second.empty(); });
    if (left_out > 0) {
        base::log::logger("orvane_desktop::devmcp")
            ->warn("devmcp: {} secrets typed into open tabs are beyond what is kept for the next start", left_out);
    }
    if (kept_tabs.empty()) return {};
    nlohmann::ordered_json kept = {{"format", entry_format}, {"tabs", kept_tabs}};
    return kept.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvane::pagedata
