// Runs through its CTest entry only: /etc/ssl/certs is emptied in a private mount namespace first, as
// on a Debian system without the ca-certificates package.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/http.h"
#include "testing/log_capture.h"

namespace orvane::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(MissingCaStore, EveryTlsFailureSaysSoInWordsAndTheLogSaysItOnce) {
    ASSERT_FALSE(std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt")) << "run this test through CTest";
    // A listening socket is enough: the kernel completes the connection, and libcurl loads the CA
    // store before it would send its first TLS byte.
    asio::io_context io;
    const tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const std::string url = "https://127.0.0.1:" + std::to_string(listener.local_endpoint().port()) + "/";
    const testing::LogCapture log;
    const std::string expected =
        "no trusted certificate authorities: the CA store /etc/ssl/certs/ca-certificates.crt is missing or unreadable, "
        "so no TLS certificate can be verified (install the ca-certificates package)";
    for (int attempt = 0; attempt < 2; ++attempt) {
        Request request;
        request.url = url;
        request.timeout = std::chrono::seconds(20);
        const auto result = fetch_blocking(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::Transport);
        EXPECT_EQ(result.error().message, expected);
    }
    EXPECT_EQ(log.count("WARN orvane_net: " + expected), 1U) << log.text();
}

}  // namespace
}  // namespace orvane::net
