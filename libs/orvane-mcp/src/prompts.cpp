/*
 * Offers one MCP prompt that tells an agent how to write, save and open an Orvane test for a
 * ticket. list_prompts describes the prompt and its arguments, and build_prompt checks the name,
 * reads the arguments and puts them into a four-step text sent as a single user message. The
 * argument names in the listing have to match the keys that build_prompt looks up.
 */
#include "devmcp/prompts.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace orvane::devmcp {
namespace {

constexpr std::string_view prompt_name = "create-test-for-ticket";

// The argument as trimmed text cut to 500 characters, or nullopt when it is missing, not a string or
// blank.
std::optional<std::string> text_argument(const nlohmann::json* arguments, std::string_view key) {
    // A missing argument object and one of the wrong type both count as no arguments, and a number
    // such as 31 is not turned into text, so a required argument then fails as if it were absent.
    if (arguments == nullptr || !arguments->is_object()) return std::nullopt;
    const auto it = arguments->find(key);
    if (it == arguments->end() || !it->is_string()) return std::nullopt;
    const std::string_view trimmed = base::trim_white_space(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(base::truncate_chars(trimmed, 500));
}

}  // namespace

nlohmann::json list_prompts() {
    // The nesting of braces decides the JSON: a list made up of pairs that start with a string
    // becomes an object, so the outer array holds one prompt object and the inner one three
    // argument objects.
    return nlohmann::json::array({{
        {"name", prompt_name},
        {"description",
         "Write and save a reproducible Orvane test for a ticket, then open it in Orvane so the user can watch it "
         "with ▶ Play"},
        {"arguments",
         nlohmann::json::array({
             {{"name", "ticket"}, {"description", "The ticket, e.g. orvane-labs/shop#31 or its URL"}, {"required", true}},
             {{"name", "flow"},
              {"description", "What to test, in words (optional: otherwise read it from the ticket)"},
              {"required", false}},
             {{"name", "env"}, {"description", "The env of .orvane/config.json to use (optional)"}, {"required", false}},
         })},
    }});
}

base::Result<nlohmann::json> build_prompt(std::string_view name, const nlohmann::json* arguments) {
    if (name != prompt_name) {
        // The name comes from the caller, so the error repeats at most 60 characters of it.
        return base::fail(base::ErrorCode::InvalidData, "unknown prompt " + std::string(base::truncate_chars(name, 60)));
    }
    const auto ticket = text_argument(arguments, "ticket");
    if (!ticket) return base::fail(base::ErrorCode::InvalidData, "the ticket argument is required");
    const auto flow_value = text_argument(arguments, "flow");
    const std::string flow = flow_value ? "this flow: " + *flow_value : "the flow the ticket describes (read the ticket first)";
    const auto env_value = text_argument(arguments, "env");
    // The leading space and the full stop belong to the optional sentence: with env "dev" the
    // first line ends in ". Use env dev.", without one it ends in a single full stop.
    const std::string env = env_value ? " Use env " + *env_value + "." : "";

    std::string text = fmt::format("Create a reproducible Orvane test for ticket {}, covering {}.{}\n", *ticket, flow, env);
    text +=
        "1. Call orvane_project_info() to see the project's envs and credential names (never values). If a login "
        "needs a credential that is not declared, ask me to add it to .orvane/config.json as a reference (keychain "
        "set in Orvane, env ORVANE_TEST_…, or local in a gitignored .orvane/secrets.local.json). Never write a "
        "password anywhere.\n";
    text +=
        "2. Write the script with run_script: one orvane.test(name, async () => {…}, {record: 'actions'}) with an "
        "orvane.step per stage; navigate with orvane.url('/path'); log in with orvane.fill({locator, credential: "
        "'<name>', field: 'username'|'password'|'otp'}); check outcomes with "
        "orvane.expect.visible/text/url/request/noErrors. Write the test name, step names, screenshot names and "
        "expectations in English, even if I, the ticket or the page use another language (locators keep the page's "
        "own text). Run it until it passes (or fails for the reason the ticket reports).\n";
    // This step goes through fmt, so its literal braces are doubled: for ticket a#1 it reads
    // test_save({name, script, ticket: "a#1"}). The steps around it are plain strings with single
    // braces and would need the same doubling if they took a value.
    text += fmt::format(
        "3. Save it: test_save({{name, script, ticket: \"{}\"}}) (temporary: true if I only need it for now).\n", *ticket);
    text +=
        "4. Call test_open_in_orvane({id}) and tell me it is ready: I will press ▶ Play in Orvane to watch it. Then "
        "post the run's markdown summary (test_run_get) as a comment on the ticket if I ask.";

    return nlohmann::json{
        {"description", "Reproducible Orvane test for " + *ticket},
        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", {{"type", "text"}, {"text", std::move(text)}}}}})},
    };
}

}  // namespace orvane::devmcp
