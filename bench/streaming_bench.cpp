// Video addresses and the loopback embed server: recognising a page address, one wrapper page over
// loopback, and a run of sequential requests that must not leave descriptors behind.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/url.h"
#include "quarn/video.h"
#include "streaming/embed_server.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Measures address parsing on its own, then the embed server through plain blocking sockets. The
// server function turns the embed server's base address into a port and a request path, and
// one_request uses them for a single connection. Both request benchmarks look the address up once,
// outside the timed loop.
void BM_ParseVideoUrl(benchmark::State& state) {
    const std::vector<orvane::base::Url> urls = [] {
        std::vector<orvane::base::Url> out;
        for (const char* text : {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42", "https://youtu.be/dQw4w9WgXcQ?t=42",
                                 "https://player.vimeo.com/video/76979871", "https://www.twitch.tv/videos/123456",
                                 "https://tube.example.org/w/kkGMgK9ZtnKfYAgnEtQxbv", "https://news.example/article/1"})
            out.push_back(*orvane::base::Url::parse(text));
        return out;
    }();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quarn::parse_video_url(urls[i]));
        // Takes the six addresses in turn, wrapping from 5 to 0, so the reported time is an
        // average over the mix.
        i = (i + 1) % urls.size();
    }
}
BENCHMARK(BM_ParseVideoUrl);

struct Server {
    std::uint16_t port = 0;
    std::string target;
};

Server server() {
    Server s;
    const std::string base = orvane::streaming::embed_server().base_url().value();
    std::smatch m;
    const std::regex form(R"(^http://127\.0\.0\.1:(\d+)(/embed/)\{provider\}(/[0-9a-f]{32})$)");
    if (std::regex_match(base, m, form)) {
        s.port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
        // Puts youtube where the base address has the literal {provider}, giving /embed/youtube/,
        // the 32 hex digits, then the video id and t30.
        s.target = m[2].str() + "youtube" + m[3].str() + "/dQw4w9WgXcQ/t30";
    }
    return s;
}

std::size_t one_request(const Server& s) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), s.port));
    const std::string request = "GET " + s.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    // Reads until the server closes the connection. That end arrives as an error code, and the
    // overload without ec would throw on it.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer.size();
}

std::size_t open_descriptors() {
    // The listing's own descriptor is counted too, but equally before and after, so it cancels out
    // in the difference.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// One wrapper page over loopback, connect to close; the goal is a p50 of at most 1 ms.
void BM_WrapperPage(benchmark::State& state) {
    const Server s = server();
    for (auto _ : state) benchmark::DoNotOptimize(one_request(s));
}
// The values are the averages of the five repetitions, not single requests; sorted[5 / 2] is the
// third smallest.
BENCHMARK(BM_WrapperPage)->Repetitions(5)->ComputeStatistics("p50", [](const std::vector<double>& v) {
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
});

// 1,000 sequential requests; fd_growth is the number of descriptors left open afterwards (goal: 0).
void BM_ThousandRequests(benchmark::State& state) {
    const Server s = server();
    // Lets anything opened once on first use exist before the first count.
    one_request(s);
    double growth = 0;
    for (auto _ : state) {
        const std::size_t before = open_descriptors();
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(one_request(s));
        // Converted before subtracting so that a drop shows as negative instead of wrapping; the
        // last iteration's value is the one reported.
        growth = static_cast<double>(open_descriptors()) - static_cast<double>(before);
    }
    state.counters["fd_growth"] = growth;
}
BENCHMARK(BM_ThousandRequests)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
