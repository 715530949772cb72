#pragma once
#include <string>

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

}  // namespace orvane::devhost
