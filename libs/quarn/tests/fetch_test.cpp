/*
 * Checks that the fetcher refuses local and private addresses before it connects, sends the
 * expected headers, and turns bad statuses, large bodies, broken text, redirects and time limits
 * into fixed errors. The guard tests need no network, as a stub resolver answers for the names.
 * The other tests run against a loopback server, where answer() maps a path to raw response text
 * and the server logs the requests. They reach it as fixture.test, which works only while
 * allow_loopback_for_tests is set.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>

#include "base/error_codes.h"
#include "base/http_status.h"
#include "base/unicode.h"
#include "quarn/errors.h"
#include "quarn/fetch.h"
#include "testing/fixture_server.h"
#include "testing/stub_resolver.h"

namespace quarn {
namespace {

using orvane::testing::StubResolver;

// IPv4-translated addresses carrying a private or loopback IPv4 and every local-use NAT64 address
// (a network's own translator, whatever layout it uses), literal or answered by the resolver: refused
// before any connection. The well-known NAT64 prefix carrying a public address passes.
TEST(FetchGuard, TranslatedAndLocalNat64FormsAreRefused) {
    StubResolver stub;
    stub.names = {{"translated.example", {"::ffff:0:127.0.0.1"}},  {"nat64.example", {"64:ff9b:1::a00:1"}},
                  {"nat64-64.example", {"64:ff9b:1:0:a:0:100:0"}}, {"nat64-48.example", {"64:ff9b:1:a00:0:105:0:7"}},
                  {"local-nat64.example", {"64:ff9b:1::808:808"}}, {"well-known-nat64.example", {"64:ff9b::808:808"}}};
    const FetchOptions options{stub.get()};
    for (const char* url :
         {"http://translated.example/", "http://nat64.example/", "http://nat64-64.example/", "http://nat64-48.example/",
          "http://local-nat64.example/", "http://[::ffff:0:a00:1]/", "http://[64:ff9b:1::7f00:1]/",
          "http://[64:ff9b:1:0:a:0:100:0]/", "http://[64:ff9b:1:a00:0:105:0:7]/", "http://[64:ff9b:1::808:808]/"}) {
        SCOPED_TRACE(url);
        const auto target = check_fetch_address(*base::Url::parse(url), options);
        ASSERT_FALSE(target);
        // Only the start of the message is compared, since the rest names the host and differs for
        // each address.
        EXPECT_TRUE(target.error().message.starts_with("Refusing to fetch private address: ")) << target.error().message;
    }
    EXPECT_TRUE(check_fetch_address(*base::Url::parse("http://well-known-nat64.example/"), options));
    EXPECT_TRUE(check_fetch_address(*base::Url::parse("http://[64:ff9b::808:808]/"), options));
}

TEST(FetchGuard, AddressTable) {
    struct Row {
        const char* address;
        bool refused;
    } const rows[] = {
        {"127.0.0.1", true},        {"10.1.2.3", true},         {"169.254.169.254", true}, {"100.64.0.1", true},
        {"192.0.0.9", true},        {"0.0.0.0", true},          {"172.16.5.4", true},      {"192.168.1.1", true},
        {"198.18.0.1", true},       {"198.51.100.7", true},     {"203.0.113.9", true},     {"224.0.0.1", true},
        {"255.255.255.255", true},  {"192.0.2.1", true},        {"172.32.0.1", false},     {"100.128.0.1", false},
        {"8.8.8.8", false},         {"::", true},               {"::1", true},             {"ff02::1", true},
        {"fd00::1", true},          {"fe80::1", true},          {"fec0::1", true},         {"::ffff:127.0.0.1", true},
        {"::ffff:8.8.8.8", false},  {"::10.0.0.1", true},       {"64:ff9b::7f00:1", true}, {"64:ff9b::808:808", false},
        {"2002:7f00:1::", true},    {"2002:c0a8:101::1", true}, {"2002:808:808::1", false},
        // Teredo: server 8.8.8.8 in clear, client 127.0.0.1 inverted (80ff:fffe); then a private server.
        {"2001:0:808:808::80ff:fffe", true}, {"2001:0:a00:1::f7f7:f7f7", true}, {"2001:0:808:808::f7f7:f7f7", false},
        {"2001:db8::1", false},     {"2606:4700::1111", false}, {"not an address", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(is_refused_address(row.address), row.refused);
    }
    EXPECT_FALSE(is_refused_address("127.0.0.2", true));
    EXPECT_FALSE(is_refused_address("::1", true));
    EXPECT_TRUE(is_refused_address("10.0.0.1", true));
}

TEST(FetchGuard, UrlsAreRefusedBeforeAnyConnection) {
    StubResolver stub;
    // intranet.example answers with a public address first and a private one second. One private
    // address among the answers is enough to refuse the name.
    stub.names = {{"intranet.example", {"93.184.216.34", "10.0.0.5"}}, {"public.example", {"93.184.216.34"}}};
    const FetchOptions options{stub.get()};
    struct Case {
        const char* url;
        const char* error;
    } const cases[] = {
        {"", "URL is empty"},
        {"   ", "Invalid URL: not an absolute URL"},
        {"ftp://example.com/", "Unsupported scheme: ftp"},
        {"http://LOCALHOST./a", "Refusing to fetch local address: localhost"},
        {"http://printer.local/", "Refusing to fetch local address: printer.local"},
        {"http://db.internal/", "Refusing to fetch local address: db.internal"},
        {"http://box.localdomain/", "Refusing to fetch local address: box.localdomain"},
        {"http://127.0.0.1/", "Refusing to fetch private address: 127.0.0.1"},
        {"http://0x7f.1/", "Refusing to fetch private address: 127.0.0.1"},
        {"http://[::1]:8080/", "Refusing to fetch private address: [::1]"},
        {"http://[::ffff:10.0.0.1]/", "Refusing to fetch private address: [::ffff:a00:1]"},
        {"http://intranet.example/", "Refusing to fetch private address: intranet.example"},
    };
    // Hosts are normalised before they are judged: LOCALHOST. loses its capitals and final dot,
    // and 0x7f.1 is read as 127.0.0.1. The messages show that normal form. The stub has no entry
    // for printer.local and its like, so those are refused by name alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto result = fetch_url(c.url, std::nullopt, options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
    }
    const auto target = check_fetch_address(*base::Url::parse("https://public.example/x"), options);
    ASSERT_TRUE(target);
    // The target hands back the addresses that passed the check. The port is filled in from the
    // https scheme, as the URL names none.
    EXPECT_EQ(target->addresses, std::vector<std::string>{"93.184.216.34"});
    EXPECT_EQ(target->port, 443);
    // The stub has no entry for this name and the check still passes. A name that cannot be
    // resolved is a connection failure, tested further down, and not a refused address.
    EXPECT_TRUE(check_fetch_address(*base::Url::parse("http://local/"), options));  // a bare word is no local name
}

TEST(FetchHeaders, AcceptLanguageFollowsTheCallersLanguage) {
    struct Case {
        std::optional<std::string_view> language;
        const char* value;
    } const cases[] = {
        {std::nullopt, "en-US,en;q=0.9"}, {"es-419", "es-419,es;q=0.9"}, {"pt_br", "pt-BR,pt;q=0.9"},
        {"zh-hant-tw", "zh-Hant-TW,zh-Hant;q=0.9,zh;q=0.8"}, {"en", "en"}, {"", "en-US,en;q=0.9"}, {"english", "en-US,en;q=0.9"},
    };
    // Underscores become hyphens, letter case is normalised, and each shorter form of the tag
    // follows with a weight 0.1 lower: zh-hant-tw gives zh-Hant-TW, then zh-Hant at 0.9 and zh at
    // 0.8. A bare "en" has no shorter form and so no weights. No language, an empty one or a word
    // such as "english" gives the default.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fetch_accept_language(c.language), c.value);
    }
    const auto headers = browser_like_headers("fr");
    // The number and the order of the headers are both fixed here, so adding or moving one means
    // changing these two checks.
    ASSERT_EQ(headers.size(), 9u);
    EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"Accept-Language", "fr"}));
    EXPECT_EQ(base::http_reason_phrase(404), "Not Found");
}

// Answers every request on the loopback fixture server with the raw response text the handler makes
// from the request's target. "<<stall>>" in it: what comes before is sent, then the server goes
// quiet a while before the rest.
using Handler = std::function<std::string(const std::string& target)>;
// The handler is moved into the callback, which keeps it alive for as long as the server holds
// that callback.
void serve_raw(orvane::testing::FixtureServer& server, Handler handler) {
    server.fallback([handler = std::move(handler)](const orvane::testing::FixtureServer::Request& request) {
        orvane::testing::FixtureServer::Response response;
        const std::string text = handler(request.target);
        const std::size_t stall = text.find("<<stall>>");
        // Without the marker, find gives npos and substr takes the whole text, so the response is
        // a single piece.
        response.raw = {text.substr(0, stall)};
        // 9 is the length of the marker itself, which must not be sent. It has to change together
        // with the marker's text.
        if (stall != std::string::npos) response.raw.push_back(text.substr(stall + 9));
        // The pause must stay longer than the 400 ms limit that the timeout tests set, or they
        // would see a slow but complete reply.
        response.gap = std::chrono::milliseconds(1500);
        return response;
    });
}

// The fixture's address under the name the stub resolver knows.
std::string fixture_url(const orvane::testing::FixtureServer& server, const std::string& path) {
    // The port is asked from the running server, so nothing here depends on a fixed port being
    // free.
    return "http://fixture.test:" + std::to_string(server.port()) + path;
}

// Builds a complete raw response. Each header line in extra must bring its own line end. With
// with_length false no size is announced, and the body ends where the connection closes, so a
// client learns its size only by reading it.
std::string reply(int status, const std::string& reason, const std::string& body, const std::string& extra = "", bool with_length = true) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n" + extra;
    if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// The test framework builds a new fixture object for each test, so each test starts with its own
// server and an empty request log.
class FetchOverLoopback : public ::testing::Test {
protected:
    // The stub is local to this method while the options are returned, so what get() gives back
    // has to work after the stub is gone. The names are filled in before get() is called; keep
    // that order.
    FetchOptions options() const {
        StubResolver stub;
        stub.names = {{"fixture.test", {"127.0.0.1"}}};
        FetchOptions o{stub.get()};
        o.allow_loopback_for_tests = true;
        return o;
    }
    void SetUp() override { serve_raw(server, answer); }
    // Static because it needs nothing from the fixture: the reply depends on the path alone, so
    // the same request can be repeated with the same result.
    static std::string answer(const std::string& target) {
        if (target == "/page") return reply(200, "OK", "<p>héllo</p>");
        if (target == "/doc")
            return reply(200, "OK", R"({"items":[]})", "Content-Language: es-419\r\nSet-Cookie: s=1\r\n");
        if (target == "/missing") return reply(404, "Not Found", "nope");
        if (target == "/bare-301") return reply(301, "Moved Permanently", "");
        // The number is how many redirects remain: /hop/2 leads to /hop/1, then to /hop/0, which
        // answers "landed".
        if (target.starts_with("/hop/")) {
            const int n = std::stoi(target.substr(5));
            return n == 0 ? reply(200, "OK", "landed") : reply(302, "Found", "", "Location: /hop/" + std::to_string(n - 1) + "\r\n");
        }
        if (target == "/to-private") return reply(302, "Found", "", "Location: http://10.0.0.1/\r\n");
        // This body sits exactly on the size limit. The two below are one byte over it, first with
        // the length announced and then without.
        if (target == "/exact") return reply(200, "OK", std::string(max_fetch_body_bytes, 'a'));
        if (target == "/over") return reply(200, "OK", std::string(max_fetch_body_bytes + 1, 'a'));
        if (target == "/over-unannounced") return reply(200, "OK", std::string(max_fetch_body_bytes + 1, 'a'), "", false);
        // The byte e9 opens a multi-byte UTF-8 sequence that never continues. It follows "caf",
        // which is why the error names index 3.
        if (target == "/latin1") return reply(200, "OK", "caf\xe9");
        // 599 has no standard reason phrase. The expected error is a bare "HTTP 599", so the
        // server's own "Whatever" is not repeated to the caller.
        if (target == "/odd-status") return reply(599, "Whatever", "");
        // The marker comes first, so the client gets no byte before the pause and times out while
        // waiting for headers.
        if (target == "/slow-headers") return "<<stall>>" + reply(200, "OK", "late");
        // Headers and the first four bytes of the body go out before the pause, so the time runs
        // out while the body is being read.
        if (target == "/slow-body") return "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf<<stall>>-rest";
        return reply(500, "Internal Server Error", "");
    }
    orvane::testing::FixtureServer server;
};

TEST_F(FetchOverLoopback, AnswersTheBodyAndSendsTheBrowserHeaders) {
    const auto body = fetch_url(fixture_url(server, "/page"), "de", options());
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "<p>héllo</p>");
    // The log is read after the fetch has returned, so its last entry is the request just made.
    const std::string request = server.requests().back().text;
    EXPECT_TRUE(request.starts_with("GET /page HTTP/1.1\r\n"));
    EXPECT_NE(request.find("\r\nAccept-Language: de\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nSec-Fetch-Mode: navigate\r\n"), std::string::npos);
    // The order of these headers on the wire is checked, not only their presence.
    EXPECT_LT(request.find("User-Agent:"), request.find("Upgrade-Insecure-Requests:"));
}

// A KIVO document: the caller's Accept and Accept-Language values go out in place of a page's, with
// no credentials, and the reply's language comes back; the caller's time limit holds.
TEST_F(FetchOverLoopback, ACallersOwnHeadersAndLimitAndTheServedLanguage) {
    FetchOptions o = options();
    o.accept = "application/json";
    o.accept_language = "es, es-419;q=0.9, en;q=0.8";
    o.timeout = std::chrono::milliseconds(400);
    for (int round = 0; round < 2; ++round) {  // the second one after the first reply set a cookie
        // The "fr" given here must lose to accept_language in the options, as the header check
        // below shows.
        const auto page = fetch_page(fixture_url(server, "/doc"), "fr", o);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->body, R"({"items":[]})");
        EXPECT_EQ(page->content_language, "es-419");
        const std::string request = server.requests().back().text;
        EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nAccept-Language: es, es-419;q=0.9, en;q=0.8\r\n"), std::string::npos) << request;
        // The page's usual Accept value must be replaced, not extended, so no trace of it may
        // remain.
        EXPECT_EQ(request.find("text/html"), std::string::npos) << request;
        // Header names may be written in any case, so the request is lower-cased before the
        // search.
        EXPECT_EQ(base::to_ascii_lower(request).find("cookie:"), std::string::npos) << request;
        EXPECT_EQ(base::to_ascii_lower(request).find("authorization:"), std::string::npos) << request;
    }
    const auto plain = fetch_page(fixture_url(server, "/page"), "de", options());
    ASSERT_TRUE(plain);
    // A reply without Content-Language gives no value, not an empty string.
    EXPECT_EQ(plain->content_language, std::nullopt);
    EXPECT_NE(server.requests().back().text.find("\r\nAccept-Language: de\r\n"), std::string::npos);

    const auto late = fetch_page(fixture_url(server, "/slow-headers"), std::nullopt, o);
    ASSERT_FALSE(late);
    EXPECT_TRUE(base::has_code(late.error(), errors::timed_out)) << late.error().message;
}

TEST_F(FetchOverLoopback, StatusAndBodyErrors) {
    struct Case {
        const char* path;
        std::string error;
        // Only some errors carry a code. The two size errors have none and can be told apart by
        // their message alone.
        std::optional<std::string_view> code;  // what a caller branches on
    } const cases[] = {
        {"/missing", "HTTP 404 Not Found", errors::http_status.name},
        {"/bare-301", "HTTP 301 Moved Permanently", errors::http_status.name},
        {"/over", "Response too large: over 5 MB", std::nullopt},
        {"/over-unannounced", "Response too large: over 5 MB", std::nullopt},
        {"/latin1", "Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 3", errors::not_utf8.name},
        {"/odd-status", "HTTP 599", errors::http_status.name},
    };
    // A 301 without a Location header has nowhere to go and is reported like any other bad status.
    // The size error is the same whether the length was announced or found out while reading.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto result = fetch_url(fixture_url(server, c.path), std::nullopt, options());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        EXPECT_EQ(result.error().code_name, c.code);
    }
    // The limit is inclusive: a body of exactly this size is delivered whole.
    const auto exact = fetch_url(fixture_url(server, "/exact"), std::nullopt, options());
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->size(), max_fetch_body_bytes);
}

TEST_F(FetchOverLoopback, RedirectsAreCheckedHopByHop) {
    const auto five = fetch_url(fixture_url(server, "/hop/5"), std::nullopt, options());
    ASSERT_TRUE(five) << five.error().message;
    EXPECT_EQ(*five, "landed");
    // /hop/6 needs six redirects, one more than allowed, while /hop/5 above uses up the five and
    // lands.
    const auto six = fetch_url(fixture_url(server, "/hop/6"), std::nullopt, options());
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().message, "Fetch failed: Too many redirects (> 5)");
    const auto before = server.requests().size();
    const auto to_private = fetch_url(fixture_url(server, "/to-private"), std::nullopt, options());
    ASSERT_FALSE(to_private);
    EXPECT_EQ(to_private.error().message, "Fetch failed: redirect refused: Refusing to fetch private address: 10.0.0.1");
    // Exactly one request was added, the one answered with the redirect. The new address was
    // checked, and refused, before it was followed.
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(FetchOverLoopback, TheTimeLimitCoversHeadersAndBody) {
    FetchOptions o = options();
    // The limit is well below the server's pause of 1500 ms, so both requests must run out of
    // time.
    o.timeout = std::chrono::milliseconds(400);
    // The server answers one connection at a time, so the stalled body goes first.
    const auto body = fetch_url(fixture_url(server, "/slow-body"), std::nullopt, o);
    ASSERT_FALSE(body);
    // The start of the message tells in which phase the time ran out, reading here and connecting
    // or waiting for headers below. The code is the same for both, so callers can test it without
    // parsing text.
    EXPECT_TRUE(body.error().message.starts_with("Read body failed: ")) << body.error().message;
    EXPECT_TRUE(base::has_code(body.error(), errors::timed_out));
    const auto headers = fetch_url(fixture_url(server, "/slow-headers"), std::nullopt, o);
    ASSERT_FALSE(headers);
    EXPECT_TRUE(headers.error().message.starts_with("Fetch failed: ")) << headers.error().message;
    EXPECT_TRUE(base::has_code(headers.error(), errors::timed_out));
}

TEST(FetchGuardResolution, ANameThatDoesNotResolveFailsAsAConnection) {
    // This stub knows no names, so resolution fails without any real lookup.
    const auto result = fetch_url("https://nowhere.example/", std::nullopt, FetchOptions{StubResolver{}.get()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Fetch failed: could not resolve host nowhere.example");
    // The code lets a caller tell an unknown host from a refused one, which the guard reports with
    // a message of its own.
    EXPECT_TRUE(base::has_code(result.error(), errors::unresolved));
}

TEST_F(FetchOverLoopback, PinsIpv6AddressesToo) {
    // The same server reached through the IPv6 loopback, when this machine has one.
    const int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    // Creating an IPv6 socket can succeed on a machine that has no ::1, so only a bind to that
    // address settles it. The port is left at zero, which lets the system pick a free one.
    const bool has_v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    // The probe is closed before the server starts, and only if it was opened, as socket() gives a
    // negative value on failure.
    if (probe >= 0) close(probe);
    if (!has_v6) GTEST_SKIP() << "no IPv6 loopback here";
    orvane::testing::FixtureServer v6({.ipv6 = true});
    serve_raw(v6, [](const std::string&) { return reply(200, "OK", "six"); });
    StubResolver stub;
    // The same name now leads to ::1 alone, so the fetch can succeed only by connecting to the
    // IPv6 address the resolver gave.
    stub.names = {{"fixture.test", {"::1"}}};
    FetchOptions o{stub.get()};
    o.allow_loopback_for_tests = true;
    const auto body = fetch_url(fixture_url(v6, "/"), std::nullopt, o);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "six");
}

TEST_F(FetchOverLoopback, LoopbackIsRefusedWithoutTheTestSeam) {
    FetchOptions o = options();
    // Everything else stays as in the passing tests, so this flag alone makes the difference.
    o.allow_loopback_for_tests = false;
    const auto result = fetch_url(fixture_url(server, "/page"), std::nullopt, o);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Refusing to fetch private address: fixture.test");
    // An empty log shows that the refusal came before any request reached the server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quarn
