// The client against a fake KIVO network on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/runtime.h"
#include "testing/fake_kivo_network.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "kivo/discovery.h"
#include "kivo/http.h"
#include "kivo/identity.h"
#include "kivo/manifest.h"
#include "kivo/query.h"

namespace kivo {
namespace {

using nlohmann::json;
using orvane::testing::FakeKivoNetwork;
using orvane::testing::run_task;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

// Gives each test its own fake server, temporary folder and client state. The environment
// variables point the base URLs at that server, so code that reads them reaches it without being
// handed an address.
class KivoNetwork : public ::testing::Test {
protected:
    KivoNetwork() : kivo_base("KIVO_BASE_URL", net.origin()), landing("ORVANE_LANDING_URL", net.origin() + "/landing/") {
        orvane::testing::install_demo_network(net);
        // The orvane folder is not created here, so the first save has to make it.
        state.registry_path = dir.path() / "orvane" / "kivo_registry.json";
        state.gateway.base_url = [this] { return net.origin() + "/gw"; };
        state.gateway.device_id = [] { return std::string("device-1"); };
        // No signature is available, which is why the mark request further down must go out
        // without its signature header.
        state.gateway.signature = [] { return std::optional<std::string>(); };
    }

    // Probes the fake server and parses what it returns. A failed probe is recorded as a test
    // failure, and an empty object is parsed in its place so that no missing value is read. The
    // probe itself lands in the request log, so a test that counts requests must clear the log
    // after calling this.
    KivoServiceEntry entry_of(std::string_view id, std::string_view manifest_path, ServiceSource source = ServiceSource::Pelorin) {
        auto manifest = run_task(probe_manifest(net.origin() + std::string(manifest_path)));
        EXPECT_TRUE(manifest) << manifest_path;
        return parse_service_manifest(id, net.origin() + std::string(manifest_path), manifest.value_or(json::object()), source);
    }

    // Must stay ahead of the two environment members: members are initialised in declaration
    // order, and both of those take their value from net.origin().
    FakeKivoNetwork net;
    ScopedEnv kivo_base, landing;
    TempDir dir;
    KivoState state;
};

TEST_F(KivoNetwork, ProbeScreensManifests) {
    net.json("/only-endpoints/.well-known/kivo.json", json{{"endpoints", json::array()}});
    net.json("/null-category/.well-known/kivo.json", json{{"category", nullptr}});
    net.json("/name-only/.well-known/kivo.json", json{{"name", "x"}, {"Category", "c"}});
    net.json("/array/.well-known/kivo.json", json::array({1}));
    net.route("/html/.well-known/kivo.json", [](const auto&) { return FakeKivoNetwork::Response{200, "<html></html>", {}}; });
    // The body is max_manifest_bytes of filler plus 15 characters of JSON around it, so it is over
    // the limit while still being valid JSON with a category.
    net.route("/huge/.well-known/kivo.json", [](const auto&) {
        return FakeKivoNetwork::Response{200, "{\"category\":\"" + std::string(max_manifest_bytes, 'a') + "\"}", {}};
    });
    // An object passes when it has an endpoints or a category key, even with a null value. Keys
    // are matched by case, so the Category in /name-only does not help, and a 200 status does not
    // save a body that is an array or HTML.
    const std::pair<std::string, bool> cases[] = {{"/news//", true},         {"/only-endpoints", true}, {"/null-category", true},
                                                  {"/name-only", false},     {"/array", false},         {"/html", false},
                                                  {"/missing", false},       {"/huge", false}};
    for (const auto& [path, accepted] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(run_task(probe_manifest(net.origin() + path)).has_value(), accepted);
    }
    EXPECT_EQ(net.requests("/news/.well-known/kivo.json").size(), 1u);  // trailing slashes stripped
    EXPECT_FALSE(run_task(probe_manifest("not a url")));
}

TEST_F(KivoNetwork, FanOutKeepsCandidateOrder) {
    // The delay makes the first candidate answer last, so results stored in order of arrival would
    // fail the checks below.
    net.route("/slow/.well-known/kivo.json", [](const auto&) { return FakeKivoNetwork::Response{200, R"({"category":"slow"})", {}, std::chrono::milliseconds(300)}; });
    auto entries = run_task(fan_out_pelorin({{"slow", net.origin() + "/slow"}, {"gone", net.origin() + "/gone"}, {"news", net.origin() + "/news"}}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->id, "slow");
    // A candidate that does not answer keeps its place as an empty slot, which lets callers match
    // results to candidates by index.
    EXPECT_FALSE(entries[1]);
    EXPECT_EQ(entries[2]->name, "Daily News");
    EXPECT_EQ(entries[2]->source, ServiceSource::Pelorin);
    net.clear_requests();
    EXPECT_TRUE(run_task(fan_out_external({})).empty());
    EXPECT_TRUE(net.requests().empty());
    // An external manifest keeps its declared id unless it claims a demo-network id.
    net.json("/claims/.well-known/kivo.json", json{{"category", "x"}, {"service_id", "news"}});
    auto external = run_task(fan_out_external({net.origin() + "/claims", net.origin() + "/landing"}));
    EXPECT_EQ(external[0]->id, normalize_domain(net.origin() + "/claims"));
    EXPECT_EQ(external[1]->id, "orvane");
    EXPECT_EQ(external[1]->source, ServiceSource::External);
}

TEST_F(KivoNetwork, DiscoveryRoundFillsTheCatalogOnceAndSaves) {
    const auto status = run_task(discover_kivo_services(state));
    EXPECT_TRUE(status.reached);
    ASSERT_TRUE(status.discovered_at);
    const Catalog catalog = state.catalog_copy();
    for (const char* id : {"news", "music", "shop", "mail", "orvane"}) EXPECT_TRUE(catalog.contains(id)) << id;
    // Demo ids that gave no manifest are left out: four demo services answered, and the landing
    // site is the fifth entry.
    EXPECT_EQ(catalog.size(), 5u);
    EXPECT_EQ(catalog.at("news").base_url, net.origin() + "/news");
    // Every demo id was probed once, the landing site once.
    EXPECT_EQ(net.requests().size(), demo_services.size() + 1);

    // Saved through a temporary sibling: the file reads back and nothing else is left in the folder.
    ASSERT_TRUE(std::filesystem::exists(*state.registry_path));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(state.registry_path->parent_path())) ++files;
    EXPECT_EQ(files, 1u);
    const auto reread = read_persisted_registry(*base::read_file(*state.registry_path));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->registry.services.size(), 5u);

    // With the catalog already filled, a second round reports success without asking the network
    // again.
    net.clear_requests();
    EXPECT_TRUE(run_task(discover_kivo_services(state)).reached);
    EXPECT_TRUE(net.requests().empty());
}

TEST_F(KivoNetwork, RoundsBackOffWhileNothingAnswers) {
    // These override the fixture's values for the rest of the test. Connections to this port are
    // expected to be refused, so the round fails quickly instead of waiting for a timeout.
    ScopedEnv dead("KIVO_BASE_URL", "http://127.0.0.1:9");
    ScopedEnv dead_landing("ORVANE_LANDING_URL", "http://127.0.0.1:9/landing");
    EXPECT_FALSE(run_task(discover_kivo_services(state)).reached);
    EXPECT_EQ(state.discovery.attempts, 1u);
    run_task(discover_if_due(state));
    EXPECT_EQ(state.discovery.attempts, 2u);  // no wait after the first failure
    run_task(discover_if_due(state));
    EXPECT_EQ(state.discovery.attempts, 2u);  // 5 s must pass after the second
    // Moves the last attempt into the past instead of sleeping. Five seconds are enough after two
    // attempts, but with the count set to three the same gap is too short, so the wait grows with
    // the number of failures.
    state.discovery.last_attempt = std::chrono::steady_clock::now() - std::chrono::seconds(5);
    EXPECT_TRUE(may_attempt_discovery(state.discovery));
    state.discovery.attempts = 3;
    EXPECT_FALSE(may_attempt_discovery(state.discovery));
    // A failed round leaves the catalog empty, and an empty catalog is not written to disk.
    EXPECT_FALSE(std::filesystem::exists(*state.registry_path));
}

TEST_F(KivoNetwork, RegistryFileRestoresFreshEntriesAndDropsBadOnes) {
    KivoServiceEntry demo = entry_of("news", "/news");
    KivoServiceEntry ext = entry_of("shop-example", "/shop", ServiceSource::External);
    // Writes a registry holding two good entries and splices extra text in just after the opening
    // brace of services. The offset 13 is the length of the searched text, so this depends on the
    // writer's exact spacing, and extra must end with a comma because other entries follow it.
    const auto write = [&](std::optional<std::uint64_t> cached_at, const std::string& extra) {
        PersistedRegistry reg{{{"news", demo}, {"shop-example", ext}}, cached_at};
        std::string text = write_persisted_registry(reg);
        text.insert(text.find("\"services\": {") + 13, extra);
        std::filesystem::create_directories(state.registry_path->parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(*state.registry_path) << text;
    };
    const std::uint64_t now = unix_now_secs();
    struct Case {
        std::optional<std::uint64_t> cached_at;
        std::size_t restored;
    };
    // The age limit is 604800 seconds, seven days. Five seconds inside it both entries return;
    // past it, or with no time at all, one does. A time in the future counts as fresh. The
    // five-second margins keep the result steady while the test runs.
    for (const Case c : {Case{now - 604800 + 5, 2}, Case{now - 604801 - 5, 1}, Case{std::nullopt, 1}, Case{now + 1000, 2}}) {
        // A new state for each case, so entries restored by an earlier case cannot raise the
        // count.
        KivoState fresh;
        fresh.registry_path = state.registry_path;
        write(c.cached_at, R"("broken": {"id": "broken"},)");
        run_task(load_registry_file(fresh));
        EXPECT_EQ(fresh.catalog_copy().size(), c.restored);
        EXPECT_FALSE(fresh.catalog_copy().contains("broken"));
        // The stored time is taken over unchanged even when it is too old for both entries to be
        // restored.
        EXPECT_EQ(fresh.cached_at(), c.cached_at);
    }
    // A file cut short reads as nothing.
    std::ofstream(*state.registry_path) << "{\"services\": {";
    KivoState cut;
    cut.registry_path = state.registry_path;
    run_task(load_registry_file(cut));
    EXPECT_TRUE(cut.catalog_copy().empty());
}

TEST_F(KivoNetwork, SavesAreSerialisedAndEmptyCatalogsNotWritten) {
    // Saving an empty catalog still sets the cached time, though no file appears.
    run_task(save_registry(state));
    EXPECT_TRUE(state.cached_at());
    EXPECT_FALSE(std::filesystem::exists(*state.registry_path));
    state.catalog["news"] = entry_of("news", "/news");
    std::vector<asio::awaitable<void>> saves;
    // The coroutine reaches its captures through the lambda object, so the lambda has to be a
    // named local that lives until run_task returns.
    auto many = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 8; ++i) {
            {
                // The block ends before the co_await: a lock must be released by the thread that
                // took it, and a coroutine may resume on another thread.
                const std::unique_lock lock(state.catalog_mutex);
                state.catalog["s" + std::to_string(i)] = state.catalog.at("news");
            }
            co_await save_registry(state);
        }
    };
    run_task(many());
    const auto read = read_persisted_registry(*base::read_file(*state.registry_path));
    ASSERT_TRUE(read);
    // The news entry plus s0 to s7. A save that lost an earlier addition would give a smaller
    // number.
    EXPECT_EQ(read->registry.services.size(), 9u);
}

TEST_F(KivoNetwork, QuerySearchesThenFallsBackToFeeds) {
    const auto news = entry_of("news", "/news");
    const std::optional<LanguagePreferences> prefs = *language_preferences_from("es");
    auto answer = run_task(query_service(news, "lluvia en Madrid & más", "tok-1", prefs));
    EXPECT_EQ(item_count(answer.body), 1u);
    EXPECT_EQ(answer.content_language, "es");
    auto searched = net.requests("/news/search");
    ASSERT_EQ(searched.size(), 1u);
    // Form encoding: spaces become plus signs, the ampersand is escaped so that it does not start
    // a new parameter, and á is sent as its two UTF-8 bytes, C3 A1.
    EXPECT_EQ(searched[0].query, "q=lluvia+en+Madrid+%26+m%C3%A1s");
    EXPECT_EQ(searched[0].header("accept-language"), "es");
    EXPECT_FALSE(searched[0].has("authorization"));  // news declares no auth

    // The search finds nothing for this text, so the query goes on to the latest feed and marks
    // the body as a fallback. Without preferences no language header is sent.
    answer = run_task(query_service(news, "nothing", "tok-1", std::nullopt));
    EXPECT_EQ(answer.body["_fallback_latest"], true);
    EXPECT_FALSE(net.requests("/news/latest").back().has("accept-language"));

    net.clear_requests();
    // The word latest asks for the feed directly. No search is sent, and the flag is false because
    // the feed is what was asked for.
    answer = run_task(query_service(news, "latest", "tok-1", prefs));
    EXPECT_EQ(answer.body["_fallback_latest"], false);
    EXPECT_TRUE(net.requests("/news/search").empty());
    // A path with a placeholder such as :id cannot be requested as it stands, so it is not used as
    // a feed.
    EXPECT_TRUE(net.requests("/news/items/:id").empty());

    // Excluded feed paths are never asked; a shop search uses its own parameter name.
    answer = run_task(query_service(entry_of("music", "/music"), "x", "", std::nullopt));
    EXPECT_EQ(item_count(answer.body), 1u);
    EXPECT_TRUE(net.requests("/music/stream/live").empty());
    answer = run_task(query_service(entry_of("shop", "/shop"), "kettle", "", std::nullopt));
    EXPECT_EQ(net.requests("/shop/find").back().query, "term=kettle");

    // Nothing to ask: an empty object, no request.
    KivoServiceEntry bare = news;
    bare.search.reset();
    bare.endpoints.clear();
    // Clears the probes made by entry_of as well, which would otherwise break the check for an
    // empty log.
    net.clear_requests();
    answer = run_task(query_service(bare, "x", "", std::nullopt));
    EXPECT_EQ(answer.body, json::object());
    EXPECT_TRUE(net.requests().empty());
}

TEST_F(KivoNetwork, TokenGoesOnlyToKivoServicesThatDeclareAuth) {
    const auto mail = entry_of("mail", "/mail");
    auto answers = run_task(query_services({mail, entry_of("news", "/news")}, "latest", "tok-1", std::nullopt));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].entry.id, "mail");
    EXPECT_EQ(item_count(answers[0].body), 1u);
    EXPECT_EQ(net.requests("/mail/inbox").back().header("authorization"), "Bearer tok-1");

    // The same service registered by the user is not sent the token.
    KivoServiceEntry external = mail;
    external.source = ServiceSource::External;
    auto answer = run_task(query_service(external, "latest", "tok-1", std::nullopt));
    // The inbox is still asked, but without the token, and the outcome is an empty object instead
    // of an error.
    EXPECT_EQ(answer.body, json::object());
    EXPECT_FALSE(net.requests("/mail/inbox").back().has("authorization"));
    // Nor a service on another origin.
    KivoServiceEntry elsewhere = mail;
    // localhost with the same port reaches the same fake server, so the request can be inspected,
    // yet the different host name makes it another origin.
    elsewhere.base_url = "http://localhost:" + net.origin().substr(net.origin().rfind(':') + 1) + "/mail";
    run_task(query_service(elsewhere, "latest", "tok-1", std::nullopt));
    EXPECT_FALSE(net.requests("/mail/inbox").back().has("authorization"));
}

TEST_F(KivoNetwork, RedirectsDropTheTokenOffOriginAndStopAtTen) {
    const std::string other = "http://localhost:" + net.origin().substr(net.origin().rfind(':') + 1);
    net.route("/hop/same", [](const auto&) { return FakeKivoNetwork::Response{302, "", {{"Location", "/hop/end"}}}; });
    net.route("/hop/away", [other](const auto&) { return FakeKivoNetwork::Response{307, "", {{"Location", other + "/hop/back"}}}; });
    net.route("/hop/back", [this](const auto&) { return FakeKivoNetwork::Response{302, "", {{"Location", net.origin() + "/hop/end"}}}; });
    net.json("/hop/end", json{{"ok", true}});
    net.route("/hop/loop", [](const auto&) { return FakeKivoNetwork::Response{302, "", {{"Location", "/hop/loop"}}}; });
    net.route("/hop/ftp", [](const auto&) { return FakeKivoNetwork::Response{302, "", {{"Location", "ftp://example.com/"}}}; });

    HttpRequest request;
    request.url = net.origin() + "/hop/same";
    request.bearer_token = "secret";
    ASSERT_TRUE(perform(request));
    // A relative Location stays on the same origin, so the token follows the redirect.
    EXPECT_EQ(net.requests("/hop/end").back().header("authorization"), "Bearer secret");

    request.url = net.origin() + "/hop/away";
    const auto away = perform(request);
    ASSERT_TRUE(away) << away.error().message;
    EXPECT_EQ(away->status, 200);
    EXPECT_FALSE(net.requests("/hop/back").back().has("authorization"));
    EXPECT_FALSE(net.requests("/hop/end").back().has("authorization"));  // not even back on the first origin

    net.clear_requests();
    request.url = net.origin() + "/hop/loop";
    EXPECT_EQ(perform(request).error().kind, HttpError::Kind::Redirect);
    // The first request plus max_redirects followed hops; the redirect after that is reported as
    // an error.
    EXPECT_EQ(net.requests("/hop/loop").size(), max_redirects + 1);
    request.url = net.origin() + "/hop/ftp";
    // A redirect to a scheme other than HTTP gives the same error kind as too many hops.
    EXPECT_EQ(perform(request).error().kind, HttpError::Kind::Redirect);
}

TEST_F(KivoNetwork, MarksResolveThroughTheGatewayAndRetryFailures) {
    int calls = 0;
    int fail_first = 1;
    net.route("/gw/v1/mark/resolve", [&](const FakeKivoNetwork::Request& r) {
        ++calls;
        // The count starts at one, so the first call fails and later ones succeed.
        if (fail_first-- > 0) return FakeKivoNetwork::Response{503, "", {}};
        const auto body = json::parse(r.body);
        // Sends a refusal together with a URL, to check that the refusal wins and the URL is
        // ignored.
        if (body["service_id"] == "music") return FakeKivoNetwork::Response{200, R"({"refused":"not licensed","mark_url":"https://x/y"})", {}};
        return FakeKivoNetwork::Response{200, R"({"mark_url":"  /marks/)" + body["service_id"].get<std::string>() + R"(.svg "})", {}};
    });
    auto news = entry_of("news", "/news");
    ASSERT_TRUE(news.mark);
    EXPECT_FALSE(run_task(resolve_mark(state, news)));  // 503
    EXPECT_FALSE(run_task(resolve_mark(state, news)));  // inside the back-off: not asked again
    EXPECT_EQ(calls, 1);
    // Moves the retry time into the past instead of waiting for the back-off to run out.
    state.mark_cache.at("news").retry_at = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const auto mark = run_task(resolve_mark(state, news));
    ASSERT_TRUE(mark);
    // The gateway answered with a padded path, "  /marks/news.svg ". It is trimmed and appended to
    // the gateway base, which keeps its /gw part.
    EXPECT_EQ(mark->second, net.origin() + "/gw/marks/news.svg");
    EXPECT_EQ(calls, 2);
    const auto sent = net.requests("/gw/v1/mark/resolve").back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("x-orvane-device-id"), "device-1");
    EXPECT_FALSE(sent.has("x-gateway-sig"));
    EXPECT_EQ(json::parse(sent.body), (json{{"service_id", "news"}, {"base_url", news.base_url}, {"mark_path", "/brand/mark.svg"}, {"hints_version", "7"}}));

    // Cached per hints version; a refusal is kept; an entry without a mark asks nothing.
    auto music = entry_of("music", "/music");
    music.mark = DeclaredMark{"/m.svg", "1"};
    const auto all = run_task(resolve_marks(state, {news, music, entry_of("shop", "/shop")}));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[0]);
    EXPECT_FALSE(all[1]);
    EXPECT_FALSE(all[2]);
    // One more call than before: news came from the cache, music was asked and refused, and shop
    // declares no mark. Results stay in input order, with empty slots for the last two.
    EXPECT_EQ(calls, 3);
    // A new hints version makes the cached mark unusable, so the gateway is asked a fourth time.
    news.mark->hints_version = "8";
    EXPECT_TRUE(run_task(resolve_mark(state, news)));
    EXPECT_EQ(calls, 4);
}

TEST(MarkUrl, Rules) {
    // Blanks around the path and slashes at the end of the base are removed, so the joined URL has
    // a single slash between them.
    EXPECT_EQ(check_mark_url("https://gw.test//", " /m.svg "), "https://gw.test/m.svg");
    EXPECT_EQ(check_mark_url("https://gw.test", "http://"), "http://");
    // This begins with a slash but names another host when resolved as a URL, so it must not pass
    // as a path on the gateway.
    EXPECT_FALSE(check_mark_url("https://gw.test", "//evil/m.svg"));
    // The scheme is compared by case, so upper-case HTTPS is refused.
    EXPECT_FALSE(check_mark_url("https://gw.test", "HTTPS://x"));
    EXPECT_FALSE(check_mark_url("https://gw.test", "data:image/svg+xml,x"));
    EXPECT_FALSE(check_mark_url("https://gw.test", ""));
}

TEST(RegisterDomain, RefusesWhatIsNotAPublicName) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"", "domain must not be empty"},
        {std::string(254, 'a'), "domain exceeds maximum length (253)"},
        {"https://", "domain must not be empty"},
        {":8080", "domain must not be empty"},
        {"localhost", "domain must be public"},
        {"LOCALHOST", "domain must be public"},
        {"printer.local", "domain must be public"},
        {"a.localhost", "domain must be public"},
        {"router.home.arpa", "domain must be public"},
        {"127.0.0.1", "domain must be a public DNS name, not an IP literal"},
        {"192.168.1.1", "domain must be a public DNS name, not an IP literal"},
        {"0x7f.1", "domain must be a public DNS name, not an IP literal"},
        {"[::1]", "domain must be a public DNS name, not an IP literal"},
        {"127.0.0.1#.example", "domain must be a public DNS name, not an IP literal"},
        {"127.0.0.1?.example", "domain must be a public DNS name, not an IP literal"},
        {"example.com@127.0.0.1", "domain must not contain user info"},
        {"https://user:pw@example.com", "domain must not contain user info"},
        {"fe80::1", "domain must be a valid DNS name"},
        {"intranet", "domain must be a valid DNS name"},
        {"example.com", ""},
        {"httpstore.example", ""},
        {"https://example.com/", ""},
    };
    for (const auto& [domain, message] : cases) {
        SCOPED_TRACE(domain);
        EXPECT_EQ(validate_domain(domain).value_or(""), message);
    }
    const std::pair<std::string_view, std::string_view> bases[] = {
        {"Example.com", "https://example.com"},           {"https://example.com/", "https://example.com/"},
        {"example.com/api", "https://example.com/api"},   {"http://example.com:8080", "http://example.com:8080"},
        {"httpstore.example", "https://httpstore.example"}, {"example.com#frag", "https://example.com"}};
    // A missing scheme becomes https while a given one is kept, http included. The host is
    // lower-cased, the path stays and the fragment is dropped.
    for (const auto& [domain, base] : bases) EXPECT_EQ(domain_base_url(domain).value_or("refused"), base) << domain;
}

TEST_F(KivoNetwork, RegisterDomainProbesSavesAndGuardsIds) {
    const std::string port = net.origin().substr(net.origin().rfind(':') + 1);
    // IP literals and localhost are refused as domains, so public-looking names are mapped to the
    // fake server here. The entries use libcurl's host:port:address form.
    set_resolve_overrides_for_tests({"shop.example:" + port + ":127.0.0.1", "other.example:" + port + ":127.0.0.1", "nothing.example:" + port + ":127.0.0.1"});
    // The names all lead to one server, so each domain that is registered gets this manifest and
    // claims the id my_shop.
    net.json("/.well-known/kivo.json", json{{"category", "shopping"}, {"service_id", "my_shop"}, {"endpoints", json::array()}});
    const std::string domain = "http://shop.example:" + port;
    EXPECT_EQ(run_task(register_domain(state, domain)), true);
    EXPECT_EQ(state.catalog_copy().at("my_shop").base_url, domain);
    EXPECT_TRUE(std::filesystem::exists(*state.registry_path));
    net.clear_requests();
    EXPECT_EQ(run_task(register_domain(state, domain)), true);  // already registered: no probe
    EXPECT_TRUE(net.requests().empty());

    // Another domain may not take my_shop, nor a reserved id: it falls back on its derived id.
    state.catalog["orvane"] = state.catalog_copy().at("my_shop");
    // A different base URL makes it visible if a later registration overwrites this entry.
    state.catalog["orvane"].base_url = "https://orvane.example";
    EXPECT_EQ(run_task(register_domain(state, "http://other.example:" + port)), true);
    const Catalog after = state.catalog_copy();
    EXPECT_EQ(after.at("my_shop").base_url, domain);
    // The derived id is the normalised domain, with the scheme removed and the dot and colon
    // turned into dashes.
    EXPECT_EQ(after.at("other-example-" + port).base_url, "http://other.example:" + port);
    EXPECT_EQ(after.at("orvane").base_url, "https://orvane.example");

    net.route("/.well-known/kivo.json", [](const auto&) { return FakeKivoNetwork::Response{404, "", {}}; });
    // A valid domain without a manifest gives false, while a refused domain gives an error with
    // its message.
    EXPECT_EQ(run_task(register_domain(state, "http://nothing.example:" + port + "/x")), false);
    EXPECT_EQ(run_task(register_domain(state, "example.com@127.0.0.1")).error(), "domain must not contain user info");
    // The overrides are set through a free function and not held by the fixture, so they are
    // cleared here for the tests that follow.
    set_resolve_overrides_for_tests({});
}

// Joins the blocking pool's threads before exit, so that what libcurl and OpenSSL keep per thread is freed.
class JoinRuntime : public ::testing::Environment {
public:
    // Runs after the last test, since work can no longer be handed to the shared runtime once it
    // has shut down.
    void TearDown() override { orvane::base::shared_runtime().shutdown(); }
};
// The variable exists so that the call runs during static initialisation, before the tests start.
// GoogleTest takes ownership of the environment and deletes it, so it must be allocated with new
// and not deleted here.
const auto* const join_runtime = ::testing::AddGlobalTestEnvironment(new JoinRuntime);

}  // namespace
}  // namespace kivo
