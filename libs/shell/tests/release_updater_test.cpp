/*
 * Exercises the updater from reading a release manifest to running an installer, then the
 * signature, release date and package kind helpers on their own. A test of the updater serves a
 * signed manifest and package from a local HTTP server, builds an updater that trusts the matching
 * key, and drives its coroutines to the end on the test's own thread. The steps build on each
 * other: a check yields the release that download and install take, and both of those hold the
 * package bytes against the release's signature. Failures come back as values with a kind and a
 * message, and the tests pin both.
 */
#include "shell/release_updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "shell/minisign.h"
#include "testing/child_process.h"
#include "testing/fixture_server.h"
#include "testing/release_fixture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::shell {
namespace {

namespace asio = boost::asio;
using namespace orvane::testing;

// Drives one coroutine to its end on a private io_context and hands back its result, so a test can
// call asynchronous code as if it blocked. The handler runs inside io.run(), so an exception
// rethrown there leaves through run() and reaches the test.
template <typename T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, std::move(task), [&](const std::exception_ptr& e, T value) {
        if (e) std::rethrow_exception(e);
        out.emplace(std::move(value));
    });
    io.run();
    // io.run() returns once the context has no work left. An empty result here means the
    // completion handler was not called, which would otherwise be a dereference of an empty
    // optional.
    if (!out) throw std::runtime_error("the task did not finish");
    return std::move(*out);
}

using CheckResult = std::expected<std::optional<Release>, UpdateError>;

// The release a check found; throws (failing the test) when there is none.
const Release& offered(const CheckResult& r) {
    // Two layers are unwrapped: the expected tells whether the check worked, the optional inside
    // it whether there is a newer release. The returned reference points into the argument, so the
    // check result has to outlive its use.
    if (!r) throw std::runtime_error("the check failed: " + r.error().message);
    const std::optional<Release>& release = *r;
    if (!release) throw std::runtime_error("the check found no release");
    return *release;
}

// The fixed seed gives the same bytes on each run, since the standard defines this generator's
// output exactly. The cast keeps the low eight bits of each number, so the data holds zeros and
// other non-text bytes too.
std::string package_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 gen(7);
    for (auto& b : bytes) b = static_cast<char>(gen());
    return bytes;
}

// A view, not a copy: the string must stay alive and unchanged while the span is in use. A
// temporary passed within a single call lasts until the end of that full expression.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class ReleaseUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies can rely on a
        // working key and a filled-in target.
        if (!MinisignKey::tool_available()) GTEST_SKIP() << "needs Debian's minisign tool (scripts/bootstrap installs it)";
        ASSERT_TRUE(key.ok());
        target = updater_target().value();
    }

    UpdaterConfig config() const { return UpdaterConfig{{server.url("/orvane-releases/latest.json")}, key.public_key(), "passive"}; }

    // Builds an updater that takes itself for version 0.2.1, the version the published ones are
    // compared with. An unset package kind becomes Other, so a test that doesn't name a kind looks
    // for the plain platform entry whatever machine it runs on.
    std::unique_ptr<Updater> updater(ReleaseUpdaterOptions options = {}) {
        if (!options.package_kind) options.package_kind = PackageKind::Other;
        auto made = release_updater_factory(std::move(options))(config(), "0.2.1");
        EXPECT_TRUE(made) << made.error().message;
        return made ? std::move(*made) : nullptr;
    }

    // Puts up a manifest and the package it points to, signed with the fixture's key. The
    // signature covers exactly the bytes served, so a test that needs the two to differ has to set
    // the routes itself. The body of package_route is overwritten; callers use it only for the
    // status, framing and pacing.
    void publish(const std::string& version, const std::vector<std::string>& platforms, const std::string& package,
                 FixtureServer::Response package_route = {}) {
        server.set("/orvane-releases/latest.json",
                   {.body = manifest_json(version, platforms, server.url("/pkg.deb"), key.sign(package))});
        package_route.body = package;
        server.set("/pkg.deb", package_route);
    }

    // GoogleTest builds a new fixture object for each test, so routes set in one test are not seen
    // by the next.
    MinisignKey key;
    FixtureServer server;
    std::string target;
    const std::string package = package_bytes(6000);
};

TEST_F(ReleaseUpdaterTest, CheckTellsUpToDateAvailableAndMissingPlatform) {
    // The same version as the running one: the check succeeds and holds an empty optional. Being
    // up to date is not an error.
    publish("0.2.1", {target}, package);
    auto up_to_date = run(updater()->check());
    ASSERT_TRUE(up_to_date) << up_to_date.error().message;
    // The dereference matters: this looks at the optional inside, while the line above looked at
    // the expected around it.
    EXPECT_FALSE(*up_to_date);

    // The leading `v` is accepted and kept in the reported version. The pre-release 0.3.0-beta.1
    // still counts as newer than 0.2.1, because the minor number decides before the suffix is
    // looked at.
    publish("v0.3.0-beta.1", {target}, package);
    auto available = run(updater()->check());
    ASSERT_TRUE(available && *available);
    EXPECT_EQ(offered(available).version, "v0.3.0-beta.1");
    EXPECT_EQ(offered(available).notes, "Faster tabs.");
    EXPECT_EQ(offered(available).date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(offered(available).download_url, server.url("/pkg.deb"));

    publish("0.3.0", {"windows-x86_64", "darwin-aarch64"}, package);
    auto missing = run(updater()->check());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, UpdateErrorKind::PlatformNotFound);
    EXPECT_EQ(missing.error().message, "the platform `" + target + "` was not found in the response `platforms` object");

    // Same manifest, other package kind. Other looks for one key, while Deb tries two in order, so
    // for a target `linux-x86_64` the message lists `linux-x86_64-deb, linux-x86_64`.
    auto deb_missing = run(updater({.package_kind = PackageKind::Deb})->check());
    ASSERT_FALSE(deb_missing);
    EXPECT_EQ(deb_missing.error().kind, UpdateErrorKind::FallbackPlatformsNotFound);
    EXPECT_EQ(deb_missing.error().message,
              "None of the fallback platforms `" + target + "-deb, " + target + "` were found in the response `platforms` object");

    // A Debian installation prefers the Debian package's entry.
    server.set("/orvane-releases/latest.json",
               {.body = "{\"version\":\"0.3.0\",\"platforms\":{\"" + target + "\":{\"url\":\"http://x.test/a\",\"signature\":\"s\"},\"" +
                        target + "-deb\":{\"url\":\"http://x.test/b.deb\",\"signature\":\"s\"}}}"});
    // The plain entry comes first in the JSON, so getting b.deb shows that the choice goes by key
    // and not by position. This manifest has no notes or date, and both come back as nullopt
    // instead of failing the check.
    auto deb = run(updater({.package_kind = PackageKind::Deb})->check());
    ASSERT_TRUE(deb && *deb);
    EXPECT_EQ(offered(deb).download_url, "http://x.test/b.deb");
    EXPECT_EQ(offered(deb).notes, std::nullopt);
    EXPECT_EQ(offered(deb).date, std::nullopt);
}

TEST_F(ReleaseUpdaterTest, CheckFailuresHaveTheirKinds) {
    struct Case {
        const char* what;
        std::optional<FixtureServer::Response> manifest;  // nullopt: nothing listens there
        UpdateErrorKind kind;
        // Only the start is compared, because the rest can hold a JSON parser's own words or a
        // port number that changes from run to run.
        std::string message_start;
    };
    const Case cases[] = {
        {"not found", FixtureServer::Response{404, "Not Found", "gone"}, UpdateErrorKind::Status,
         "the update endpoint answered with status 404 Not Found"},
        {"not JSON", FixtureServer::Response{.body = "<html>"}, UpdateErrorKind::Manifest, "the release manifest is not valid: "},
        {"no platforms", FixtureServer::Response{.body = R"({"version":"1.0.0"})"}, UpdateErrorKind::Manifest,
         "the release manifest is not valid: `platforms` is missing or not an object"},
        {"bad version", FixtureServer::Response{.body = manifest_json("1.0", {target}, "http://x.test/p", "s")},
         UpdateErrorKind::Manifest, "the release manifest is not valid: `1.0` is not a semantic version"},
        {"unreachable", std::nullopt, UpdateErrorKind::Network, "the request to http://127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdaterConfig cfg = config();
        if (c.manifest) {
            server.set("/orvane-releases/latest.json", *c.manifest);
        } else {
            // A port that was just free: nothing answers there.
            asio::io_context io;
            // Port 0 lets the system pick a free port. The number has to be read before the
            // acceptor is closed, and the acceptor closed before the check, or the connection
            // would be taken instead of refused.
            asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
            const auto port = probe.local_endpoint().port();
            probe.close();
            cfg.endpoints = {"http://127.0.0.1:" + std::to_string(port) + "/latest.json"};
        }
        // Calls the factory directly because the fixture's updater() always uses config(), and the
        // unreachable case needs another endpoint.
        auto made = release_updater_factory({.package_kind = PackageKind::Other})(cfg, "0.2.1");
        ASSERT_TRUE(made);
        auto result = run((*made)->check());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    }
}

// A body that never ends is cut off at its cap: a refusal answers with its status, a manifest fails
// as too large, and the server sees the updater hang up long before it would stop on its own.
TEST_F(ReleaseUpdaterTest, AnEndlessBodyIsCutOff) {
    struct Case {
        std::string_view status_line;
        UpdateErrorKind kind;
        std::string_view message;  // the error's text after the endpoint
    };
    // Both replies overrun the same cap of 1048576 bytes, yet only the 200 fails for its size. For
    // the 500 the status is the more useful answer, so it must not be hidden by the cut-off.
    const Case cases[] = {
        {"500 Internal Server Error", UpdateErrorKind::Status,
         "the update endpoint answered with status 500 Internal Server Error"},
        {"200 OK", UpdateErrorKind::Network, "failed: the reply body is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_line);
        // Serves only the blocking calls of the acceptor and its socket and is never run; the
        // updater's coroutine has its own context inside run().
        asio::io_context io;
        // The acceptor listens as soon as it is constructed, so the updater may connect before the
        // server thread reaches accept().
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        UpdaterConfig cfg = config();
        cfg.endpoints = {"http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/latest.json"};
        auto made = release_updater_factory({.package_kind = PackageKind::Other})(cfg, "0.2.1");
        ASSERT_TRUE(made);
        // 256 * 2^20 = 268435456 bytes. This bounds the loop, so an updater that reads on without
        // a cap ends in a failed comparison and not in an endless test.
        constexpr std::size_t gives_up_at = std::size_t{256} << 20;
        // The server needs its own thread because run() blocks this one until the check is over.
        // The lambda borrows the acceptor and the case; the future is declared after both, and its
        // destructor waits for the thread, so they outlive it even when an assertion leaves early.
        auto written = std::async(std::launch::async, [&acceptor, &c] {
            asio::ip::tcp::socket socket = acceptor.accept();
            asio::streambuf request;
            asio::read_until(socket, request, "\r\n\r\n");
            // With no Content-Length and no chunked encoding, the body lasts until the connection
            // closes, so the client can't tell its size in advance.
            const std::string head = "HTTP/1.1 " + std::string(c.status_line) + "\r\nConnection: close\r\n\r\n";
            asio::write(socket, asio::buffer(head));
            const std::string piece(std::size_t{64} * 1024, 'x');
            std::size_t total = 0;
            // With an error code passed in, a hang-up by the updater ends the loop normally.
            // Without it the write would throw, and get() would rethrow that in the test.
            boost::system::error_code ec;
            while (total < gives_up_at && !ec) total += asio::write(socket, asio::buffer(piece), ec);
            return total;
        });
        auto result = run((*made)->check());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_TRUE(result.error().message.ends_with(c.message)) << result.error().message;
        // A quarter is 64 MiB against a cap of 1 MiB. The wide gap leaves room for bytes that were
        // written into socket buffers but never read by the updater.
        EXPECT_LT(written.get(), gives_up_at / 4);
    }
}

TEST_F(ReleaseUpdaterTest, SetupNeedsAnEndpointAndAKey) {
    const auto factory = release_updater_factory();
    struct Case {
        UpdaterConfig config;
        std::string message;
    };
    // Each case breaks one thing only, so the message can't come from another check: the first has
    // a valid key but no endpoint, the other two an endpoint but no usable key.
    const Case cases[] = {
        {{{}, key.public_key(), ""}, "no update endpoint is configured"},
        {{{"https://x.test/latest.json"}, "", ""}, "no public key is configured to verify updates with"},
        {{{"https://x.test/latest.json"}, "bm90IGEga2V5", ""}, "the update public key is not a minisign public key file"},
    };
    for (const auto& c : cases) {
        auto made = factory(c.config, "0.2.1");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind, UpdateErrorKind::NotConfigured);
        EXPECT_EQ(made.error().message, c.message);
    }
}

// Runs the same download under three ways of marking the end of a body. Only Content-Length gives
// the size beforehand, so the callback's total is 6000 there and nullopt for the other two.
TEST_F(ReleaseUpdaterTest, DownloadReportsEachPieceAndVerifies) {
    struct Case {
        const char* what;
        FixtureServer::Framing framing;
        std::optional<std::uint64_t> total;
    };
    const Case cases[] = {
        {"with Content-Length", FixtureServer::Framing::ContentLength, package.size()},
        {"chunked", FixtureServer::Framing::Chunked, std::nullopt},
        {"until close", FixtureServer::Framing::Close, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publish("0.3.0", {target}, package, {.body = {}, .framing = c.framing, .pieces = 4});
        auto u = updater();
        const auto release = run(u->check());
        ASSERT_TRUE(release && *release);
        std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> pieces;
        // The first argument is the size of this piece, not a running count; the sum further down
        // would exceed the package size if it were cumulative.
        auto downloaded = run(u->download(offered(release), [&](std::size_t n, std::optional<std::uint64_t> total) {
            pieces.emplace_back(n, total);
        }));
        ASSERT_TRUE(downloaded) << downloaded.error().message;
        EXPECT_EQ(std::string(downloaded->begin(), downloaded->end()), package);
        // At least two, not exactly four: TCP keeps no message borders, so pieces the server sent
        // apart may arrive joined or split.
        EXPECT_GE(pieces.size(), 2u) << "the package came in four pieces";
        std::size_t sum = 0;
        for (const auto& [n, total] : pieces) {
            sum += n;
            EXPECT_EQ(total, c.total);
        }
        EXPECT_EQ(sum, package.size());
    }
}

TEST_F(ReleaseUpdaterTest, DownloadFailsOnAFlippedByteABadStatusOrACutConnection) {
    std::string flipped = package;
    // Flips one bit and keeps the length, so only the signature check can notice the change.
    flipped[1234] ^= 0x01;
    struct Case {
        const char* what;
        std::string served;
        FixtureServer::Response route;
        UpdateErrorKind kind;
        std::string message_start;
        // Tells when the failure shows. A bad status is refused before any progress is reported,
        // while a flipped byte is found only once the pieces have been received and counted.
        bool pieces_expected;
    };
    const Case cases[] = {
        {"flipped byte", flipped, {}, UpdateErrorKind::Signature,
         "the update package failed its signature check: the signature does not match the data", true},
        {"status", package, {.status = 403, .reason = "Forbidden", .body = {}}, UpdateErrorKind::Status,
         "Download request failed with status: 403 Forbidden", false},
        {"cut", package, {.body = {}, .framing = FixtureServer::Framing::ContentLength, .pieces = 3, .gap = std::chrono::milliseconds(40), .stop_after = 2500}, UpdateErrorKind::Network, "the request to ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // publish() would sign whatever it serves. Here the signature is always made over the
        // intact package, so the flipped one doesn't match it.
        server.set("/orvane-releases/latest.json",
                   {.body = manifest_json("0.3.0", {target}, server.url("/pkg.deb"), key.sign(package))});
        FixtureServer::Response route = c.route;
        route.body = c.served;
        server.set("/pkg.deb", route);
        auto u = updater();
        const auto release = run(u->check());
        ASSERT_TRUE(release && *release);
        std::size_t pieces = 0;
        auto downloaded = run(u->download(offered(release), [&](std::size_t, std::optional<std::uint64_t>) { ++pieces; }));
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error().kind, c.kind);
        EXPECT_TRUE(downloaded.error().message.starts_with(c.message_start)) << downloaded.error().message;
        EXPECT_EQ(pieces > 0, c.pieces_expected);
    }
}

TEST_F(ReleaseUpdaterTest, InstallHandsOnlyVerifiedPackagesToTheInstaller) {
    TempDir scratch;
    const auto script = scratch.path() / "installer.sh";
    const auto installed = scratch.path() / "installed.deb";
    const auto seen = scratch.path() / "seen-path";
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo \"$2\" > \"$1.path\"\n"
                             "stat -c %a \"$2\" > \"$1.mode\"\n"
                             "env > \"$1.env\"\n"
                             "cp \"$2\" \"$1\"\n"
                             "exit $(cat \"$1.exit\" 2>/dev/null || echo 0)\n";
    const ReleaseUpdaterOptions deb{{"/bin/sh", script.string(), installed.string()}, PackageKind::Deb};
    publish("0.3.0", {target + "-deb"}, package);
    auto u = updater(deb);
    const auto release = run(u->check());
    ASSERT_TRUE(release && *release);

    // The installer gets what a password dialog and dpkg need, not the keys start-up loaded from .env.
    const ScopedEnv provider_key("OPENAI_API_KEY", "sk-orvane-test");
    const ScopedEnv gateway_key("ORVANE_GATEWAY_KEY", "gw-orvane-test");
    const ScopedEnv language("LC_MESSAGES", "C.UTF-8");
    auto done = run(u->install(offered(release), as_bytes(package)));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(slurp(installed), package);
    // The added newline lets the first variable match as well. Searching for a newline before the
    // name keeps a variable that merely ends in PATH from passing for PATH.
    const std::string seen_env = "\n" + slurp(installed.string() + ".env");
    // Both keys were given values with this ending, so one search covers the two.
    EXPECT_EQ(seen_env.find("-orvane-test"), std::string::npos) << seen_env;
    EXPECT_NE(seen_env.find("\nPATH="), std::string::npos) << seen_env;
    EXPECT_NE(seen_env.find("\nLC_MESSAGES=C.UTF-8\n"), std::string::npos) << seen_env;
    // The mode was noted while the script ran, so it shows that only the owner could read or write
    // the package during the installation.
    EXPECT_EQ(slurp(installed.string() + ".mode"), "600\n");
    const std::string handed = slurp(installed.string() + ".path");
    EXPECT_TRUE(handed.ends_with("/orvane-desktop_0.3.0.deb\n")) << handed;
    // The script's echo ended the path with a newline, which has to come off before the file can
    // be looked up.
    EXPECT_FALSE(std::filesystem::exists(handed.substr(0, handed.size() - 1))) << "the temporary copy is removed";
    // Clears the copy from the good run; otherwise the refusal below couldn't be told from an
    // installer that had run.
    std::filesystem::remove(installed);

    std::string flipped = package;
    flipped[10] ^= 0x40;
    auto refused = run(u->install(offered(release), as_bytes(flipped)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, UpdateErrorKind::Signature);
    EXPECT_FALSE(std::filesystem::exists(installed)) << "the installer never ran";

    // From here on the script exits with 126. It still runs and copies the package, so this
    // failure comes from the exit status alone.
    std::ofstream(installed.string() + ".exit") << "126\n";
    auto failed = run(u->install(offered(release), as_bytes(package)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "the installer ended with status 126; the update was not installed");

    // The command and the package are good, but an updater of kind Other refuses to install even
    // so.
    auto not_packaged = run(updater({{"/bin/sh", script.string(), installed.string()}, PackageKind::Other})
                                ->install(offered(release), as_bytes(package)));
    ASSERT_FALSE(not_packaged);
    EXPECT_EQ(not_packaged.error().kind, UpdateErrorKind::Install);
    EXPECT_EQ(u->package_kind(), PackageKind::Deb);
}

// At its time limit the installer is stopped with everything it started: a helper left running could
// still change the system after the update was reported as not installed.
TEST_F(ReleaseUpdaterTest, InstallerTimeOutEndsItsWholeProcessGroup) {
    TempDir scratch;
    const auto script = scratch.path() / "installer.sh";
    const auto pids = scratch.path() / "pids";
    // $$ is the script's own process id and $! that of the background sleep. Both go to a
    // temporary name that is then moved into place, so the file is either absent or whole, even if
    // the script is stopped midway.
    std::ofstream(script) << "#!/bin/sh\n"
                             "sleep 30 &\n"
                             "echo $$ $! > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n"
                             "sleep 30\n";
    ReleaseUpdaterOptions deb{{"/bin/sh", script.string(), pids.string()}, PackageKind::Deb};
    // Far below the 30 s sleeps, so the limit always strikes first, and long enough for the script
    // to write its process ids.
    deb.installer_limit = std::chrono::seconds(3);
    publish("0.3.0", {target + "-deb"}, package);
    auto u = updater(deb);
    const auto release = run(u->check());
    ASSERT_TRUE(release && *release);

    auto stopped = run(u->install(offered(release), as_bytes(package)));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, UpdateErrorKind::Install);
    EXPECT_EQ(stopped.error().message,
              "the installer did not finish within 3 s and was stopped; the update was not installed");
    std::istringstream started(slurp(pids));
    pid_t installer = 0, helper = 0;
    // Without both ids there is nothing to watch, so a script stopped too early fails here with
    // its own message.
    ASSERT_TRUE(started >> installer >> helper) << "the installer did not start its helper within its limit";
    // 3 s of limit plus 5 s here and 5 s for the helper stay well short of 30 s, so a process that
    // is gone was stopped and did not just finish sleeping.
    EXPECT_TRUE(process_ends_within(installer, std::chrono::seconds(5))) << "installer " << installer;
    EXPECT_TRUE(process_ends_within(helper, std::chrono::seconds(5)))
        << "its helper " << helper << " outlived the limit";
}

TEST(Minisign, VerifiesBothSignatureFormsAndRefusesTampering) {
    if (!MinisignKey::tool_available()) GTEST_SKIP() << "needs Debian's minisign tool";
    MinisignKey key, other;
    ASSERT_TRUE(key.ok() && other.ok());
    const std::string data = package_bytes(100000);
    // Two signatures over the same data: the default form and, with the second argument true, the
    // legacy one. The verifier has to accept both.
    const std::string hashed = key.sign(data), legacy = key.sign(data, true);
    EXPECT_TRUE(verify_minisign(key.public_key(), hashed, as_bytes(data)));
    EXPECT_TRUE(verify_minisign(key.public_key(), legacy, as_bytes(data)));
    EXPECT_TRUE(verify_minisign(key.public_key(), key.sign(""), as_bytes(std::string())));

    std::string changed = data;
    changed.back() ^= 1;
    std::string edited_comment = key.signature_file(data);
    // Swaps ten characters for ten others inside the trusted comment and leaves the signature over
    // the data alone. Minisign signs that comment separately, so this must fail with its own
    // message although the data still verifies.
    edited_comment.replace(edited_comment.find("timestamp:"), 10, "timestamq:");
    struct Case {
        const char* what;
        std::string key, signature, data;
        const char* message;
    };
    // Each case spoils a single input and leaves the others good, so the message shows which check
    // refused it. The signature argument is the whole signature file in Base64, which is why
    // edited text is encoded again.
    const Case cases[] = {
        {"changed data", key.public_key(), hashed, changed, "the signature does not match the data"},
        {"changed data, legacy", key.public_key(), legacy, changed, "the signature does not match the data"},
        {"other key", other.public_key(), hashed, data, "the signature was made with a different key than the configured public key"},
        {"edited trusted comment", key.public_key(), base64(edited_comment), data,
         "the signature's trusted comment does not verify"},
        {"not Base64", key.public_key(), "%%%", data, "the signature is not Base64 text"},
        {"not a signature", key.public_key(), base64("hello\nworld\n"), data, "the signature is not a minisign signature file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = verify_minisign(c.key, c.signature, as_bytes(c.data));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(ReleaseDate, WritesRfc3339OrNothing) {
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    };
    // Accepted input is brought to one form: a small `t` or `z` and a space separator become `T`
    // and `Z`, while fractions and a leap second stay. Seconds in the offset are dropped when zero
    // and refused otherwise, as RFC 3339 can't write them. Five-digit years, an offset of 24
    // hours, February 29 outside a leap year and a date without a time give nullopt.
    const Case cases[] = {
        {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"},
        {"2026-12-01t10:00:00.250z", "2026-12-01T10:00:00.250Z"},
        {"2026-12-01 10:00:00+02:00", "2026-12-01T10:00:00+02:00"},
        {"2024-02-29T23:59:60-05:30", "2024-02-29T23:59:60-05:30"},
        {"2026-12-01T10:00:00+01:00:00", "2026-12-01T10:00:00+01:00"},
        {"10000-01-01T00:00:00Z", std::nullopt},
        {"2026-12-01T10:00:00+24:00", std::nullopt},
        {"2026-12-01T10:00:00+01:00:30", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-01", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(release_date_rfc3339(c.input), c.expected) << c.input;
}

// The directory plays the part of dpkg's file lists, one `<package>.list` for each package with
// one path per line.
TEST(PackageKind, DebianWhenDpkgListsTheExecutable) {
    TempDir dir;
    std::ofstream(dir.path() / "orvane-desktop.list") << "/.\n/usr\n/usr/bin\n/usr/bin/orvane-desktop\n";
    EXPECT_EQ(detect_package_kind("/usr/bin/orvane-desktop", dir.path(), "orvane-desktop"), PackageKind::Deb);
    // Same file name in another folder: the full path has to be listed, so a local build isn't
    // taken for the installed package.
    EXPECT_EQ(detect_package_kind("/home/me/build/orvane-desktop", dir.path(), "orvane-desktop"), PackageKind::Other);
    // There is no list for this package. A missing file means Other, not an error.
    EXPECT_EQ(detect_package_kind("/usr/bin/orvane-desktop", dir.path(), "other-package"), PackageKind::Other);
}

}  // namespace
}  // namespace orvane::shell
