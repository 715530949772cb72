/*
 * Checks for a newer release and installs it, answering the UI in JSON. Both commands obtain their
 * own updater from the running application and ask it again for the offered release, so nothing is
 * carried from a check to a later install; the version string the caller passes back is the only
 * link between them. Installing runs strictly in order: check, compare versions, download,
 * install, restart, and a failed step ends the command with its error. Progress reaches the UI as
 * events while the command is still pending.
 */
#include "app_commands/update_commands.h"

#include <exception>
#include <optional>

#include "base/logging.h"
#include "shell/app.h"
#include "shell/updater.h"

namespace orvane::app {
namespace {

using Json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> update_log() { return base::log::logger("orvane_desktop::commands::update"); }

// The four outcomes of a check that got as far as asking the updater; a missing application or
// updater is a command error instead.
enum class UpdateState { UpToDate, Available, Unsupported, Error };

// The word the UI reads in "state". These strings are part of the answer's format, separate from
// the log spelling below: UpToDate is "up_to_date" here and "UpToDate" in the log.
std::string_view json_name(UpdateState s) {
    switch (s) {
    case UpdateState::UpToDate: return "up_to_date";
    case UpdateState::Available: return "available";
    case UpdateState::Unsupported: return "unsupported";
    case UpdateState::Error: return "error";
    }
    return "error";
}

std::string_view log_name(UpdateState s) {
    switch (s) {
    case UpdateState::UpToDate: return "UpToDate";
    case UpdateState::Available: return "Available";
    case UpdateState::Unsupported: return "Unsupported";
    case UpdateState::Error: return "Error";
    }
    return "Error";
}

// Tells "this machine has no matching build" from a check that went wrong. The first group becomes
// state "unsupported"; any other kind becomes "error".
bool is_unsupported(shell::UpdateErrorKind kind) {
    using K = shell::UpdateErrorKind;
    return kind == K::UnsupportedArch || kind == K::UnsupportedOs || kind == K::PlatformNotFound ||
           kind == K::FallbackPlatformsNotFound;
}

// Installing a Debian or RPM package needs administrator rights (the installer asks for them).
bool requires_privileges(shell::PackageKind kind) {
    return kind == shell::PackageKind::Deb || kind == shell::PackageKind::Rpm;
}

// An absent value is written as null, so the key stays present and the answer keeps one shape.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Builds the answer for all outcomes. The JSON type keeps insertion order, so the order of these
// assignments is the order of the keys. "available" is an object only when a release is passed,
// otherwise null.
CommandResult check_result(const std::string& current, UpdateState state, const std::optional<shell::Release>& release,
                           const std::optional<std::string>& detail, bool privileges) {
    Json out;
    out["current_version"] = current;
    out["state"] = json_name(state);
    if (release) {
        out["available"] = Json{{"version", release->version}, {"notes", optional_text(release->notes)},
                                {"date", optional_text(release->date)}};
    } else {
        out["available"] = nullptr;
    }
    out["detail"] = optional_text(detail);
    out["requires_privileges"] = privileges;
    return out;
}

}  // namespace

asio::awaitable<CommandResult> update_check(CallContext context) {
    shell::App* app = context.app;
    if (app == nullptr) co_return command_error("updater is not configured: the application is not running");
    const std::string current = app->context().config.version;
    auto updater = app->updater();
    if (!updater) co_return command_error("updater is not configured: " + updater.error().message);
    // Worked out before the check, since the package kind doesn't depend on its result; the failed
    // and up-to-date answers carry it too.
    const bool privileges = requires_privileges((*updater)->package_kind());

    // Two layers: an error means the check failed, while a success holding no release means the
    // running version is current.
    const auto found = co_await (*updater)->check();
    if (!found) {
        const UpdateState state = is_unsupported(found.error().kind) ? UpdateState::Unsupported : UpdateState::Error;
        update_log()->warn("update check did not produce a release{}",
                           base::log::fields({{"error", found.error().message},
                                              {"state", std::string(log_name(state)), false}}));
        co_return check_result(current, state, std::nullopt, found.error().message, privileges);
    }
    const std::optional<shell::Release>& release = *found;
    if (!release) {
        update_log()->info("no update available{}", base::log::fields({{"version", current}}));
        co_return check_result(current, UpdateState::UpToDate, std::nullopt, std::nullopt, privileges);
    }
    update_log()->info("update available{}", base::log::fields({{"from", current}, {"to", release->version}}));
    co_return check_result(current, UpdateState::Available, release, std::nullopt, privileges);
}

asio::awaitable<CommandResult> update_install(CallContext context, std::string expected_version) {
    shell::App* app = context.app;
    if (app == nullptr) co_return command_error("updater is not configured: the application is not running");
    auto made = app->updater();
    if (!made) co_return command_error("updater is not configured: " + made.error().message);
    // Takes ownership into the coroutine's frame, which keeps the updater alive across the awaits
    // below.
    std::unique_ptr<shell::Updater> updater = std::move(*made);

    auto found = co_await updater->check();
    if (!found) co_return command_error(found.error().message);
    std::optional<shell::Release>& offered = *found;
    if (!offered) co_return command_error("there is no update to install");
    const shell::Release release = std::move(*offered);
    // Byte for byte: the user agreed to exactly this version.
    if (release.version != expected_version) {
        // Text comparison, not version ordering: with "2.1.0" expected and "2.2.0" now offered,
        // nothing is downloaded and the user has to check again.
        co_return command_error("the available version changed from " + expected_version + " to " + release.version +
                                " while you were deciding; check again");
    }

    update_log()->info("downloading update{}", base::log::fields({{"version", release.version}}));
    std::uint64_t downloaded = 0;
    // Pieces arrive as lengths, and the event carries the running sum: pieces of 4096, 4096 and
    // 1000 bytes report 4096, 8192 and 9192. The counter is captured by reference and lives in
    // this coroutine's frame, so the callback must not be used after the command ends. "total" is
    // null when the size is unknown.
    auto on_chunk = [app, &downloaded](std::size_t length, std::optional<std::uint64_t> total) {
        downloaded += length;
        Json progress;
        progress["downloaded"] = downloaded;
        progress["total"] = total ? Json(*total) : Json(nullptr);
        app->emit("update://progress", std::move(progress));
    };
    auto package = co_await updater->download(release, std::move(on_chunk));
    if (!package) co_return command_error(package.error().message);

    // Sent only after the download succeeded, so the UI can leave its progress display before the
    // install begins.
    app->emit("update://installing", nullptr);
    update_log()->info("installing update{}", base::log::fields({{"version", release.version},
                                                                 {"bytes", std::to_string(package->size()), false}}));
    auto installed = co_await updater->install(release, *package);
    if (!installed) co_return command_error(installed.error().message);

    update_log()->info("restarting into the new version{}", base::log::fields({{"version", release.version}}));
    std::string failure;
    try {
        updater->restart();
    } catch (const std::exception& e) {
        // Copies the text, because the exception object is gone once the handler ends.
        failure = e.what();
    }
    co_return command_error(failure);
}

base::Result<void> register_update_commands(Dispatcher& d) {
    TRY(d.add("update_check", &update_check));
    TRY(d.add("update_install", &update_install));
    return {};
}

}  // namespace orvane::app
