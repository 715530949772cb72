/*
 * Turns the tool catalogue into the function list and help texts a sandboxed script sees, and
 * reshapes tool output into the JSON a script receives. script_sandbox_host bundles the names with
 * a help callback, and that callback ends in script_help_text, which picks a fixed topic text, a
 * page for one function or the overview. Names, argument lines and group notes are worked out from
 * the catalogue on each call, so a new catalogue row reaches scripts and help together. Group
 * settings change the wording only: a function of a switched-off group stays listed with an "off"
 * note. There is no mutable state here.
 */
#include "devmcp/script_api.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "devmcp/catalogue.h"

namespace orvane::devmcp {
namespace {

constexpr std::string_view intro_text = R"orv(orvane.* — every function is async and takes the same argument object as the MCP tool it mirrors (tabId may be left out when run_script got one; a bare string is taken as tabId). Results are parsed objects. A refused or failed call throws an Error.)orv";
// The four aliases named here are also spelled out in alias_names and at the end of
// script_api_names; the three places must be changed together.
constexpr std::string_view aliases_text = R"orv(Aliases: network = networkRequests, console = consoleMessages, verifyText = verifyTextVisible, fill = type. Also: orvane.call(toolName, args), orvane.sleep(ms) (max 10000 each), console.log(...) (returned in logs), orvane.help('<function>') for arguments and return shape, orvane.help('limits').)orv";
// The {note} marker is a placeholder that overview() replaces, so it has to stay in the text
// exactly once. Without it find() returns npos and the replace() there throws std::out_of_range.
constexpr std::string_view test_line_text = R"orv(Test runs{note}: orvane.test(name, fn, {tabId, continueOnFailure, record}), orvane.step(name, fn), orvane.expect.visible/hidden/text/url/request/noErrors, orvane.screenshot({name}) — a report with screenshots and evidence per step. orvane.help('test').
Saved tests and credentials: orvane.env(), orvane.url(path), orvane.credential(name), orvane.fill({locator, credential, field}); testSave/testList/testGet/testDelete/testOpenInOrvane/orvaneProjectInfo/collectionsList/testHistory mirror their tools (test_run and collection_run are tools only). orvane.help('tests').)orv";
// The figures are prose: no code in this file reads or enforces them, so a changed limit has to be
// copied here by hand.
constexpr std::string_view limits_text = R"orv(Limits per run: timeoutMs (default 30000, max 120000; the script is stopped, not asked), 200 tool calls, 64 MB of memory, 1 MB of stack, 20000 characters of result (longer results are cut and marked), 100 console lines. No network, no files, no timers (orvane.sleep is the only wait), nothing kept between runs.)orv";
// The orv delimiter lets the text hold quotes, backticks and closing brackets freely; the literal
// ends at the first )orv" and nowhere else. Help topics such as "env" and "tests" return this text
// followed by test_runs_text.
constexpr std::string_view saved_tests_text = R"orv(Saved tests (tool group "tests"). A flow you tested can be kept as a reproducible test linked to its ticket, replayed by any agent (test_run) and watched by the user: test_open_in_orvane({id}) opens Orvane's Tests panel with the test loaded and paused, and the user presses ▶ Play (slow motion, pause, step by step); with play: true it also starts it as ▶ Play would, for demos and reviews the user asked you to drive (project tests only). Offer both to the user whenever you test a ticket's flow.
- test_save({name, script, ticket: 'owner/repo#123', temporary, ttlDays, record, env, replace}) saves the script to <project>/.orvane/tests/<id>.orvane.js (versioned) or, with temporary: true, to Orvane's data folder for ttlDays (default 7). The script must parse and use only credentials the project declares. test_list({ticket}), test_get({id}) (source, metadata, last runs), test_run({id, env, record, tabId}), test_delete({id, confirm}), orvane_project_info(). Collections (.orvane/config.json collections) run several tests in order: collections_list(), collection_run({id, env}) → pass/fail summary and a report linking each test's; test_history({id, env}) lists earlier runs. On a protected env (envs.<name>.protected, e.g. production) only tests saved with readOnly: true run.
- The project is your client's root that holds .orvane/ or a git repo (MCP roots), or a folder the user added in Orvane. Its .orvane/config.json: {project, envs: {local: {baseUrl}}, defaultEnv, credentials: {"<name>": {username, password: SecretRef, otpSecret: SecretRef, fields: {"<field>": "text" | SecretRef}}}} with SecretRef = {keychain: "<id>"} (the user sets it in Orvane) | {env: "ORVANE_TEST_<NAME>"} | {local: "<key>"} (.orvane/secrets.local.json, gitignored). Plain-text secrets are rejected. Never write a secret in a script, a test, a config or a message.
- Language: write test names, step names, screenshot names and any expectation/assertion text in English, whatever language the user, the ticket or the page uses; only locators keep the page's own text (e.g. a Spanish button label).
- In a script: orvane.env() → {name, baseUrl}; orvane.url('/login') → baseUrl + path (navigate there instead of hard-coding hosts); orvane.credential('devlab.demo') → {name, username, fields} (never a secret); orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'devlab.demo', field: 'password'}) (also orvane.type; field defaults to 'password'; 'username', 'otp' for the current one-time code, or a fields key). Orvane resolves the value itself and types it with real key strokes; you get {typed: true, masked: true}, never the value, and reports show ••••••. A secret is typed only into a sensitive field (password, one-time-code, cc-*) on the env's own origin, so it cannot be read back or sent to another site. run_script takes project and env for this outside a saved test.
Example:
await test_save({name: 'Login demo', ticket: 'Halvenwick/orvane#31', script: `return await orvane.test('Login demo', async () => {
  await orvane.step('Open the login page', () => orvane.navigate({url: orvane.url('/login')}));
  await orvane.step('Sign in', async () => {
    await orvane.fill({locator: {role: 'textbox', name: 'Email'}, credential: 'devlab.demo', field: 'username'});
    await orvane.fill({locator: {role: 'textbox', name: 'Password', exact: true}, credential: 'devlab.demo', field: 'password'});
    await orvane.click({locator: {role: 'button', name: 'Sign in'}});
    await orvane.expect.url('/account');
  });
}, {record: 'actions'});`}) — then test_open_in_orvane({id: 'login-demo'}).)orv";
// Used alone for the topics "test", "step" and "expect", and as the second half of the saved-tests
// topics, so it must read well without the text before it.
constexpr std::string_view test_runs_text = R"orv(Test runs (tool group "tests": on by default whenever scripts are on). Evidence takes time (a screenshot and a capture per step, more with record 'actions'/'video'): give run_script a timeoutMs of 60000–120000 for a test. A run records steps with timings, pass/fail and evidence and writes <data_dir>/orvane/test-runs/<id>/ : report.html (for the user: summary, one card per step with screenshots, the failed assertion, failing requests, console errors, Error Inbox groups, an actions timeline), report.json (same data, plus a markdown summary for an issue comment) and the PNGs. The newest 50 runs are kept (testRunsKeep). test_runs_list / test_run_get read them back.
- await orvane.test(name, async () => {...}, {tabId, continueOnFailure: false, record: 'steps'}) → {id, status: 'passed'|'failed', totals:{steps,passed,failed,...}, summary (markdown for an issue comment), reportHtml, reportJson, dir, firstFailure?}. It does not throw when a step fails: check .status. run_script's test: {name, continueOnFailure, record} option wraps the whole script the same way, and its result carries testRuns.
- record: 'off' (screenshots only of failures), 'steps' (default: one screenshot at the end of every step), 'actions' (also one after every click/type/select/key/navigation, taken while a marker shows the target: a box, a ripple at the click point and a caption such as «click «Sign in»»; password values show as ••••••), 'video' (also frames of the tab at 4 fps, max 5 min / 200 MB, saved as an animated recording.png — and recording.mp4 where Orvane can encode one — with a frame player in the report). Markers are drawn in every mode but 'off' and disappear after 2.5 s and at the end of the run; they never catch clicks and are invisible to snapshot/find/verify.
- await orvane.step(name, async () => {...}) → the function's value. At its end (and always on failure) Orvane saves a screenshot, the URL and title, the requests made during the step (failing ones with redacted headers and bodies), console errors/warnings and new Error Inbox groups (ids you can pass to errorDetail). A step fails when its function throws or an expect in it fails; without continueOnFailure the test stops at the first failed step.
- orvane.expect.visible(locator, {timeoutMs: 5000}); expect.hidden(locator); expect.text(locator, 'contains') or expect.text('text anywhere'); expect.url('/dashboard') or expect.url(/regex/); expect.request({urlContains: '/api/login', method: 'POST', status: 200 | '2xx' | 'error'}) — a request made since the step started (waits up to timeoutMs); expect.noErrors({kinds, waitMs: 300, ignoreStatus: [401, 409], ignore: ['substring']}) — no new Error Inbox group since the step started. Locators: {role, name, text, nth, exact}, a ref "e12", or a text. A failed expect throws AssertionError (message with expected/got) and the report shows it.
- Language: write test names, step names, screenshot names and any expectation/assertion text in English, whatever language the user, the ticket or the page uses; only locators keep the page's own text (e.g. a Spanish button label).
- orvane.screenshot({name, fullPage}) inside a test adds a named PNG to the current step (outside a test it is the plain screenshot tool).
- What is typed into a password, one-time-code or card field (or a field whose name says password/PIN/token, or a call with secret: true, or a type call that failed) is never written: actions and captions show •••••• and the value is masked wherever else it appears in the report.
Example:
return await orvane.test('Login demo', async () => {
  await orvane.step('Open the store', () => orvane.navigate({url: 'http://127.0.0.1:4555/'}));
  await orvane.step('Sign in', async () => {
    await orvane.type({locator: {role: 'textbox', name: 'Username'}, text: 'demo'});
    await orvane.type({locator: {role: 'textbox', name: 'Password'}, text: 'kvpz', submit: true});
    await orvane.expect.visible({role: 'button', name: 'Sign out'});
    await orvane.expect.noErrors();
  });
  await orvane.step('Pay', async () => {
    await orvane.click({locator: {role: 'button', name: 'Pay'}});
    await orvane.expect.request({urlContains: '/api/', method: 'POST', status: '2xx'});
  });
}, {continueOnFailure: true, record: 'actions'});)orv";

struct GroupName {
    ToolGroup group;
    std::string_view name;
};

// The names complete the sentence built by off_note, "the user turned off the ... group", which is
// why Errors reads "console or network" and not the name of a single switch. The array size is
// written out, so an added row needs a higher count to compile.
constexpr std::array<GroupName, 10> group_names = {{
    {ToolGroup::Read, "read"},
    {ToolGroup::Navigate, "navigate"},
    {ToolGroup::Interact, "interact"},
    {ToolGroup::Network, "network"},
    {ToolGroup::Console, "console"},
    {ToolGroup::Screenshot, "screenshot"},
    {ToolGroup::Evaluate, "evaluate"},
    {ToolGroup::Errors, "console or network"},
    {ToolGroup::Script, "script"},
    {ToolGroup::Tests, "tests"},
}};

// Searches the table from the top. A group without a row is shown as "read", so a new ToolGroup
// value needs its own row to be named properly in help.
std::string_view group_name(ToolGroup group) {
    for (const GroupName& entry : group_names) {
        if (entry.group == group) return entry.name;
    }
    return "read";
}

// Gives an empty string when the group is allowed, so callers can append the result without a
// test. Otherwise it starts with a blank that separates it from the text before: with the network
// group off it is " [off: the user turned off the network group]".
std::string off_note(ToolGroup group, const Groups& groups) {
    if (group_allowed(group, groups)) return {};
    return " [off: the user turned off the " + std::string(group_name(group)) + " group]";
}

// Script-side names, compared with ScriptApiEntry::name. The overview leaves them out of its list
// because aliases_text already covers them.
constexpr std::array<std::string_view, 4> alias_names = {"network", "console", "verifyText", "fill"};
// Catalogue names with underscores, compared with ScriptApiEntry::tool. The overview covers these
// tools in its closing test lines instead of one line each; test_runs_list and test_run_get are
// not in the array and so keep their own lines.
constexpr std::array<std::string_view, 10> saved_test_tools = {
    "test_save", "test_list", "test_get", "test_run", "test_delete",
    "test_history", "test_open_in_orvane", "orvane_project_info", "collections_list", "collection_run"};

// A shape is documentation for the script's author, written by hand; it is not checked against
// what a tool really returns.
struct ReturnShape {
    std::string_view tool;
    std::string_view shape;
};

// Keyed by catalogue name, not by the camel-case one. The row with the empty tool name matches
// everything, so it must stay last: a row placed after it would not be reached.
constexpr std::array<ReturnShape, 11> return_shapes = {{
    {"list_tabs", "{tabs:[{id, title, url, kind, shared, active, profile}]}"},
    {"snapshot", "{text, note}: the tree as text, refs inline ([ref=e12])"},
    {"snapshot_diff", "{text, note}: the tree as text, refs inline ([ref=e12])"},
    {"screenshot", "{taken, bytes}: images cannot pass through a script; call the screenshot tool to see one"},
    {"errors",
     "{groups:[{id, kind, count, message, action?:{kind,label,role?}, at?, request?:{method,url,status?,durationMs?}}], "
     "nextSeq, hidden}"},
    {"page_performance",
     "{record: {id, navId, seq, url, ts, phase, support, navigation?, vitals:{ttfb,fcp,lcp,cls,inp:{status, value?, "
     "rating?}}, lcpElement?, interactions, longTasks?, resources, memory?} | null, history:[{navId, ts, vitals, loadMs?, "
     "…}], comparison:[{metric, value, median, previousLoads, deltaPct, verdict}], documents:[{navId, seq, url, ts, "
     "phase}]}"},
    {"console_messages", "{messages:[{seq, level, kind?, text, source?, line?, column?}], nextSince}; verbose adds stack and ts"},
    {"network_requests",
     "{entries:[{seq, kind, method, url, status, durationMs, size, initiator, failed, error?}], nextSince}; "
     "fields/verbose add headers, timing, bodies"},
    {"test_runs_list",
     "{runs:[{id, name, status, startedAt, durationMs, "
     "totals:{steps,passed,failed,assertions,assertionsFailed,screenshots}, summary (markdown), error?, dir, reportHtml, "
     "reportJson}], dir}"},
    {"test_run_get",
     "the run: {id, name, status, totals, summary, reportHtml, reportJson, dir, record, steps:[…], video?}; a screenshot "
     "cannot pass through a script (call test_run_get directly with includeScreenshot)"},
    {"", "the same object the tool returns"},
}};

// The first match wins. "list_tabs" finds its own row, while "test_save" has none and runs on to
// the catch-all row at the end.
std::string_view return_shape(std::string_view tool) {
    for (const ReturnShape& entry : return_shapes) {
        if (entry.tool == tool || entry.tool.empty()) return entry.shape;
    }
    return "the same object the tool returns";
}

// The description up to and including the first "." followed by a blank.
std::string_view summary_of(std::string_view description) {
    // The bound is written as i + 1 < size() because size() - 1 would wrap round to a huge number
    // for an empty description.
    for (std::size_t i = 0; i + 1 < description.size(); ++i) {
        // The blank is part of the test so that a dot inside a number or file name does not end
        // the summary: "Reads v1.2 data. More." gives "Reads v1.2 data.". An abbreviation followed
        // by a blank would end it, which matters when writing catalogue descriptions.
        if (description[i] == '.' && description[i + 1] == ' ') return description.substr(0, i + 1);
    }
    return description;
}

// Builds one bullet from the parameter's JSON schema. An optional "mode" with type string, enum
// ["a","b"] and description "Key" becomes "- mode: string one of a, b — Key", preceded by a
// newline so that the caller can simply append it.
std::string parameter_line(const ParamSpec& param) {
    const auto parsed = base::parse_json(param.schema);
    // A schema that does not parse becomes JSON null. The is_object() tests below then fail, and
    // the line still appears with its name, the type "any" and the required mark.
    const nlohmann::json schema = parsed ? *parsed : nlohmann::json();
    std::string type = "any";
    if (schema.is_object()) {
        const auto it = schema.find("type");
        if (it != schema.end() && it->is_string()) {
            type = it->get<std::string>();
        } else if (it != schema.end() && it->is_array()) {
            // Drops the default "any" before joining, so that ["string","null"] gives
            // "string|null" and not "any|string|null".
            type.clear();
            for (const auto& element : *it) {
                if (!element.is_string()) continue;
                if (!type.empty()) type += "|";
                type += element.get<std::string>();
            }
        } else if (schema.contains("anyOf")) {
            // The alternatives themselves are not read. A schema with anyOf and no string or array
            // under "type" is described as string|array, so another kind of union needs its own
            // wording here.
            type = "string|array";
        }
    }
    std::string line = "\n- " + std::string(param.name) + ": " + type;
    // tabId gets its own wording because run_script can supply a default tab, which makes the
    // argument optional inside such a script although the tool requires it.
    if (param.required) line += param.name == "tabId" ? " (required unless run_script got one)" : " (required)";
    if (schema.is_object()) {
        const nlohmann::json* choices = nullptr;
        // An enum on the parameter itself takes precedence. Failing that, the enum of an array's
        // items is used, so a list argument also shows which elements it accepts. The pointer
        // refers into the local schema and is valid until this function returns.
        if (const auto it = schema.find("enum"); it != schema.end()) {
            choices = &*it;
        } else if (const auto items = schema.find("items"); items != schema.end() && items->is_object()) {
            if (const auto inner = items->find("enum"); inner != items->end()) choices = &*inner;
        }
        if (choices != nullptr && choices->is_array()) {
            std::string joined;
            for (const auto& element : *choices) {
                if (!element.is_string()) continue;
                if (!joined.empty()) joined += ", ";
                joined += element.get<std::string>();
            }
            line += " one of " + joined;
        }
        if (const auto it = schema.find("description"); it != schema.end() && it->is_string()) {
            line += " — " + it->get<std::string>();
        }
    }
    return line;
}

// Joins heading, off note, full description, arguments and return shape. For network_requests the
// heading reads "orvane.networkRequests(args) → the network_requests tool (group network)", which
// gives the reader both spellings.
std::string function_help(const ToolSpec& tool, const Groups& groups) {
    std::string text = "orvane." + camel_case_name(tool.name) + "(args) → the " + std::string(tool.name) +
                       " tool (group " + std::string(group_name(tool.group)) + ")" + off_note(tool.group, groups) +
                       "\n" + std::string(tool.description) + "\nArguments:";
    // "Arguments:" is written without a newline because each parameter line brings its own; "
    // none" can therefore follow on the same line.
    if (tool.params.empty()) text += " none";
    for (const ParamSpec& param : tool.params) text += parameter_line(param);
    text += "\nReturns: ";
    text += return_shape(tool.name);
    return text;
}

// The text for an empty help topic: the intro, one line per remaining catalogue function, the
// aliases, then the test summary with its group note filled in.
std::string overview(const Groups& groups) {
    std::string text(intro_text);
    text += "\n";
    for (const ScriptApiEntry& entry : script_api_names()) {
        if (std::find(alias_names.begin(), alias_names.end(), entry.name) != alias_names.end()) continue;
        if (std::find(saved_test_tools.begin(), saved_test_tools.end(), entry.tool) != saved_test_tools.end()) continue;
        const ToolSpec* tool = find_tool(entry.tool);
        // The entries carry names, not pointers, so the tool is looked up again, and an entry with
        // no catalogue row is left out rather than dereferenced.
        if (tool == nullptr) continue;
        text += "- " + entry.name + "() → " + entry.tool + ": " + std::string(summary_of(tool->description)) +
                off_note(tool->group, groups) + "\n";
    }
    text += aliases_text;
    text += "\n";
    // Works on a copy because the constant is a view of a literal that cannot be edited.
    std::string test_line(test_line_text);
    const std::string note = off_note(ToolGroup::Tests, groups);
    // Six is the length of "{note}". With tests allowed the note is empty and the line begins
    // "Test runs:"; otherwise it begins "Test runs [off: the user turned off the tests group]:".
    test_line.replace(test_line.find("{note}"), 6, note);
    text += test_line;
    return text;
}

// "[off: the user turned off the tests group]" before a tests topic when tests cannot run.
std::string tests_note(const Groups& groups) {
    const std::string note = off_note(ToolGroup::Tests, groups);
    // Removes the leading blank, since here the note opens the text. The empty case is handled
    // first because substr(1) on an empty string throws.
    return note.empty() ? note : note.substr(1);
}

}  // namespace

// Maps a catalogue name to its script name: test_run_get becomes testRunGet. Underscores are
// dropped and set a mark that the next other character consumes, so "a__b" gives "aB" just as
// "a_b" does, and a digit after an underscore is copied unchanged.
std::string camel_case_name(std::string_view tool_name) {
    std::string out;
    bool mark = false;
    for (const char c : tool_name) {
        if (c == '_') {
            mark = true;
            continue;
        }
        // Plain ASCII arithmetic on a to z, so the result does not depend on the locale; a
        // character outside that range passes through as it is.
        out += mark && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        mark = false;
    }
    return out;
}

// Lists the catalogue in its own order and then the aliases. Keeping the aliases last means that a
// search by tool name meets the regular function name first.
std::vector<ScriptApiEntry> script_api_names() {
    std::vector<ScriptApiEntry> entries;
    for (const ToolSpec& tool : tool_catalogue()) {
        // Scripts get no function for run_script, so this list offers no way to start a script
        // from within a script.
        if (tool.name == "run_script") continue;
        entries.push_back({camel_case_name(tool.name), std::string(tool.name)});
    }
    entries.push_back({"network", "network_requests"});
    entries.push_back({"console", "console_messages"});
    entries.push_back({"verifyText", "verify_text_visible"});
    entries.push_back({"fill", "type"});
    return entries;
}

sandbox::SandboxHost script_sandbox_host(nlohmann::json context, std::shared_ptr<sandbox::ScriptEventSink> requests,
                                         const Groups& groups) {
    // The groups are captured by copy because the callback is kept in the returned host and may
    // run after the caller's reference has gone. Help inside a script therefore shows the groups
    // as they were when the host was built.
    return sandbox::SandboxHost{std::move(context), std::move(requests), script_api_names(),
                                [groups](std::string_view topic) { return script_help_text(topic, groups); }};
}

// Fixed topics are tested before function names, so a word that is both is answered by the fixed
// text. Each path returns a string, and an unknown topic gets a message instead of an error.
std::string script_help_text(std::string_view topic, const Groups& groups) {
    const std::string_view trimmed = base::trim_white_space(topic);
    if (trimmed.empty()) return overview(groups);
    // "fill" is an alias of type as well, but is caught here because its use with credentials is
    // explained in the saved-tests text. The arguments of the underlying tool are found under
    // "type".
    if (trimmed == "env" || trimmed == "fill" || trimmed == "tests" || trimmed == "saved" || trimmed == "credential" ||
        trimmed == "credentials") {
        return tests_note(groups) + std::string(saved_tests_text) + "\n\n" + std::string(test_runs_text);
    }
    if (trimmed == "test" || trimmed == "step" || trimmed == "expect") {
        return tests_note(groups) + std::string(test_runs_text);
    }
    if (trimmed == "limits") return std::string(limits_text);
    for (const ScriptApiEntry& entry : script_api_names()) {
        // Either spelling is accepted: "networkRequests", "network_requests" and the alias
        // "network" all lead to the same page.
        if (entry.name != trimmed && entry.tool != trimmed) continue;
        if (const ToolSpec* tool = find_tool(entry.tool)) return function_help(*tool, groups);
        // Reached when the matching entry has no catalogue row; the topic is then answered like an
        // unknown one.
        break;
    }
    std::string quoted;
    // Quoting as a JSON string escapes quotes and control characters in the topic, so whatever the
    // script passed stays within one quoted word of the message.
    base::append_json_string(quoted, trimmed);
    return "No function " + quoted + ". orvane.help() lists them.";
}

// Converts each kind of tool output to the one JSON value a script call returns. ordered_json
// keeps the keys in the order the tool wrote them.
nlohmann::ordered_json images_not_in_scripts(const ToolOutput& output) {
    return std::visit(
        [&](const auto& out) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(out)>;
            if constexpr (std::is_same_v<T, TextOutput>) {
                auto parsed = base::parse_ordered_json(out.text);
                if (parsed) {
                    nlohmann::ordered_json value = std::move(*parsed);
                    // A note can be attached only to an object, so it is dropped when the text
                    // parses to an array or a plain value such as 3. On an object it replaces an
                    // existing "note" key.
                    if (value.is_object() && !out.note.empty()) value["note"] = out.note;
                    return value;
                }
                // Text that is not JSON, such as a page tree, is wrapped as {"text": ...} so that
                // the script still gets an object.
                nlohmann::ordered_json value = {{"text", out.text}};
                if (!out.note.empty()) value["note"] = out.note;
                return value;
            } else if constexpr (std::is_same_v<T, ImageOutput>) {
                // Passes on the size of the PNG in bytes and a hint, but not the image itself.
                return {{"taken", true},
                        {"bytes", out.png.size()},
                        {"note", "images cannot pass through a script: call the screenshot tool directly to see it"}};
            } else if constexpr (std::is_same_v<T, TextWithDataOutput>) {
                // The structured half is enough for a script, so the text written for readers is
                // left out.
                return out.data;
            } else {
                // Handles whatever alternative is left in the variant. A newly added output type
                // must have a member called value, or a branch of its own above, to compile.
                return out.value;
            }
        },
        output);
}

}  // namespace orvane::devmcp
