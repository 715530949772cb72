#pragma once
#include <chrono>
#include <functional>

#include "platform/credential_store.h"

namespace orvane::devhost {

// The keeper's keyring jobs: one worker thread, one job at a time, in the order they came. A job has
// three steps: it prepares (reads the keeper's state, the held secrets), makes one keyring call, and
// hands back what follows from the call's outcome, which runs on the worker too. The call may block
// for as long as the keyring's dialog stays open, so it touches only what it captured by value (the
// store it was handed, the texts it writes); what follows it is dropped once the process's end began.
// So the keeper's state, the held secrets, the logger and the runtime are alive whenever a job uses
// them: the end waits for a job that prepares or follows up, never for a call that may show a dialog.
// Whether a call shows one is the credential store's to decide and to say (KeyringDialogSpan): the
// worker listens for it, so a caller never guesses.
//
// The worker's own state is never destroyed: a call still waiting on the user at exit leaves nothing
// freed behind it.
struct KeyringStep {
    // The keyring call (may be empty: a job without one); answers what follows it.
    std::function<std::function<void()>()> call;
};
using KeyringJob = std::function<KeyringStep()>;

// Queues a job (any thread). Dropped once the end began.
void post_keyring_job(KeyringJob job);

// The process's end (from the program's exit path, before its statics go; then once more at exit in
// case that path did not run): no job starts from now on, and it waits up to `limit` for the job that
// runs, unless that one is in a call that is showing the dialog, which the user may leave open as long
// as they like (a quit never waits for a prompt). Answers whether nothing runs any more.
bool end_keyring_jobs(std::chrono::milliseconds limit = std::chrono::seconds(2));

// Tests: waits until every queued job has run (at most `limit`).
bool keyring_jobs_idle(std::chrono::milliseconds limit);

}  // namespace orvane::devhost
