/*
 * Exposes the what's-new state and the parsed changelog as UI commands. Each command hands a
 * self-contained job to the blocking pool, and that job finds the data folder anew, so no state is
 * kept between calls. Commands that only read fall back to defaults or need no folder, while those
 * that write answer an error when there is none.
 */
#include "app_commands/whats_new_commands.h"

#include "app_commands/changelog.h"
#include "app_commands/whats_new.h"
#include "context/version.h"
#include "ipc/blocking_command.h"

namespace orvane::app {
namespace {

constexpr const char* what_failed = "what's new task failed";

// Turns a result without a value into an answer: null on success, the error's message otherwise.
CommandResult from(const base::Result<void>& done) {
    if (!done) return command_error(done.error().message);
    return nullptr;
}

}  // namespace

asio::awaitable<CommandResult> whats_new_pending() {
    return on_blocking_pool(
        []() -> CommandResult {
            const auto dir = whats_new_data_dir();
            // Without a data folder the defaults apply: no version seen and notes enabled. The
            // seen version is only read here; dismissing is what changes it.
            const WhatsNewSettings settings = dir ? load_whats_new_settings(*dir) : WhatsNewSettings{};
            const auto pending = pending_whats_new(settings, context::app_version(), parse_changelog(changelog_text()));
            if (!pending) return nullptr;
            return to_json(*pending);
        },
        what_failed);
}

asio::awaitable<CommandResult> whats_new_list(std::uint32_t limit) {
    return on_blocking_pool(
        [limit]() -> CommandResult {
            return to_json(list_whats_new(context::app_version(), parse_changelog(changelog_text()), limit));
        },
        what_failed);
}

asio::awaitable<CommandResult> whats_new_dismiss() {
    return on_blocking_pool(
        []() -> CommandResult {
            const auto dir = whats_new_data_dir();
            if (!dir) return command_error(dir.error().message);
            return from(dismiss_whats_new(*dir, context::app_version()));
        },
        what_failed);
}

asio::awaitable<CommandResult> whats_new_get_enabled() {
    return on_blocking_pool(
        []() -> CommandResult {
            const auto dir = whats_new_data_dir();
            // Answers true without a folder, matching the default of the setting.
            return !dir || load_whats_new_settings(*dir).whats_new_enabled;
        },
        what_failed);
}

asio::awaitable<CommandResult> whats_new_set_enabled(bool enabled) {
    return on_blocking_pool(
        [enabled]() -> CommandResult {
            const auto dir = whats_new_data_dir();
            if (!dir) return command_error(dir.error().message);
            return from(set_whats_new_enabled(*dir, enabled));
        },
        what_failed);
}

// Stops at the first name the dispatcher refuses and returns that error; names added before it are
// not taken back here.
base::Result<void> register_whats_new_commands(Dispatcher& d) {
    TRY(d.add("whats_new_pending", &whats_new_pending));
    TRY(d.add("whats_new_list", &whats_new_list));
    TRY(d.add("whats_new_dismiss", &whats_new_dismiss));
    TRY(d.add("whats_new_get_enabled", &whats_new_get_enabled));
    TRY(d.add("whats_new_set_enabled", &whats_new_set_enabled));
    return {};
}

}  // namespace orvane::app
