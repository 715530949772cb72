/*
 * Registers the commands that list projects, read and save their envs, store and clear secrets,
 * and edit the user's project list. The handlers share one const copy of the dependencies, which
 * keeps them alive for jobs that run after registration has returned. The config, env and secret
 * commands first turn the caller's root into a known project through find_known_project, and go on
 * with the root found there. That lookup and the project work run on the blocking pool, while add
 * and remove work on the list file directly. Failures come back as command errors carrying the
 * message of the step that failed.
 */
#include "recorded_tests/project_commands.h"

#include <chrono>
#include <utility>

#include "base/runtime.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "ipc/blocking_command.h"
#include "projects/credentials.h"
#include "projects/envs.h"
#include "projects/project_list.h"
#include "projects/resolution.h"
#include "test_records/saved_tests.h"

namespace orvane::app {
// An element that read_env_edit does not accept ends the decoding with a type error, so the
// handler body works only with edits that were read in full.
base::Result<projects::EnvEdit> ArgDecoder<projects::EnvEdit>::decode(const nlohmann::json& value) {
    if (auto edit = projects::read_env_edit(value)) return std::move(*edit);
    return std::unexpected(invalid_type(value, "struct EnvEdit"));
}
}  // namespace orvane::app

namespace orvane::recorded_tests {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace {

using app::command_error;
using app::CommandResult;

// The refusal text in orvane_envs_save spells this number out, so change both together.
constexpr std::size_t max_envs = 50;
// Counted in characters, not bytes; the refusal text in orvane_secret_set repeats the number.
constexpr std::size_t max_secret_chars = 4096;

// Loads the project info anew on each call. orvane_envs_save relies on this: its answer is built
// after the write, not from the edits it was sent.
nlohmann::ordered_json view_of(const projects::KnownProject& project) {
    const auto info = projects::load_project_info(project.root, project.source, projects::store_keychain_reader(),
                                                test_records::project_saved_test_ids);
    return projects::to_json(projects::project_view_from_info(info));
}

}  // namespace

// The known projects: the agents' roots that look like projects, then the user's folders.
std::vector<projects::KnownProject> desktop_known_projects(const ProjectCommandDeps& deps) {
    std::vector<fs::path> roots;
    // An unset client_roots counts as no agent roots, so the user's folders are still listed.
    for (const auto& root : deps.client_roots ? deps.client_roots() : std::vector<fs::path>{}) {
        // Only agent roots pass this test. Folders the user added go in as stored, even when they
        // don't look like a project.
        if (projects::looks_like_project(root)) roots.push_back(root);
    }
    std::vector<fs::path> user;
    // Without the function or without a data folder the user part stays empty, and the agents'
    // roots alone make the list.
    if (const auto file = deps.projects_file ? deps.projects_file() : std::nullopt) {
        for (const auto& entry : projects::load_project_list(*file)) user.emplace_back(entry.root);
    }
    return projects::known_projects(roots, user);
}

// Rebuilds the whole list for each lookup, so a project added or removed a moment ago is already
// taken into account. It reads files on the way, which is why callers run it inside their blocking
// job.
std::expected<projects::KnownProject, std::string> find_known_project(const ProjectCommandDeps& deps,
                                                                      const std::string& root) {
    for (auto& project : desktop_known_projects(deps)) {
        // Compared with same_path rather than as text; the first match wins and is moved out of
        // the temporary list.
        if (projects::same_path(project.root, root)) return std::move(project);
    }
    return std::unexpected(root + " is not one of Orvane's projects");
}

ProjectCommandDeps default_project_deps(std::function<std::vector<fs::path>()> client_roots) {
    return ProjectCommandDeps{
        .client_roots = std::move(client_roots),
        .projects_file = [] { return projects::projects_file(); },
        .now_ms = [] { return base::now_unix_ms(); },
    };
}

base::Result<void> register_project_commands(app::Dispatcher& dispatcher, ProjectCommandDeps deps) {
    // Each handler and each job holds its own reference to this object. It is const because jobs
    // may read it from several pool threads at once.
    const auto shared = std::make_shared<const ProjectCommandDeps>(std::move(deps));

    // TRY returns on the first add that fails, so the commands after it are then not registered.
    TRY(dispatcher.add("orvane_projects_list", [shared]() -> asio::awaitable<CommandResult> {
        auto work = [shared]() -> CommandResult {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& project : desktop_known_projects(*shared)) {
                // The list sends the project info itself, whereas view_of sends the view derived
                // from it.
                list.push_back(projects::to_json(
                    projects::load_project_info(project.root, project.source, projects::store_keychain_reader(),
                                                test_records::project_saved_test_ids)));
            }
            return list;
        };
        auto job = app::on_blocking_pool(std::move(work), "the project job failed");
        co_return co_await std::move(job);
    }));

    TRY(dispatcher.add("orvane_config_get", [shared](std::string root) -> asio::awaitable<CommandResult> {
        auto work = [shared, root = std::move(root)]() -> CommandResult {
            auto project = find_known_project(*shared, root);
            if (!project) return command_error(project.error());
            return view_of(*project);
        };
        auto job = app::on_blocking_pool(std::move(work), "the project job failed");
        co_return co_await std::move(job);
    }));

    TRY(dispatcher.add("orvane_envs_save", [shared](std::string root, std::vector<projects::EnvEdit> envs,
                                                    std::optional<std::string> default_env) -> asio::awaitable<CommandResult> {
        // Checked before a job is queued: 50 envs pass, 51 are refused and nothing is written.
        if (envs.size() > max_envs) co_return command_error("at most 50 envs");
        auto work = [shared, root = std::move(root), envs = std::move(envs), default_env = std::move(default_env)]() -> CommandResult {
            auto project = find_known_project(*shared, root);
            if (!project) return command_error(project.error());
            projects::DefaultEnvChoice choice;
            // Three cases: no default_env leaves the choice as constructed, an empty text asks for
            // Clear, and a text such as "staging" asks for Set with that name.
            if (default_env) {
                choice = default_env->empty() ? projects::DefaultEnvChoice{projects::DefaultEnvChoice::Kind::Clear, {}}
                                              : projects::DefaultEnvChoice{projects::DefaultEnvChoice::Kind::Set, *default_env};
            }
            if (auto written = projects::write_project_envs(project->root, envs, choice); !written) {
                return command_error(written.error().message);
            }
            return view_of(*project);
        };
        auto job = app::on_blocking_pool(std::move(work), "the project job failed");
        co_return co_await std::move(job);
    }));

    TRY(dispatcher.add("orvane_secret_set", [shared](std::string root, std::string credential, std::string field,
                                                     std::string value) -> asio::awaitable<CommandResult> {
        // An empty value is refused here, since removing a secret is the work of
        // orvane_secret_clear. A text of exactly 4096 characters still passes.
        const std::size_t chars = base::count_chars(value);
        if (chars == 0 || chars > max_secret_chars) co_return command_error("the value must be 1-4096 characters");
        auto work = [shared, root = std::move(root), credential = std::move(credential), field = std::move(field),
                     value = std::move(value)]() -> CommandResult {
            auto project = find_known_project(*shared, root);
            if (!project) return command_error(project.error());
            if (auto saved = projects::save_keychain_secret(project->root, credential, field, value); !saved) {
                return command_error(saved.error().message);
            }
            // Answers null, so the stored value is not sent back to the window.
            return nullptr;
        };
        auto job = app::on_blocking_pool(std::move(work), "the project job failed");
        co_return co_await std::move(job);
    }));

    TRY(dispatcher.add("orvane_secret_clear", [shared](std::string root, std::string credential,
                                                       std::string field) -> asio::awaitable<CommandResult> {
        auto work = [shared, root = std::move(root), credential = std::move(credential), field = std::move(field)]() -> CommandResult {
            auto project = find_known_project(*shared, root);
            if (!project) return command_error(project.error());
            if (auto cleared = projects::clear_keychain_secret(project->root, credential, field); !cleared) {
                return command_error(cleared.error().message);
            }
            return nullptr;
        };
        auto job = app::on_blocking_pool(std::move(work), "the project job failed");
        co_return co_await std::move(job);
    }));

    // Takes the root as typed instead of going through find_known_project, because a folder being
    // added need not be in the list yet.
    TRY(dispatcher.add("orvane_projects_add", [shared](const std::string& root) -> CommandResult {
        // The typed text is checked before the data folder, so a bad path says what is wrong with it.
        if (auto checked = projects::project_root_from_input(root); !checked)
            return command_error(checked.error().message);
        // Called without the test for an unset function that desktop_known_projects makes, so the
        // dependencies given at registration must set projects_file, and now_ms as well.
        const auto file = shared->projects_file();
        if (!file) return command_error("no data directory");
        if (auto added = projects::add_project(*file, root, shared->now_ms()); !added)
            return command_error(added.error().message);
        return nullptr;
    }));

    return dispatcher.add("orvane_projects_remove", [shared](const std::string& root) -> CommandResult {
        const auto file = shared->projects_file();
        if (!file) return command_error("no data directory");
        // The root is not put through project_root_from_input as it is when adding, so an entry
        // whose path would now fail that check still reaches remove_project.
        if (auto removed = projects::remove_project(*file, root); !removed)
            return command_error(removed.error().message);
        return nullptr;
    });
}

}  // namespace orvane::recorded_tests
