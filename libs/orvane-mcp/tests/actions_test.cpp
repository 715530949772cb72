// Key names, typed text, the settle decision and the argument checkers of the action tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "devmcp/actions.h"
#include "devmcp/catalogue.h"
#include "devmcp/invoker.h"
#include "devmcp/keys.h"
#include "pagedata/secret_scope.h"

namespace orvane::devmcp {
namespace {

// Pins down the action tools in two layers. The first half calls the pure helpers directly with
// tables of input and expected result: key names, typed text, the settle decision, argument checks
// and result fields. The second half sends whole type and click calls through the dispatcher
// against a scripted page, then compares the outcome with the log of page operations and native
// input. Many checks compare complete messages, so rewording an error or a note breaks them. This
// constant is the tail that most key errors share.
constexpr std::string_view hint =
    "use names like Enter, Tab, Escape, Backspace, ArrowDown, PageUp, F5, a single character, with "
    "Shift+/Control+/Alt+/Meta+ prefixes";

// The two text fields differ only when a modifier changes the character sent: "Control+a" has text
// "\x01" but base text "a".
struct ComboCase {
    std::string input;
    std::string text;
    std::string base_text;
    bool shift, control, alt, meta;
    std::uint16_t key_code;
    std::string key_name;
};

// Names match in any case and outer blanks are dropped, yet key_name keeps the caller's spelling,
// as "RETURN" and "f05" show. A lone "A", "?" or "+" turns shift on by itself, while "Shift+a"
// keeps the small "a" as its text. In "Control++" the last plus is the key and the one before it
// the separator. A character such as "\xc3\xa9" is accepted with key code 0.
TEST(ParseKeyCombo, AcceptedKeys) {
    const ComboCase cases[] = {
        {"Enter", "\r", "\r", false, false, false, false, 0x24, "Enter"},
        {"RETURN", "\r", "\r", false, false, false, false, 0x24, "RETURN"},
        {" enter ", "\r", "\r", false, false, false, false, 0x24, "enter"},
        {"Esc", "\x1b", "\x1b", false, false, false, false, 0x35, "Esc"},
        {"Escape", "\x1b", "\x1b", false, false, false, false, 0x35, "Escape"},
        {"Control+a", "\x01", "a", false, true, false, false, 0x00, "a"},
        {"Ctrl+Shift+Tab", "\t", "\t", true, true, false, false, 0x30, "Tab"},
        {"Meta+c", "c", "c", false, false, false, true, 0x08, "c"},
        {"Cmd+Alt+v", "v", "v", false, false, true, true, 0x09, "v"},
        {"A", "A", "A", true, false, false, false, 0x00, "A"},
        {"Shift+a", "a", "a", true, false, false, false, 0x00, "a"},
        {"+", "+", "+", true, false, false, false, 0x18, "+"},
        {"Control++", "+", "+", true, true, false, false, 0x18, "+"},
        {"F12", "\xef\x9c\x8f", "\xef\x9c\x8f", false, false, false, false, 0x6F, "F12"},
        {"f05", "\xef\x9c\x88", "\xef\x9c\x88", false, false, false, false, 0x60, "f05"},
        {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9", false, false, false, false, 0, "\xc3\xa9"},
        {"Spacebar", " ", " ", false, false, false, false, 0x31, "Spacebar"},
        {"PageUp", "\xef\x9c\xac", "\xef\x9c\xac", false, false, false, false, 0x74, "PageUp"},
        {"?", "?", "?", true, false, false, false, 0x2C, "?"},
        {"Option+Command+ArrowDown", "\xef\x9c\x81", "\xef\x9c\x81", false, false, true, true, 0x7D, "ArrowDown"},
    };
    for (const ComboCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto combo = parse_key_combo(c.input);
        ASSERT_TRUE(combo) << combo.error();
        EXPECT_EQ(combo->stroke.text, c.text);
        EXPECT_EQ(combo->stroke.text_without_modifiers, c.base_text);
        EXPECT_EQ(combo->stroke.shift, c.shift);
        EXPECT_EQ(combo->stroke.control, c.control);
        EXPECT_EQ(combo->stroke.alt, c.alt);
        EXPECT_EQ(combo->stroke.meta, c.meta);
        EXPECT_EQ(combo->stroke.key_code, c.key_code);
        EXPECT_EQ(combo->key_name, c.key_name);
    }
}

// A blank input counts as empty, so the space key has to be named, as with "Spacebar" above. "++"
// reads as the key "+" behind a modifier with no name, whereas "Control+" has no key after its
// plus and is quoted whole. Blanks inside a combination are kept, which makes "Shift " unknown.
// Four modifiers are too many even though each is a known one.
TEST(ParseKeyCombo, RefusedKeysQuoteWhatWasWritten) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty key: " + std::string(hint)},
        {"  ", "empty key: " + std::string(hint)},
        {" ", "empty key: " + std::string(hint)},
        {"Del", "unsupported key \"Del\": " + std::string(hint)},
        {"++", "unknown modifier \"\": " + std::string(hint)},
        {"Control+", "unsupported key \"Control+\": " + std::string(hint)},
        {"Shift+Control+Alt+Meta+a", "too many modifiers in \"Shift+Control+Alt+Meta+a\""},
        {"Shift + A", "unknown modifier \"Shift \": " + std::string(hint)},
        {"Hyper+a", "unknown modifier \"Hyper\": " + std::string(hint)},
        {"F13", "unsupported key \"F13\": " + std::string(hint)},
        {"F0", "unsupported key \"F0\": " + std::string(hint)},
        {"Shift", "unsupported key \"Shift\": " + std::string(hint)},
        {"Ctrl+\"x\"", "unsupported key \"\\\"x\\\"\": " + std::string(hint)},
    };
    for (const auto& [input, message] : cases) {
        const auto combo = parse_key_combo(input);
        ASSERT_FALSE(combo) << input;
        EXPECT_EQ(combo.error(), message);
    }
}

// The brackets make the borders between strokes visible: "ab" sent as two strokes gives "[a][b]",
// sent as one it gives "[ab]".
std::string texts(const std::vector<KeyStroke>& strokes) {
    std::string out;
    for (const auto& s : strokes) out += "[" + s.text + "]";
    return out;
}

TEST(CheckTypedText, StrokesPerCharacterLineBreaksAndChunks) {
    // "\r\n" counts as one line break and gives a single Return. With multiline off, breaks vanish
    // without an error, so "\n\n" yields no strokes at all, just as empty text does.
    const struct {
        std::string text;
        bool multiline;
        std::string strokes;
    } cases[] = {
        {"a\r\nb", true, "[a][\r][b]"},
        {"a\r\nb", false, "[a][b]"},
        {"a\rb\nc", true, "[a][\r][b][\r][c]"},
        {"\n\n", false, ""},
        {"", true, ""},
        {"H\xc3\xa9!", false, "[H][\xc3\xa9][!]"},
    };
    for (const auto& c : cases) {
        const auto strokes = check_typed_text(c.text, c.multiline);
        ASSERT_TRUE(strokes) << strokes.error();
        EXPECT_EQ(texts(*strokes), c.strokes) << c.text;
    }
    const auto capital = check_typed_text("A", false);
    ASSERT_TRUE(capital);
    EXPECT_EQ((*capital)[0], char_key_stroke(U'A'));
    EXPECT_TRUE((*capital)[0].shift);

    // 500 characters is the last length that gets a stroke per character. One more switches to
    // chunks of 64: 501 is seven full chunks, 448 characters, and a rest of 53, so eight strokes.
    // Chunks carry key code 0 because they stand for no single key.
    EXPECT_EQ(check_typed_text(std::string(500, 'x'), false)->size(), 500u);
    const auto chunks = check_typed_text(std::string(501, 'x'), false);
    ASSERT_EQ(chunks->size(), 8u);
    EXPECT_EQ((*chunks)[0].text.size(), 64u);
    EXPECT_EQ((*chunks)[7].text.size(), 53u);
    EXPECT_EQ((*chunks)[7].key_code, 0);
    // A line break ends a chunk; the Return between the runs is a key of its own.
    const auto broken = check_typed_text(std::string(300, 'y') + "\n" + std::string(300, 'z'), true);
    ASSERT_TRUE(broken);
    // The 601 characters are over the limit, so both runs are chunked. The first 300 give four
    // chunks of 64 and one of 44, at indexes 0 to 4, which puts the Return at index 5.
    EXPECT_EQ((*broken)[5], return_key_stroke());
}

// Multiline is on here, so the refusals have nothing to do with line breaks being disallowed. The
// code is reported as a code point, not as bytes: "\xc2\x85" becomes U+0085. The string with a NUL
// needs its explicit length, or it would end after the "a".
TEST(CheckTypedText, RefusesControlCharactersBeforeAnyStroke) {
    for (const auto& [text, code] : std::vector<std::pair<std::string, std::string>>{
             {"a\tb", "U+0009"}, {"x\x7f", "U+007F"}, {"\xc2\x85", "U+0085"}, {std::string("a\0", 2), "U+0000"}}) {
        const auto strokes = check_typed_text(text, true);
        ASSERT_FALSE(strokes);
        EXPECT_EQ(strokes.error(),
                  "the text contains the control character " + code + ", which a native key stroke would not insert as text");
    }
}

// ---- The settle decision: one table for every caller ----

SettleSample sample(std::uint64_t elapsed, std::optional<std::string> url, std::optional<std::string> doc,
                    std::optional<bool> busy = false, std::optional<std::string> ready = "complete",
                    std::uint32_t inflight = 0, std::int64_t idle = INT64_MAX) {
    // The defaults describe a page at rest: not busy, completely loaded, no request in flight and
    // idle for the longest possible time. A case therefore spells out just the readings that
    // matter to it. A missing url or doc stands for a reading that could not supply it.
    SettleSample s;
    s.elapsed_ms = elapsed;
    s.url = std::move(url);
    s.doc = std::move(doc);
    s.busy = busy;
    s.ready_state = std::move(ready);
    s.inflight = inflight;
    s.idle_ms = idle;
    return s;
}

// The limits go to settle_watch_new in the order written here: the change window, the deadline and
// the quiet time. The braces for the outcome hold the address, the elapsed time, then whether it
// navigated, whether the document is new and whether it settled.
struct SettleCase {
    const char* name;
    std::string before_url, before_doc;
    std::uint64_t min_ms, max_ms;
    std::int64_t quiet_ms;
    std::vector<SettleSample> samples;
    std::size_t decided_at;  // index of the sample that gives the outcome
    SettleOutcome outcome;
};

TEST(SettleWatch, DecidesForEveryCaller) {
    const SettleCase cases[] = {
        {"no change: done after the change window",
         "http://a/", "d1", 400, 10000, 300,
         {sample(0, "http://a/", "d1"), sample(200, "http://a/", "d1"), sample(410, "http://a/", "d1")},
         2, {"http://a/", 410, false, false, true}},
        {"new document: waits for it to load and go quiet",
         "http://a/", "d1", 400, 10000, 300,
         {sample(0, "http://a/", "d1", true), sample(90, "http://b/", "d2", false, "interactive"),
          sample(180, "http://b/", "d2", false, "complete", 1, 0), sample(270, "http://b/", "d2", false, "complete", 0, 100),
          sample(800, "http://b/", "d2", false, "complete", 0, 400)},
         4, {"http://b/", 800, true, true, true}},
        {"hash change: navigated, same document",
         "http://a/", "d1", 400, 10000, 300,
         {sample(0, "http://a/#x", "d1")},
         0, {"http://a/#x", 0, true, false, true}},
        {"endless polling: not settled at the deadline",
         "http://a/", "d1", 400, 10000, 300,
         {sample(0, "http://b/", "d2", false, "complete", 1, 0), sample(5000, "http://b/", "d2", false, "complete", 1, 0),
          sample(10000, "http://b/", "d2", false, "complete", 2, 0)},
         2, {"http://b/", 10000, true, true, false}},
        {"loading without a new address: waits, yet reports no navigation",
         "http://a/", "d1", 150, 10000, 300,
         {sample(0, "http://a/", "d1", true), sample(100, "http://a/", "d1", false)},
         1, {"http://a/", 100, false, false, true}},
        {"empty before values never count as changed",
         "", "", 400, 10000, 300,
         {sample(0, "http://x/", "dx"), sample(400, "http://y/", "dy")},
         1, {"http://y/", 400, false, false, true}},
        {"between documents a reading without doc and engine is no rest",
         "http://a/", "d1", 0, 1000, 0,
         {sample(0, "http://b/", std::nullopt, std::nullopt), sample(50, std::nullopt, std::nullopt, std::nullopt),
          sample(1000, std::nullopt, std::nullopt, std::nullopt)},
         2, {"http://b/", 1000, true, false, false}},
        {"a change window of zero with no change ends at once; the deadline never undercuts it",
         "http://a/", "d1", 0, 0, 300,
         {sample(0, std::nullopt, std::nullopt)},
         0, {"http://a/", 0, false, false, true}},
    };
    for (const SettleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The watch carries what earlier readings showed, so it is made anew for each case and
        // stepped in sample order.
        SettleWatch watch = settle_watch_new(c.before_url, c.before_doc, c.min_ms, c.max_ms, c.quiet_ms);
        // Holds for a window longer than the deadline as well as for the zero limits of the last
        // case.
        EXPECT_GE(watch.deadline_ms, watch.change_window_ms);
        std::optional<SettleOutcome> outcome;
        std::size_t at = 0;
        // Stops at the first outcome, so a decision that comes too early fails on the index even
        // if its values happen to be right.
        for (; at < c.samples.size(); ++at) {
            outcome = settle_watch_step(watch, c.samples[at]);
            if (outcome) break;
        }
        ASSERT_TRUE(outcome);
        EXPECT_EQ(at, c.decided_at);
        EXPECT_EQ(*outcome, c.outcome);
    }
    // The wait for navigation after an action that already navigated: seen at the first reading.
    SettleWatch watch = settle_watch_new("http://a/", "d1", 5000, 5000, 500);
    const auto landed = settle_watch_step(watch, sample(0, "http://b/", "d2", false, "complete", 0, 600));
    ASSERT_TRUE(landed);
    EXPECT_TRUE(landed->navigated && landed->new_document && landed->settled);
}

TEST(ActionArguments, TargetsLocatorsAndInputModes) {
    using nlohmann::json;
    EXPECT_EQ(*parse_locator_target({{"ref", "e12"}}, true), json({{"ref", "e12"}}));
    // A refused ref is quoted with at most 20 characters, so a long argument cannot flood the
    // message.
    EXPECT_EQ(parse_locator_target({{"ref", "button-number-one-two"}}, true).error(),
              "not a ref: button-number-one-tw (refs look like e12)");
    // The role is lowered to match ARIA names, but the accessible name keeps its capitals.
    EXPECT_EQ(*parse_locator_target({{"locator", {{"role", "Button"}, {"name", "Buy"}}}}, true),
              json({{"locator", {{"role", "button"}, {"name", "Buy"}}}}));
    // The second argument says whether a target is required. Without it, an empty object is a
    // valid answer meaning no target.
    EXPECT_EQ(*parse_locator_target(json::object(), false), json::object());
    EXPECT_EQ(parse_locator_target(json::object(), true).error(), "pass ref (from snapshot or find) or locator {role, name}");
    // The last entry shows that nth alone does not make a locator: it picks among matches, and
    // something has to produce them first. The name with 501 characters is one over its limit.
    const std::pair<json, std::string> refusals[] = {
        {json::array(), "locator must be an object {role, name, text, nth, exact}"},
        {{{"label", "x"}}, "unknown locator key label: use role, name, text, nth, exact"},
        {{{"role", 3}}, "locator.role must be a string"},
        {{{"role", "push-button"}}, "locator.role must be an ARIA role name such as button, link, textbox"},
        {{{"name", std::string(501, 'n')}}, "locator.name is longer than 500 characters"},
        {{{"text", 1}}, "locator.text must be a string"},
        {{{"name", "a"}, {"nth", -1}}, "locator.nth must be an integer from 0"},
        {{{"name", "a"}, {"nth", 1.5}}, "locator.nth must be an integer from 0"},
        {{{"name", "a"}, {"exact", "yes"}}, "locator.exact must be a boolean"},
        {{{"nth", 0}}, "a locator needs at least one of role, name, text"},
    };
    for (const auto& [locator, message] : refusals) EXPECT_EQ(check_locator(locator).error(), message) << locator;

    EXPECT_EQ(*parse_input_mode(json::object()), InputMode::automatic);
    // A value that is not a string is treated like a missing one, while an unknown string is
    // refused and cut to 20 characters in the message.
    EXPECT_EQ(*parse_input_mode({{"input", 5}}), InputMode::automatic);
    EXPECT_EQ(*parse_input_mode({{"input", "native"}}), InputMode::native);
    EXPECT_EQ(parse_input_mode({{"input", "trusted-please-really"}}).error(),
              "input must be auto, native or synthetic, not trusted-please-reall");
}

TEST(ActionResultFields, InputAndNavigation) {
    nlohmann::json data = nlohmann::json::object();
    add_input_fields(data, {true, false}, std::string("why"));
    stale_refs_notice(data, {"http://b/", 900, true, true, true});
    // The library keeps object keys sorted, so the dump does not depend on the order in which the
    // two helpers add their fields.
    EXPECT_EQ(data.dump(),
              R"({"input":"native","inputNote":"why","navigated":true,"newDocument":true,)"
              R"("note":"the tab shows a new document: refs from earlier snapshots are stale","onScreen":false,)"
              R"("settled":true,"url":"http://b/"})");
    nlohmann::json still = nlohmann::json::object();
    add_input_fields(still, {false, false}, std::nullopt);
    stale_refs_notice(still, {"http://a/", 400, false, false, true});
    // Without a navigation only that one fact is added: the address, the settled flag and the note
    // stay out. onScreen is likewise left out for synthetic input.
    EXPECT_EQ(still.dump(), R"({"input":"synthetic","navigated":false})");
}

TEST(VerifyArguments, UrlPatternsAndTimeouts) {
    const std::string url = "https://shop.example.com/orders/7";
    const struct {
        const char* pattern;
        bool matches;
    } cases[] = {
        {"/orders", true},  {"", true},        {"ORDERS", false},          {"*/orders/*", true},
        {"*/orders", false}, {"*", true},      {"https://*.example.com/*", true}, {"https://*/7", true},
        {"*orders*orders*", false}, {"https://shop.example.com/orders/7*7", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches_wildcard(url, c.pattern), c.matches) << c.pattern;
    EXPECT_EQ(verify_timeout_ms({{"timeoutMs", 2000}}), 2000u);
    // Larger values are capped at 30000, whereas negative, fractional, non-numeric and absent ones
    // become 0.
    EXPECT_EQ(verify_timeout_ms({{"timeoutMs", 60000}}), 30000u);
    for (const nlohmann::json& bad : {nlohmann::json{{"timeoutMs", -5}}, nlohmann::json{{"timeoutMs", 1.5}},
                                      nlohmann::json{{"timeoutMs", "100"}}, nlohmann::json::object()}) {
        EXPECT_EQ(verify_timeout_ms(bad), 0u) << bad;
    }
}

}  // namespace
}  // namespace orvane::devmcp

// ---- The rulings around native input, against a page that answers from a script ----

namespace orvane::devmcp {
namespace {

// A tab whose page library answers each operation from a table; records what was sent natively and
// which operations ran.
class ScriptedPage : public HostWithOwnRoles<ToolHost> {
public:
    std::map<std::string, std::vector<nlohmann::json>> answers;  // op -> successive values (the last repeats)
    std::vector<std::string> ops;
    std::vector<nlohmann::json> op_args;  // in step with ops; null for native input
    std::vector<NativeInput> sent;
    std::string url = "http://127.0.0.1:8000/form";

    asio::awaitable<base::Result<std::string>> run_page_op(std::string, std::string op, std::string args,
                                                           std::chrono::milliseconds) override {
        // Logged before the answer is looked up, so an operation that fails still shows in ops.
        ops.push_back(op);
        op_args.push_back(nlohmann::json::parse(args.empty() ? "{}" : args));
        auto it = answers.find(op);
        // An operation that a test did not script fails like an unavailable page, so a call that
        // takes an unexpected path surfaces as an error.
        if (it == answers.end() || it->second.empty()) co_return base::fail(base::ErrorCode::Unavailable, "no answer");
        nlohmann::json value = it->second.front();
        // The last value stays in place. With {same_page, untrusted} the first probe gets
        // same_page and any later one gets untrusted.
        if (it->second.size() > 1) it->second.erase(it->second.begin());
        // A string that starts with "fail:" is scripted as an error, with the rest as its message.
        // Such a string cannot be given as an ordinary value.
        if (value.is_string() && value.get<std::string>().starts_with("fail:")) {
            co_return base::fail(base::ErrorCode::Unavailable, value.get<std::string>().substr(5));
        }
        co_return nlohmann::json{{"ok", true}, {"value", value}}.dump();
    }
    asio::awaitable<base::Result<std::pair<std::string, bool>>> tab_page_state(std::string) override {
        co_return std::pair{url, false};
    }
    asio::awaitable<base::Result<bool>> send_native_input(std::string, NativeInput input) override {
        ops.emplace_back("native");
        // Adds a null entry so that op_args keeps the same indexes as ops.
        op_args.emplace_back();
        sent.push_back(std::move(input));
        co_return true;
    }
};

// Runs a coroutine to its end on the calling thread. run() returns once no work is left, so the
// future is ready when get() is called, and get() rethrows what the task threw. Without restart()
// a later run() on the same context would return at once and its future would never be filled.
template <typename T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    io.restart();
    return future.get();
}

// Bundles what one tool call needs. Tests script the page before run() and read its log
// afterwards. The log is not cleared between runs, which is why a second scenario gets an
// ActionCall of its own. The tool name must exist in the catalogue because the lookup is
// dereferenced unchecked.
struct ActionCall {
    ScriptedPage page;
    SessionContext session;
    asio::io_context io;
    const ToolCaller* caller = nullptr;
    ToolOutcome run(const char* tool, nlohmann::json args) {
        ToolCall call{page, session, *find_tool(tool), "t1", std::nullopt, Settings{}, std::move(args), caller};
        call.settings.enabled = true;
        call.settings.groups.passwordFields = true;
        return run_on(io, dispatch_tool_call(std::move(call)));
    }
};

// The answer to focusField, and the baseline for the typing tests: later probes are compared with
// its document and the origin of its address.
const nlohmann::json focused = {{"ref", "e3"},   {"doc", "d1"},       {"url", "http://127.0.0.1:8000/form"},
                                {"multiline", false}, {"focused", true}, {"sensitive", false}, {"fingerprint", nullptr}};

// Agrees with the focused field but says nothing about trusted input. That is enough before the
// first run of keys, but after a run the tests script a probe that reports on it.
const nlohmann::json same_page = {{"doc", "d1"}, {"url", "http://127.0.0.1:8000/form"}, {"armed", true}};

// Flags overwrite entries of the same name, so {"doc", "d2"} moves the page to another document
// while the address stays.
nlohmann::json probe_with(const nlohmann::json& flags) {
    nlohmann::json probe = same_page;
    probe.update(flags);
    return probe;
}

// The characters of the key strokes sent, run by run.
std::vector<std::string> typed_runs(const std::vector<NativeInput>& sent) {
    std::vector<std::string> runs;
    for (const auto& input : sent) {
        std::string run;
        for (const KeyStroke& stroke : key_strokes_of(input)) run += stroke.text;
        runs.push_back(std::move(run));
    }
    return runs;
}

TEST(TypingRulings, StopsWhenThePageMovedBeforeTheKeys) {
    const std::string moved =
        "typing stopped: the tab changed document or origin after the field was focused, so nothing more was sent";
    // Another document, the same document at another origin, or a page that cannot be read.
    for (const nlohmann::json& probe : {probe_with({{"doc", "d2"}}), probe_with({{"url", "http://127.0.0.2:8000/form"}}),
                                        nlohmann::json("fail:the page did not answer within 1 s")}) {
        SCOPED_TRACE(probe.dump());
        ActionCall c;
        c.page.answers["focusField"] = {focused};
        c.page.answers["probe"] = {probe};
        const auto typed = c.run("type", {{"ref", "e3"}, {"text", "hello"}});
        ASSERT_FALSE(typed);
        EXPECT_EQ(typed.error().message, moved);
        // The error alone would not prove this: the probe has to come between focusing and the
        // first key, or part of the text would already be in the wrong page.
        EXPECT_TRUE(c.page.sent.empty());
    }
}

// Keys go in runs of ten, in order, and the page is asked before each run: a navigation or a new
// origin between runs stops the typing there.
TEST(TypingRulings, KeysGoInCheckedRunsAndStopWhenThePageMovesBetweenThem) {
    // 25 characters make runs of 10, 10 and 5.
    const std::string text = "twenty-five characters ok";
    ActionCall c;
    c.page.answers["focusField"] = {focused};
    c.page.answers["probe"] = {probe_with({{"trustedKeyDown", true}})};
    // Both flags are needed for success without a fallback: the same operation with matches and
    // changed false leads to synthetic typing or an error further down.
    c.page.answers["checkField"] = {{{"doc", "d1"}, {"known", true}, {"matches", true}, {"changed", true}}};
    const auto typed = c.run("type", {{"ref", "e3"}, {"text", text}});
    ASSERT_TRUE(typed) << typed.error().message;
    EXPECT_EQ(std::get<JsonOutput>(*typed).value["input"], "native");
    EXPECT_EQ(typed_runs(c.page.sent), (std::vector<std::string>{"twenty-fiv", "e characte", "rs ok"}));
    const std::vector<std::string> expected_ops = {"focusField", "probe", "native", "probe", "native", "probe", "native", "checkField"};
    EXPECT_EQ(c.page.ops, expected_ops);
    // The runs are queued: each check after the first waits in the page for the key-ups sent so far,
    // and the field check for all of them.
    for (const auto& input : c.page.sent) EXPECT_TRUE(std::holds_alternative<QueuedKeyStrokes>(input));
    // Index 1 is the first probe, sent before any key, so there is nothing to wait for. The later
    // checks sit at 3, 5 and 7, and their counts add up over the runs: 10, 10 + 10, then 10 + 10 +
    // 5.
    EXPECT_EQ(c.page.op_args[1], nlohmann::json::object());
    EXPECT_EQ(c.page.op_args[3]["awaitKeyUps"], 10);
    EXPECT_EQ(c.page.op_args[5]["awaitKeyUps"], 20);
    EXPECT_EQ(c.page.op_args[7]["awaitKeyUps"], 25);

    // A long text goes in inserted pieces, which send no key-ups: each run waits for the page instead.
    ActionCall pieces;
    pieces.page.answers["focusField"] = {focused};
    pieces.page.answers["probe"] = {probe_with({{"trustedInput", true}})};
    pieces.page.answers["checkField"] = {{{"doc", "d1"}, {"known", true}, {"matches", true}, {"changed", true}}};
    // 501 characters are one more than check_typed_text turns into single keys, so this text
    // arrives as chunks.
    ASSERT_TRUE(pieces.run("type", {{"ref", "e3"}, {"text", std::string(501, 'x')}}));
    ASSERT_FALSE(pieces.page.sent.empty());
    for (const auto& input : pieces.page.sent) EXPECT_TRUE(std::holds_alternative<std::vector<KeyStroke>>(input));
    // The entries for native input are null, and contains() is false for those, so the loop can
    // pass over the whole log.
    for (const auto& args : pieces.page.op_args) EXPECT_FALSE(args.contains("awaitKeyUps")) << args.dump();

    // The second variant changes only http to https. Host and port are the same, but the scheme is
    // part of the origin.
    for (const nlohmann::json& later : {probe_with({{"doc", "d2"}, {"trustedKeyDown", true}}),
                                        probe_with({{"url", "https://127.0.0.1:8000/form"}, {"trustedKeyDown", true}})}) {
        SCOPED_TRACE(later.dump());
        ActionCall moved;
        moved.page.answers["focusField"] = {focused};
        // The three values answer the probes before the first, second and third run. The third one
        // reports the move, so 20 characters have gone out and the last five are held back.
        moved.page.answers["probe"] = {same_page, probe_with({{"trustedKeyDown", true}}), later};
        const auto stopped = moved.run("type", {{"ref", "e3"}, {"text", text}});
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().message,
                  "typing stopped: the tab changed document or origin after the field was focused, so nothing more was sent");
        EXPECT_EQ(typed_runs(moved.page.sent), (std::vector<std::string>{"twenty-fiv", "e characte"}));
    }
}

// After a run the page must have seen trusted key input; a page that saw none, or only events made
// by a script, gets no further keys: auto types synthetically, native fails, a secret is not retyped.
TEST(TypingRulings, KeysThatDidNotArriveAsTrustedInputStopTheNativeRuns) {
    const nlohmann::json untrusted = probe_with({{"trustedKeyDown", false}, {"trustedInput", false}, {"untrusted", 4}});
    struct Case {
        const char* input;
        bool sensitive;
        const char* error;  // empty: typed synthetically
    };
    for (const Case& k : {Case{"auto", false, ""}, Case{"native", false, "native typing did not reach the field"},
                          Case{"auto", true, "native typing did not reach the field; a secret is not typed a second time"}}) {
        SCOPED_TRACE(std::string(k.input) + (k.sensitive ? " secret" : ""));
        ActionCall c;
        nlohmann::json field = focused;
        field["sensitive"] = k.sensitive;
        c.page.answers["focusField"] = {field};
        // The first probe lets the first ten characters go. The second one, asked before the next
        // run, reports that they did not arrive as trusted input, so exactly one native send is
        // expected in all three cases.
        c.page.answers["probe"] = {same_page, untrusted};
        c.page.answers["info"] = {same_page};
        c.page.answers["type"] = {{{"typed", 25}, {"submitted", nullptr}, {"ref", "e3"}, {"doc", "d1"}}};
        const auto typed = c.run("type", {{"ref", "e3"}, {"text", "twenty-five characters ok"}, {"input", k.input}});
        EXPECT_EQ(c.page.sent.size(), 1u);
        // The native path is given up before its final check of the field, whichever way the call
        // ends.
        EXPECT_EQ(std::count(c.page.ops.begin(), c.page.ops.end(), "checkField"), 0);
        if (*k.error != '\0') {
            ASSERT_FALSE(typed);
            EXPECT_EQ(typed.error().message, k.error);
            // The "type" operation is scripted in the failing cases too, so its absence from the
            // log shows a decision, not a lack of an answer.
            EXPECT_EQ(std::count(c.page.ops.begin(), c.page.ops.end(), "type"), 0);
            continue;
        }
        ASSERT_TRUE(typed) << typed.error().message;
        const auto& value = std::get<JsonOutput>(*typed).value;
        EXPECT_EQ(value["input"], "synthetic");
        EXPECT_EQ(value["inputNote"], "native typing did not reach the field; typed synthetically");
    }
}

// A call of its own with "secret": true holds what it typed, as a run holds what its steps type: later
// answers about any tab are masked with it. A run's own steps leave that to the run.
TEST(TypingRulings, ADirectSecretIsHeldLikeARunsSecret) {
    const ToolCaller agent{.kind = CallerKind::session}, script{.kind = CallerKind::script};
    struct Case {
        const char* name;
        const ToolCaller* caller;
        bool held;
    };
    for (const Case& k : {Case{"no caller", nullptr, true}, Case{"an agent's session", &agent, true},
                          Case{"a script's step", &script, false}}) {
        SCOPED_TRACE(k.name);
        // The held secrets are read without reference to a call and outlive it, so the case name
        // keeps one case from finding the text of another.
        const std::string secret = std::string("Qz7!held ") + k.name;
        ActionCall c;
        c.caller = k.caller;
        c.page.answers["focusField"] = {focused};
        c.page.answers["probe"] = {probe_with({{"trustedKeyDown", true}})};
        c.page.answers["checkField"] = {{{"doc", "d1"}, {"known", true}, {"matches", true}, {"changed", true}}};
        ASSERT_TRUE(c.run("type", {{"ref", "e3"}, {"text", secret}, {"secret", true}}));
        // Counts equal entries, which also catches a secret that is held twice.
        EXPECT_EQ(std::ranges::count(pagedata::held_typed_secrets(), secret), k.held ? 1 : 0);
        // Without the flag nothing is held.
        ActionCall plain;
        plain.caller = k.caller;
        // Copying after the run is fine because lists with a single value are not used up.
        plain.page.answers = c.page.answers;
        plain.page.answers["focusField"] = {focused};
        plain.page.answers["probe"] = {probe_with({{"trustedKeyDown", true}})};
        ASSERT_TRUE(plain.run("type", {{"ref", "e3"}, {"text", secret + " plain"}}));
        // The text begins with the secret held above, but whole entries are compared, so that one
        // does not count here.
        EXPECT_EQ(std::ranges::count(pagedata::held_typed_secrets(), secret + " plain"), 0);
    }
}

TEST(TypingRulings, ASecretThatWentAstrayIsNotTypedAgain) {
    ActionCall c;
    nlohmann::json password = focused;
    password["sensitive"] = true;
    c.page.answers["focusField"] = {password};
    // The seven characters fit in one run, so the only probe comes before it and the missing flags
    // are never asked about. It is the field check that notices the text did not arrive.
    c.page.answers["probe"] = {same_page};
    c.page.answers["checkField"] = {{{"doc", "d1"}, {"known", true}, {"matches", false}, {"changed", false}}};
    const auto typed = c.run("type", {{"ref", "e3"}, {"text", "hunter2"}});
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message, "native typing did not reach the field; a secret is not typed a second time");
    EXPECT_EQ(c.page.sent.size(), 1u);
    EXPECT_EQ(std::count(c.page.ops.begin(), c.page.ops.end(), "type"), 0);
    // The message goes back to the caller, so it must not repeat the typed text.
    EXPECT_FALSE(typed.error().message.contains("hunter2"));

    // A plain field falls back to synthetic typing after the same check.
    ActionCall plain;
    plain.page.answers["focusField"] = {focused};
    plain.page.answers["probe"] = {same_page};
    plain.page.answers["info"] = {same_page};
    plain.page.answers["checkField"] = {{{"doc", "d1"}, {"known", true}, {"matches", false}, {"changed", false}}};
    plain.page.answers["type"] = {{{"typed", 5}, {"submitted", nullptr}, {"ref", "e3"}, {"doc", "d1"}}};
    const auto fallback = plain.run("type", {{"ref", "e3"}, {"text", "hello"}});
    ASSERT_TRUE(fallback) << fallback.error().message;
    const auto& value = std::get<JsonOutput>(*fallback).value;
    // The only difference from the first half that decides this is the sensitive flag: the failed
    // check is the same, but a plain text may be typed a second time.
    EXPECT_EQ(value["input"], "synthetic");
    EXPECT_EQ(value["inputNote"], "native typing did not reach the field; typed synthetically");
}

TEST(TrustedInputRuling, AProbeThatCannotBeReadConfirmsNothing) {
    const nlohmann::json point = {{"x", 10},  {"y", 10}, {"ref", "e1"}, {"doc", "d1"}, {"url", "http://127.0.0.1:8000/form"},
                                  {"fingerprint", nullptr}, {"obscuredBy", nullptr}};
    ActionCall c;
    c.page.answers["point"] = {point};
    // The click itself goes out, but a failed probe is no confirmation. With input set to native
    // there is no synthetic fallback, so the call ends in an error.
    c.page.answers["probe"] = {"fail:the page did not answer within 1 s"};
    const auto native = c.run("click", {{"ref", "e1"}, {"input", "native"}});
    ASSERT_FALSE(native);
    EXPECT_EQ(native.error().message, "the native click was sent but the page saw no trusted mousedown");

    // The probe's word, or a new document, confirms.
    ActionCall seen;
    seen.page.answers["point"] = {point};
    seen.page.answers["probe"] = {{{"doc", "d1"}, {"armed", true}, {"trustedMouseDown", true}}};
    // The document is still d1, so the confirmation here can come only from the trustedMouseDown
    // flag of the probe.
    seen.page.answers["info"] = {{{"doc", "d1"}, {"url", "http://127.0.0.1:8000/form"}, {"readyState", "complete"}}};
    const auto clicked = seen.run("click", {{"ref", "e1"}, {"input", "native"}});
    ASSERT_TRUE(clicked) << clicked.error().message;
    EXPECT_EQ(std::get<JsonOutput>(*clicked).value["input"], "native");
}

}  // namespace
}  // namespace orvane::devmcp
