/*
 * Drives the KIVO desktop commands through a headless app against a fake network, checking both
 * the JSON replies and what they leave in the shared state and on disk. The fixture hands one
 * AgentState to the desktop and keeps a pointer to it, so a test can issue a command and then read
 * the catalog directly. Discovery has to come first: the list command answers an empty array until
 * the services command has filled the catalog.
 */
#include "agent_runtime/kivo/kivo_commands.h"

#include <gtest/gtest.h>

#include "agent_runtime/agent_state.h"
#include "headless_desktop.h"
#include "kivo/http.h"
#include "testing/fake_kivo_network.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::agent_runtime {
namespace {

using app::testing_support::HeadlessDesktop;
using nlohmann::json;
using testing::FakeKivoNetwork;
using testing::ScopedEnv;
using testing::TempDir;

class KivoCommands : public ::testing::Test {
protected:
    void SetUp() override {
        testing::install_demo_network(net);
        AgentStateOptions options;
        options.gateway_base_url = net.origin() + "/gw";
        options.device_id = [] { return std::string("device-1234"); };
        agent = new_agent_state(std::move(options));
        // The registry path must point into the temporary directory before the desktop takes the
        // state, since the services command writes this file.
        agent->kivo->registry_path = dir.path() / "kivo_registry.json";
        kivo = agent->kivo;
        desktop = std::make_unique<HeadlessDesktop>([](app::Dispatcher& d) { ASSERT_TRUE(register_kivo_commands(d)); });
        desktop->app().manage(agent);
    }

    // Declared first because the environment overrides below call net.origin() in their
    // initialisers; destruction runs in reverse, so the desktop goes before the network it talks
    // to.
    FakeKivoNetwork net;
    ScopedEnv kivo_base{"KIVO_BASE_URL", net.origin()};
    ScopedEnv landing{"ORVANE_LANDING_URL", net.origin() + "/landing"};
    TempDir dir;
    std::shared_ptr<AgentState> agent;
    std::shared_ptr<kivo::KivoState> kivo;
    std::unique_ptr<HeadlessDesktop> desktop;
};

TEST_F(KivoCommands, ServicesDiscoversAndSummarises) {
    auto reply = desktop->call("main", "kivo_list_services");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, json::array());

    reply = desktop->call("main", "kivo_services");
    ASSERT_TRUE(reply.ok) << reply.value;
    const json answer = reply.value;
    EXPECT_EQ(answer["reached"], true);
    EXPECT_TRUE(answer["discoveredAt"].is_number_unsigned());
    std::vector<std::string> names;
    for (const auto& s : answer["services"]) names.push_back(s["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Daily News", "Mail", "Orvane", "Shop", "Tunes"}));
    const json& mail = answer["services"][1];
    EXPECT_EQ(mail["source"], "pelorin");
    EXPECT_EQ(mail["needsAuth"], true);
    EXPECT_EQ(mail["authKind"], "oauth2");
    EXPECT_EQ(mail["demoOnly"], true);
    EXPECT_EQ(mail["endpoints"][0], (json{{"path", "/inbox"}, {"method", "GET"}, {"description", ""}, {"supportsSearch", false}, {"authRequired", true}}));
    EXPECT_EQ(answer["services"][2]["source"], "external");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "kivo_registry.json"));

    reply = desktop->call("main", "kivo_list_services");
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(reply.value.size(), 5u);
    json news;
    for (const auto& item : reply.value)
        if (item["id"] == "news") news = item;
    // This command has its own shape: snake_case keys, a count of endpoints where kivo_services
    // gives the list, and the source capitalised.
    EXPECT_EQ(news, (json{{"base_url", net.origin() + "/news"}, {"category", "news"}, {"demo_only", true}, {"endpoints", 3},
                          {"id", "news"}, {"keywords", {"news", "daily", "headlines", "world"}}, {"name", "Daily News"}, {"source", "Pelorin"}}));
}

TEST_F(KivoCommands, RegisterDomainAnswersTrueFalseOrASentence) {
    // The scheme has a colon too, so the search runs from the end to find the port.
    const std::string port = net.origin().substr(net.origin().rfind(':') + 1);
    // Sends a public-looking name to loopback, so the domain passes the checks that refuse IP
    // literals while the request still reaches the fake network.
    kivo::set_resolve_overrides_for_tests({"shop.example:" + port + ":127.0.0.1"});
    net.json("/.well-known/kivo.json", json{{"name", "Corner Shop"}, {"category", "shopping"}, {"endpoints", json::array()}});
    auto reply = desktop->call("main", "kivo_register_domain", {{"domain", "http://shop.example:" + port}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, true);
    // The catalog id comes from host and port with the dot and colon turned into dashes:
    // shop.example on port 5000 becomes shop-example-5000.
    EXPECT_EQ(kivo->catalog_copy().at("shop-example-" + port).name, "Corner Shop");

    // A missing manifest is an ordinary answer of false; the refused domains below fail the call
    // and carry a sentence instead.
    net.route("/.well-known/kivo.json", [](const auto&) { return FakeKivoNetwork::Response{404, "", {}}; });
    reply = desktop->call("main", "kivo_register_domain", {{"domain", "http://shop.example:" + port + "/other"}});
    EXPECT_EQ(reply.value, false);

    for (const auto& [domain, message] : {std::pair{"example.com@127.0.0.1", "domain must not contain user info"},
                                          std::pair{"127.0.0.1#.example", "domain must be a public DNS name, not an IP literal"},
                                          std::pair{"printer.local", "domain must be public"}}) {
        reply = desktop->call("main", "kivo_register_domain", {{"domain", domain}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, message);
    }
    reply = desktop->call("main", "kivo_register_domain", json::object());
    EXPECT_FALSE(reply.ok);
    kivo::set_resolve_overrides_for_tests({});
}

}  // namespace
}  // namespace orvane::agent_runtime
