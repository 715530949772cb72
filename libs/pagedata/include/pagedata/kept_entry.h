#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "pagedata/secret_scope.h"

namespace orvane::pagedata {

// The kept entry: the text the keyring holds between runs for the secrets of open tabs, so that a
// restored tab is masked with what it was masked with before. Its format is this program's own, and
// it stays within the held secrets' bounds. Pure; any thread.

// The entry's text for what the open tabs hold ("" for nothing): those an earlier run kept for tabs
// that are open again first, then those typed in this run, so that a restored open tab is never left
// out (room_for_held_secret counts them before new typing); what does not fit is named in the log.
std::string kept_entry_text(const TabSecrets& tabs, const TabSecrets& earlier = {});
// What an entry kept_entry_text wrote holds; none for any other text (another program's, one beyond
// the held secrets' bounds), so strings planted under the same key are never masked everywhere.
std::optional<TabSecrets> kept_entry_secrets(std::string_view text);

}  // namespace orvane::pagedata
