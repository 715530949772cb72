/*
 * Checks an HTTP server on loopback that hands out wrapper pages around video players, first
 * through its pure functions and then over real sockets. The first tests build request heads as
 * text, parse them with a fixed token and port, and compare the rendered page piece by piece. The
 * later ones start a server, take its port and token from the base address it reports, and talk to
 * it with raw sockets, curl and Python. Most of those share one process-wide server, while the
 * connection cap test builds its own with a longer deadline. Two tests also go through the command
 * dispatcher, which must give the same base address and describe what a probed video address
 * answered.
 */
#include "streaming/embed_server.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "dispatch_test_support.h"
#include "streaming/embed_commands.h"
#include "testing/fixture_server.h"

namespace orvane::streaming {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Has the shape a live server's token must have, 32 lowercase hex digits, so rows in the table
// below can spoil it by one character or lengthen it by one.
constexpr std::string_view token = "0123456789abcdef0123456789abcdef";
// Nothing listens here: the number is handed to the parser and the renderer. The default Host line
// of get() repeats it, so the two must change together.
constexpr std::uint16_t port = 4321;

// Each line in host_lines must bring its own CRLF, because the last "\r\n" added here is the blank
// line that ends the head. An empty host_lines gives a head with no Host field at all.
std::string get(std::string_view target, std::string_view host_lines = "Host: 127.0.0.1:4321\r\n") {
    return "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(host_lines) + "\r\n";
}

// "/embed/" + rest, with TOKEN standing for the token.
std::string path(std::string_view rest) {
    std::string out(rest);
    // The 5 is the length of "TOKEN". The word must be present in rest: find() would otherwise
    // give npos, and replace() throws on that position.
    out.replace(out.find("TOKEN"), 5, token);
    return "/embed/" + out;
}

TEST(EmbedRequest, AcceptsOnlyTheExactForm) {
    const std::string yt = path("youtube/TOKEN/dQw4w9WgXcQ");
    // For a refused head the start value is a mere filler, since the loop compares it only when a
    // request came back. For an accepted one, nullopt means the address had no start piece.
    const struct {
        std::string head;
        bool accepted;
        std::optional<std::uint32_t> start;
    } cases[] = {
        {get(yt), true, std::nullopt},
        {get(yt + "/t90"), true, 90},
        {get(yt + "/t0"), true, 0},
        {get(yt + "/t999999"), true, 999999},
        {get(yt + "/t1234567"), false, {}},
        {get(yt + "/t"), false, {}},
        {get(yt + "/"), false, {}},  // the empty piece is read as a start piece
        {get(yt + "?x=1"), false, {}},
        {get(yt, "HOST : 127.0.0.1:4321\r\n"), true, std::nullopt},
        {get(yt, "X-A: b\r\nhost:127.0.0.1:4321\r\n"), true, std::nullopt},
        {get(yt, "Host: localhost:4321\r\n"), false, {}},
        {get(yt, "Host: 127.0.0.1:4322\r\n"), false, {}},
        {get(yt, "Host: 127.0.0.1\r\n"), false, {}},
        {get(yt, "Host: evil.example\r\nHost: 127.0.0.1:4321\r\n"), false, {}},
        {get(yt, ""), false, {}},
        {"get " + yt + " HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n", false, {}},
        {"POST " + yt + " HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n", false, {}},
        {"GET" + yt + "\r\nHost: 127.0.0.1:4321\r\n\r\n", false, {}},
        {get("/embed/youtube/0123456789abcdef0123456789abcdeX/dQw4w9WgXcQ"), false, {}},
        {get("/embed/youtube/" + std::string(token) + "0/dQw4w9WgXcQ"), false, {}},
        {get(path("YouTube/TOKEN/dQw4w9WgXcQ")), false, {}},
        {get(path("youtube/TOKEN/dQw4w9WgXc")), false, {}},
        {get(path("youtube/TOKEN")), false, {}},
        {get("/other/youtube/" + std::string(token) + "/dQw4w9WgXcQ"), false, {}},
        {get(path("soundcloud/TOKEN/an-artist/a-track/t5")), true, 5},
        {get(path("soundcloud/TOKEN/an-artist")), false, {}},
        {get(path("peertube/TOKEN/nas.local/kkGMgK9ZtnKfYAgnEtQxbv")), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const auto request = parse_embed_request(c.head, token, port);
        // Ends the whole test at the first row that disagrees, so later rows are not tried. The
        // trace names the head that failed.
        ASSERT_EQ(request.has_value(), c.accepted);
        if (request) {
            // Compares optionals, so "/t0" must give a start of 0 and not an absent one.
            EXPECT_EQ(request->start, c.start);
        }
    }
}

TEST(EmbedWrapperPage, YouTubeCarriesThePlayerAddressAndTheRelay) {
    const auto request = parse_embed_request(get(path("youtube/TOKEN/dQw4w9WgXcQ/t90")), token, port);
    ASSERT_TRUE(request);
    const std::string page = render_embed_wrapper_page(*request, port);
    const std::size_t split = page.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // The 4 bytes of the blank line go to the head, which leaves body as exactly the bytes that
    // Content-Length has to count.
    const std::string head = page.substr(0, split + 4);
    const std::string body = page.substr(split + 4);
    // Matching from the first byte also pins the order of these headers, and the length is worked
    // out from the body actually received.
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n"));
    // The expected text runs on through Connection: close and the blank line, so that header must
    // come last. The script hash is taken from relay_script_hash(), which the openssl test below
    // checks on its own.
    EXPECT_NE(head.find("Content-Security-Policy: default-src 'none'; frame-src https://www.youtube-nocookie.com; style-src "
                        "'unsafe-inline'; script-src '" +
                        relay_script_hash() + "'; form-action 'none'; base-uri 'none'\r\nConnection: close\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(body.find("src=\"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&amp;rel=0&amp;modestbranding=1"
                        "&amp;playsinline=1&amp;enablejsapi=1&amp;origin=http%3A%2F%2F127.0.0.1%3A4321&amp;start=90\"\n"),
              std::string::npos);
    EXPECT_NE(body.find("<div id=\"orvane-relay\" hidden data-player-origin=\"https://www.youtube-nocookie.com\" "
                        "data-app-origins=\"orvane://localhost http://orvane.localhost\" data-protocol=\"youtube\"></div>\n"),
              std::string::npos);
    // Nothing may stand between the tags and the script, not even a newline: the browser hashes
    // the element's exact text and refuses to run it if that differs from the policy's hash.
    EXPECT_NE(body.find("<script>" + std::string(relay_script()) + "</script>\n"), std::string::npos);
    EXPECT_TRUE(body.starts_with("<!doctype html>\n"));
    EXPECT_TRUE(body.ends_with("</body></html>\n"));
    // An HTML parser turns CR LF into LF before the script is hashed, so a carriage return inside
    // the script would make the browser's hash differ from one computed over the raw bytes.
    EXPECT_EQ(body.find('\r'), std::string::npos);
}

TEST(EmbedWrapperPage, ProvidersWithoutAPositionApiGetNoScript) {
    // Each of these must parse, with or without a start piece, so that a missing script is a
    // property of the page and not of a refused request.
    for (const char* rest : {"dailymotion/TOKEN/x7tgad0", "twitch/TOKEN/somechannel", "soundcloud/TOKEN/an-artist/a-track",
                             "odysee/TOKEN/my-video/a3", "peertube/TOKEN/tube.example.org/kkGMgK9ZtnKfYAgnEtQxbv"}) {
        SCOPED_TRACE(rest);
        const auto request = parse_embed_request(get(path(rest)), token, port);
        ASSERT_TRUE(request);
        const std::string page = render_embed_wrapper_page(*request, port);
        EXPECT_EQ(page.find("script-src"), std::string::npos);
        EXPECT_EQ(page.find("<script>"), std::string::npos);
        EXPECT_EQ(page.find("orvane-relay"), std::string::npos);
    }
    // This provider's host is part of the address, so the policy has to be built from the request.
    // The table above shows that not every host is taken: nas.local is refused.
    const auto peertube = parse_embed_request(get(path("peertube/TOKEN/tube.example.org/kkGMgK9ZtnKfYAgnEtQxbv")), token, port);
    // The semicolon in the expected text ends the host, so a longer name that merely begins the
    // same way would not match.
    EXPECT_NE(render_embed_wrapper_page(*peertube, port).find("frame-src https://tube.example.org;"), std::string::npos);
    // The counterpart to the loop above: a second provider that does get the relay, marked with
    // its own protocol name.
    const auto vimeo = parse_embed_request(get(path("vimeo/TOKEN/76979871")), token, port);
    EXPECT_NE(render_embed_wrapper_page(*vimeo, port).find("data-protocol=\"vimeo\""), std::string::npos);
}

// Each special character is replaced once: the ampersand that begins &quot; must not be escaped
// again into &amp;quot;.
TEST(EmbedWrapperPage, EscapesAttributes) { EXPECT_EQ(escape_html_attribute("a\"&'<>b"), "a&quot;&amp;&#39;&lt;&gt;b"); }

// Runs the command through the shell and returns its standard output. Error output is captured
// only if the command redirects it, the exit status is dropped, and a pipe that cannot be opened
// gives an empty string.
std::string run_command(const std::string& command) {
    std::string out;
    // The deleter must be pclose, not fclose, as it also waits for the child process to end.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

TEST(EmbedWrapperPage, RelayHashMatchesOpenssl) {
    const std::string script_file = ::testing::TempDir() + "/relay.js";
    {
        // The enclosing block closes the file, and so flushes it, before openssl opens it. Without
        // that the digest could cover a shorter script.
        const std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(script_file.c_str(), "wb"), fclose);
        ASSERT_TRUE(f);
        fwrite(relay_script().data(), 1, relay_script().size(), f.get());
    }
    // A policy hash is the base64 of the raw digest bytes, not of their hex text, hence -binary.
    // The 32 bytes become 44 characters, short enough for base64 to leave on one line.
    const std::string digest = run_command("openssl dgst -sha256 -binary < '" + script_file + "' | base64");
    // base64 ends its output with a newline, so the expected side gets one too.
    EXPECT_EQ("sha256-" + digest, relay_script_hash() + "\n");
}

// A live server for the tests below; one per process, like the program's.
struct Live {
    // Still holds the literal "{provider}" and ends with the token, with no slash after it.
    std::string base;
    // Stays 0, and the token empty, when the base address did not have the expected form.
    std::uint16_t port = 0;
    std::string token;

    std::string page(std::string_view slug, std::string_view rest) const {
        std::string out = base;
        out.replace(out.find("{provider}"), 10, slug);
        return out + "/" + std::string(rest);
    }
    // The same address without scheme and host, as a request line needs it.
    std::string target(std::string_view slug, std::string_view rest) const {
        const std::string full = page(slug, rest);
        return full.substr(full.find("/embed/"));
    }
};

// Uses the process-wide server unless a test passes its own. The checks are EXPECT and not ASSERT
// because ASSERT returns without a value, which a function returning Live cannot do.
Live live_server(EmbedServer& server = embed_server()) {
    auto base = server.base_url();
    EXPECT_TRUE(base) << (base ? "" : base.error().message);
    Live live;
    live.base = base.value_or("");
    const std::regex form(R"(^http://127\.0\.0\.1:(\d+)/embed/\{provider\}/([0-9a-f]{32})$)");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(live.base, m, form)) << live.base;
    // A successful match holds three entries, the whole text and the two groups. After a failed
    // one there are none, and reading the groups would be meaningless.
    if (m.size() == 3) {
        live.port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
        live.token = m[2].str();
    }
    return live;
}

// Sends raw bytes and reads until the server closes.
std::string send_raw(std::uint16_t port, const std::string& request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    // Reads until an error, and the server closing the connection is the normal one. Passing ec
    // keeps that from throwing; it is then ignored, so the caller gets whatever arrived, perhaps
    // nothing.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

TEST(EmbedServer, ConcurrentFirstCallsShareOneServer) {
    asio::io_context io;
    app::Dispatcher dispatcher(io.get_executor(), "main");
    ASSERT_TRUE(register_embed_commands(dispatcher));
    // Both calls get a thread of their own, so either may be the one that has to start the server.
    // Equal addresses mean equal port and token, hence one server.
    auto futures = std::array{std::async(std::launch::async, [] { return embed_server().base_url(); }),
                              std::async(std::launch::async, [] { return embed_server().base_url(); })};
    const auto first = futures[0].get();
    const auto second = futures[1].get();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // The command must report the address the direct calls got, which ties its handler to the same
    // server.
    const auto replies = app::testing_support::run_to_reply(dispatcher, io, "video_embed_base", nlohmann::json::object());
    ASSERT_TRUE(replies.ok());
    EXPECT_EQ(replies.value(), *first);
    const auto table = app::testing_support::run_to_reply(dispatcher, io, "video_embed_providers", nlohmann::json::object());
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(table.value().size(), 8U);
}

// What the Mini TV learns of a video address it could not play: the server's answer, or why there was none.
TEST(VideoSourceProbe, SaysWhatTheServerAnsweredOrWhyNothingDid) {
    testing::FixtureServer server;
    testing::FixtureServer::Response video;
    video.status = 206;
    video.body = std::string(4096, 'v');
    video.content_type = "video/webm";
    server.set("/clip.webm", video);
    testing::FixtureServer::Response playlist;
    playlist.body = "#EXTM3U\n";
    playlist.content_type = "application/vnd.apple.mpegurl";
    server.set("/closed/index.m3u8", playlist);
    // The header is added after "/closed" was registered, so only "/open" sends it. Moving this
    // line up would make the two cases alike.
    playlist.headers = {{"Access-Control-Allow-Origin", "*"}};
    server.set("/open/index.m3u8", playlist);
    // Port 0 lets the system pick a free port. Once the acceptor is closed nobody listens there,
    // and connecting to it is refused.
    tcp::acceptor closed(asio::system_executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Must be read before close(), since a closed acceptor has no local endpoint.
    const auto refused_port = closed.local_endpoint().port();
    closed.close();

    asio::io_context io;
    app::Dispatcher dispatcher(io.get_executor(), "main");
    ASSERT_TRUE(register_embed_commands(dispatcher));
    struct Case {
        std::string url;
        nlohmann::json expected;
    };
    // The expected objects are complete: a playlist without the header must give a reply with no
    // allowOrigin key, not one set to null.
    const Case cases[] = {
        {server.url("/clip.webm"), {{"reached", true}, {"status", 206}, {"contentType", "video/webm"}}},
        {server.url("/gone.webm"), {{"reached", true}, {"status", 404}, {"contentType", "text/html; charset=utf-8"}}},
        // Whether another site's page may read it: the server's leave, or its absence.
        {server.url("/open/index.m3u8"),
         {{"reached", true}, {"status", 200}, {"contentType", "application/vnd.apple.mpegurl"}, {"allowOrigin", "*"}}},
        {server.url("/closed/index.m3u8"),
         {{"reached", true}, {"status", 200}, {"contentType", "application/vnd.apple.mpegurl"}}},
        {"http://127.0.0.1:" + std::to_string(refused_port) + "/clip.webm",
         {{"reached", false}, {"failure", "refused"}}},
        {"file:///etc/passwd", {{"reached", false}, {"failure", "invalid"}}},
        // A label over 63 characters is no DNS name: the resolver fails it without asking a server.
        {"http://" + std::string(70, 'a') + ".invalid/clip.webm", {{"reached", false}, {"failure", "unreachable"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto reply = app::testing_support::run_to_reply(dispatcher, io, "video_source_probe",
                                                              nlohmann::json{{"url", c.url}});
        ASSERT_TRUE(reply.ok()) << reply.value().dump();
        // The wording of a message is left open, so it only has to be non-empty and is then
        // removed from this copy. All that remains must equal the expected object, so an
        // unexpected extra key fails the case.
        nlohmann::json got = reply.value();
        if (got.contains("message")) {
            EXPECT_FALSE(got["message"].get<std::string>().empty());
            got.erase("message");
        }
        EXPECT_EQ(got, c.expected);
    }
    // One byte of the video is asked for, as the engine's loader asks.
    EXPECT_EQ(server.requests("/clip.webm").at(0).header("range"), "bytes=0-0");
}

TEST(EmbedServer, ServesThePageAndRefusesEverythingElse) {
    const Live live = live_server();
    // The accepted Host names the port, which is known only once the server runs, so get()'s
    // default line would not do here.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(live.port) + "\r\n";
    const std::string ok = send_raw(live.port, get(live.target("youtube", "dQw4w9WgXcQ/t90"), host));
    EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n")) << ok.substr(0, 200);
    EXPECT_NE(ok.find("start=90"), std::string::npos);
    // A wrong Host and a wrong token must give the same bytes, compared whole, so the answer does
    // not tell which check refused the request.
    EXPECT_EQ(send_raw(live.port, get(live.target("youtube", "dQw4w9WgXcQ"), "Host: localhost\r\n")), embed_not_found);
    EXPECT_EQ(send_raw(live.port, get("/embed/youtube/" + std::string(32, '0') + "/dQw4w9WgXcQ", host)), embed_not_found);
    // A body after the head is not read, and does not change the answer.
    EXPECT_TRUE(send_raw(live.port, get(live.target("vimeo", "76979871"), host) + "trailing").starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(EmbedServer, SilentPeerIsDroppedWithoutAnAnswer) {
    const Live live = live_server();
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), live.port));
    const auto begun = std::chrono::steady_clock::now();
    std::string answer;
    boost::system::error_code ec;
    // Nothing was written, so this blocks until the server gives up on the connection.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(answer, "");
    // An end of file means an orderly close; a reset would show up as a different error.
    EXPECT_EQ(ec, asio::error::eof);
    // Only a lower bound, so a slow machine cannot fail it. It shows that the server waited for a
    // head before dropping the peer, and it depends on the default head deadline.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

// Connections that never send a head, as any local process can open them: held at once, each one
// dropped by the server (evicted or timed out), and real requests are answered all the while.
struct IdleClients {
    // Declared before the sockets so that it is destroyed after them: a socket must not outlive
    // its io_context.
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    // Indexed by the order of connecting, which lets a test tell the oldest connections from the
    // newest.
    std::vector<bool> closed;
    std::size_t closed_count = 0;

    IdleClients(std::uint16_t port, std::size_t count) : closed(count, false) {
        for (std::size_t i = 0; i < count; ++i) {
            auto socket = std::make_unique<tcp::socket>(io);
            // Connects one after another and blocks each time, so a lower index means an older
            // connection.
            socket->connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
            sockets.push_back(std::move(socket));
        }
        for (std::size_t i = 0; i < count; ++i) {
            // The server never answers these: any completion means it closed the connection.
            auto buffer = std::make_shared<std::array<char, 64>>();
            // The handler's copy of the shared pointer keeps the buffer alive until the read
            // completes, long after this loop has moved on.
            sockets[i]->async_read_some(asio::buffer(*buffer),
                                        [this, i, buffer](const boost::system::error_code&, std::size_t) {
                                            closed[i] = true;
                                            ++closed_count;
                                        });
        }
    }

    // Runs until `wanted` connections were closed by the server or the generous limit passes.
    bool wait_closed(std::size_t wanted, std::chrono::seconds limit = std::chrono::seconds(90)) {
        // The handlers run only inside run_for(), on the calling thread, so the counters need no
        // lock. Short slices let the count be checked often; one slice may handle several
        // closings, so it can end above wanted. Wanted must not exceed the number of clients, or
        // the loop lasts until the limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (closed_count < wanted && std::chrono::steady_clock::now() < end)
            io.run_for(std::chrono::milliseconds(50));
        return closed_count >= wanted;
    }
};

TEST(EmbedServer, ThousandIdleConnectionsTimeOutAndTheServerKeepsServing) {
    const Live live = live_server();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(live.port) + "\r\n";
    const std::string request = get(live.target("youtube", "dQw4w9WgXcQ"), host);
    IdleClients idle(live.port, 1000);
    // Asked while the idle clients are still held, and again below once all are gone, so neither
    // the load nor the cleanup may stop the server from answering.
    EXPECT_TRUE(send_raw(live.port, request).starts_with("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(idle.wait_closed(1000)) << idle.closed_count << " of 1000 closed";
    EXPECT_TRUE(send_raw(live.port, request).starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(EmbedServer, ConnectionsWaitingForTheirHeadAreCappedOldestFirst) {
    // No time-out fires during the test: only the cap drops connections.
    EmbedServer server(EmbedLimits{.head_deadline = std::chrono::minutes(10)});
    const Live live = live_server(server);
    // Taken from the defaults, so the test follows a changed cap as long as it stays below the
    // 1000 clients.
    constexpr std::size_t cap = EmbedLimits{}.max_waiting_heads;
    IdleClients idle(live.port, 1000);
    ASSERT_TRUE(idle.wait_closed(1000 - cap)) << idle.closed_count;
    // A real request takes a place too, so one more idle connection goes, and it is answered.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(live.port) + "\r\n";
    EXPECT_TRUE(send_raw(live.port, get(live.target("vimeo", "76979871"), host)).starts_with("HTTP/1.1 200 OK\r\n"));
    // If the cap were 64, 936 clients would be dropped at first and the 937th would go when the
    // real request took its place.
    ASSERT_TRUE(idle.wait_closed(1000 - cap + 1)) << idle.closed_count;
    // wait_closed() is content with more closings than asked for. This runs whatever handlers are
    // ready, without waiting, so that the exact count below can catch a surplus.
    idle.io.poll();
    EXPECT_EQ(idle.closed_count, 1000 - cap + 1);
    // Indices 0 to 1000 - cap are 1000 - cap + 1 connections, the oldest ones. All newer ones must
    // still be open.
    for (std::size_t i = 0; i < 1000; ++i) EXPECT_EQ(idle.closed[i], i <= 1000 - cap) << "connection " << i;
}

// The HTTP table against two real clients: curl and Python's http.client.
TEST(EmbedServer, RealClients) {
    const Live live = live_server();
    const std::string page = live.page("youtube", "dQw4w9WgXcQ");
    const std::string port = std::to_string(live.port);
    // With the body thrown away and -w printing the status, standard output is just the three
    // digits. The -v chatter goes to standard error, which each call drops.
    const std::string curl = "curl -sv --max-time 10 -o /dev/null -w '%{http_code}' ";
    EXPECT_EQ(run_command(curl + "'" + page + "' 2>/dev/null"), "200");
    EXPECT_EQ(run_command(curl + "'" + page + "/' 2>/dev/null"), "404");
    // A Host given with -H replaces the one curl would derive from the address, so only the header
    // is wrong while the connection still reaches the server.
    EXPECT_EQ(run_command(curl + "-H 'Host: localhost:" + port + "' '" + page + "' 2>/dev/null"), "404");
    // curl sends the method exactly as given, so the server sees a lowercase "get", which it must
    // not take for GET.
    EXPECT_EQ(run_command(curl + "-X get '" + page + "' 2>/dev/null"), "404");
    EXPECT_EQ(run_command(curl + "-X POST '" + page + "' 2>/dev/null"), "404");
    // Here standard error is the point: curl prints each received header there after "< ".
    const std::string verbose = run_command("curl -sv --max-time 10 -o /dev/null '" + page + "' 2>&1");
    EXPECT_NE(verbose.find("< Content-Security-Policy: default-src 'none'"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("< Connection: close"), std::string::npos);

    const std::string target = live.target("youtube", "dQw4w9WgXcQ");
    // The quoted 'EOF' keeps the shell from expanding anything in the script. With skip_host=True
    // the client adds no Host of its own, so ask() without a host really sends none. Each answer
    // is the status and 1 or 0 for a body or none.
    const std::string python = "python3 - <<'EOF'\n"
                               "import http.client\n"
                               "def ask(method, target, host=None):\n"
                               "    c = http.client.HTTPConnection('127.0.0.1', " + port + ", timeout=10)\n"
                               "    c.putrequest(method, target, skip_host=True)\n"
                               "    if host is not None: c.putheader('Host', host)\n"
                               "    c.endheaders()\n"
                               "    r = c.getresponse(); body = r.read(); c.close()\n"
                               "    return '%d:%d' % (r.status, len(body) > 0)\n"
                               "t = '" + target + "'\n"
                               "print(ask('GET', t, '127.0.0.1:" + port + "'), ask('GET', t + '/', '127.0.0.1:" + port + "'),\n"
                               "      ask('get', t, '127.0.0.1:" + port + "'), ask('GET', t, '127.0.0.1'), ask('GET', t),\n"
                               "      ask('GET', t + '/t30', '127.0.0.1:" + port + "'))\n"
                               "EOF";
    // In order: the exact address, a trailing slash, a lowercase method, a Host without the port,
    // no Host, and a start piece. The refusals carry an empty body.
    EXPECT_EQ(run_command(python), "200:1 404:0 404:0 404:0 404:0 200:1\n");
}

}  // namespace
}  // namespace orvane::streaming
