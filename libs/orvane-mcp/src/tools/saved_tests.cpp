// Saved tests as coding agents keep and look them up: test_save, test_list, test_get, test_delete and
// test_history. The files and their listings are the test records library's; this is the argument
// reading, the project choice and the answers.
#include "devmcp/saved_tests.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "../replay_support.h"
#include "base/runtime.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "devmcp/projects.h"
#include "pagedata/page_text.h"
#include "projects/config.h"
#include "projects/local_secrets.h"
#include "sandbox/sandbox.h"
#include "test_records/history.h"
#include "test_records/run_dirs.h"
#include "test_records/saved_tests.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;
namespace tr = test_records;
using detail::blocking;
using OJson = nlohmann::ordered_json;

constexpr std::size_t max_name_chars = 120;
constexpr std::size_t max_ticket_chars = 200;
constexpr std::size_t max_script_chars = 100000;
constexpr std::size_t default_history_limit = 20;
constexpr std::size_t max_history_limit = 200;

// Only a real JSON true counts. A missing key and a value of another type both read as false, so
// {"confirm": "true"} does not confirm.
bool flag(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}


// Names the place a credential was looked up, for the refusal in tool_test_save, which can also
// happen without a project.
std::string config_label(const std::optional<fs::path>& root) {
    return root ? fmt::format("{}/.orvane/config.json", root->string()) : std::string("no project config");
}

// Only the names go into the message, never what the config holds for them. Credentials admin and
// guest give "admin, guest"; an empty config gives "none".
std::string declared_names(const projects::ProjectConfig& config) {
    std::string names;
    for (const auto& [name, credential] : config.credentials) names += (names.empty() ? "" : ", ") + name;
    return names.empty() ? std::string("none") : names;
}

}  // namespace

// Copies the roots in the order of the known projects, so a caller may move or drop the project
// list afterwards.
std::vector<fs::path> project_roots_of(const std::vector<projects::KnownProject>& known) {
    std::vector<fs::path> roots;
    roots.reserve(known.size());
    for (const auto& project : known) roots.push_back(project.root);
    return roots;
}

// Settles which known project a call means. An empty optional is a success that says no project
// was picked, so each caller has to check it before reading a root. The arguments come by value
// because the coroutine suspends before it is done with them.
asio::awaitable<std::expected<std::optional<projects::KnownProject>, std::string>> pick_known_project(
    std::vector<projects::KnownProject> known, std::optional<std::string> wanted) {
    auto pick = [known = std::move(known), wanted = std::move(wanted)] {
        return projects::pick_project(known, wanted);
    };
    auto picked = co_await blocking(std::move(pick));
    // Two failures can arrive here: the outer one is the blocking call's own, the inner one is the
    // library's refusal. Both have to be checked before the optional inside is taken out.
    if (!picked) co_return std::unexpected(std::move(picked.error()));
    if (!*picked) co_return std::unexpected(std::move(picked->error().message));
    co_return std::move(**picked);
}

// Finds the test that `id` and the optional `project` name, for test_get and test_delete. The
// search covers the chosen project, all known roots and the folder of temporary tests. A caller
// that also needs the project list passes known_out.
asio::awaitable<std::expected<tr::FoundSavedTest, std::string>> get_saved_test(
    ToolHost& host, std::uint64_t session_id, const nlohmann::json& args,
    std::vector<projects::KnownProject>* known_out) {
    const auto id = string_arg(args, "id");
    if (!id) co_return std::unexpected(std::string("missing string argument `id`"));
    auto known = co_await known_projects_for(host, session_id);
    std::optional<fs::path> chosen;
    // Without `project` nothing is picked here: chosen stays empty and the search gets the known
    // roots alone. An unknown project is an error rather than a wider search.
    if (const auto wanted = string_arg(args, "project")) {
        auto picked = co_await pick_known_project(known, wanted);
        if (!picked) co_return std::unexpected(std::move(picked.error()));
        if (*picked) chosen = (*picked)->root;
    }
    auto find = [id = *id, chosen, roots = project_roots_of(known), temporary = host.test_runs().tests_dir()] {
        return tr::find_saved_test(id, chosen, roots, temporary);
    };
    auto found = co_await blocking(std::move(find));
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::unexpected(std::move(found->error().message));
    // Written only on success, so a caller must not read it after an error. The list can be moved
    // because the search took its own copy of the roots.
    if (known_out != nullptr) *known_out = std::move(known);
    co_return std::move(**found);
}

// Saves in a fixed order: arguments, script syntax, project and config, environment, credentials,
// id, and only then the file. A refusal in any earlier step therefore leaves no test written. What
// is found after the write can only become a warning.
asio::awaitable<ToolOutcome> tool_test_save(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    const auto raw_name = string_arg(args, "name");
    if (!raw_name) co_return std::unexpected("missing string argument `name`");
    const std::string name = pagedata::sanitize_page_text(*raw_name, max_name_chars, pagedata::LineBreaks::drop);
    // The check runs on the cleaned name, because cleaning can leave nothing but white space of a
    // name that was not empty as given.
    if (base::trim_white_space(name).empty()) co_return std::unexpected("name must not be empty");
    const auto script = string_arg(args, "script");
    if (!script) co_return std::unexpected("missing string argument `script`");
    // The limit counts characters, not bytes: a script of exactly 100000 characters passes even if
    // its UTF-8 form is longer.
    if (base::count_chars(*script) > max_script_chars) {
        co_return std::unexpected(fmt::format("script longer than {} characters", max_script_chars));
    }
    auto check = [script = *script] { return sandbox::check_script_syntax(script); };
    auto syntax = co_await blocking(std::move(check));
    if (!syntax) co_return std::unexpected(std::move(syntax.error()));
    // The inner optional holds the parser's complaint, so a value here means failure and an empty
    // one means the script parses.
    if (*syntax) co_return std::unexpected(fmt::format("the script does not parse: {}", **syntax));

    std::optional<std::string> ticket;
    // Unlike the name, a ticket that is blank after cleaning is no error: the test is saved
    // without one.
    if (const auto given = string_arg(args, "ticket")) {
        std::string cleaned = pagedata::sanitize_page_text(*given, max_ticket_chars, pagedata::LineBreaks::drop);
        if (!base::trim_white_space(cleaned).empty()) ticket = std::move(cleaned);
    }
    const bool temporary = flag(args, "temporary");
    const bool replace = flag(args, "replace");
    // Steps are recorded unless the caller names another mode; a word the library does not know is
    // refused instead of falling back to this.
    tr::RecordMode record = tr::RecordMode::steps;
    if (const auto given = string_arg(args, "record")) {
        const auto mode = tr::parse_record_mode(*given);
        if (!mode) co_return std::unexpected("record must be 'off', 'steps', 'actions' or 'video'");
        record = *mode;
    }

    auto known = co_await known_projects_for(call.host, call.session.session_id);
    auto picked = co_await pick_known_project(std::move(known), string_arg(args, "project"));
    if (!picked) co_return std::unexpected(std::move(picked.error()));
    std::optional<fs::path> root;
    if (*picked) root = (*picked)->root;
    // Only a temporary test can do without a project. Past this point a test that is not temporary
    // has a root, and the choice of the target folder below relies on that.
    if (!root && !temporary) {
        co_return std::unexpected(
            "no project to save into: save it with temporary: true, or ask the user to add the project folder in Orvane "
            "→ Settings → Developer → Projects (or connect from a client whose roots include the repo)");
    }
    // Stays empty without a project or when the project has no config file. The checks below still
    // run against it, so a script that uses a credential is then refused.
    projects::ProjectConfig config;
    if (root) {
        auto read = [root = *root] { return projects::read_project_config(root); };
        auto read_config = co_await blocking(std::move(read));
        if (!read_config) co_return std::unexpected(std::move(read_config.error()));
        // Three layers are opened in turn: the blocking call, the reading of the file, and the
        // optional that is empty when there is no config. Only the first two are errors.
        if (!*read_config) co_return std::unexpected(std::move(read_config->error().message));
        if (**read_config) config = std::move(***read_config);
    }

    tr::Meta meta;
    // `env` is either an address, kept as baseUrl, or the name of an environment in the config,
    // kept as env; one call sets at most one of them. For a name the selection serves only as a
    // check: the name is stored, not what it resolves to.
    if (const auto env = string_arg(args, "env")) {
        if (env_from_url(*env)) {
            meta.baseUrl = *env;
        } else {
            auto chosen = projects::select_env(config, env);
            if (!chosen) co_return std::unexpected(std::move(chosen.error()));
            meta.env = *env;
        }
    }
    // The list is read out of the script, not asked from the caller, so the stored names match the
    // source that is saved with them. An undeclared name is refused now instead of at the first
    // run.
    meta.credentials = tr::credentials_used_by_script(*script);
    for (const std::string& credential : meta.credentials) {
        if (!config.credentials.contains(credential)) {
            co_return std::unexpected(fmt::format(
                "the script uses credential {}, which {} does not declare (declared: {}). Add it to .orvane/config.json "
                "with secret references, never values.",
                projects::quote_text(credential), config_label(root), declared_names(config)));
        }
    }

    const std::optional<fs::path> temporary_dir = call.host.test_runs().tests_dir();
    const std::optional<fs::path> project_dir = root ? std::optional(tr::project_tests_dir(*root)) : std::nullopt;
    // Has to come before the target is chosen, which dereferences temporary_dir for a temporary
    // test.
    if (temporary && !temporary_dir) co_return std::unexpected("this Orvane has no folder for temporary tests");
    const fs::path target = temporary ? *temporary_dir : *project_dir;
    // The folder the test does not go to, kept so that ids can be compared across both. It is
    // empty when there is no project or no temporary folder.
    const std::optional<fs::path> other = temporary ? project_dir : temporary_dir;
    // A clock set before 1970 gives 0 instead of a negative time.
    const std::int64_t now = std::max<std::int64_t>(0, base::now_unix_ms());

    // The id, and the creation time a replaced test keeps.
    auto choose_id = [name, replace, temporary, target, other,
                      now]() -> std::expected<std::pair<std::string, std::int64_t>, std::string> {
        // A new test gets an id that is free in both folders, because get_saved_test looks an id
        // up across project and temporary tests alike.
        if (!replace) {
            std::vector<fs::path> folders{target};
            if (other) folders.push_back(*other);
            return std::pair{tr::unique_test_id(name, folders), now};
        }
        // With `replace` the id is the plain slug, so saving under the same name reaches the same
        // file. If the other folder already has that id the save is refused, since one id would
        // then stand for two tests.
        std::string id = tr::slugify(name);
        if (other && tr::saved_test_exists(*other, id)) {
            return std::unexpected(fmt::format("a {} test {} already exists: delete it first or choose another name",
                                               temporary ? "project" : "temporary", id));
        }
        // Replacing a test that is not there, or that cannot be read, is allowed: it then counts
        // as created now.
        const auto existing = tr::read_saved_test(target, id);
        return std::pair{std::move(id), existing ? existing->meta.createdAt : now};
    };
    auto chosen_id = co_await blocking(std::move(choose_id));
    if (!chosen_id) co_return std::unexpected(std::move(chosen_id.error()));
    if (!*chosen_id) co_return std::unexpected(std::move(chosen_id->error()));

    meta.id = (*chosen_id)->first;
    meta.name = name;
    meta.ticket = ticket;
    meta.record = record;
    meta.author = tr::Author::agent;
    meta.client = call.host.test_runs().client_label(call.session.session_id);
    meta.createdAt = (*chosen_id)->second;
    // A new test has equal creation and update times; a replaced one keeps its older creation time
    // and only this one moves.
    meta.updatedAt = now;
    meta.temporary = temporary;
    // Project tests get no expiry. Without `ttlDays` an empty optional goes on, and expiry_time
    // settles the date.
    if (temporary)
        meta.expiresAt = tr::expiry_time(now, count_arg(args, "ttlDays").transform([](std::int64_t days) {
            return static_cast<std::uint64_t>(days);
        }));
    // A temporary test lies outside its project's folder, so its path does not tell the project;
    // the root is kept in the record instead.
    if (temporary && root) meta.projectRoot = root->string();
    meta.readOnly = flag(args, "readOnly");

    auto write = [target, meta, script = *script, replace] {
        // The library is told again whether replacing is meant, because the id was chosen in an
        // earlier blocking call and the folder may have changed since.
        return tr::save_saved_test_file(target, meta, script, replace ? tr::Replace::yes : tr::Replace::no);
    };
    auto written = co_await blocking(std::move(write));
    if (!written) co_return std::unexpected(std::move(written.error()));
    if (!*written) co_return std::unexpected(ToolError(std::move(written->error())));

    std::vector<std::string> warnings;
    if (root) {
        // Git is asked only if the secrets file exists, so a project without one gets no warning.
        auto git_check = [root = *root] { return projects::secrets_file_exists(root) && !projects::git_ignores(root); };
        // The test is already on disk, so a check that fails itself is passed over and not
        // reported as a failed save.
        if (auto exposed = co_await blocking(std::move(git_check)); exposed && *exposed) {
            warnings.push_back(fmt::format("{} is not ignored by git: add it to .gitignore before committing",
                                           projects::secrets_local_path));
        }
    }
    if (!tr::uses_test_api(*script)) {
        warnings.emplace_back(
            "the script does not call orvane.test: a run wraps it in one test named after the saved test (use "
            "orvane.step inside for per-step evidence)");
    }

    OJson out;
    out["credentials"] = meta.credentials;
    // The key is always present: null says that the test does not expire.
    out["expiresAt"] = meta.expiresAt ? OJson(*meta.expiresAt) : OJson(nullptr);
    out["id"] = meta.id;
    // Doubled braces are format's way to write a single one, and {0} puts the same id into both
    // calls.
    out["next"] = fmt::format(
        "test_run({{id: \"{0}\"}}) replays it; test_open_in_orvane({{id: \"{0}\"}}) opens it in Orvane so the user can "
        "watch it with ▶ Play",
        meta.id);
    out["path"] = (*written)->string();
    out["readOnly"] = meta.readOnly;
    out["temporary"] = meta.temporary;
    out["warnings"] = warnings;
    co_return PlainOutput{std::move(out)};
}

// Gives one line per test, leaving out the parts that are not set. A temporary test login-flow
// named Login flow, with env staging and credentials admin and guest, reads "login-flow
// [temporary] Login flow · env staging · credentials admin, guest".
std::string format_saved_test_line(const tr::SavedTestEntry& entry) {
    const tr::Meta& meta = entry.meta;
    std::string line = meta.id;
    if (meta.temporary) line += " [temporary]";
    if (meta.readOnly) line += " [readOnly]";
    line += " " + meta.name;
    if (meta.ticket) line += " · " + *meta.ticket;
    if (meta.env) line += " · env " + *meta.env;
    if (!meta.credentials.empty()) {
        line += " · credentials ";
        for (std::size_t i = 0; i < meta.credentials.size(); ++i) line += (i == 0 ? "" : ", ") + meta.credentials[i];
    }
    return line;
}

// Lists the tests of all known projects and the temporary ones, narrowed by `project` and `ticket`
// if given. Text and data are filled in the same loop, so line n of the text is entry n of the
// data.
asio::awaitable<ToolOutcome> tool_test_list(ToolCall& call) {
    auto known = co_await known_projects_for(call.host, call.session.session_id);
    std::optional<fs::path> chosen;
    if (const auto wanted = string_arg(call.arguments, "project")) {
        auto picked = co_await pick_known_project(known, wanted);
        if (!picked) co_return std::unexpected(std::move(picked.error()));
        if (*picked) chosen = (*picked)->root;
    }
    auto list = [roots = project_roots_of(known), temporary = call.host.test_runs().tests_dir(),
                 runs = call.host.test_runs().test_runs_dir(), chosen, ticket = string_arg(call.arguments, "ticket")] {
        return tr::list_all_saved_tests(roots, temporary, runs, chosen, ticket);
    };
    auto entries = co_await blocking(std::move(list));
    if (!entries) co_return std::unexpected(std::move(entries.error()));
    std::string text;
    nlohmann::json tests = nlohmann::json::array();
    for (const tr::SavedTestEntry& entry : *entries) {
        text += (text.empty() ? "" : "\n") + format_saved_test_line(entry);
        tests.push_back(nlohmann::json(tr::saved_test_entry_json(entry)));
    }
    // Having no tests is a normal answer: the text says so and the data holds an empty array.
    if (entries->empty()) text = "(no saved tests: save one with test_save)";
    co_return TextWithDataOutput{
        .title = "the saved tests (names and tickets are written by agents and people)",
        .text = std::move(text),
        .note = fmt::format("{} shown · test_get(id) for the source and last runs, test_run(id) to replay, "
                            "test_open_in_orvane(id) for the user to watch it.",
                            entries->size()),
        .data = nlohmann::json{{"tests", std::move(tests)}},
    };
}

// Looks the test up first and then hands the found record to a second blocking call, which adds
// details from the runs folder. The record is moved because nothing here reads it afterwards.
asio::awaitable<ToolOutcome> tool_test_get(ToolCall& call) {
    auto found = co_await get_saved_test(call.host, call.session.session_id, call.arguments);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto detail = [found = std::move(*found), runs = call.host.test_runs().test_runs_dir()] {
        return tr::saved_test_detail(found, runs);
    };
    auto answer = co_await blocking(std::move(detail));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return JsonOutput{"a saved test (its source and names were written by agents or people)", std::move(*answer)};
}

// The library gets the `confirm` flag and decides on it; a missing flag reaches it as false, and
// its refusal comes back as this tool's error.
asio::awaitable<ToolOutcome> tool_test_delete(ToolCall& call) {
    auto found = co_await get_saved_test(call.host, call.session.session_id, call.arguments);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // Copied, not moved: the id and path of the deleted test are still needed for the answer
    // below.
    auto remove = [test = found->test, confirmed = flag(call.arguments, "confirm")] {
        return tr::delete_saved_test(test, confirmed);
    };
    auto removed = co_await blocking(std::move(remove));
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    if (!*removed) co_return std::unexpected(std::move(removed->error().message));
    OJson out;
    out["deleted"] = found->test.meta.id;
    out["path"] = found->test.path.string();
    co_return PlainOutput{std::move(out)};
}

// Reads the history by id alone and does not look for the test itself, so runs of a test that is
// no longer saved can still be asked for.
asio::awaitable<ToolOutcome> tool_test_history(ToolCall& call) {
    const auto id = string_arg(call.arguments, "id");
    if (!id) co_return std::unexpected("missing string argument `id`");
    // As no lookup would catch a malformed id, its form is checked here; otherwise a mistyped one
    // would look like a test without runs.
    if (!tr::is_saved_test_id(*id)) {
        co_return std::unexpected(
            "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
    }
    tr::HistoryFilter filter{.testId = *id, .env = std::nullopt, .projectRoot = std::nullopt};
    // The known projects are loaded only when a project is named. Without one the filter keeps no
    // root and does not narrow by project.
    if (const auto wanted = string_arg(call.arguments, "project")) {
        auto known = co_await known_projects_for(call.host, call.session.session_id);
        auto picked = co_await pick_known_project(std::move(known), wanted);
        if (!picked) co_return std::unexpected(std::move(picked.error()));
        if (*picked) filter.projectRoot = (*picked)->root;
    }
    filter.env = string_arg(call.arguments, "env");
    const auto asked = count_arg(call.arguments, "limit");
    // An asked limit is pulled into 1 to 200: 0 becomes 1 and 500 becomes 200. No limit at all
    // means 20.
    const std::size_t limit = asked ? std::clamp<std::size_t>(static_cast<std::size_t>(*asked), 1, max_history_limit)
                                    : default_history_limit;
    const std::optional<fs::path> runs = call.host.test_runs().test_runs_dir();
    if (!runs) co_return std::unexpected("this Orvane keeps no run history");
    auto read = [path = tr::history_path(*runs), filter, limit] { return tr::read_history(path, filter, limit); };
    auto entries = co_await blocking(std::move(read));
    if (!entries) co_return std::unexpected(std::move(entries.error()));
    std::string text;
    // Counts only the entries shown. With a limit of 20, "20 runs shown, 18 passed" says nothing
    // about older runs.
    std::size_t passed = 0;
    nlohmann::json data = nlohmann::json::array();
    for (const tr::HistoryEntry& entry : *entries) {
        text += (text.empty() ? "" : "\n") + tr::format_history_line(entry);
        if (entry.status == "passed") ++passed;
        data.push_back(nlohmann::json(tr::history_entry_json(entry)));
    }
    if (entries->empty()) text = "(no runs recorded yet)";
    co_return TextWithDataOutput{
        .title = "the saved test's run history (kept on this machine only)",
        .text = std::move(text),
        .note = fmt::format("{} runs shown, {} passed, newest first. test_run_get(<run>) opens one.", entries->size(),
                            passed),
        .data = nlohmann::json{{"runs", std::move(data)}},
    };
}

}  // namespace orvane::devmcp
