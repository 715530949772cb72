#include "page_reading/quarn_commands.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "context/labels.h"
#include "dispatch_test_support.h"
#include "quarn/fetch.h"
#include "testing/fixture_server.h"
#include "testing/stub_resolver.h"

namespace orvane::app {
namespace {

using nlohmann::json;

class QuarnCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_quarn_commands(dispatcher)); }

    testing_support::Replies run(std::string name, json args) {
        return testing_support::run_to_reply(dispatcher, io, std::move(name), std::move(args));
    }

    // Declared before the dispatcher, which takes its executor from it: members are built in this
    // order and destroyed in reverse.
    boost::asio::io_context io;
    Dispatcher dispatcher{io.get_executor(), context::main_label};
};

TEST_F(QuarnCommands, RefractAnswersTheRecordOrASentence) {
    const std::string html = R"(<html lang=en><head><meta property="og:type" content="article"><meta property="og:title" content="Hello">
        </head><body><article><p>Some text.</p></article></body></html>)";
    // The fragment `#top` is in the URL but not in the expected id.
    auto replies = run("quarn_refract", {{"url", "https://news.example/a#top"}, {"html", html}});
    ASSERT_TRUE(replies.ok()) << replies.value();
    EXPECT_EQ(replies.value()["kivo_type"], "kivo:article");
    EXPECT_EQ(replies.value()["id"], "https://news.example/a");
    EXPECT_EQ(replies.value()["body_md"], "Some text.");

    replies = run("quarn_refract", {{"url", "ftp://news.example/"}, {"html", ""}});
    ASSERT_FALSE(replies.ok());
    EXPECT_EQ(replies.value(), "not an absolute http(s) URL: ftp://news.example/");

    // The body is 5,242,881 bytes, one over the limit, and the URL is bad too. The size sentence
    // comes back, so size is checked before the URL.
    replies = run("quarn_refract", {{"url", "bad"}, {"html", std::string(5 * 1024 * 1024 + 1, ' ')}});
    EXPECT_EQ(replies.value(), "Page too large to refract: over 5 MB");

    // Looks just for the argument's name, so the rest of the sentence may change.
    replies = run("quarn_refract", {{"url", "https://news.example/"}});
    ASSERT_FALSE(replies.ok());
    EXPECT_NE(replies.value().get<std::string>().find("html"), std::string::npos);
}

TEST_F(QuarnCommands, ShareableAnswersABoolean) {
    EXPECT_EQ(run("quarn_shareable", {{"url", "https://news.example/a?utm_source=x#f"}}).value(), true);
    // Text that is not a URL gives false, not an error sentence.
    EXPECT_EQ(run("quarn_shareable", {{"url", "not a url"}}).value(), false);
    EXPECT_EQ(run("quarn_shareable", {{"url", "https://news.example/a?access_token=abc"}}).value(), false);
}

TEST_F(QuarnCommands, FetchRefusesBeforeAnyConnection) {
    EXPECT_EQ(run("fetch_url", {{"url", ""}}).value(), "URL is empty");
    EXPECT_EQ(run("fetch_url", {{"url", "http://127.0.0.1:9/"}, {"language", "es"}}).value(),
              "Refusing to fetch private address: 127.0.0.1");
    EXPECT_EQ(run("fetch_url", {{"url", "http://localhost/"}, {"language", nullptr}}).value(),
              "Refusing to fetch local address: localhost");
    // A caller's own header values and limit are checked first: nothing it sends can end a header line.
    const std::string url = "https://landing.example/.well-known/kivo.json";
    // Each case holds the arguments that differ; the shared URL is added in the loop. The two bad
    // timeouts, 0 and 15001, lie just outside the allowed range.
    struct Case {
        json args;
        std::string error;
    } const cases[] = {
        {{{"acceptLanguage", "es\r\nCookie: s=1"}},
         "acceptLanguage must be a list of language tags with optional weights"},
        {{{"acceptLanguage", "es, es-419;q=0.9"}, {"accept", "application/json\n"}},
         "accept must be 1 to 256 printable ASCII characters"},
        {{{"accept", ""}}, "accept must be 1 to 256 printable ASCII characters"},
        {{{"timeoutMs", 0}}, "timeoutMs must be from 1 to 15000"},
        {{{"timeoutMs", 15001}}, "timeoutMs must be from 1 to 15000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        json args = c.args;
        args["url"] = url;
        EXPECT_EQ(run("fetch_url", args).value(), c.error);
    }
}

// With `withLanguage` the answer is the body with the language the reply says it is in.
TEST_F(QuarnCommands, FetchWithLanguageAnswersBodyAndContentLanguage) {
    // Ignores the URL and language and returns a fixed body, so no network is needed.
    set_page_fetch_for_tests([](const std::string&, std::optional<std::string_view>) -> base::Result<std::string> {
        return std::string(R"({"items":[]})");
    });
    const auto plain = run("fetch_url", {{"url", "https://landing.example/home.json"}, {"timeoutMs", 12000}});
    EXPECT_TRUE(plain.ok());
    EXPECT_EQ(plain.value(), R"({"items":[]})");
    const auto with = run("fetch_url", {{"url", "https://landing.example/home.json"},
                                        {"accept", "application/json"},
                                        {"acceptLanguage", "es, es-419;q=0.9"},
                                        {"timeoutMs", 12000},
                                        {"withLanguage", true}});
    EXPECT_TRUE(with.ok());
    EXPECT_EQ(with.value(), (json{{"body", R"({"items":[]})"}, {"contentLanguage", nullptr}}));
    set_page_fetch_for_tests({});
}

// A failure with a code reaches the UI as {error, message}, so a view branches on the code and shows
// the sentence; one without a code stays a sentence.
TEST_F(QuarnCommands, FetchFailuresCarryTheirCodeBesideTheSentence) {
    orvane::testing::FixtureServer server;
    server.set("/missing", {.status = 404, .body = "nope"});
    // Byte 0xE9 at index 3 opens a multi-byte UTF-8 sequence and nothing follows it, hence the
    // index in the expected message.
    server.set("/latin1", {.body = "caf\xe9"});
    set_page_fetch_for_tests([](const std::string& url, std::optional<std::string_view> language) {
        orvane::testing::StubResolver stub;
        stub.names = {{"fixture.test", {"127.0.0.1"}}};
        quarn::FetchOptions options{stub.get()};
        options.allow_loopback_for_tests = true;
        return quarn::fetch_url(url, language, options);
    });
    const std::string base = "http://fixture.test:" + std::to_string(server.port());
    // `answer` is an object where the failure has a code and a plain string where it has none.
    struct Case {
        std::string url;
        json answer;
    } const cases[] = {
        {base + "/missing", {{"error", "http_status"}, {"message", "HTTP 404 Not Found"}}},
        {base + "/latin1",
         {{"error", "not_utf8"}, {"message", "Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 3"}}},
        {"http://nowhere.test/",
         {{"error", "unresolved"}, {"message", "Fetch failed: could not resolve host nowhere.test"}}},
        {"http://10.0.0.1/", "Refusing to fetch private address: 10.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto replies = run("fetch_url", {{"url", c.url}});
        EXPECT_FALSE(replies.ok());
        EXPECT_EQ(replies.value(), c.answer);
    }
    set_page_fetch_for_tests({});
}

}  // namespace
}  // namespace orvane::app
