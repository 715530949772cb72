/*
 * Drives the dispatcher from outside: make_call builds a call, invoke() finds the body registered
 * under its name, and the answer lands in a Replies record. The fixture registers small bodies
 * that echo their arguments under names from the command table, so a reply shows what decoding
 * handed over. Tasks run only when a test runs the io_context, which lets the tests tell an answer
 * given at once from a later one. The order they hold the dispatcher to is: decode the arguments,
 * check the calling webview, ask the host check, run the body. The tests after the fixture's use
 * plain dispatchers for throwing bodies, answers written as text, and registration.
 */
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "context/labels.h"
#include "dispatch_test_support.h"

// Owner types as the dispatcher sees them: a choice, a record, and their lists.
namespace orvane::app::test_types {

enum class Surface { Main, Pip };
struct Patch {
    std::string title;
};
struct Env {
    std::string name, base_url;
};

// The order counts: a refusal lists the accepted names as they stand here, "expected one of
// `main`, `pip`".
constexpr std::array<std::string_view, 2> surface_names = {"main", "pip"};
constexpr std::array<std::string_view, 3> site_data_kinds = {"all", "cookies", "cache"};
struct SiteDataKind {
    std::string name;
};

}  // namespace orvane::app::test_types

namespace orvane::app {

// Teaches the dispatcher a type it does not know. `kind` is compared with the table entry when a
// body is added, decode() runs for each call. The specialisation has to stand before the first
// add() whose body takes the type.
template <>
struct ArgDecoder<test_types::Surface> {
    static constexpr ArgKind kind = ArgKind::Choice;
    static base::Result<test_types::Surface> decode(const nlohmann::json& value) {
        // TRY hands a failure straight back to the caller, so the code after it sees only a good
        // value. "enum Surface" is what the message expects when the JSON is neither a name nor an
        // object: "invalid type: integer `0`, expected enum Surface".
        const auto choice = TRY(decode_choice(value, test_types::surface_names, "enum Surface"));
        // Two branches are enough: decode_choice lets through only the names in surface_names, so
        // what is not "main" is "pip".
        return choice.name == "main" ? test_types::Surface::Main : test_types::Surface::Pip;
    }
};

template <>
struct ArgDecoder<test_types::SiteDataKind> {
    static constexpr ArgKind kind = ArgKind::Choice;
    static base::Result<test_types::SiteDataKind> decode(const nlohmann::json& value) {
        // Copies the chosen name into a string that the value owns, so that the decoded list does
        // not depend on the payload.
        return test_types::SiteDataKind{std::string(TRY(decode_choice(value, test_types::site_data_kinds, "enum Kind")).name)};
    }
};

template <>
struct ArgDecoder<test_types::Patch> {
    static constexpr ArgKind kind = ArgKind::Record;
    static base::Result<test_types::Patch> decode(const nlohmann::json& value) {
        // Refuses everything but an object before any field is looked up: ["Docs"] fails with
        // "invalid type: sequence, expected struct Patch".
        if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Patch"));
        const auto title = value.find("title");
        // The message names only the field; the dispatcher puts "invalid args `patch` for command
        // ..." in front of it.
        if (title == value.end()) return base::fail(base::ErrorCode::InvalidData, "missing field `title`");
        // Goes through the string decoder, so a title of the wrong type is refused in the same
        // words as a text argument.
        return test_types::Patch{TRY(ArgDecoder<std::string>::decode(*title))};
    }
};

template <>
struct ArgDecoder<test_types::Env> {
    static constexpr ArgKind kind = ArgKind::Record;
    static base::Result<test_types::Env> decode(const nlohmann::json& value) {
        // The check for "name" protects the lookup below: operator[] on a const json object is
        // undefined for a key that is not there. baseUrl may be absent and is then empty.
        if (!value.is_object() || !value.contains("name")) return std::unexpected(invalid_type(value, "struct Env"));
        return test_types::Env{TRY(ArgDecoder<std::string>::decode(value["name"])),
                               value.value("baseUrl", std::string())};
    }
};

namespace {

using nlohmann::json;
using testing_support::make_call;
using namespace test_types;

// Makes "no value" visible in a reply. An absent optional becomes the text "<not given>", which
// the tests can tell from a JSON null or an empty list.
template <typename T>
json given(const std::optional<T>& value) {
    return value ? json(*value) : json("<not given>");
}

// One dispatcher with echo bodies for a command of every argument kind, on a test-owned executor.
class DispatcherTest : public ::testing::Test {
protected:
    // Each body's parameters must agree with the table entry of its name in number, kind and
    // optionality, otherwise add() refuses it. Changing an entry in the table therefore means
    // changing its body here as well.
    void SetUp() override {
        // text, at once, no caller check
        add("quarn_shareable", [](const std::string& url) -> CommandResult { return url; });
        // boolean, task
        add("whats_new_set_enabled", [](bool enabled) -> asio::awaitable<CommandResult> { co_return enabled; });
        // number
        add("pip_set_aspect", [](double ratio) -> asio::awaitable<CommandResult> { co_return ratio; });
        // count, at once, resources family
        add("resources_watch", [](std::uint64_t interval) -> CommandResult { return interval; });
        // small count
        add("whats_new_list", [](std::uint32_t limit) -> asio::awaitable<CommandResult> { co_return limit; });
        // optional integer, bookmarks family
        add("bookmarks_list", [](std::optional<std::int64_t> since) -> asio::awaitable<CommandResult> {
            // A null and a missing key both arrive as nullopt, so the two give the same echo.
            co_return given(since);
        });
        // text list
        add("browser_session_probe",
            [](std::vector<std::string> domains) -> asio::awaitable<CommandResult> { co_return domains; });
        // choice
        add("playback_claim", [](Surface surface) -> asio::awaitable<CommandResult> {
            co_return surface == Surface::Main ? "main" : "pip";
        });
        // text, optional choice list, optional boolean; the one-command family
        add("browser_tab_clear_site_data",
            [](std::string tab, std::optional<std::vector<SiteDataKind>> kinds,
               std::optional<bool> reload) -> asio::awaitable<CommandResult> {
                // Keeps a list that was not given apart from an empty one: the first stays this
                // text, the second would answer [].
                json names = "<not given>";
                if (kinds) {
                    names = json::array();
                    for (const auto& k : *kinds) names.push_back(k.name);
                }
                co_return json{tab, names, given(reload)};
            });
        // record
        add("bookmarks_update", [](std::string id, Patch patch) -> asio::awaitable<CommandResult> {
            // nlohmann makes an object from a braced list only if each element is itself a pair
            // that starts with a string. Two plain strings therefore stay an array, ["b1",
            // "Docs"].
            co_return json{id, patch.title};
        });
        // record list
        add("orvane_envs_save",
            [](std::string root, std::vector<Env> envs,
               std::optional<std::string> default_env) -> asio::awaitable<CommandResult> {
                json names = json::array();
                for (const auto& e : envs) names.push_back(e.name);
                co_return json{root, names, given(default_env)};
            });
        // required any, at once
        add("pip_handoff_put", [](json snapshot) -> CommandResult { return json{{"snapshot", snapshot}}; });
        // optional any, plugins family
        add("plugin_action",
            [](std::string id, std::string action, std::optional<json> params) -> asio::awaitable<CommandResult> {
                // The parameters are echoed unchanged, whatever JSON they are, since an "any"
                // argument has no type to fail.
                co_return json{id, action, given(params)};
            });
        // many arguments in order
        add("browser_tab_open", [](std::string, std::optional<std::string>, double, double, double, double,
                                   std::optional<Patch>) -> asio::awaitable<CommandResult> { co_return nullptr; });
        // developer-mode family with the host check
        add("devmcp_get_settings", []() -> CommandResult { return "settings"; });
        // Reads no arguments but is an ordinary task with a caller check, unlike gateway_sign
        // below, whose entry is one of the six TaskNoArgs ones.
        add("browser_profiles_list", []() -> asio::awaitable<CommandResult> { co_return "profiles"; });
        // the context comes first
        add("streaming_media_current",
            [](const CallContext& c) -> CommandResult { return json{c.webview_label, c.window_label}; });
        add("gateway_sign", []() -> asio::awaitable<CommandResult> { co_return "signature"; });
    }

    template <typename Body>
    void add(std::string_view name, Body body) {
        // ASSERT returns only from this helper, so SetUp goes on and every body that does not fit
        // is reported, not just the first.
        const auto added = dispatcher.add(name, std::move(body));
        ASSERT_TRUE(added) << name << ": " << added.error().message;
    }

    // Hands one call over, runs any task it started, and returns its replies.
    testing_support::Replies run(std::string name, shell::Payload payload, std::string webview = "main",
                                 bool* taken = nullptr) {
        // No window label is passed, so make_call uses the webview's label for the window too.
        auto call = make_call(std::move(name), std::move(payload), std::move(webview));
        // False means that no body took the call. A call whose arguments are refused still counts
        // as taken, because the dispatcher answers it.
        const bool took = dispatcher.invoke(call.call);
        if (taken) *taken = took;
        io.run();
        // run() leaves the context stopped once it is out of work. Without restart() the next
        // run() would return at once and later tasks in the same test would never reply.
        io.restart();
        return *call.replies;
    }

    // Must stay above `dispatcher`, which takes its executor on construction and, being declared
    // later, is destroyed first.
    boost::asio::io_context io;
    Dispatcher dispatcher{io.get_executor(), context::main_label};
};

struct DecodeCase {
    std::string_view command;
    std::string_view payload;  // JSON text
    bool ok;
    std::string_view expected;  // JSON text of the success value, or the error string
};

TEST_F(DispatcherTest, DecodesEachKind) {
    // The numbers sit on the limits of their types: 18446744073709551615 is 2^64-1, 4294967295 is
    // 2^32-1, and 9223372036854775808 is 2^63, one more than i64 holds. "invalid type" stands for
    // the wrong sort of JSON, which for counts includes 2.0; "invalid value" stands for an integer
    // out of range.
    const DecodeCase cases[] = {
        // text: no conversion from other kinds; null is a wrong type for a required argument
        {"quarn_shareable", R"({"url": "https://a.example/"})", true, R"("https://a.example/")"},
        {"quarn_shareable", R"({"url": 3})", false,
         "invalid args `url` for command `quarn_shareable`: invalid type: integer `3`, expected a string"},
        {"quarn_shareable", R"({"url": true})", false,
         "invalid args `url` for command `quarn_shareable`: invalid type: boolean `true`, expected a string"},
        {"quarn_shareable", R"({"url": null})", false,
         "invalid args `url` for command `quarn_shareable`: invalid type: null, expected a string"},
        {"quarn_shareable", R"({})", false,
         "invalid args `url` for command `quarn_shareable`: command quarn_shareable missing required key url"},
        {"quarn_shareable", R"({"URL": "x", "url ": "y"})", false,
         "invalid args `url` for command `quarn_shareable`: command quarn_shareable missing required key url"},
        // boolean
        {"whats_new_set_enabled", R"({"enabled": false})", true, "false"},
        {"whats_new_set_enabled", R"({"enabled": "yes"})", false,
         "invalid args `enabled` for command `whats_new_set_enabled`: invalid type: string \"yes\", expected a boolean"},
        {"whats_new_set_enabled", R"({"enabled": 1})", false,
         "invalid args `enabled` for command `whats_new_set_enabled`: invalid type: integer `1`, expected a boolean"},
        // number: integers are accepted
        {"pip_set_aspect", R"({"ratio": 1.5})", true, "1.5"},
        {"pip_set_aspect", R"({"ratio": 2})", true, "2.0"},
        {"pip_set_aspect", R"({"ratio": -3})", true, "-3.0"},
        {"pip_set_aspect", R"({"ratio": "16/9"})", false,
         "invalid args `ratio` for command `pip_set_aspect`: invalid type: string \"16/9\", expected f64"},
        // count: 0 to 2^64-1, never negative or fractional
        {"resources_watch", R"({"intervalMs": 5000})", true, "5000"},
        {"resources_watch", R"({"intervalMs": 18446744073709551615})", true, "18446744073709551615"},
        {"resources_watch", R"({"intervalMs": -1})", false,
         "invalid args `intervalMs` for command `resources_watch`: invalid value: integer `-1`, expected u64"},
        {"resources_watch", R"({"intervalMs": 1.5})", false,
         "invalid args `intervalMs` for command `resources_watch`: invalid type: floating point `1.5`, expected u64"},
        {"resources_watch", R"({"intervalMs": 2.0})", false,
         "invalid args `intervalMs` for command `resources_watch`: invalid type: floating point `2.0`, expected u64"},
        // small count
        {"whats_new_list", R"({"limit": 4294967295})", true, "4294967295"},
        {"whats_new_list", R"({"limit": 4294967296})", false,
         "invalid args `limit` for command `whats_new_list`: invalid value: integer `4294967296`, expected u32"},
        {"whats_new_list", R"({})", false,
         "invalid args `limit` for command `whats_new_list`: command whats_new_list missing required key limit"},
        // integer (optional): negative values are fine
        {"bookmarks_list", R"({"sinceUpdatedAt": -5})", true, "-5"},
        {"bookmarks_list", R"({"sinceUpdatedAt": null})", true, R"("<not given>")"},
        {"bookmarks_list", R"({})", true, R"("<not given>")"},
        {"bookmarks_list", R"({"sinceUpdatedAt": 9223372036854775808})", false,
         "invalid args `sinceUpdatedAt` for command `bookmarks_list`: invalid value: integer `9223372036854775808`, "
         "expected i64"},
        {"bookmarks_list", R"({"sinceUpdatedAt": "5"})", false,
         "invalid args `sinceUpdatedAt` for command `bookmarks_list`: invalid type: string \"5\", expected i64"},
        // text list
        {"browser_session_probe", R"({"domains": ["a.example", "b.example"]})", true, R"(["a.example", "b.example"])"},
        {"browser_session_probe", R"({"domains": []})", true, "[]"},
        {"browser_session_probe", R"({"domains": ["a.example", 1]})", false,
         "invalid args `domains` for command `browser_session_probe`: invalid type: integer `1`, expected a string"},
        {"browser_session_probe", R"({"domains": "a.example"})", false,
         "invalid args `domains` for command `browser_session_probe`: invalid type: string \"a.example\", expected a "
         "sequence"},
        // choice: a name, or an object with one key naming the alternative
        {"playback_claim", R"({"surface": "pip"})", true, R"("pip")"},
        {"playback_claim", R"({"surface": {"main": null}})", true, R"("main")"},
        {"playback_claim", R"({"surface": "tv"})", false,
         "invalid args `surface` for command `playback_claim`: unknown variant `tv`, expected one of `main`, `pip`"},
        {"playback_claim", R"({"surface": 0})", false,
         "invalid args `surface` for command `playback_claim`: invalid type: integer `0`, expected enum Surface"},
        // choice list, with optional arguments not given
        {"browser_tab_clear_site_data", R"({"tabId": "t1", "kinds": ["cookies", "cache"], "reload": true})", true,
         R"(["t1", ["cookies", "cache"], true])"},
        {"browser_tab_clear_site_data", R"({"tabId": "t1", "kinds": null})", true,
         R"(["t1", "<not given>", "<not given>"])"},
        {"browser_tab_clear_site_data", R"({"tabId": "t1", "kinds": ["cookies", "crumbs"]})", false,
         "invalid args `kinds` for command `browser_tab_clear_site_data`: unknown variant `crumbs`, expected one of "
         "`all`, `cookies`, `cache`"},
        // record
        {"bookmarks_update", R"({"id": "b1", "patch": {"title": "Docs"}})", true, R"(["b1", "Docs"])"},
        {"bookmarks_update", R"({"id": "b1", "patch": ["Docs"]})", false,
         "invalid args `patch` for command `bookmarks_update`: invalid type: sequence, expected struct Patch"},
        {"bookmarks_update", R"({"id": "b1", "patch": {}})", false,
         "invalid args `patch` for command `bookmarks_update`: missing field `title`"},
        // record list
        {"orvane_envs_save", R"({"projectRoot": "/p", "envs": [{"name": "dev"}, {"name": "prod"}]})", true,
         R"(["/p", ["dev", "prod"], "<not given>"])"},
        {"orvane_envs_save", R"({"projectRoot": "/p", "envs": {"name": "dev"}})", false,
         "invalid args `envs` for command `orvane_envs_save`: invalid type: map, expected a sequence"},
        // any: a required one takes null as a value; an optional one reads null as not given
        {"pip_handoff_put", R"({"snapshot": null})", true, R"({"snapshot": null})"},
        {"pip_handoff_put", R"({"snapshot": {"v": 1}})", true, R"({"snapshot": {"v": 1}})"},
        {"pip_handoff_put", R"({})", false,
         "invalid args `snapshot` for command `pip_handoff_put`: command pip_handoff_put missing required key snapshot"},
        {"plugin_action", R"({"pluginId": "p", "action": "play", "params": null})", true,
         R"(["p", "play", "<not given>"])"},
        {"plugin_action", R"({"pluginId": "p", "action": "play", "params": [1, "two"]})", true,
         R"(["p", "play", [1, "two"]])"},
        // keys the command does not read are ignored
        {"quarn_shareable", R"({"url": "u", "extra": [1, 2], "tabId": 7})", true, R"("u")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::string(c.payload));
        bool taken = false;
        const auto replies = run(std::string(c.command), json::parse(c.payload), "main", &taken);
        EXPECT_TRUE(taken);
        // Guards sent[0] below, and also catches a body that answered twice.
        ASSERT_EQ(replies.count(), 1u);
        EXPECT_EQ(replies.sent[0].ok, c.ok);
        // A success is compared as parsed JSON, so spacing and member order do not count; a
        // failure is compared as one JSON string, letter for letter.
        EXPECT_EQ(replies.value(), c.ok ? json::parse(c.expected) : json(c.expected));
    }
}

TEST_F(DispatcherTest, FirstFailingArgumentEndsTheCall) {
    // tabId is missing and x has the wrong type: tabId comes first and is the one reported.
    auto replies = run("browser_tab_open", json{{"x", "left"}, {"y", 0}, {"w", 1}, {"h", 1}});
    EXPECT_EQ(replies.value(),
              "invalid args `tabId` for command `browser_tab_open`: command browser_tab_open missing required key "
              "tabId");
    // Optional means that the key may be missing or null, not that any type will do: a number for
    // `url` still ends the call, before the bad `x` is looked at.
    replies = run("browser_tab_open", json{{"tabId", "t"}, {"url", 5}, {"x", "left"}});
    EXPECT_EQ(replies.value(),
              "invalid args `url` for command `browser_tab_open`: invalid type: integer `5`, expected a string");
    // Here `h` is missing and `profile` has the wrong type. `h` comes first in the table, so it is
    // the one reported; the next call supplies it and the error for `profile` comes out.
    replies = run("browser_tab_open", json{{"tabId", "t"}, {"x", 1}, {"y", 2}, {"w", 3}, {"profile", 1}});
    EXPECT_EQ(replies.value(),
              "invalid args `h` for command `browser_tab_open`: command browser_tab_open missing required key h");
    replies = run("browser_tab_open", json{{"tabId", "t"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"profile", 1}});
    EXPECT_EQ(replies.value(),
              "invalid args `profile` for command `browser_tab_open`: invalid type: integer `1`, expected struct Patch");
}

TEST_F(DispatcherTest, PayloadsThatAreNotObjects) {
    // An array, a string or null reads as an object without keys: required arguments are missing.
    for (const json& payload : {json::array({"t1"}), json("t1"), json(nullptr)}) {
        SCOPED_TRACE(payload.dump());
        // The array holds a string that would do as `url`, but elements are never matched to
        // arguments by position.
        EXPECT_EQ(run("quarn_shareable", payload).value(),
                  "invalid args `url` for command `quarn_shareable`: command quarn_shareable missing required key url");
        EXPECT_EQ(run("bookmarks_list", payload).value(), "<not given>");
        // There are no arguments to miss, so the call gets as far as the host check, and it is
        // refused there because no check has been set.
        EXPECT_EQ(run("devmcp_get_settings", payload).value(), "Developer mode is not initialised yet");
    }
    // Raw bytes fail the first JSON argument, optional or not; a command without JSON arguments answers.
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(run("quarn_shareable", bytes).value(),
              "invalid args `url` for command `quarn_shareable`: command quarn_shareable expected a value for key url "
              "but the IPC call used a bytes payload");
    EXPECT_EQ(run("bookmarks_list", bytes).value(),
              "invalid args `sinceUpdatedAt` for command `bookmarks_list`: command bookmarks_list expected a value for "
              "key sinceUpdatedAt but the IPC call used a bytes payload");
    // This body takes only the call's context, so the payload is never read and its form cannot
    // matter.
    const auto answered = run("streaming_media_current", bytes);
    EXPECT_TRUE(answered.ok());
}

TEST_F(DispatcherTest, DeclinesNamesWithoutABody) {
    // "ping" itself is in the list too: a name in the table is not enough, there must also be a
    // body registered for it.
    const std::string_view names[] = {
        "Ping",  "PING", "ping ", " ping", "", "quarn-shareable", "QUARN_SHAREABLE", "quarn_shareable\n",
        // in the table, but no body registered yet
        "browser_tab_close", "ping",
        // granted by the manifest only, never known to the dispatcher
        "secret_get", "secret_list",
        // shell module commands
        "dialog:open", "event:listen"};
    for (const auto name : names) {
        SCOPED_TRACE(name);
        auto call = make_call(std::string(name), json::object());
        EXPECT_FALSE(dispatcher.invoke(call.call));
        // Declined untouched: the shell still holds the reply and answers on its own.
        EXPECT_EQ(call.call.name, name);
        // A reply already used would leave the shell unable to give its own answer for the
        // command.
        EXPECT_FALSE(call.call.reply.sent());
        // Running the executor shows that the declined call did not leave a task behind that would
        // answer late.
        io.run();
        EXPECT_EQ(call.replies->count(), 0u);
    }
}

struct RefusalCase {
    std::string_view command;
    std::string_view payload;
    // Bookmarks and plugin commands refuse with an object of "error" and "message", the other
    // families here with a plain string, so the whole value is compared.
    std::string_view refusal;  // JSON text
};

TEST_F(DispatcherTest, FamilyRefusalsForEveryWebviewButMain) {
    // The payloads are complete and well typed on purpose: arguments are decoded first, and a bad
    // one would be reported in place of the refusal.
    const RefusalCase cases[] = {
        {"resources_watch", R"({"intervalMs": 5000})", R"("resources commands are only available to Orvane's main window")"},
        {"browser_profiles_list", "{}", R"("browser profile commands are only available to Orvane's main window")"},
        {"browser_tab_clear_site_data", R"({"tabId": "t"})", R"("this command is only available to Orvane's main window")"},
        {"devmcp_get_settings", "{}", R"("Developer mode commands are only available to Orvane's main window")"},
        {"bookmarks_list", "{}",
         R"({"error": "forbidden", "message": "bookmarks are only available to Orvane's main window"})"},
        {"plugin_action", R"({"pluginId": "p", "action": "a"})",
         R"({"error": "forbidden", "message": "plugin commands are only available to Orvane's main window"})"},
    };
    // A tab's or streaming surface's webview sits inside the main window but is not "main".
    const std::string_view callers[] = {"pip", "orvane-tab-1", "orvane-tab-streaming-app-netflix",
                                        "orvane-app-netflix", "Main", "main "};
    for (const auto& c : cases) {
        for (const auto webview : callers) {
            SCOPED_TRACE(std::string(c.command) + " from " + std::string(webview));
            // The window label is "main" for each caller, so the refusal can only come from the
            // webview label.
            auto call = make_call(std::string(c.command), json::parse(c.payload), std::string(webview), "main");
            // A refused call is still taken. Declining it would hand it back to the shell as a
            // command without a body.
            ASSERT_TRUE(dispatcher.invoke(call.call));
            io.run();
            io.restart();
            ASSERT_EQ(call.replies->count(), 1u);
            EXPECT_FALSE(call.replies->sent[0].ok);
            EXPECT_EQ(call.replies->value(), json::parse(c.refusal));
        }
    }
    // Commands without a mark answer any caller the manifest let through.
    EXPECT_TRUE(run("quarn_shareable", json{{"url", "u"}}, "orvane-tab-1").ok());
}

TEST_F(DispatcherTest, ArgumentsAreDecodedBeforeTheCallerCheck) {
    // Both things are wrong here, the value and the caller, and the value is the one reported. The
    // next call differs only in its value and gets the refusal for the caller.
    EXPECT_EQ(run("resources_watch", json{{"intervalMs", -1}}, "pip").value(),
              "invalid args `intervalMs` for command `resources_watch`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(run("resources_watch", json{{"intervalMs", 5000}}, "pip").value(),
              "resources commands are only available to Orvane's main window");
    EXPECT_EQ(run("bookmarks_update", json{{"id", "b"}}, "pip").value(),
              "invalid args `patch` for command `bookmarks_update`: command bookmarks_update missing required key patch");
    EXPECT_TRUE(run("resources_watch", json{{"intervalMs", 5000}}, "main").ok());
}

TEST_F(DispatcherTest, HostCheckComesAfterTheWindowCheck) {
    // With no host check set, a command that needs one is refused, not let through.
    EXPECT_EQ(run("devmcp_get_settings", json::object(), "main").value(), "Developer mode is not initialised yet");
    // The host check would refuse this call as well; the window's message shows that the caller
    // was looked at first.
    EXPECT_EQ(run("devmcp_get_settings", json::object(), "pip").value(),
              "Developer mode commands are only available to Orvane's main window");
    bool host = false;
    // The function is asked again for each call and its answer is not kept, so flipping `host`
    // changes the very next call. It captures `host` by reference, which therefore has to outlive
    // the calls below.
    dispatcher.set_host_check([&] { return host; });
    EXPECT_EQ(run("devmcp_get_settings", json::object(), "main").value(), "Developer mode is not initialised yet");
    host = true;
    EXPECT_EQ(run("devmcp_get_settings", json::object(), "main").value(), "settings");
    // A ready host does not make up for the wrong webview.
    EXPECT_EQ(run("devmcp_get_settings", json::object(), "orvane-tab-1").value(),
              "Developer mode commands are only available to Orvane's main window");
    // Commands without the host mark never ask.
    host = false;
    // `host` is false again, so this answer shows that the check was not consulted.
    EXPECT_EQ(run("browser_profiles_list", json::object(), "main").value(), "profiles");
}

TEST_F(DispatcherTest, AtOnceRepliesBeforeReturningAndTasksLater) {
    auto at_once = make_call("pip_handoff_put", json::object());  // fails: still replies at once
    ASSERT_TRUE(dispatcher.invoke(at_once.call));
    // The executor has not run yet, so this reply was given inside invoke() itself.
    ASSERT_EQ(at_once.replies->count(), 1u);
    EXPECT_FALSE(at_once.replies->sent[0].ok);

    auto task = make_call("whats_new_list", json::object());  // a task decodes when it first runs
    // invoke() says yes although `limit` is missing: the call is only queued here, and the error
    // comes as its reply once the executor runs.
    ASSERT_TRUE(dispatcher.invoke(task.call));
    EXPECT_EQ(task.replies->count(), 0u);
    io.run();
    ASSERT_EQ(task.replies->count(), 1u);
    EXPECT_EQ(task.replies->value(),
              "invalid args `limit` for command `whats_new_list`: command whats_new_list missing required key limit");
}

TEST_F(DispatcherTest, TaskWithoutArgumentsGetsOnlyTheReply) {
    // Raw bytes would fail the first JSON argument of another command. This entry reads none, so
    // the payload is passed over and the body still answers.
    auto call = make_call("gateway_sign", std::vector<std::uint8_t>{0xff});
    ASSERT_TRUE(dispatcher.invoke(call.call));
    // Having no arguments does not make it answer at once; it waits for the executor like other
    // tasks.
    EXPECT_EQ(call.replies->count(), 0u);
    io.run();
    ASSERT_TRUE(call.replies->ok());
    EXPECT_EQ(call.replies->value(), "signature");
}

TEST_F(DispatcherTest, ContextArgumentsComeFromTheCall) {
    // The two labels differ, so a body that got them swapped would show in the reply.
    auto call = make_call("streaming_media_current", json::object(), "orvane-tab-streaming-app-netflix", "main");
    ASSERT_TRUE(dispatcher.invoke(call.call));
    EXPECT_EQ(call.replies->value(), json::array({"orvane-tab-streaming-app-netflix", "main"}));
}

TEST(DispatcherFailures, BodiesThatThrowStillReplyOnce) {
    boost::asio::io_context io;
    Dispatcher dispatcher(io.get_executor(), context::main_label);
    // A command with the host mark would otherwise be refused before its body ran, and the throw
    // would never happen.
    dispatcher.set_host_check([] { return true; });
    ASSERT_TRUE(dispatcher.add("tests_step", [](std::string) -> asio::awaitable<CommandResult> {
        throw std::runtime_error("the run vanished");
        // Never reached, but needed: without a co_return the lambda would be a plain function that
        // throws when it is called, not a coroutine that throws when it runs.
        co_return nullptr;
    }));
    ASSERT_TRUE(dispatcher.add("quarn_shareable",
                               [](const std::string&) -> CommandResult { throw std::logic_error("no table"); }));
    ASSERT_TRUE(dispatcher.add("whats_new_pending", []() -> asio::awaitable<CommandResult> {
        // An int carries no what(), so the reply can say only "unknown exception". It also shows
        // that catching std::exception alone would not be enough.
        throw 42;
        co_return nullptr;
    }));

    auto task = make_call("tests_step", json{{"runId", "r"}});
    ASSERT_TRUE(dispatcher.invoke(task.call));
    auto at_once = make_call("quarn_shareable", json{{"url", "u"}});
    // The body throws inside this call, so invoke() has to turn the exception into a reply and
    // return true instead of letting it out.
    ASSERT_TRUE(dispatcher.invoke(at_once.call));
    auto no_args = make_call("whats_new_pending", json::object());
    ASSERT_TRUE(dispatcher.invoke(no_args.call));
    io.run();

    // Exactly one reply: the failure path must answer, and must not answer a second time.
    ASSERT_EQ(task.replies->count(), 1u);
    EXPECT_EQ(task.replies->value(), "command tests_step ended abnormally: the run vanished");
    ASSERT_EQ(at_once.replies->count(), 1u);
    EXPECT_EQ(at_once.replies->value(), "command quarn_shareable ended abnormally: no table");
    ASSERT_EQ(no_args.replies->count(), 1u);
    EXPECT_EQ(no_args.replies->value(), "command whats_new_pending ended abnormally: unknown exception");
}

TEST(DispatcherFailures, BodiesAnswerErrorStringsAndObjectsUnchanged) {
    boost::asio::io_context io;
    Dispatcher dispatcher(io.get_executor(), context::main_label);
    ASSERT_TRUE(dispatcher.add("bookmarks_delete", [](std::string) -> asio::awaitable<CommandResult> {
        // With two arguments command_error makes an object of "error" and "message"; with one, as
        // in the next body, the error is that plain string.
        co_return command_error("root_protected", "the roots cannot be deleted");
    }));
    ASSERT_TRUE(dispatcher.add("quarn_shareable",
                               [](const std::string&) -> CommandResult { return command_error("not shareable"); }));
    auto object = make_call("bookmarks_delete", json{{"id", "x"}});
    auto text = make_call("quarn_shareable", json{{"url", "u"}});
    dispatcher.invoke(object.call);
    dispatcher.invoke(text.call);
    io.run();
    EXPECT_EQ(object.replies->value(),
              (json{{"error", "root_protected"}, {"message", "the roots cannot be deleted"}}));
    EXPECT_FALSE(object.replies->sent[0].ok);
    EXPECT_EQ(text.replies->value(), "not shareable");
    EXPECT_FALSE(text.replies->sent[0].ok);
}

// A body may answer with JSON text it wrote itself: a reply that takes text gets it as written, one
// that only takes values gets it read back with its member order; failures stay values.
TEST(DispatcherTextAnswers, TextReachesTheReplyAsWritten) {
    boost::asio::io_context io;
    Dispatcher dispatcher(io.get_executor(), context::main_label);
    dispatcher.set_host_check([] { return true; });
    ASSERT_TRUE(dispatcher.add("tests_step", [](std::string run) -> asio::awaitable<CommandTextResult> {
        // A body that answers in text still reports its errors as values, so its failures look
        // like those of other commands.
        if (run == "gone") co_return command_error("not_found", "no such run");
        co_return shell::JsonText{R"({"zeta":1,"alpha":[true,null,"\u00e9"]})"};
    }));
    ASSERT_TRUE(dispatcher.add("whats_new_pending", []() -> asio::awaitable<CommandTextResult> {
        co_return shell::JsonText{"[1,2]"};
    }));

    std::vector<std::string> texts;
    auto with_text_sink = make_call("tests_step", json{{"runId", "r"}});
    with_text_sink.call.reply.ok(nullptr);  // the made call's own reply is not used
    auto values = std::make_shared<testing_support::Replies>();
    // The third argument is the sink for text. A reply that has one gets the body's text there,
    // and its value sink stays unused.
    with_text_sink.call.reply = shell::Reply([values](bool ok, nlohmann::json v) { values->sent.push_back({ok, std::move(v)}); },
                                             "dropped", [&texts](shell::JsonText t) { texts.push_back(std::move(t.text)); });
    auto values_only = make_call("tests_step", json{{"runId", "r"}});
    auto failing = make_call("tests_step", json{{"runId", "gone"}});
    auto no_args = make_call("whats_new_pending", json::object());
    for (auto* call : {&with_text_sink, &values_only, &failing, &no_args}) ASSERT_TRUE(dispatcher.invoke(call->call));
    io.run();

    // One reply goes to one sink: the text arrived once and unchanged, and the value sink next to
    // it got nothing.
    EXPECT_EQ(texts, std::vector<std::string>{R"({"zeta":1,"alpha":[true,null,"\u00e9"]})"});
    EXPECT_EQ(values->count(), 0u);
    ASSERT_TRUE(values_only.replies->ok());
    // Read back as a value, the escape has become the character. The member order cannot show here
    // because nlohmann::json sorts it; the next test covers that.
    EXPECT_EQ(values_only.replies->value(), (json{{"zeta", 1}, {"alpha", {true, nullptr, "é"}}}));
    ASSERT_EQ(failing.replies->count(), 1u);
    EXPECT_FALSE(failing.replies->sent[0].ok);
    EXPECT_EQ(failing.replies->value(), (json{{"error", "not_found"}, {"message", "no such run"}}));
    ASSERT_TRUE(no_args.replies->ok());
    EXPECT_EQ(no_args.replies->value(), json::array({1, 2}));
}

TEST(DispatcherTextAnswers, ValueSinksKeepTheWrittenMemberOrder) {
    // ordered_json keeps members in the order they were read, so reading the text back into
    // anything that sorts would show in the dump below as alpha before zeta.
    std::vector<nlohmann::ordered_json> got;
    shell::Reply reply([&got](bool, nlohmann::ordered_json v) { got.push_back(std::move(v)); });
    reply.ok(shell::JsonText{R"({"zeta":1,"alpha":2})"});
    reply.ok(shell::JsonText{"[3]"});  // a second answer is ignored
    // The first answer stands, and [3] never reaches the sink.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dump(), R"({"zeta":1,"alpha":2})");
}

TEST(DispatcherRegistration, BodiesMustFitTheirEntry) {
    boost::asio::io_context io;
    Dispatcher dispatcher(io.get_executor(), context::main_label);
    // These two bodies take the same text and differ in their return type, which is what tells
    // add() whether a body answers at once or is a task.
    auto at_once_text = [](const std::string&) -> CommandResult { return nullptr; };
    auto task_text = [](std::string) -> asio::awaitable<CommandResult> { co_return nullptr; };
    struct Case {
        std::string_view what;
        base::Result<void> added;
        std::string_view message;
    };
    // The add() calls run while this array is being filled, so all the refusals have happened
    // before the good registration below. The checks go in order: form, number of arguments, then
    // each argument. at_once_text takes too few arguments for fetch_url as well, yet the form is
    // what gets reported.
    const Case cases[] = {
        {"not in the table", dispatcher.add("secret_get", at_once_text), "no command secret_get in the table"},
        {"wrong form", dispatcher.add("fetch_url", at_once_text), "command fetch_url runs task, its body answers at once"},
        {"wrong form", dispatcher.add("quarn_shareable", task_text),
         "command quarn_shareable runs at once, its body is a task"},
        {"too few arguments", dispatcher.add("quarn_refract", task_text),
         "command quarn_refract reads 2 JSON arguments, its body takes 1"},
        {"wrong kind", dispatcher.add("resources_watch", at_once_text),
         "command resources_watch: `intervalMs` is count, the body's parameter text"},
        {"optional mismatch",
         dispatcher.add("fetch_url",
                        [](std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                           std::optional<std::uint64_t>, std::optional<bool>) -> asio::awaitable<CommandResult> {
                            // The body has six parameters, as many as the entry, so the count
                            // passes and the comparison gets as far as the plain text that should
                            // be optional.
                            co_return 1;
                        }),
         "command fetch_url: `language` is optional text, the body's parameter text"},
        {"no-argument task with a context",
         dispatcher.add("gateway_sign", [](CallContext) -> asio::awaitable<CommandResult> { co_return 1; }),
         "the body of command gateway_sign takes nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The error may be read only once the result is known to be a failure.
        ASSERT_FALSE(c.added);
        EXPECT_EQ(c.added.error().message, c.message);
    }
    // This name was refused above with a task body. That attempt left nothing behind, so a body
    // that fits is still accepted.
    EXPECT_TRUE(dispatcher.add("quarn_shareable", at_once_text));
    // A second body is refused even though it fits, and the first one stays in place.
    const auto again = dispatcher.add("quarn_shareable", at_once_text);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "command quarn_shareable already has a body");
    EXPECT_TRUE(dispatcher.has_body("quarn_shareable"));
    // fetch_url was tried twice above and refused both times, so it still counts as having no
    // body.
    EXPECT_FALSE(dispatcher.has_body("fetch_url"));
}

}  // namespace
}  // namespace orvane::app
