// The project of a tool call: orvane_project_info, run_script's project and env, and typing a
// declared credential from a script.
#include "devmcp/projects.h"

#include <chrono>

#include <fmt/format.h>

#include "base/runtime.h"
#include "devmcp/actions.h"
#include "devmcp/invoker.h"
#include "devmcp/script_api.h"
#include "pagedata/mask.h"
#include "platform/errors.h"
#include "projects/credentials.h"
#include "projects/info.h"
#include "projects/project_list.h"
#include "projects/totp.h"
#include "test_records/saved_tests.h"

namespace orvane::devmcp {
namespace fs = std::filesystem;

namespace {

// An address that does not parse gives an empty string, which before_tool takes as an unknown page
// and refuses.
std::string page_origin_of(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    if (!parsed) return {};
    return parsed->origin().serialize();
}

// Runs the credential's value into the field once the invoker has checked the tab: the origin rule,
// the resolution outside the script, the type routine with the credential guard, then the mask.
class CredentialTypePolicy final : public CallerPolicy {
public:
    // `ran` may be null; otherwise the policy writes through it, so the counter has to outlive the
    // policy.
    CredentialTypePolicy(std::shared_ptr<const ScriptProject> project, std::string credential, std::string field,
                         projects::TypableValue value, std::uint64_t* ran)
        : m_project(std::move(project)), m_credential(std::move(credential)), m_field(std::move(field)),
          m_value(std::move(value)), m_ran(ran) {}

    // Empty until before_tool has resolved a secret, and it stays empty for a plain text value.
    // fill_with_credential reads it once the invocation is over, to mask the outcome and to hand
    // the value to its own caller.
    std::optional<std::string> secret() const { return m_secret; }

    // Does the typing itself through type_text: each path returns a filled optional, either a
    // refusal or the result of the typing. The order matters, as the origin is checked before a
    // secret is resolved, so a page of another origin causes no keychain read.
    asio::awaitable<std::optional<ToolOutcome>> before_tool(ToolCall& call) override {
        // Counted before the checks, so a refused fill counts too.
        if (m_ran != nullptr) ++*m_ran;
        const projects::RunEnv& env = *m_project->env;
        const std::string env_origin = projects::origin_text(env.base_url);
        std::string page_origin;
        // The state asked from the page comes first, and the URL held in call.tab is used only
        // when that request fails. With neither, the origin stays empty.
        if (auto state = co_await call.pages.tab_page_state(call.tab_id); state) {
            page_origin = page_origin_of(state->first);
        } else if (call.tab) {
            page_origin = page_origin_of(call.tab->url);
        }
        // The whole origins are compared, so the path plays no part but another scheme, host or
        // port is refused. The empty case is tested on its own because two empty origins would
        // otherwise count as equal.
        if (page_origin.empty() || page_origin != env_origin) {
            co_return ToolOutcome(std::unexpected(ToolError(fmt::format(
                "refused: credential «{}» is only typed on {} (env {}), and tab {} is on {}", m_credential, env_origin,
                env.name, call.tab_id, page_origin.empty() ? "an unknown page" : page_origin))));
        }
        std::string value;
        const bool secret = m_value.kind != projects::TypableValue::Kind::Text;
        if (!secret) {
            value = m_value.text;
        } else {
            // An env given as a URL becomes a RunEnv in resolve_script_project without being
            // declared in the configuration. Plain text may be typed there, but a secret needs an
            // env whose name is declared and whose base URL is the declared one: a declared name
            // with another URL is refused as well.
            const auto declared = m_project->config.envs.find(env.name);
            if (declared == m_project->config.envs.end() || declared->second.base_url.href() != env.base_url.href()) {
                co_return ToolOutcome(std::unexpected(ToolError(fmt::format(
                    "refused: secrets are only typed on the envs of .orvane/config.json, and {} is not one of them",
                    env_origin))));
            }
            if (!m_project->root) co_return ToolOutcome(std::unexpected(ToolError("this test has no project folder for its secrets")));
            // Root, reference and origin are copied into the closure because it runs on the
            // blocking pool and so refers to nothing of this coroutine.
            auto resolve = [root = *m_project->root, ref = m_value.ref, origin = page_origin] {
                return projects::resolve_credential_secret(root, ref, origin, projects::store_keychain_reader());
            };
            auto resolved = co_await base::run_blocking(std::move(resolve));
            // A locked keyring keeps its code (keyring_locked): the caller is told to unlock it in the window.
            if (!resolved && base::has_code(resolved.error(), platform::errors::keyring_locked))
                co_return ToolOutcome(std::unexpected(ToolError(std::move(resolved.error()))));
            if (!resolved) co_return ToolOutcome(std::unexpected(ToolError(std::move(resolved.error().message))));
            value = std::move(*resolved);
            // For this kind the resolved secret is the seed of the code, not the text to type, so
            // it is replaced by the code of the current time.
            if (m_value.kind == projects::TypableValue::Kind::Otp) {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                // A clock set before the epoch gives a negative count, which the cast below would
                // turn into a huge number: -5 becomes 0 here instead of 18446744073709551611.
                const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
                auto code = projects::totp_code(value, static_cast<std::uint64_t>(seconds));
                if (!code) co_return ToolOutcome(std::unexpected(ToolError(std::move(code.error().message))));
                value = std::move(*code);
            }
            // Stored before the typing, so secret() has the value even when type_text fails. For a
            // one-time code this is the code, not its seed.
            m_secret = value;
        }
        call.arguments["text"] = value;
        // Named first: g++ 12 destroys a temporary with members inside a co_await expression twice.
        CredentialGuard guard{.secret = secret, .hide_length = secret, .origin = env_origin};
        auto typing = type_text(call, std::move(guard));
        ToolOutcome outcome = co_await std::move(typing);
        if (outcome) {
            // Only an outcome holding a JSON object takes the extra fields; another kind passes on
            // unchanged up to the mask.
            if (auto* json = std::get_if<JsonOutput>(&*outcome); json && json->value.is_object()) {
                json->value["credential"] = m_credential;
                json->value["field"] = m_field;
                if (secret) json->value["masked"] = true;
            }
        }
        // Plain text values are masked here too, though secret() does not report them.
        mask_tool_outcome(outcome, pagedata::SecretMask::of_any_length({value}));
        // The call outlives this method, so its arguments are left with the mask instead of the
        // typed value.
        call.arguments["text"] = std::string(pagedata::typed_secret_mask);
        co_return outcome;
    }

private:
    std::shared_ptr<const ScriptProject> m_project;
    std::string m_credential, m_field;
    projects::TypableValue m_value;
    std::uint64_t* m_ran;
    std::optional<std::string> m_secret;
};

// The project a call picked and its configuration (none without .orvane/config.json), or why that
// configuration could not be read.
struct PickedProject {
    fs::path root;
    std::optional<projects::ProjectConfig> config;
    std::optional<std::string> config_error;  // the configuration could not be read or parsed
};

// orvane_project_info's project and the other known projects' roots, comma-separated.
struct LoadedInfo {
    projects::ProjectInfo info;
    std::string others;
};

// Looks nothing up: it builds the message for a name already found missing. With a and b declared
// it ends in "(declared: a, b)", with no credentials in "(declared: none)".
std::string find_declared_credential_error(const projects::ProjectConfig& config, const std::string& name) {
    std::string names;
    for (const auto& [declared, credential] : config.credentials) names += (names.empty() ? "" : ", ") + declared;
    return fmt::format("no credential {} in .orvane/config.json (declared: {})", projects::quote_text(name),
                       names.empty() ? "none" : names);
}

}  // namespace

// Merges the roots the session's client advertises with the projects the user added. Only the
// client's roots have to look like a project; the user's are passed on unfiltered.
asio::awaitable<std::vector<projects::KnownProject>> known_projects_for(ToolHost& host, std::uint64_t session_id) {
    std::vector<fs::path> roots = co_await host.fetch_client_project_roots(session_id);
    auto work = [roots = std::move(roots)] {
        std::vector<fs::path> qualifying;
        for (const auto& root : roots) {
            if (projects::looks_like_project(root)) qualifying.push_back(root);
        }
        return projects::known_projects(qualifying, projects::user_projects());
    };
    co_return co_await base::run_blocking(std::move(work));
}

// Has three results: an error refuses the script, a null pointer lets it run without a project,
// and a context carries what was found. Its root, configuration and env are filled separately, so
// a context may lack a root or an env.
asio::awaitable<std::expected<std::shared_ptr<const ScriptProject>, std::string>> resolve_script_project(
    ToolHost& host, std::uint64_t session_id, const nlohmann::json& args) {
    const auto project = string_arg(args, "project");
    const auto env = string_arg(args, "env");
    // A call that names neither still gets the client's first project and its default env, but a
    // project without a usable configuration is then no reason to refuse the script.
    const bool explicit_call = project || env;
    auto known = co_await known_projects_for(host, session_id);
    // Picking by a configured name reads each project's config: all of it on the blocking pool.
    auto pick = [known = std::move(known), project]() -> base::Result<std::optional<PickedProject>> {
        auto picked = projects::pick_project(known, project);
        if (!picked) return std::unexpected(std::move(picked.error()));
        // Having no project is not an error at this point: whether it matters depends on the env
        // argument and on explicit_call, both looked at after the pool returns.
        if (!*picked) return std::nullopt;
        auto config = projects::read_project_config((*picked)->root);
        // The failure travels inside the result instead of as an error, because a call that named
        // neither project nor env goes on without the project.
        if (!config) return PickedProject{(*picked)->root, std::nullopt, std::move(config.error().message)};
        return PickedProject{(*picked)->root, std::move(*config), std::nullopt};
    };
    auto picked = co_await base::run_blocking(std::move(pick));
    if (!picked) co_return std::unexpected(std::move(picked.error().message));
    const auto url_env = env ? env_from_url(*env) : std::nullopt;
    if (!*picked) {
        if (url_env) {
            // Only the env is set. With no root and no declared credentials, fill_with_credential
            // treats such a context as no project.
            auto context = std::make_shared<ScriptProject>();
            context->env = projects::RunEnv{url_env->name, url_env->base_url, false};
            co_return context;
        }
        if (!explicit_call) co_return nullptr;
        co_return std::unexpected(std::string(
            "no project: the client advertised no roots with .orvane/ or a git repo and the user added none in Orvane"));
    }
    PickedProject& chosen_project = **picked;
    if (chosen_project.config_error) {
        // An env given as a URL also makes the call explicit, so an unreadable configuration
        // refuses it even though that env needs nothing from the file.
        if (explicit_call) co_return std::unexpected(std::move(*chosen_project.config_error));
        co_return nullptr;
    }
    // A call that named a project or env goes on without a configuration file: the context then
    // keeps its root and a default configuration.
    if (!chosen_project.config && !explicit_call) co_return nullptr;
    auto context = std::make_shared<ScriptProject>();
    context->root = std::move(chosen_project.root);
    if (chosen_project.config) context->config = std::move(*chosen_project.config);
    if (url_env) {
        context->env = projects::RunEnv{url_env->name, url_env->base_url, false};
    } else {
        auto chosen = projects::select_env(context->config, env);
        // Without a named env, a default that names no env means running without one.
        if (!chosen && env) co_return std::unexpected(std::move(chosen.error().message));
        // An empty choice leaves context->env unset. The script can still run, but
        // fill_with_credential then refuses with its "no env" message.
        if (chosen && *chosen) {
            const auto& e = **chosen;
            context->env = projects::RunEnv{e.name, e.base_url, projects::is_protected_env(context->config, e)};
        }
    }
    co_return context;
}

// Checks the request, then runs the ordinary `type` tool through the invoker with a
// CredentialTypePolicy that supplies the value. The script passes only names; the result carries
// the typed secret beside the outcome, so this function's caller has it as well.
asio::awaitable<CredentialFill> fill_with_credential(ToolHost& host, SessionContext& session, nlohmann::json args,
                                                     std::optional<std::string> default_tab,
                                                     std::shared_ptr<const ScriptProject> project, std::string run_id,
                                                     std::uint64_t* ran) {
    if (!args.is_object()) co_return CredentialFill{std::nullopt, std::unexpected("arguments must be an object")};
    if (!args.contains("tabId") && default_tab) args["tabId"] = *default_tab;
    const auto tab = string_arg(args, "tabId");
    // These refusals come before the invoker is called, so they are recorded here, under the same
    // "run_script:" and run id that the invoked call carries as its `via`.
    const auto fail = [&](std::string text) -> CredentialFill {
        host.activity_recorder().record_script_activity(session.session_id, "run_script:type", tab, text,
                                                        "run_script:" + run_id);
        return CredentialFill{std::nullopt, std::unexpected(std::move(text))};
    };
    const auto credential = string_arg(args, "credential");
    if (!credential) co_return fail("credential must be a credential name (a string)");
    std::string field = "password";
    if (const auto it = args.find("field"); it != args.end()) {
        if (!it->is_string()) co_return fail("field must be a string: username, password, otp or a field of the credential");
        field = it->get<std::string>();
    }
    if (args.contains("text")) co_return fail("pass either text or credential, not both");
    // Read on each fill, so turning the script group off also stops the next fill of a script that
    // is already running.
    const Settings settings = host.settings_snapshot();
    if (!settings.enabled || !settings.groups.script) {
        co_return fail("run_script was turned off by the user (Orvane → Settings → Developer)");
    }
    // A project with a root but no credentials passes this test and gets the more exact message
    // about the undeclared name below.
    if (!project || (!project->root && project->config.credentials.empty())) {
        co_return fail(
            "no project: credentials are declared in <project>/.orvane/config.json. Replay a saved test (test_run) or "
            "pass project (and env) to run_script; orvane_project_info() shows what is configured");
    }
    const auto declared = project->config.credentials.find(*credential);
    if (declared == project->config.credentials.end()) co_return fail(find_declared_credential_error(project->config, *credential));
    if (!project->env) co_return fail("no env: add envs to .orvane/config.json, or pass env to run_script / test_run");
    auto value = projects::check_typable_field(declared->second, *credential, field);
    if (!value) co_return fail(std::move(value.error().message));
    if (!tab) co_return fail("no tab: pass tabId to run_script or to the call");

    // The invoker receives plain `type` arguments with an empty text; before_tool puts the value
    // in just before typing.
    args.erase("credential");
    args.erase("field");
    args["text"] = "";
    // The caller below holds plain pointers to this policy and to the session, so both have to
    // live until the invocation has been awaited.
    CredentialTypePolicy policy(project, *credential, field, std::move(*value), ran);
    const ToolCaller caller{.kind = CallerKind::script,
                            .session = &session,
                            .session_id = session.session_id,
                            .default_tab = std::nullopt,
                            .audit_prefix = "run_script:",
                            .via = "run_script:" + run_id,
                            .policy = &policy};
    ToolInvoker invoker(host);
    auto running = invoker.invoke(caller, "type", std::move(args));
    ToolOutcome outcome = co_await std::move(running);
    // Masks the final outcome once more after the invoker returns, for secrets only: the policy
    // has masked just the outcome it produced itself.
    if (const auto secret = policy.secret()) mask_tool_outcome(outcome, pagedata::SecretMask::of_any_length({*secret}));
    // The secret is returned with a failure too, since the typing may have begun before it failed.
    if (!outcome) co_return CredentialFill{policy.secret(), std::unexpected(std::move(outcome.error().message))};
    co_return CredentialFill{policy.secret(), images_not_in_scripts(*outcome)};
}

// Picks the project and loads its information on the blocking pool, then describes it as text and
// data. Unlike resolve_script_project, it reports a missing project as a normal answer and an
// unreadable keyring as an error.
asio::awaitable<ToolOutcome> tool_orvane_project_info(ToolCall& call) {
    auto known = co_await known_projects_for(call.host, call.session.session_id);
    auto wanted = string_arg(call.arguments, "project");
    auto load = [known = std::move(known), wanted = std::move(wanted)]() -> base::Result<std::optional<LoadedInfo>> {
        auto picked = projects::pick_project(known, wanted);
        if (!picked) return std::unexpected(std::move(picked.error()));
        if (!*picked) return std::nullopt;
        const projects::KnownProject& project = **picked;
        LoadedInfo loaded;
        // Whether a keychain secret is set is not known while the keyring is locked (no dialog is shown
        // for this call once the user dismissed one): the call says so instead of calling it unset.
        bool locked = false;
        // Passes the store's answers through unchanged and only notes a locked keyring. It holds
        // `locked` by reference, so it must not be used after this closure has returned.
        const projects::KeychainReader reader = [&locked,
                                                 store = projects::store_keychain_reader()](std::string_view name) {
            auto value = store(name);
            if (!value && base::has_code(value.error(), platform::errors::keyring_locked)) locked = true;
            return value;
        };
        loaded.info = projects::load_project_info(project.root, project.source, reader,
                                                  test_records::project_saved_test_ids);
        // One locked lookup discards the whole information, even when other secrets could be read.
        if (locked)
            return base::fail(platform::errors::keyring_locked, std::string(platform::errors::keyring_locked_message));
        for (const auto& candidate : known) {
            // Compared with same_path, so the chosen project is not listed among the others.
            if (!projects::same_path(candidate.root, project.root)) {
                loaded.others += (loaded.others.empty() ? "" : ", ") + candidate.root.string();
            }
        }
        return loaded;
    };
    auto loaded = co_await base::run_blocking(std::move(load));
    // The locked keyring keeps its error code for the caller; other failures pass on only their
    // message.
    if (!loaded && base::has_code(loaded.error(), platform::errors::keyring_locked))
        co_return std::unexpected(ToolError(std::move(loaded.error())));
    if (!loaded) co_return std::unexpected(std::move(loaded.error().message));
    if (!*loaded) {
        co_return PlainOutput{nlohmann::ordered_json{
            {"note",
             "No project. Orvane uses your MCP client's roots (folders with .orvane/ or a git repo) and folders the user "
             "added in Orvane → Settings → Developer → Projects. Temporary tests (test_save with temporary: true) work "
             "without one."},
            {"project", nullptr}}};
    }
    // Refers into `loaded`, which therefore has to stay unmoved until the answer is built.
    const projects::ProjectInfo& info = (*loaded)->info;
    std::string note =
        "Credentials are used by name: orvane.fill({locator, credential: 'name', field: "
        "'password'|'username'|'otp'|'<field>'}). Values are never shown to you; ask the user to set missing ones in "
        "Orvane.";
    if (!(*loaded)->others.empty()) note += " Other projects: " + (*loaded)->others + ".";
    co_return TextWithDataOutput{"the project's .orvane configuration (written by people and agents in the repo)",
                                 projects::describe_project(info), std::move(note), nlohmann::json(projects::to_json(info))};
}

}  // namespace orvane::devmcp
