// The tools that run other tools: batch (a few steps on one tab) and run_script (a script in the
// sandbox).
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/json_write.h"
#include "base/unicode.h"
#include "base/url.h"
#include "devmcp/invoker.h"
#include "devmcp/protocol/endpoint.h"
#include "devmcp/projects.h"
#include "devmcp/script.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {
namespace {


// tool_batch writes this number out in its refusal text, and tool_run_script does the same with
// the next limit, so a change here needs the text changed too.
constexpr std::size_t max_batch_steps = 30;
constexpr std::size_t max_code_chars = 100000;
constexpr std::size_t max_tab_id_chars = 200;

// Built from the catalogue by the same trait that refuse_tool tests, so the refusal names exactly
// the tools that a batch accepts.
std::string batch_tool_list() {
    std::string out;
    for (const ToolSpec& spec : tool_catalogue()) {
        if (!spec.traits.batch_step) continue;
        if (!out.empty()) out += ", ";
        out += spec.name;
    }
    return out;
}

// A step's outcome as JSON: titles drop, values and texts stay.
nlohmann::json tool_output_to_json(const ToolOutput& output) {
    // The last branch takes the output kinds that carry a `value`; a new kind without that member
    // fails to compile here until it gets its own branch.
    return std::visit(
        [](const auto& out) -> nlohmann::json {
            using T = std::decay_t<decltype(out)>;
            if constexpr (std::is_same_v<T, TextOutput>) {
                nlohmann::json value = {{"text", out.text}};
                if (!out.note.empty()) value["note"] = out.note;
                return value;
            } else if constexpr (std::is_same_v<T, ImageOutput>) {
                // The picture itself is left out; a step's record only notes that there was one.
                return "(image)";
            } else if constexpr (std::is_same_v<T, TextWithDataOutput>) {
                // The data stands in for the text as well, so title, text and note are all
                // dropped.
                return out.data;
            } else {
                return nlohmann::json(out.value);
            }
        },
        output);
}

// A check that did not pass ("ok", "pass" or "met" false) stops a batch like an error.
bool is_failed_result(const nlohmann::json& value) {
    // One false among the three keys is enough: {"ok": true, "met": false} failed. A value that is
    // not an object, or has none of these keys as a boolean, counts as passed.
    if (!value.is_object()) return false;
    for (const char* key : {"ok", "pass", "met"}) {
        const auto it = value.find(key);
        if (it != value.end() && it->is_boolean() && !it->get<bool>()) return true;
    }
    return false;
}

std::string quoted(std::string_view text) {
    std::string out;
    base::append_json_string(out, text);
    return out;
}

// The allow-list of the calling chat, checked before every step on the tab's current page (which an
// earlier step, or the page itself, may have moved) and on a navigate step's target.
asio::awaitable<std::optional<std::string>> step_origin_error(ToolCall& call, std::string_view tool,
                                                              const nlohmann::json& args) {
    // An empty result means the step may go on. Without a caller or with an empty list there is no
    // limit on sites, and the tab is not even asked.
    if (call.caller == nullptr || call.caller->allowed_origins.empty()) co_return std::nullopt;
    const std::set<std::string>& allowed = call.caller->allowed_origins;
    auto page = co_await call.pages.tab_page_state(call.tab_id);
    // If the tab's address cannot be read the step is refused, because there is nothing to hold
    // against the list.
    if (!page) co_return "could not read the site of tab " + call.tab_id + ": " + page.error().message;
    if (!origin_allowed(allowed, page->first)) {
        co_return fmt::format("tab {} shows {}, a site this chat may not use",
                              call.tab_id, http_origin_of(page->first).value_or("a page that is not http or https"));
    }
    if (tool == "navigate") {
        const auto url = args.find("url");
        if (url != args.end() && url->is_string()) {
            const auto target = check_url_for_open(url->get<std::string>());
            if (target && !origin_allowed(allowed, *target)) {
                co_return fmt::format("navigate to {} is not allowed: it is a site this chat may not use",
                                      http_origin_of(*target).value_or(*target));
            }
        }
    }
    co_return std::nullopt;
}

// A step runs one of the batch's tools, on the batch's tab, within the sites of the batch's caller.
class BatchStepPolicy final : public CallerPolicy {
public:
    // Unknown names and tools outside the batch set get the same refusal. The name comes from the
    // caller's arguments, so it is cut to 40 characters and quoted as JSON before it enters the
    // message.
    std::optional<base::Error> refuse_tool(std::string_view name, const Settings&) const override {
        if (const ToolSpec* spec = find_tool(name); spec != nullptr && spec->traits.batch_step) return std::nullopt;
        return base::Error{base::ErrorCode::InvalidData, quoted(base::truncate_chars(name, 40)) +
                                                             " cannot run in a batch: use one of " + batch_tool_list()};
    }
    // Runs the site check with the step's own tool and arguments; a refusal is returned as a
    // failed outcome, and nothing is returned when the step may run.
    asio::awaitable<std::optional<ToolOutcome>> before_tool(ToolCall& call) override {
        if (auto refused = co_await step_origin_error(call, call.tool.name, call.arguments)) {
            co_return ToolOutcome(std::unexpected(ToolError(std::move(*refused))));
        }
        co_return std::nullopt;
    }
};

}  // namespace

// Reduces an address to scheme, host and any port that is not the default; path and query fall
// away. Other schemes, such as about:blank, and text that does not parse give nothing.
std::optional<std::string> http_origin_of(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->hostname().empty()) {
        return std::nullopt;
    }
    return parsed->origin().serialize();
}

// An empty list allows every address. With a list, an address without an http origin is refused,
// and entries have to be written as http_origin_of writes them, because they are compared as whole
// strings.
bool origin_allowed(const std::set<std::string>& allowed, std::string_view url) {
    if (allowed.empty()) return true;
    const auto origin = http_origin_of(url);
    return origin && allowed.contains(*origin);
}

// Runs the steps one after another on one tab and ends at the first error or failed check. That
// still makes a successful tool answer, with ok false and the records up to that step; only a bad
// `steps` argument fails the call.
asio::awaitable<ToolOutcome> tool_batch(ToolCall& call) {
    const auto steps = call.arguments.find("steps");
    if (steps == call.arguments.end() || !steps->is_array()) {
        co_return std::unexpected("`steps` must be an array of {tool, args}");
    }
    if (steps->empty() || steps->size() > max_batch_steps) co_return std::unexpected("a batch has 1 to 30 steps");
    // The caller below keeps a plain pointer to this policy, so it has to live until the last step
    // has finished.
    BatchStepPolicy policy;
    ToolCaller caller{.kind = CallerKind::batch_step,
                      .session = &call.session,
                      .session_id = call.session.session_id,
                      .settings = call.settings,
                      .audit_prefix = "batch:",
                      .policy = &policy};
    // The steps inherit the tabs and sites of whoever called the batch, so that batching does not
    // widen what the caller may reach.
    if (call.caller != nullptr) {
        caller.own_tabs = call.caller->own_tabs;
        caller.allowed_origins = call.caller->allowed_origins;
    }
    ToolInvoker invoker(call.host);

    nlohmann::json results = nlohmann::json::array();
    std::optional<std::size_t> stopped_at;
    for (std::size_t i = 0; i < steps->size() && !stopped_at; ++i) {
        const nlohmann::json& step = (*steps)[i];
        // A step of the wrong shape is not refused here: it goes to the invoker with an empty tool
        // name or empty arguments and gets its own record like the others.
        std::string tool;
        nlohmann::json args = nlohmann::json::object();
        if (step.is_object()) {
            if (const auto it = step.find("tool"); it != step.end() && it->is_string()) tool = it->get<std::string>();
            if (const auto it = step.find("args"); it != step.end() && it->is_object()) args = *it;
        }
        // Replaces any tabId that the step brought. The site check looks at the batch's tab, so
        // the step has to act on that same tab.
        args["tabId"] = call.tab_id;

        std::optional<std::string> error;
        std::optional<nlohmann::json> result;
        auto running = invoker.invoke(caller, tool, std::move(args));
        ToolOutcome outcome = co_await std::move(running);
        if (outcome) {
            result = tool_output_to_json(*outcome);
        } else {
            error = std::move(outcome.error().message);
        }
        nlohmann::json record = {{"step", i}, {"tool", tool}};
        if (error) {
            record["ok"] = false;
            record["error"] = *error;
            // Setting this ends the loop after the record is stored, so the failing step is the
            // last one in the results.
            stopped_at = i;
        } else {
            const bool failed = is_failed_result(*result);
            record["ok"] = !failed;
            record["result"] = std::move(*result);
            if (failed) stopped_at = i;
        }
        results.push_back(std::move(record));
    }
    // Steps count from 0. If the third of five fails, there are three records, completed is 2 and
    // stoppedAt is 2; if all pass, completed is 5 and stoppedAt is null. The results are moved in
    // last, since completed still needs their size.
    nlohmann::json value = {{"ok", !stopped_at},
                            {"completed", stopped_at ? results.size() - 1 : results.size()},
                            {"steps", steps->size()},
                            {"stoppedAt", stopped_at ? nlohmann::json(*stopped_at) : nlohmann::json()},
                            {"results", std::move(results)}};
    co_return JsonOutput{fmt::format("the results of a batch of {} steps in tab {}", steps->size(), call.tab_id),
                         nlohmann::ordered_json(value)};
}

// Checks the arguments, wraps the code in a test if asked, adds the project's context and hands
// the run to run_script_job. The length limit applies to the code as given, before wrapping.
asio::awaitable<ToolOutcome> tool_run_script(ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    const auto code = args.find("code");
    if (code == args.end() || !code->is_string()) co_return std::unexpected("missing string argument `code`");
    if (base::count_chars(code->get_ref<const std::string&>()) > max_code_chars) {
        co_return std::unexpected("code longer than 100000 characters");
    }
    ScriptRun run;
    run.script = code->get<std::string>();
    // Pulled into 1000 to 120000 ms: 500 becomes 1000. Negative or fractional numbers are ignored
    // and the run keeps its default. Unsigned values are read as such, because one above the
    // signed range would turn negative.
    if (const auto it = args.find("timeoutMs");
        it != args.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
        run.timeout = std::chrono::milliseconds(
            it->is_number_unsigned() ? std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1000, 120000)
                                     : std::clamp<std::int64_t>(it->get<std::int64_t>(), 1000, 120000));
    }
    if (const auto it = args.find("tabId"); it != args.end() && it->is_string()) {
        run.tab_id = std::string(base::truncate_chars(it->get_ref<const std::string&>(), max_tab_id_chars));
    }
    if (const auto it = args.find("test"); it != args.end() && !it->is_null()) {
        // `name` may be used only after the object test in the condition below, which comes first
        // for that reason.
        const auto name = it->is_object() ? it->find("name") : it->end();
        if (!it->is_object() || name == it->end() || !name->is_string()) {
            co_return std::unexpected(
                R"(test must be an object with a name, e.g. {name: "Login", continueOnFailure: true, record: "actions"})");
        }
        // The catalogue's `screenshots` and the test API's `record` are both taken; `record` wins.
        nlohmann::json options = *it;
        if (const auto shots = options.find("screenshots"); shots != options.end() && !options.contains("record")) {
            if (shots->is_string()) {
                const std::string& mode = shots->get_ref<const std::string&>();
                // Any other word sets nothing and disappears with the key.
                if (mode == "always") options["record"] = "steps";
                if (mode == "never" || mode == "onFailure") options["record"] = "off";
            }
        }
        options.erase("screenshots");
        // The code sits in its own async function, so its `return` still works, and __orvaneValue
        // carries the result out of the test's callback. The line break before the closing brace
        // matters: code that ends in a comment such as "// done" would otherwise comment out the
        // rest of the wrapper.
        run.script = "const __orvaneTestOptions = " + options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                     "; let __orvaneValue; await orvane.test(__orvaneTestOptions.name, async () => { __orvaneValue = "
                     "await (async () => {" +
                     run.script + "\n})(); }, __orvaneTestOptions); return __orvaneValue;";
    }
    auto project = co_await resolve_script_project(call.host, call.session.session_id, args);
    if (!project) co_return std::unexpected(std::move(project.error()));
    if (*project) {
        // A reference into the project, so the context has to be built from it before the project
        // is moved into the run.
        const ScriptProject& context = **project;
        std::optional<projects::RunEnv> env = context.env;
        run.context = nlohmann::json(projects::script_context_json(&context.config, env));
        run.project = std::move(*project);
    }
    const auto token = new_dev_token();
    if (!token) co_return std::unexpected("the system random number generator failed");
    // A short id cut from a fresh random token: its first 8 characters.
    run.run_id = token->substr(0, 8);
    if (call.caller != nullptr) run.progress = call.caller->progress;
    co_return co_await run_script_job(call.host, call.session, std::move(run));
}

}  // namespace orvane::devmcp
