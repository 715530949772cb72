#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "pagedata/secret_scope.h"

namespace orvane::devhost {

// Keeps the secrets typed into open tabs in the OS credential store (one entry of the scope
// "session"), never in a file, so that after a restart a restored tab is masked with what it was
// masked with before. Started once at start-up: it first brings back what the last run kept, then
// writes the store again after each secret typed into a tab and each tab that closes. A tab the last
// run kept that does not open again within the hold is not kept again. The store is written on the
// blocking pool, one write at a time, each with the newest state; these calls never block.
void keep_tab_secrets_across_restarts();
// The browser opened a tab (any thread).
void note_tab_opened_for_kept_secrets(const std::string& tab_id);

// An address as the main window may keep it for the next start (its saved panels are a plain file),
// with every held secret masked and the mask percent-encoded: a restored tab opens at the address kept.
std::string address_without_held_secrets(std::string url);

// The kept entry's text for what the open tabs hold ("" for nothing), in this program's own format and
// within the bounds kept_entry_secrets takes; what does not fit is named in the log.
std::string kept_entry_text(const pagedata::TabSecrets& tabs);
// What an entry kept_entry_text wrote holds; none for any other text (another program's, one beyond
// the held secrets' bounds), so strings planted under the same key are never masked everywhere.
std::optional<pagedata::TabSecrets> kept_entry_secrets(std::string_view text);

}  // namespace orvane::devhost
