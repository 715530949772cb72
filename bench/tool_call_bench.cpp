// Tool calls on a window with 10 tabs, through the MCP handler as an agent's request goes: `snapshot`
// of a small page and of a page of 120 cards (tab t2), `find` on the cards, `list_tabs` (also with
// many typed secrets held), typing 20 characters into the cards' fields and clicking their buttons.
// Needs a display: run under scripts/with-xvfb.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devhost/host.h"
#include "devmcp/handler.h"
#include "pagedata/secret_scope.h"
#include "tab_window.h"
#include "testing/fixture_server.h"
#include "testing/glib_pump.h"

namespace {

using namespace orvane;
using bench::run_on_loop;

constexpr int tab_count = 10;

std::string article_page(int n) {
    std::string body = fmt::format("<!doctype html><html><head><title>Page {0}</title></head><body><h1>Page {0}</h1><main>", n);
    for (int i = 0; i < 20; ++i) {
        body += fmt::format("<p>Paragraph {0} of page {1}. <a href=\"/p/{0}\">Link {0}</a> <button>Act {0}</button></p>", i, n);
    }
    return body + "</main></body></html>";
}

// The 120 cards of the actions benchmark (bench/mcp-actions), titled as the other tabs are.
std::string cards_page(int n) {
    std::string body = fmt::format("<!doctype html><html><head><title>Page {}</title><style>.card{{display:inline-block;"
                                   "width:220px;margin:4px}}</style></head><body><h1>Cards</h1>", n);
    for (int i = 0; i < 120; ++i) {
        body += fmt::format("<article class=\"card\"><h2>Card {0}</h2><img alt=\"Picture of card {0}\" width=\"40\" "
                            "height=\"40\"><p>A short description of card {0} with some words to read.</p><label>Qty "
                            "<input value=\"1\"></label><button>Add card {0}</button><a href=\"/card/{0}\">Details of "
                            "card {0}</a></article>", i);
    }
    return body + "</body></html>";
}

// One window with tabs t1..t10, each shared and on its own page, built on the calling (main) thread.
struct TenTabs {
    testing::FixtureServer server;
    std::unique_ptr<bench::SharedTabsWindow> tabs;
    std::shared_ptr<devmcp::McpServerState> state;
    std::string error;

    TenTabs() {
        std::vector<std::string> urls;
        for (int i = 1; i <= tab_count; ++i) {
            server.page(fmt::format("/page{}", i), i == 2 ? cards_page(i) : article_page(i));
            urls.push_back(server.url(fmt::format("/page{}", i)));
        }
        tabs = std::make_unique<bench::SharedTabsWindow>(R"({"enabled": true, "scope": "shared"})", "Tool call bench",
                                                         urls, fmt::format("Page {}", tab_count));
        state = tabs->state;
        error = tabs->error;
    }
};

TenTabs* ten_tabs(benchmark::State& state) { return bench::process_window<TenTabs>(state); }

void call_repeatedly(benchmark::State& state, const nlohmann::json& params) {
    TenTabs* tabs = ten_tabs(state);
    if (tabs == nullptr) return;
    for (auto _ : state) {
        auto reply = run_on_loop(devmcp::handle_mcp_request(tabs->state, 1, "tools/call", params, {}));
        if (!reply || (*reply)["isError"].get<bool>()) {
            state.SkipWithError("the call failed");
            return;
        }
        benchmark::DoNotOptimize(reply);
    }
}

void BM_SnapshotWithTenTabs(benchmark::State& state) {
    call_repeatedly(state, {{"name", "snapshot"}, {"arguments", {{"tabId", "t1"}}}});
}
BENCHMARK(BM_SnapshotWithTenTabs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SnapshotOfCards(benchmark::State& state) {
    call_repeatedly(state, {{"name", "snapshot"}, {"arguments", {{"tabId", "t2"}}}});
}
BENCHMARK(BM_SnapshotOfCards)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FindOnCards(benchmark::State& state) {
    call_repeatedly(state, {{"name", "find"}, {"arguments", {{"tabId", "t2"}, {"role", "button"}, {"name", "Add card 7"}}}});
}
BENCHMARK(BM_FindOnCards)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ListTabsWithTenTabs(benchmark::State& state) {
    call_repeatedly(state, {{"name", "list_tabs"}, {"arguments", nlohmann::json::object()}});
}
BENCHMARK(BM_ListTabsWithTenTabs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// list_tabs while the argument's count of typed secrets is held: every answer about every tab is
// masked with each. Up to the bound typing keeps to, and 4,200 added to the scope directly, past that
// bound (the `held` counter says how many it holds).
void BM_ListTabsWithHeldSecrets(benchmark::State& state) {
    auto scope = pagedata::open_secret_scope();
    for (std::int64_t i = 0; i < state.range(0); ++i) scope->add_typed("t-login", fmt::format("Sx{:04d}#Qz7!", i));
    call_repeatedly(state, {{"name", "list_tabs"}, {"arguments", nlohmann::json::object()}});
    state.counters["held"] = static_cast<double>(pagedata::held_typed_secrets().size());
}
BENCHMARK(BM_ListTabsWithHeldSecrets)
    ->Arg(0)
    ->Arg(250)
    ->Arg(static_cast<std::int64_t>(pagedata::most_held_secrets))
    ->Arg(4200)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The refs of the cards' Qty fields and Add buttons, in card order, from one snapshot of t2.
struct CardRefs {
    std::vector<std::string> fields;
    std::vector<std::string> buttons;
};

const CardRefs* card_refs(benchmark::State& state, TenTabs& tabs) {
    static std::unique_ptr<CardRefs> refs;
    if (!refs) {
        auto reply = run_on_loop(devmcp::handle_mcp_request(
            tabs.state, 1, "tools/call",
            {{"name", "snapshot"}, {"arguments", {{"tabId", "t2"}, {"interactive", true}, {"maxChars", 200000}}}}, {}));
        refs = std::make_unique<CardRefs>();
        if (reply && !(*reply)["isError"].get<bool>()) {
            const std::string text = (*reply)["content"][0]["text"].get<std::string>();
            static const std::regex line(R"re(- (button|textbox) "(?:Add card \d+|Qty)" \[ref=(e\d+)\])re");
            for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
                ((*it)[1] == "button" ? refs->buttons : refs->fields).push_back((*it)[2]);
            }
        }
    }
    if (refs->fields.size() != 120 || refs->buttons.size() != 120) {
        state.SkipWithError("the snapshot did not list the 120 cards' fields and buttons");
        return nullptr;
    }
    return refs.get();
}

// One card's call per iteration; `beyond_ms` is the mean time past `window_ms`, the part of the
// call that is not its settle window.
void call_on_cards(benchmark::State& state, const char* tool, double window_ms,
                   nlohmann::json (*arguments)(const CardRefs&, std::size_t)) {
    TenTabs* tabs = ten_tabs(state);
    if (tabs == nullptr) return;
    const CardRefs* refs = card_refs(state, *tabs);
    if (refs == nullptr) return;
    std::size_t i = 0;
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = run_on_loop(devmcp::handle_mcp_request(
            tabs->state, 1, "tools/call", {{"name", tool}, {"arguments", arguments(*refs, i++ % 120)}}, {}));
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!reply || (*reply)["isError"].get<bool>()) {
            const std::string why = reply ? (*reply)["content"][0]["text"].get<std::string>() : "the call failed";
            state.SkipWithError(why.c_str());
            return;
        }
        benchmark::DoNotOptimize(reply);
    }
    if (window_ms > 0 && state.iterations() > 0) {
        state.counters["beyond_ms"] = total_ms / static_cast<double>(state.iterations()) - window_ms;
    }
}

// Twenty characters, no submit: natively typed and checked in the page.
void BM_TypeTwentyCharacters(benchmark::State& state) {
    call_on_cards(state, "type", 0, [](const CardRefs& refs, std::size_t i) {
        return nlohmann::json{{"tabId", "t2"}, {"ref", refs.fields[i]}, {"text", "twenty characters ok"}};
    });
}
BENCHMARK(BM_TypeTwentyCharacters)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A click that changes nothing: its 400 ms look for a navigation is the settle window.
void BM_ClickWithoutNavigation(benchmark::State& state) {
    call_on_cards(state, "click", 400, [](const CardRefs& refs, std::size_t i) {
        return nlohmann::json{{"tabId", "t2"}, {"ref", refs.buttons[i]}};
    });
}
BENCHMARK(BM_ClickWithoutNavigation)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
