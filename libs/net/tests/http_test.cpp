/*
 * Exercises fetch() and fetch_blocking() against servers on the loopback interface, covering
 * replies, size caps, time-outs, cancellation, redirects, address rules and proxies. A typical
 * test puts canned replies on a FixtureServer, builds a Request with get(), and checks both the
 * Result and what the server recorded. Coroutine tests go through run(), which drives them on the
 * shared runtime while the test's thread waits. Where names or proxy settings matter, a stub
 * resolver or a scoped environment variable supplies them. The shutdown test needs a child
 * process, because it is about what happens when a program exits.
 */
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "base/race.h"
#include "base/runtime.h"
#include "net/errors.h"
#include "net/http.h"
#include "testing/fixture_server.h"
#include "testing/loopback_port.h"
#include "testing/scoped_env.h"
#include "testing/stub_resolver.h"

namespace orvane::net {
namespace {
namespace asio = boost::asio;
using orvane::testing::FixtureServer;
using namespace std::chrono_literals;

using orvane::testing::StubResolver;

// Blocks the calling thread until the coroutine is done, and rethrows what it threw. Call it from
// the test's own thread: on a runtime worker it would hold a thread that the task may need in
// order to finish.
template <typename T>
T run(asio::awaitable<T> task) {
    return asio::co_spawn(base::shared_runtime().executor(), std::move(task), asio::use_future).get();
}

// The 10 s limit makes a reply that never comes fail the test instead of hanging it. Tests about
// time-outs set their own.
Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    r.timeout = 10s;
    return r;
}

// Promises 10 body bytes, sends 5 of them with the head and the other 5 only after the gap. In
// between, a client has a status and a started body but no complete reply, which is the state the
// time-out and cancellation tests need.
FixtureServer::Response stalled(std::chrono::milliseconds gap) {
    FixtureServer::Response response;
    response.raw = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", "world"};
    response.gap = gap;
    return response;
}

TEST(NetFetch, AnswersWithStatusHeadersAndBody) {
    FixtureServer server;
    FixtureServer::Response reply;
    reply.status = 201;
    reply.body = "made";
    reply.headers = {{"X-One", "1"}};
    server.set("/make", reply);
    Request request = get(server.url("/make"));
    request.method = "POST";
    request.body = R"({"a":1})";
    request.headers = {{"Content-Type", "application/json"}};
    const auto result = fetch_blocking(request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, "made");
    // Header lookup ignores case: the server sent X-One.
    EXPECT_EQ(result->header("x-ONE"), "1");
    EXPECT_EQ(result->url, server.url("/make"));
    const auto sent = server.requests("/make");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, R"({"a":1})");
    // libcurl can add "Expect: 100-continue" to a request with a body by itself and then hold the
    // body back until the server agrees. The empty value shows that no such header went out.
    EXPECT_EQ(sent[0].header("expect"), "");
}

TEST(NetFetch, ManyRequestsRunAtOnceWithoutParkingThreads) {
    FixtureServer server;
    FixtureServer::Response slow;
    slow.body = std::string(4000, 'x');
    slow.pieces = 4;
    slow.gap = 100ms;
    server.set("/slow", slow);
    // More transfers than the runtime has threads: each would hold one if it blocked.
    const std::size_t count = base::shared_runtime().worker_count() * 4 + 8;
    // All transfers are spawned before the first one is waited for; awaiting each in turn would
    // run them one after another and prove nothing about concurrency. With 4 workers, count is 4 *
    // 4 + 8 = 24.
    auto many = [&]() -> asio::awaitable<std::size_t> {
        std::vector<std::future<Result>> futures;
        for (std::size_t i = 0; i < count; ++i)
            futures.push_back(asio::co_spawn(co_await asio::this_coro::executor, fetch(get(server.url("/slow"))), asio::use_future));
        std::size_t ok = 0;
        for (auto& f : futures) {
            // Waiting here would block a worker; poll on a timer instead.
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (f.wait_for(0s) != std::future_status::ready) {
                timer.expires_after(5ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
            // The future is ready by now, so get() does not block the worker. A failed or short
            // reply is just not counted, and the comparison with count brings it to light.
            const auto r = f.get();
            if (r && r->body.size() == 4000) ++ok;
        }
        co_return ok;
    };
    EXPECT_EQ(run(many()), count);
}

TEST(NetFetch, BodyCapIsCheckedWhileReading) {
    FixtureServer server;
    // Content-Length announces the size up front, while chunked and close-delimited replies give
    // no total, so there the cap can only trip on bytes already read. The three framings must end
    // in the same error.
    for (const auto framing : {FixtureServer::Framing::ContentLength, FixtureServer::Framing::Chunked, FixtureServer::Framing::Close}) {
        FixtureServer::Response big;
        big.body = std::string(std::size_t{64} * 1024, 'b');
        big.framing = framing;
        big.pieces = 8;
        big.gap = 1ms;
        server.set("/big", big);
        Request request = get(server.url("/big"));
        request.max_body_bytes = 10'000;
        const auto result = fetch_blocking(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::TooLarge) << result.error().message;
        // The cap is inclusive: a body of 65536 bytes fails against 10000 but passes against
        // exactly 65536.
        request.max_body_bytes = std::size_t{64} * 1024;
        const auto fits = fetch_blocking(request);
        ASSERT_TRUE(fits) << fits.error().message;
        EXPECT_EQ(fits->body.size(), 64u * 1024);
    }
}

// A refusal has its own cap while it is read, and a caller waiting for a head hears of it before its
// body, however slow that is; a 2xx body of the same size still streams.
TEST(NetFetch, ARefusalIsCappedWhileReadAndItsHeadIsToldFirst) {
    FixtureServer server;
    // The same 262144-byte body goes out with both statuses, so the status alone accounts for the
    // different outcomes.
    for (const int status : {401, 200}) {
        SCOPED_TRACE(status);
        FixtureServer::Response big;
        big.status = status;
        big.body = std::string(std::size_t{256} * 1024, ' ');
        big.framing = FixtureServer::Framing::Close;
        big.pieces = 16;
        big.gap = 1ms;
        server.set("/big", big);
        Request request = get(server.url("/big"));
        // With the general cap out of the way, TooLarge can only come from max_error_body_bytes.
        request.max_body_bytes = std::numeric_limits<std::size_t>::max();
        request.max_error_body_bytes = 16384;
        std::mutex mutex;
        std::vector<long> heads;
        std::size_t streamed = 0;
        request.on_error_head = [&](const Response& head) {
            const std::lock_guard lock(mutex);
            heads.push_back(head.status);
        };
        request.sink = [&](std::string_view piece) {
            const std::lock_guard lock(mutex);
            streamed += piece.size();
            return true;
        };
        const auto result = fetch_blocking(request);
        if (status == 401) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, ErrorKind::TooLarge);
            // The status survives in the error, so the caller still learns that it was a 401
            // although the body was given up.
            EXPECT_EQ(result.error().status, 401);
            EXPECT_EQ(result.error().message, "the reply body is larger than 16384 bytes");
            // Comparing the whole vector also checks that the callback ran once, not once for each
            // piece of the body.
            EXPECT_EQ(heads, std::vector<long>{401});
        } else {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(streamed, big.body.size());
            EXPECT_TRUE(heads.empty());
        }
    }
}

TEST(NetFetch, DeadlineEndsAStalledReply) {
    FixtureServer server;
    server.set("/stall", stalled(5s));
    Request request = get(server.url("/stall"));
    // 300 ms falls inside the 5 s gap, after the first half of the body has arrived. That is why
    // connecting has to be false and body_started true.
    request.timeout = 300ms;
    const auto result = fetch_blocking(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
    EXPECT_FALSE(result.error().connecting);
    EXPECT_TRUE(result.error().body_started);
}

// A loopback port that takes connections into its queue and never answers. With a queue of none the
// kernel drops the handshakes that come once it is full, so a connection to it is never made.
class SilentPort {
public:
    // The zeroed sin_port lets the kernel pick a free port, and getsockname() writes it back into
    // address, which the connects below reuse. The || chain keeps bind, listen and getsockname in
    // order and throws on the first failure; a failed socket() ends there too, as bind() rejects
    // its -1. With a positive backlog the queue is left empty, so connections complete although
    // nobody accepts them.
    explicit SilentPort(int backlog) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, backlog) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        m_port = ntohs(address.sin_port);
        if (backlog > 0) return;
        // Linux still admits a connection to a queue of length 0, so several are started to fill
        // it. They are non-blocking, because a blocking connect() to a full queue would hang the
        // constructor, and their results are ignored because "in progress" is the usual answer.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // The descriptors stay open until the destructor: a queue place is only sure to stay
            // taken while its client socket lives.
            m_queued.push_back(fd);
        }
    }
    ~SilentPort() {
        for (const int fd : m_queued) ::close(fd);
        ::close(m_fd);
    }
    // A copy would close the same descriptors a second time.
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::string url(std::string_view scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + "/";
    }

private:
    int m_fd;
    std::uint16_t m_port = 0;
    std::vector<int> m_queued;
};

// A time-out says whether it came before a request went out, by how far the exchange got.
TEST(NetFetch, ATimeOutTellsWhetherItCameWhileConnecting) {
    const SilentPort full(0);
    const SilentPort mute(16);
    const struct {
        std::string url;
        bool connecting;
    } cases[] = {
        {full.url("http"), true},
        {mute.url("https"), true},  // connected, but the TLS handshake is never answered
        {mute.url("http"), false},  // the request went out and nothing came back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Request request = get(c.url);
        // The short limit is the one under test. The first two cases must run into the 300 ms
        // connect limit, which in libcurl covers the TLS handshake as well. The third connects at
        // once, so its 300 ms total limit runs out while it waits for a reply.
        request.connect_timeout = c.connecting ? 300ms : 5s;
        request.timeout = c.connecting ? 5s : 300ms;
        const auto result = fetch_blocking(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::Timeout) << result.error().message;
        EXPECT_EQ(result.error().connecting, c.connecting) << result.error().message;
        EXPECT_FALSE(result.error().body_started);
    }
}

TEST(NetFetch, CancelledTaskStopsAtOnce) {
    FixtureServer server;
    server.set("/stall", stalled(5s));
    // Neither the rest of the reply, due after 5 s, nor the request's own 10 s limit can come
    // before the 200 ms, so a missing value means that the race's limit ended the fetch.
    auto race = [&]() -> asio::awaitable<bool> {
        // The limit passes first; the fetch is cancelled through its cancellation slot.
        const auto fetched = co_await base::within(200ms, fetch(get(server.url("/stall"))));
        co_return !fetched.has_value();
    };
    EXPECT_TRUE(run(race()));

    // A stop token does the same for a blocking caller.
    std::stop_source stop;
    Request request = get(server.url("/stall"));
    request.stop = stop.get_token();
    // The stop has to come from another thread, since this one is held inside fetch_blocking().
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto result = fetch_blocking(request);
    // Joined before the first assertion: ASSERT_FALSE returns from the test on failure, and
    // destroying a thread that is still joinable calls std::terminate.
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);

    // Stopped before it starts: never sent.
    const auto before = server.hits("/stall");
    // The request still holds the token whose stop was requested above, so this second call begins
    // already stopped. The unchanged hit count shows that nothing reached the server.
    const auto early = fetch_blocking(request);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(server.hits("/stall"), before);
}

// A blocking fetch still waiting when the program exits: the runtime's shutdown waits for the blocking
// job, so the fetch has to give up rather than wait for a transfer nobody will drive any more.
TEST(NetFetch, ExitDoesNotWaitForAStalledBlockingFetch) {
    // The threadsafe style starts the test binary afresh for the child instead of only forking.
    // The parent may already have runtime threads, and a fork copies none but the calling one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child waits up to 400 * 5 ms = 2 s for the request to arrive and exits with 0, or with 3
    // if the hit count is not 1, so a fetch that never started cannot pass. Gap and time-out are
    // both 60 s, beyond the 20 s alarm: if the exit waited for either, SIGALRM would kill the
    // child and the check for exit code 0 would fail. std::exit() does not destroy locals, so the
    // server has not been torn down when shutdown begins.
    EXPECT_EXIT(
        {
            ::alarm(20);  // a hang fails the test instead of its time-out
            FixtureServer server;
            server.set("/stall", stalled(60s));
            Request request = get(server.url("/stall"));
            request.timeout = 60s;
            asio::post(base::shared_runtime().blocking_executor(), [request] { (void)fetch_blocking(request); });
            for (int i = 0; i < 400 && server.hits("/stall") == 0; ++i) std::this_thread::sleep_for(5ms);
            std::exit(server.hits("/stall") == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NetFetch, SinkStreamsTheBodyAndCanStopIt) {
    FixtureServer server;
    FixtureServer::Response chunks;
    chunks.body = "data: 1\n\ndata: 2\n\ndata: 3\n\n";
    chunks.framing = FixtureServer::Framing::Chunked;
    chunks.pieces = 3;
    chunks.gap = 20ms;
    server.set("/events", chunks);
    server.set("/missing", FixtureServer::Response{.status = 404, .body = "nope"});

    std::string seen;
    Request request = get(server.url("/events"));
    request.sink = [&](std::string_view piece) {
        seen.append(piece);
        return true;
    };
    const auto result = fetch_blocking(request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(seen, chunks.body);
    // The sink has taken the bytes, so the result's own body stays empty.
    EXPECT_EQ(result->body, "");

    // Another status is the caller's to report: its body is collected, not streamed.
    seen.clear();
    request.url = server.url("/missing");
    const auto missing = fetch_blocking(request);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "nope");
    EXPECT_EQ(seen, "");

    request.url = server.url("/events");
    // Returning false is how a sink ends the transfer. It is reported as Cancelled, the same kind
    // a stop token gives, and not as a transport failure.
    request.sink = [](std::string_view) { return false; };
    const auto refused = fetch_blocking(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Cancelled);
}

// libcurl is C: an exception from a callback must end the request, never unwind through libcurl.
TEST(NetFetch, AStreamingCallerHearsOfTheHeadBeforeTheBody) {
    FixtureServer server;
    FixtureServer::Response slow;
    // The head goes out alone and the body 300 ms later, so a client can act on the first before
    // the second exists.
    slow.raw = {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n", ": first\n\n"};
    slow.gap = 300ms;
    server.set("/stream", slow);
    std::mutex mutex;
    std::vector<std::string> order;
    Request request = get(server.url("/stream"));
    request.on_head = [&](const Response& head) {
        const std::lock_guard lock(mutex);
        order.push_back("head " + std::to_string(head.status) + " " + head.header("content-type").value_or(""));
    };
    request.sink = [&](std::string_view piece) {
        const std::lock_guard lock(mutex);
        order.emplace_back(piece);
        return true;
    };
    const auto result = fetch_blocking(request);
    ASSERT_TRUE(result) << result.error().message;
    // Equality of the whole vector checks more than the order: the head is told once, and the body
    // arrives in a single call.
    EXPECT_EQ(order, (std::vector<std::string>{"head 200 text/event-stream", ": first\n\n"}));
}

TEST(NetFetch, ExceptionFromTheWriteCallbackBecomesAnError) {
    FixtureServer server;
    server.page("/page", std::string(10'000, 'p'));
    Request request = get(server.url("/page"));
    // How many bytes the first piece holds is not fixed, so the check below looks only for the
    // constant part of the message.
    request.sink = [](std::string_view piece) -> bool { throw std::runtime_error("sink broke on " + std::to_string(piece.size()) + " bytes"); };
    const auto result = fetch_blocking(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Transport);
    EXPECT_TRUE(result.error().message.find("sink broke") != std::string::npos) << result.error().message;
    // The engine keeps serving.
    request.sink = nullptr;
    EXPECT_TRUE(fetch_blocking(request));
}

TEST(NetFetch, RedirectsAreOffOrFollowedHopByHop) {
    FixtureServer server;
    const auto redirect = [](int status, std::string to) {
        FixtureServer::Response r;
        r.status = status;
        r.headers = {{"Location", std::move(to)}};
        r.body = "moved";
        return r;
    };
    // Getting from /a to /c takes two redirects. A limit of 2 is therefore just enough, while a
    // limit of 1 follows the first and fails on the second.
    server.set("/a", redirect(302, "/b"));
    server.set("/b", redirect(303, "/c"));
    server.page("/c", "end");
    server.set("/loop", redirect(307, "/loop"));
    server.set("/ftp", redirect(301, "ftp://example.com/"));

    // get() leaves max_redirects at its default, under which the 302 itself is the successful
    // answer and its Location is left to the caller.
    const auto off = fetch_blocking(get(server.url("/a")));
    ASSERT_TRUE(off);
    EXPECT_EQ(off->status, 302);
    EXPECT_EQ(off->header("location"), "/b");

    Request request = get(server.url("/a"));
    request.method = "POST";
    request.body = "x";
    request.max_redirects = 2;
    const auto followed = fetch_blocking(request);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->body, "end");
    EXPECT_EQ(followed->url, server.url("/c"));
    EXPECT_EQ(server.requests("/b").at(0).method, "GET");  // a 302 turns a POST into a GET

    request.max_redirects = 1;
    const auto too_many = fetch_blocking(request);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind, ErrorKind::Redirect);
    EXPECT_EQ(too_many.error().message, "too many redirects (more than 1)");

    // One redirect is still allowed at this point, so the error comes from the ftp target and not
    // from the count.
    request.url = server.url("/ftp");
    const auto ftp = fetch_blocking(request);
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().kind, ErrorKind::Redirect);
}

TEST(NetFetch, CredentialsStayWithTheirOrigin) {
    FixtureServer first, other;
    FixtureServer::Response hop;
    hop.status = 307;
    // The target is a second server, hence another origin, which is what makes the credential rule
    // apply on this hop.
    hop.headers = {{"Location", other.url("/landing")}};
    first.set("/start", hop);
    first.page("/same", "same");
    other.page("/landing", "there");
    Request request = get(first.url("/start"));
    request.headers = {{"Authorization", "Bearer secret"}, {"X-Keep", "1"}};
    request.max_redirects = 3;
    const auto result = fetch_blocking(request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(first.requests("/start").at(0).header("authorization"), "Bearer secret");
    // at(0) throws if the request never arrived, which fails the test before the header checks
    // could pass on nothing.
    const auto landed = other.requests("/landing").at(0);
    EXPECT_EQ(landed.header("authorization"), "");
    EXPECT_EQ(landed.header("x-keep"), "1");
}

// The rule is decided on resolved addresses through a stub resolver: nothing here connects anywhere
// but the loopback fixture.
TEST(NetFetch, AddressRuleRefusesBeforeConnecting) {
    StubResolver stub;
    // intranet.example answers with a public address first and a private one second: one private
    // answer is enough to refuse the name. The IPv6 answers carry IPv4 addresses in their last 32
    // bits; in 64:ff9b:1::a00:1 these are 0a00:0001, that is 10.0.0.1.
    stub.names = {{"intranet.example", {"93.184.216.34", "10.0.0.5"}}, {"mapped.example", {"::ffff:0:127.0.0.1"}},
                  {"nat64.example", {"64:ff9b:1::a00:1"}}, {"public.example", {"93.184.216.34"}}, {"localhost", {"127.0.0.1", "::1"}}};
    struct Case {
        AddressRule rule;
        std::string url;
        std::string message;
    } const cases[] = {
        {AddressRule::PublicOnly, "http://intranet.example/", "private address: intranet.example"},
        {AddressRule::PublicOnly, "http://mapped.example/", "private address: mapped.example"},
        {AddressRule::PublicOnly, "http://nat64.example/", "private address: nat64.example"},
        {AddressRule::PublicOnly, "http://[::ffff:10.0.0.1]/", "private address: [::ffff:a00:1]"},
        {AddressRule::PublicOnly, "http://printer.local/", "local address: printer.local"},
        {AddressRule::PublicOnly, "http://LOCALHOST./", "local address: localhost"},
        {AddressRule::LoopbackOnly, "http://public.example/", "not a loopback address: public.example"},
        {AddressRule::LoopbackOnly, "http://[64:ff9b::7f00:1]/", "not a loopback address: [64:ff9b::7f00:1]"},
        {AddressRule::LoopbackOnly, "http://10.0.0.1/", "not a loopback address: 10.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Request request = get(c.url);
        request.address_rule = c.rule;
        request.resolver = stub.get();
        const auto result = fetch_blocking(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::Refused);
        EXPECT_EQ(result.error().message, c.message);
    }
    // Shows that the stub was really asked, so the refusals did not all come from the URLs' text.
    EXPECT_GT(stub.lookups->load(), 0);
}

TEST(NetFetch, AddressRulePinsTheResolvedAddressOnEveryHop) {
    FixtureServer server;
    server.page("/page", "pinned");
    FixtureServer::Response away;
    away.status = 302;
    away.headers = {{"Location", "http://intranet.example:" + std::to_string(server.port()) + "/page"}};
    server.set("/away", away);
    StubResolver stub;
    // Only the stub knows these names: reaching the fixture proves the connection used its answer.
    stub.names = {{"fixture.test", {"127.0.0.1"}}, {"intranet.example", {"10.0.0.5"}}};
    Request request = get("http://fixture.test:" + std::to_string(server.port()) + "/page");
    request.address_rule = AddressRule::LoopbackOnly;
    request.resolver = stub.get();
    request.max_redirects = 3;
    const auto pinned = fetch_blocking(request);
    ASSERT_TRUE(pinned) << pinned.error().message;
    EXPECT_EQ(pinned->body, "pinned");

    request.url = "http://fixture.test:" + std::to_string(server.port()) + "/away";
    request.address_rule = AddressRule::PublicOnly;
    request.public_rule_allows_loopback_for_tests = true;
    const auto refused = fetch_blocking(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Refused);
    // Hops count from 0: the first URL was allowed, its redirect target was not. The one hit on
    // /page below comes from the pinned fetch above.
    EXPECT_EQ(refused.error().hop, 1u);
    EXPECT_EQ(server.hits("/page"), 1u);
}

// A name that resolves to nothing is told apart from a server that said no by its code, not by
// libcurl's words, and so is a connection the address rule had not checked.
TEST(NetFetch, FailuresToReachTellTheirCause) {
    const orvane::testing::RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const std::string closed_port = std::to_string(refused.port());
    FixtureServer server;
    server.page("/page", "page");
    const std::string page = ":" + std::to_string(server.port()) + "/page";
    StubResolver stub;
    // The stub knows a single name, so unknown.example has no address to judge and must come out
    // as Unresolved rather than Refused.
    stub.names = {{"fixture.test", {"127.0.0.1"}}};
    // A label over 63 characters is no DNS name: the resolver fails it without asking a server.
    const std::string long_label(70, 'a');
    const struct Case {
        std::string url;
        AddressRule rule;
        std::string proxy;  // empty: none
        ErrorKind kind;
        std::string_view code;
    } cases[] = {
        {"http://127.0.0.1:" + closed_port + "/", AddressRule::Any, "", ErrorKind::Connect, ""},
        {"http://" + long_label + ".invalid/", AddressRule::Any, "", ErrorKind::Unresolved, ""},
        {"http://unknown.example/", AddressRule::PublicOnly, "", ErrorKind::Unresolved, ""},
        {"http://127.0.0.1" + page, AddressRule::Any, "http://" + long_label + ".invalid:8080", ErrorKind::Unresolved,
         ""},
        // The proxy's address was never checked against the rule: its socket is refused before it connects.
        {"http://fixture.test" + page, AddressRule::LoopbackOnly, "http://127.0.0.2:9", ErrorKind::Refused,
         errors::unchecked_address.name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.proxy);
        const orvane::testing::ScopedEnv http_proxy("http_proxy",
                                                    c.proxy.empty() ? std::nullopt : std::optional(c.proxy));
        const orvane::testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
        const orvane::testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
        Request request = get(c.url);
        request.address_rule = c.rule;
        request.resolver = stub.get();
        request.use_environment_proxy = !c.proxy.empty();
        const auto result = fetch_blocking(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
        EXPECT_EQ(result.error().code_name.value_or(""), c.code) << result.error().message;
    }
    // Two cases ask for the fixture's page through a proxy. No hits means that neither fell back
    // to a direct connection.
    EXPECT_EQ(server.hits("/page"), 0u);
}

TEST(NetFetch, EnvironmentProxyOnlyWhenAsked) {
    FixtureServer server, proxy;
    server.page("/direct", "direct");
    // The proxy answers whatever it is asked, so the body alone tells which route a request took.
    proxy.fallback([](const FixtureServer::Request&) { return FixtureServer::Response{.body = "via proxy"}; });
    const orvane::testing::ScopedEnv http_proxy("http_proxy", proxy.origin());
    const orvane::testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
    const orvane::testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    Request request = get(server.url("/direct"));
    // http_proxy is already set during this first fetch, which must go direct all the same.
    const auto direct = fetch_blocking(request);
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(direct->body, "direct");
    request.use_environment_proxy = true;
    const auto proxied = fetch_blocking(request);
    ASSERT_TRUE(proxied) << proxied.error().message;
    EXPECT_EQ(proxied->body, "via proxy");
}

TEST(NetFetch, RefusesWhatIsNotHttp) {
    // An empty string, two other schemes, http without a host, and text that is no URL. A bad
    // first URL is InvalidUrl, whereas an ftp address reached through a redirect is a Redirect
    // error.
    for (const char* url : {"", "ftp://example.com/", "file:///etc/passwd", "http://", "not a url"}) {
        SCOPED_TRACE(url);
        const auto result = fetch_blocking(get(url));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::InvalidUrl);
    }
}

}  // namespace
}  // namespace orvane::net
