// The action tools in WebKitGTK: trusted clicks and key strokes through the engine, typing checked
// inside the page, the synthetic fallbacks, and the guards around them.
#include "devmode_fixture.h"

#include <iostream>

#include "base/encoding.h"

namespace orvane::devhost {
namespace {

using namespace test;

constexpr std::string_view actions_body = R"html(
<h1>Actions</h1>
<button id="go" onclick="document.getElementById('status').textContent = 'clicked trusted=' + event.isTrusted">Go</button>
<p id="status">idle</p>
<form action="/done" method="get"><label>Query <input id="q" name="q"></label></form>
<div id="ed" contenteditable="true" role="textbox" aria-label="Notes"></div>
<label>Size <select id="size" onchange="document.getElementById('status').textContent = 'size=' + this.value">
<option value="s">Small</option><option value="m">Medium</option></select></label>
<label>Secret <input id="pw" type="password"></label>
<div style="position:relative"><button id="covered">Covered</button>
<div role="dialog" aria-label="Veil" style="position:absolute;inset:0;background:#fff"></div></div>
<button id="deaf" onclick="document.getElementById('status').textContent = 'deaf trusted=' + event.isTrusted">Deaf</button>
<script>
for (const type of ['pointerdown', 'mousedown']) {
  window.addEventListener(type, (e) => { if (document.body.dataset.deaf) e.stopImmediatePropagation(); }, true);
}
</script>
<p hidden>Secret plans</p>
<label><input id="agree" type="checkbox"> Agree</label>
<label>Slow <input id="slow"></label>
<script>
// Each key takes the page this long, as on a machine that starves its page process.
document.getElementById('slow').addEventListener('keydown', () => { for (const t = Date.now() + 700; Date.now() < t;); });
</script>
<button id="store" onclick="localStorage.setItem('k', 'v'); document.getElementById('status').textContent = 'stored ' + localStorage.getItem('k')">Store</button>
<div style="height:3000px"></div>)html";

class DevmodeActions : public DevmodeHostFixture {
protected:
    std::string settings_json() const override {
        return R"({"enabled": true, "scope": "shared", "groups": {"passwordFields": false, "evaluate": true}})";
    }
    void add_pages() override {
        m_server.page("/actions", page("Actions", std::string(actions_body)));
        m_server.page("/done", page("Done", "<h1>Searched</h1>"));
        m_server.page("/tall", page("Tall", R"(<div style="height:30000px">top</div>)"));
    }
    void SetUp() override {
        DevmodeHostFixture::SetUp();
        open_tab("t1", "/actions");
        ASSERT_TRUE(m_host->set_tab_shared("t1", true));
        // Loaded is not yet laid out on a busy machine: wait until the last button has a box.
        for (int pass = 0; pass < 250; ++pass) {
            if (page_value("document.getElementById('deaf').getClientRects().length > 0") == "true") return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "the page was not laid out";
    }

    // The JSON inside a fenced tool result.
    static json data_of(const std::string& text) {
        const auto open = text.find("\n{");
        const auto close = text.rfind("}\n<<<END_UNTRUSTED_PAGE_CONTENT");
        if (open == std::string::npos || close == std::string::npos) return json();
        return json::parse(text.substr(open + 1, close - open), nullptr, false);
    }
    json ok_call(const std::string& tool, json args) {
        args["tabId"] = "t1";
        auto [text, error] = call(tool, args);
        EXPECT_FALSE(error) << tool << ": " << text;
        json data = data_of(text);
        EXPECT_TRUE(data.is_object()) << tool << ": " << text;
        return data.is_object() ? data : json::object();
    }
    std::string failed_call(const std::string& tool, json args) {
        args["tabId"] = "t1";
        auto [text, error] = call(tool, args);
        EXPECT_TRUE(error) << tool << ": " << text;
        return text;
    }
    // Reads the page's DOM from the page library's world.
    std::string page_value(const std::string& expression) {
        const auto reply = run(m_host->tab_pages().run_page_op("t1", "evaluate", json{{"expression", expression}}.dump(), 5s));
        if (!reply) return "(" + reply.error().message + ")";
        const json parsed = json::parse(*reply, nullptr, false);
        return parsed.is_object() && parsed.contains("value") ? parsed["value"]["result"].dump() : *reply;
    }
    // A locator for role and exact name, with the call's other arguments.
    // The width and height in an image result's PNG header.
    std::pair<std::uint32_t, std::uint32_t> screenshot_size(json args) {
        args["tabId"] = "t1";
        auto reply = run(devmcp::handle_mcp_request(m_state, 1, "tools/call", {{"name", "screenshot"}, {"arguments", args}}, {}));
        EXPECT_TRUE(reply && (*reply)["content"][0]["type"] == "image") << (reply ? reply->dump().substr(0, 300) : "");
        if (!reply || (*reply)["content"][0]["type"] != "image") return {0, 0};
        EXPECT_EQ((*reply)["content"][0]["mimeType"], "image/png");
        const auto png = base::base64_decode((*reply)["content"][0]["data"].get<std::string>());
        if (!png || png->size() < 24) return {0, 0};
        const auto be32 = [&](std::size_t at) {
            return (std::uint32_t((*png)[at]) << 24) | (std::uint32_t((*png)[at + 1]) << 16) |
                   (std::uint32_t((*png)[at + 2]) << 8) | std::uint32_t((*png)[at + 3]);
        };
        return {be32(16), be32(20)};
    }
    static json by(const std::string& role, const std::string& name, json args = json::object()) {
        args["locator"] = {{"role", role}, {"name", name}, {"exact", true}};
        return args;
    }
};

TEST_F(DevmodeActions, ClickTypeSelectScrollAndSubmitWithTrustedInput) {
    const json found = ok_call("find", {{"role", "button"}, {"name", "Go"}, {"exact", true}});
    const std::string ref = found["matches"][0]["ref"];
    const json clicked = ok_call("click", {{"ref", ref}});
    EXPECT_EQ(clicked["clicked"], true) << clicked;
    EXPECT_EQ(clicked["input"], "native") << clicked;
    EXPECT_EQ(clicked["navigated"], false) << clicked;
    EXPECT_EQ(clicked["target"]["name"], "Go") << clicked;
    EXPECT_EQ(clicked["target"]["id"], "go") << clicked;
    EXPECT_EQ(page_value("document.getElementById('status').textContent"), R"("clicked trusted=true")");

    // The same click, synthetic on request.
    const json synthetic = ok_call("click", {{"ref", ref}, {"input", "synthetic"}});
    EXPECT_EQ(synthetic["input"], "synthetic") << synthetic;
    EXPECT_EQ(page_value("document.getElementById('status').textContent"), R"("clicked trusted=false")");

    const json typed = ok_call("type", {{"locator", {{"role", "textbox"}, {"name", "Query"}}}, {"text", "Héllo"}});
    EXPECT_EQ(typed["typed"], 5) << typed;
    EXPECT_EQ(typed["input"], "native") << typed;
    EXPECT_FALSE(typed.contains("valueMatches")) << typed;
    EXPECT_FALSE(typed.dump().contains("Héllo")) << typed;
    EXPECT_EQ(page_value("document.getElementById('q').value"), R"("Héllo")");
    const json appended = ok_call("type", {{"locator", {{"role", "textbox"}, {"name", "Query"}}}, {"text", " you\nthere"},
                                           {"append", true}});
    EXPECT_EQ(appended["input"], "native") << appended;
    EXPECT_EQ(page_value("document.getElementById('q').value"), R"("Héllo youthere")");

    const json edited = ok_call("type", by("textbox", "Notes", {{"text", "line one\nline two"}}));
    EXPECT_EQ(edited["input"], "native") << edited;
    EXPECT_EQ(page_value("document.getElementById('ed').innerText.replace(/\\n$/, '')"), R"("line one\nline two")");

    // A tab in the text cannot be a native stroke: auto types it synthetically, native refuses.
    const json tabbed = ok_call("type", by("textbox", "Notes", {{"text", "a\tb"}}));
    EXPECT_EQ(tabbed["input"], "synthetic") << tabbed;
    EXPECT_TRUE(tabbed["inputNote"].get<std::string>().starts_with("the text contains the control character U+0009"));
    EXPECT_EQ(failed_call("type", by("textbox", "Notes", {{"text", "a\tb"}, {"input", "native"}})),
              "the text contains the control character U+0009, which a native key stroke would not insert as text");

    const json selected = ok_call("select", by("combobox", "Size", {{"values", {"Medium", 5}}}));
    EXPECT_EQ(selected["selected"], json({"m"})) << selected;
    EXPECT_EQ(selected["navigated"], false) << selected;
    EXPECT_EQ(page_value("document.getElementById('status').textContent"), R"("size=m")");
    EXPECT_EQ(failed_call("select", by("combobox", "Size", {{"values", json::array()}})),
              "`values` must be a non-empty array of strings");

    const json scrolled = ok_call("scroll", json::object());
    EXPECT_GT(scrolled["scrollY"].get<double>(), 0) << scrolled;
    EXPECT_FALSE(scrolled.contains("target")) << scrolled;

    const json tab = ok_call("press_key", {{"key", "Tab"}});
    EXPECT_FALSE(tab.contains("navigated")) << tab;

    // Enter in the search field submits the form natively and the navigation is waited for.
    ok_call("type", {{"locator", {{"role", "textbox"}, {"name", "Query"}}}, {"text", "mugs"}});
    json entered = ok_call("press_key", by("textbox", "Query", {{"key", "Enter"}}));
    EXPECT_EQ(entered["input"], "native") << entered;
    // A loaded machine may start the load after the key's 400 ms window; wait_for then sees it.
    if (entered["navigated"] == false) entered = ok_call("wait_for", {{"navigation", true}, {"timeoutMs", 10000}});
    EXPECT_EQ(entered["navigated"], true) << entered;
    EXPECT_EQ(entered["newDocument"], true) << entered;
    EXPECT_EQ(entered["url"], m_server.url("/done?q=mugs")) << entered;
    EXPECT_EQ(entered["note"], "the tab shows a new document: refs from earlier snapshots are stale") << entered;
}

TEST_F(DevmodeActions, CoveredSwallowedPastingAndPasswordCases) {
    const json covered = ok_call("click", by("button", "Covered"));
    EXPECT_EQ(covered["ok"], false) << covered;
    EXPECT_EQ(covered["clicked"], false) << covered;
    EXPECT_EQ(covered["obscuredBy"]["role"], "dialog") << covered;
    EXPECT_TRUE(covered["obscuredBy"]["ref"].is_string()) << covered;
    const json forced = ok_call("click", by("button", "Covered", {{"force", true}}));
    EXPECT_EQ(forced["input"], "synthetic") << forced;
    EXPECT_EQ(forced["inputNote"], "force=true: a synthetic click goes to the target even though something covers it");
    EXPECT_TRUE(forced.contains("obscuredBy")) << forced;

    // A page that swallows the trusted mousedown: native fails, auto falls back.
    page_value("document.body.dataset.deaf = 'yes'");
    EXPECT_EQ(failed_call("click", by("button", "Deaf", {{"input", "native"}})),
              "the native click was sent but the page saw no trusted mousedown");
    const json deaf = ok_call("click", by("button", "Deaf"));
    EXPECT_EQ(deaf["input"], "synthetic") << deaf;
    EXPECT_EQ(deaf["inputNote"], "the page saw no native mousedown (a listener may have swallowed it); sent a synthetic click");
    EXPECT_EQ(page_value("document.getElementById('status').textContent"), R"("deaf trusted=false")");
    page_value("delete document.body.dataset.deaf");

    // Paste keys never reach the page as native input, so they cannot paste the user's clipboard.
    for (const char* key : {"Control+v", "Control+Shift+V"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(failed_call("press_key", by("textbox", "Query", {{"key", key}, {"input", "native"}})),
                  "the native key was sent but the page saw no trusted keydown");
    }
    EXPECT_EQ(failed_call("press_key", {{"key", "Meta+v"}, {"input", "native"}}),
              "Cmd combinations are never sent as native input");
    EXPECT_EQ(page_value("document.getElementById('q').value"), R"("")");

    // Password fields are refused while the user has not allowed them (the quote in the message fences it).
    EXPECT_TRUE(failed_call("type", by("textbox", "Secret", {{"text", "hunter2"}}))
                    .contains("\ntyping into a password field is off. The user can enable it in Orvane → Settings → "
                              "Developer → \"Type into password fields\"\n"));
    EXPECT_EQ(page_value("document.getElementById('pw').value"), R"("")");
    EXPECT_EQ(failed_call("click", {{"ref", "e99999999"}}), "not a ref: e99999999 (refs look like e12)");
    EXPECT_EQ(failed_call("type", {{"ref", "e1"}, {"text", "x"}, {"input", "both"}}),
              "input must be auto, native or synthetic, not both");
}

// Keys that a busy page takes in one by one, seconds apart, are all in the field when the answer comes,
// which does not take the late ones for the page rewriting the text.
TEST_F(DevmodeActions, TypingAnswersOnceTheLastKeyReachedASlowPage) {
    const json typed = ok_call("type", by("textbox", "Slow", {{"text", "oolong"}}));
    EXPECT_EQ(typed["input"], "native") << typed;
    EXPECT_FALSE(typed.contains("valueMatches")) << typed;
    EXPECT_FALSE(typed.contains("inputNote")) << typed;
    EXPECT_EQ(page_value("document.getElementById('slow').value"), R"("oolong")");
}

TEST_F(DevmodeActions, WaitsChecksEvaluatesAndCaptures) {
    // Text that appears half a second later is waited for; text already gone is met at once.
    page_value("setTimeout(() => { document.getElementById('status').textContent = 'Ready now'; }, 500), 1");
    auto [waited, waited_error] = call("wait_for", {{"tabId", "t1"}, {"text", "ready NOW"}, {"timeoutMs", 5000}});
    ASSERT_FALSE(waited_error) << waited;
    const json met = json::parse(waited);
    EXPECT_EQ(met["met"], true) << waited;
    EXPECT_GE(met["waitedMs"].get<int>(), 300) << waited;
    auto [gone, gone_error] = call("wait_for", {{"tabId", "t1"}, {"text", "no such words"}, {"gone", true}});
    EXPECT_EQ(json::parse(gone)["met"], true) << gone;
    EXPECT_LT(json::parse(gone)["waitedMs"].get<int>(), 300) << gone;
    EXPECT_EQ(failed_call("wait_for", json::object()), "wait_for needs text, ref, networkIdle or navigation");
    EXPECT_EQ(failed_call("wait_for", {{"text", "x"}, {"ref", "btn"}}), "not a ref: btn (refs look like e12)");
    auto [idle, idle_error] = call("wait_for", {{"tabId", "t1"}, {"networkIdle", true}});
    EXPECT_EQ(json::parse(idle)["met"], true) << idle;
    // Nothing navigates after the last action: not met, at the time limit.
    const json stayed = ok_call("wait_for", {{"navigation", true}, {"timeoutMs", 300}});
    EXPECT_EQ(stayed["met"], false) << stayed;
    EXPECT_EQ(stayed["navigated"], false) << stayed;

    const struct {
        const char* tool;
        json args;
        bool pass;
        std::string evidence;
    } checks[] = {
        {"verify_text_visible", {{"text", "ready now"}}, true, "visible in paragraph"},
        {"verify_text_visible", {{"text", "Secret plans"}}, false,
         "the text is in the DOM but not visible (hidden, collapsed or off-layout)"},
        {"verify_text_visible", {{"text", "Ready"}, {"exact", true}}, false, ""},
        {"verify_element", {{"role", "button"}, {"name", "Go"}, {"exact", true}}, true, "button \"Go\" [ref="},
        {"verify_element", {{"role", "button"}, {"name", "Go"}, {"exact", true}, {"state", "disabled"}}, false, ": visible, enabled"},
        {"verify_element", {{"role", "button"}, {"name", "Nowhere"}, {"state", "hidden"}}, true,
         "no visible element matches role=button name~\"Nowhere\""},
        {"verify_value", by("checkbox", "Agree", {{"value", "off"}}), true, "checkbox \"Agree\""},
        {"verify_value", by("combobox", "Size", {{"value", "small"}, {"exact", false}}), true, "has \"Small\""},
        {"verify_value", by("combobox", "Size", {{"value", "m"}}), false, "has \"s\""},
        {"verify_url", {{"pattern", "/actions"}}, true, ", which contains the text"},
        {"verify_url", {{"pattern", "*/actions"}}, true, ", which matches the pattern"},
        {"verify_url", {{"pattern", "ACTIONS"}}, false, "the tab is at http://"},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.tool + (" " + c.args.dump()));
        const json result = ok_call(c.tool, c.args);
        EXPECT_EQ(result["pass"], c.pass) << result;
        EXPECT_TRUE(result["evidence"].get<std::string>().contains(c.evidence)) << result;
    }
    // A password field's value is never read, not even to fail a check.
    EXPECT_EQ(failed_call("verify_value", by("textbox", "Secret", {{"value", "x"}})),
              "the value of a password or sensitive field is never read");
    EXPECT_EQ(failed_call("verify_url", {{"pattern", ""}}), "pattern must be 1 to 2000 characters");
    EXPECT_EQ(failed_call("verify_element", {{"nth", 1}}), "a locator needs at least one of role, name, text");

    // evaluate: values as sorted pretty JSON; the page's storage stays out of reach, and the page still has it.
    auto [sum, sum_error] = call("evaluate", {{"tabId", "t1"}, {"expression", "({b: [1, 2], a: undefined, c: 'x'})"}});
    ASSERT_FALSE(sum_error) << sum;
    EXPECT_TRUE(sum.contains("\n{\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": \"x\"\n}\n")) << sum;
    auto [nothing, nothing_error] = call("evaluate", {{"tabId", "t1"}, {"expression", "undefined"}});
    EXPECT_TRUE(nothing.contains("\nnull\n")) << nothing;
    for (const char* read : {"document.cookie", "localStorage.length", "window.sessionStorage"}) {
        auto [blocked, blocked_error] = call("evaluate", {{"tabId", "t1"}, {"expression", read}});
        EXPECT_TRUE(blocked_error) << read;
        EXPECT_TRUE(blocked.contains("is not available to the Orvane developer agent")) << blocked;
    }
    EXPECT_EQ(failed_call("evaluate", {{"expression", std::string(100001, ' ')}}), "expression longer than 100000 bytes");
    ok_call("click", by("button", "Store"));
    EXPECT_EQ(page_value("document.getElementById('status').textContent"), R"("stored v")");

    // Viewport and full page, clipped at 16384 CSS pixels.
    const auto viewport = screenshot_size(json::object());
    EXPECT_EQ(viewport.first, 800u);
    EXPECT_EQ(viewport.second, 600u);
    const auto page_size = screenshot_size({{"fullPage", true}});
    EXPECT_GT(page_size.second, 3000u);
    EXPECT_EQ(screenshot_size({{"fullPage", "true"}}).second, 600u);
    ok_call("navigate", {{"url", m_server.url("/tall")}});
    EXPECT_EQ(screenshot_size({{"fullPage", true}}).second, 16384u);
}

// A promise that never settles is waited for until the tool's limit, even while the page makes
// garbage and the engine collects it; the tab answers again afterwards.
TEST_F(DevmodeActions, AnEvaluationThatNeverSettlesEndsAtTheToolsLimit) {
    page_value("setInterval(() => { for (let i = 0; i < 20000; i++) new Array(64); }, 5), 1");
    EXPECT_EQ(failed_call("evaluate", {{"expression", "new Promise(() => {})"}}),
              "the page did not answer within 10 s");
    auto [sum, sum_error] = call("evaluate", {{"tabId", "t1"}, {"expression", "Promise.resolve(40 + 2)"}});
    EXPECT_FALSE(sum_error) << sum;
    EXPECT_TRUE(sum.contains("\n42\n")) << sum;
}

// A reply nested 100,000 levels deep (the isolated world's JSON.stringify replaced for one reply, as a
// page that reached the world could do) is refused by the reader with its reason; the tab and the
// tools keep answering.
TEST_F(DevmodeActions, AReplyNestedTooDeeplyIsRefusedAndTheTabKeepsServing) {
    const std::string rig = R"((() => {
  const real = JSON.stringify;
  JSON.stringify = (v, ...rest) => {
    if (!(v && v.ok === true)) return real(v, ...rest);
    JSON.stringify = real;
    return '{"ok":true,"value":{"result":' + '['.repeat(100000) + ']'.repeat(100000) + '}}';
  };
  return 1;
})())";
    auto [refused, refused_error] = call("evaluate", {{"tabId", "t1"}, {"expression", rig}});
    EXPECT_TRUE(refused_error);
    EXPECT_EQ(refused, "the page returned a malformed result (nesting deeper than 127 levels at line 1 column 155)");

    auto [sum, sum_error] = call("evaluate", {{"tabId", "t1"}, {"expression", "[[1 + 1]]"}});
    EXPECT_FALSE(sum_error) << sum;
    EXPECT_TRUE(sum.contains("\n[\n  [\n    2\n  ]\n]\n")) << sum;
    auto [tree, tree_error] = call("snapshot", {{"tabId", "t1"}});
    EXPECT_FALSE(tree_error) << tree;
    EXPECT_TRUE(tree.contains(R"(- button "Go" [ref=e)")) << tree;
}

// A page script that never yields freezes its tab; once the tool's time runs out the tab is
// recovered: its page is loaded again and answers a snapshot.
TEST_F(DevmodeActions, AFrozenTabAnswersASnapshotAgain) {
    // The evaluate tool's own path with a shorter limit than the tool's.
    const auto frozen = run(m_host->tab_pages().run_page_op("t1", "evaluate", R"({"expression":"while (true) {}"})", 2s));
    ASSERT_FALSE(frozen);
    EXPECT_EQ(frozen.error().message, "the page did not answer within 2 s");

    const auto timed_out = std::chrono::steady_clock::now();
    std::string tree;
    const bool answered = orvane::testing::pump_until([&] {
        auto [snapshot, snapshot_error] = call("snapshot", {{"tabId", "t1"}});
        tree = snapshot;
        return !snapshot_error && tree.contains(R"(- button "Go" [ref=e)");
    }, 30s);
    ASSERT_TRUE(answered) << tree;
    const auto recovered_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timed_out).count();
    RecordProperty("recovered_ms", static_cast<int>(recovered_ms));
    std::cout << "the frozen tab answered a snapshot " << recovered_ms << " ms after the time-out\n";
}

// An endless loop under a long limit, ended by the recovery that a shorter call's time-out starts:
// the loop's own call says the page was ended, not that its value could not be returned.
TEST_F(DevmodeActions, AnEvaluationWhosePageIsEndedSaysSo) {
    auto looping = asio::co_spawn(base::shared_runtime().executor(),
                                  m_host->tab_pages().run_page_op("t1", "evaluate",
                                                                  R"({"expression":"while (true) {}"})", 60s),
                                  asio::use_future);
    // The loop's call can still be on its way when the first short call is answered: short calls go
    // until one meets the loop.
    ASSERT_TRUE(
        orvane::testing::pump_until([&] { return !run(m_host->tab_pages().run_page_op("t1", "info", "{}", 1s)); },
                                    20s));
    const auto ended = orvane::testing::wait_pumping(std::move(looping), 50s);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "the page did not answer and was ended; it is loading again");
    EXPECT_TRUE(
        orvane::testing::pump_until([&] { return page_value("document.getElementById('go') !== null") == "true"; },
                                    30s));
}

}  // namespace
}  // namespace orvane::devhost
