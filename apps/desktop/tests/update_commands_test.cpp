/*
 * Runs the update check and install commands end to end: a headless desktop calls them, a local
 * HTTP server supplies a signed manifest and package, and a shell script stands in for the package
 * installer. The fixture owns the key, server, scratch directory and package bytes that the tests
 * share. A test publishes a release, builds a desktop pointed at that server, calls a command as
 * the page "main", then compares the reply with events, log lines, server hits and the installed
 * file. The final restart is replaced by an exception, so a successful install shows up as a
 * failed reply.
 */
#include "app_commands/update_commands.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "headless_desktop.h"
#include "shell/release_updater.h"
#include "testing/fixture_server.h"
#include "testing/log_capture.h"
#include "testing/release_fixture.h"
#include "testing/temp_dir.h"

namespace orvane::app {
namespace {

using nlohmann::json;
using testing::MinisignKey;
using testing::FixtureServer;
using testing::TempDir;
using testing::manifest_json;
using testing_support::HeadlessDesktop;
using testing::LogCapture;

// The real facility, except that restarting would replace the test process: it throws instead, and
// the command reports that as its error.
class NoRestart final : public shell::Updater {
public:
    // Takes ownership of the real updater. It must not be null, because the forwarding methods
    // dereference it without a check.
    explicit NoRestart(std::unique_ptr<shell::Updater> inner) : m_inner(std::move(inner)) {}
    asio::awaitable<std::expected<std::optional<shell::Release>, shell::UpdateError>> check() override {
        // Hands back the inner awaitable directly instead of awaiting it here, so this wrapper
        // adds no coroutine frame of its own. The same holds for download and install, whose
        // reference and span arguments must therefore stay valid until the caller has finished
        // awaiting.
        return m_inner->check();
    }
    asio::awaitable<std::expected<std::vector<std::uint8_t>, shell::UpdateError>> download(
        const shell::Release& r, std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk) override {
        return m_inner->download(r, std::move(on_chunk));
    }
    asio::awaitable<std::expected<void, shell::UpdateError>> install(const shell::Release& r,
                                                                    std::span<const std::uint8_t> package) override {
        return m_inner->install(r, package);
    }
    // Throwing satisfies [[noreturn]], since control never comes back to the caller. The message
    // is what the install test expects as the command's error.
    [[noreturn]] void restart() override { throw std::runtime_error("restart requested"); }
    shell::PackageKind package_kind() const override { return m_inner->package_kind(); }

private:
    std::unique_ptr<shell::Updater> m_inner;
};

// Builds 9000 deterministic bytes. The low byte of i * 131 alone would repeat every 256 bytes;
// mixing in i >> 3 makes neighbouring blocks differ. At i = 256 the product's low byte is 0 and
// the shift gives 32, so the byte is 32, while at i = 0 it is 0.
std::string package_bytes() {
    std::string bytes(9000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 3));
    return bytes;
}

class UpdateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so machines without the
        // tool report a skip, not a failure.
        if (!MinisignKey::tool_available()) GTEST_SKIP() << "needs Debian's minisign tool (scripts/bootstrap installs it)";
        ASSERT_TRUE(key.ok());
        // Has to be set before publish(), which builds the default platform name from it.
        target = shell::updater_target().value();
        // The script copies its second argument over its first. desktop() fixes the first as
        // installed.deb, so a finished install leaves the package there for comparison. The
        // temporary stream closes at the end of this statement, so the script is complete on disk
        // before it can be run.
        std::ofstream(scratch.path() / "installer.sh") << "#!/bin/sh\ncp \"$2\" \"$1\"\n";
    }

    std::unique_ptr<HeadlessDesktop> desktop(shell::PackageKind kind = shell::PackageKind::Deb, std::string pubkey = "-") {
        // A default argument cannot name the member key, so "-" stands for the fixture's own
        // public key. Other values pass through unchanged, which lets a test configure something
        // else.
        if (pubkey == "-") pubkey = key.public_key();
        shell::ReleaseUpdaterOptions options{
            {"/bin/sh", (scratch.path() / "installer.sh").string(), (scratch.path() / "installed.deb").string()}, kind};
        // Wraps whatever the real factory makes in NoRestart and passes its error on untouched, so
        // configuration failures still reach the command as they are.
        auto factory = [inner = shell::release_updater_factory(options)](const shell::UpdaterConfig& c, std::string_view v)
            -> std::expected<std::unique_ptr<shell::Updater>, shell::UpdateError> {
            auto made = inner(c, v);
            if (!made) return std::unexpected(made.error());
            return std::make_unique<NoRestart>(std::move(*made));
        };
        auto d = std::make_unique<HeadlessDesktop>(
            [](Dispatcher& disp) { ASSERT_TRUE(register_update_commands(disp)); },
            [&](shell::Context& c) {
                c.config.updater.endpoints = {server.url("/orvane-releases/latest.json")};
                c.config.updater.pubkey = pubkey;
            },
            factory);
        // Both listeners are registered before the desktop is handed out, so they are in place
        // before a test can call a command.
        d->listen("main", "update://progress");
        d->listen("main", "update://installing");
        return d;
    }

    // Offers one release on the fixture server; publishing again changes what the next command
    // sees. An empty platforms list means the "-deb" entry for this target. extra is raw JSON text
    // spliced into the manifest, so each fragment ends with its own comma.
    void publish(const std::string& version, std::vector<std::string> platforms = {},
                 FixtureServer::Framing framing = FixtureServer::Framing::ContentLength, const std::string& extra =
                     R"("notes":"Faster tabs.","pub_date":"2026-12-01T10:00:00+01:00",)") {
        if (platforms.empty()) platforms = {target + "-deb"};
        // The signature covers package, while the body served below is served_package. The two are
        // equal unless a test alters the latter, which is how a corrupted download is produced.
        server.set("/orvane-releases/latest.json",
                   {.body = manifest_json(version, platforms, server.url("/pkg.deb"), key.sign(package), extra)});
        server.set("/pkg.deb", {.body = served_package, .framing = framing, .pieces = 4});
    }

    std::vector<json> events(HeadlessDesktop& d, const char* name) { return d.page("main").events(name); }

    MinisignKey key;
    FixtureServer server;
    TempDir scratch;
    std::string target;
    const std::string package = package_bytes();
    // Initialised from package, so it must stay declared after it.
    std::string served_package = package;
};

TEST_F(UpdateCommands, CheckAnswersEveryState) {
    struct Case {
        const char* what;
        std::string version;
        std::vector<std::string> platforms;
        std::string extra;
        shell::PackageKind kind;
        json expected;  // without `detail` when detail_start is set
        std::string detail_start;
        const char* log;
    };
    // A Deb install looks for the "-deb" entry first and then the plain target, and the message
    // lists both in that order.
    const std::string no_platform = "None of the fallback platforms `" + target + "-deb, " + target +
                                    "` were found in the response `platforms` object";
    // Braced lists of string-first pairs become JSON objects, and nullptr becomes JSON null. The
    // third case offers only the plain target, which suits PackageKind::Other; its year 10000 date
    // comes back as null without spoiling the release, and the version keeps its leading "v".
    const std::vector<Case> cases = {
        {"up to date", "0.2.1", {}, R"("notes":"n",)", shell::PackageKind::Deb,
         {{"current_version", "0.2.1"}, {"state", "up_to_date"}, {"available", nullptr}, {"detail", nullptr},
          {"requires_privileges", true}},
         "", "INFO orvane_desktop::commands::update: no update available version=0.2.1"},
        {"available", "0.3.0", {}, R"("notes":"Faster tabs.","pub_date":"2026-12-01T10:00:00+01:00",)", shell::PackageKind::Deb,
         {{"current_version", "0.2.1"}, {"state", "available"},
          {"available", {{"version", "0.3.0"}, {"notes", "Faster tabs."}, {"date", "2026-12-01T10:00:00+01:00"}}},
          {"detail", nullptr}, {"requires_privileges", true}},
         "", "INFO orvane_desktop::commands::update: update available from=0.2.1 to=0.3.0"},
        {"no notes, a date past 9999, not packaged", "v0.3.0", {target}, R"("pub_date":"10000-01-01T00:00:00Z",)",
         shell::PackageKind::Other,
         {{"current_version", "0.2.1"}, {"state", "available"},
          {"available", {{"version", "v0.3.0"}, {"notes", nullptr}, {"date", nullptr}}}, {"detail", nullptr},
          {"requires_privileges", false}},
         "", "update available"},
        {"platform missing", "0.3.0", {"windows-x86_64"}, "", shell::PackageKind::Deb,
         {{"current_version", "0.2.1"}, {"state", "unsupported"}, {"available", nullptr}, {"requires_privileges", true}},
         no_platform, "WARN orvane_desktop::commands::update: update check did not produce a release error="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publish(c.version, c.platforms, FixtureServer::Framing::ContentLength, c.extra);
        auto d = desktop(c.kind);
        // Created after the desktop, so that start-up logging stays out of the count of exactly
        // one matching line.
        LogCapture log;
        const auto reply = d->call("main", "update_check");
        ASSERT_TRUE(reply.ok) << reply.value;
        json got = reply.value;
        if (!c.detail_start.empty()) {
            // The whole detail must match here. It is then removed because expected has no such
            // key in these cases and the object comparison below would fail.
            EXPECT_EQ(got.at("detail"), c.detail_start);
            got.erase("detail");
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(log.count(c.log), 1u) << log.text();
    }
}

TEST_F(UpdateCommands, CheckReportsUnreachableAndMisconfigured) {
    publish("0.3.0");
    auto d = desktop();
    // Replaces the good manifest after the desktop exists, so the 404 is met when the check runs.
    // A failed check is still a successful reply, with state "error" and the reason in detail.
    server.set("/orvane-releases/latest.json", {404, "Not Found", "", FixtureServer::Framing::ContentLength});
    LogCapture log;
    auto reply = d->call("main", "update_check");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value.at("state"), "error");
    EXPECT_EQ(reply.value.at("detail"), "the update endpoint answered with status 404 Not Found");
    EXPECT_TRUE(log.contains("state=Error")) << log.text();

    // Nothing listens on the endpoint's port any more.
    auto gone = std::make_unique<FixtureServer>();
    // Creating a server and destroying it yields a well-formed URL whose port no longer answers.
    const std::string dead = gone->url("/orvane-releases/latest.json");
    gone.reset();
    auto unreachable = std::make_unique<HeadlessDesktop>(
        [](Dispatcher& disp) { ASSERT_TRUE(register_update_commands(disp)); },
        [&](shell::Context& c) {
            c.config.updater.endpoints = {dead};
            c.config.updater.pubkey = key.public_key();
        },
        shell::release_updater_factory({{}, shell::PackageKind::Deb}));
    reply = unreachable->call("main", "update_check");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.at("state"), "error");
    EXPECT_TRUE(reply.value.at("detail").get<std::string>().starts_with("the request to " + dead + " failed: "));

    auto no_key = desktop(shell::PackageKind::Deb, "");
    // Unlike an endpoint that fails, a missing key rejects the command itself, for check and
    // install alike.
    for (const auto& [command, args] : {std::pair{"update_check", json::object()},
                                        std::pair{"update_install", json{{"expectedVersion", "0.3.0"}}}}) {
        reply = no_key->call("main", command, args);
        ASSERT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.value, "updater is not configured: no public key is configured to verify updates with");
    }
}

TEST_F(UpdateCommands, InstallRefusesAnythingButTheVersionShown) {
    publish("0.3.0");
    auto d = desktop();
    // The match is on the exact string: a "v" prefix, a trailing space, a pre-release suffix and a
    // letter O in place of the zero are each refused.
    for (const char* expected : {"v0.3.0", "0.3.0 ", "0.3.0-rc.1", "0.3.O"}) {
        const auto reply = d->call("main", "update_install", {{"expectedVersion", expected}});
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, std::string("the available version changed from ") + expected +
                                   " to 0.3.0 while you were deciding; check again");
    }
    EXPECT_EQ(server.hits("/pkg.deb"), 0u) << "nothing was downloaded";

    // A missing argument and one of the wrong type are both rejected with the same prefix.
    for (const json& args : {json::object(), json{{"expectedVersion", 3}}}) {
        const auto reply = d->call("main", "update_install", args);
        ASSERT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(
            "invalid args `expectedVersion` for command `update_install`: "))
            << reply.value;
    }

    publish("0.2.1");
    // The version matches the manifest but equals the running 0.2.1, so there is nothing newer,
    // and the hit count for the package stays at zero.
    const auto reply = d->call("main", "update_install", {{"expectedVersion", "0.2.1"}});
    EXPECT_EQ(reply.value, "there is no update to install");
    EXPECT_EQ(server.hits("/pkg.deb"), 0u);
}

TEST_F(UpdateCommands, InstallDownloadsWithProgressVerifiesInstallsAndRestarts) {
    struct Case {
        const char* what;
        FixtureServer::Framing framing;
        json total;
    };
    const Case cases[] = {
        {"with Content-Length", FixtureServer::Framing::ContentLength, package.size()},
        {"chunked, no Content-Length", FixtureServer::Framing::Chunked, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's result, so the second case cannot pass on a file the first
        // one installed.
        std::filesystem::remove(scratch.path() / "installed.deb");
        publish("0.3.0", {}, c.framing);
        auto d = desktop();
        LogCapture log;
        const auto reply = d->call("main", "update_install", {{"expectedVersion", "0.3.0"}});
        // Reaching the restart is the success path here, and NoRestart turns it into this error.
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "restart requested");
        EXPECT_EQ(testing::slurp(scratch.path() / "installed.deb"), package);

        const auto progress = events(*d, "update://progress");
        // Asks for two events, not four, because pieces sent separately may arrive joined
        // together.
        ASSERT_GE(progress.size(), 2u) << "the package came in four pieces";
        std::uint64_t last = 0;
        for (const auto& p : progress) {
            // Counts are cumulative and strictly rising from above zero, ending at 9000. total is
            // 9000 with a Content-Length and null when chunked.
            EXPECT_GT(p.at("downloaded").get<std::uint64_t>(), last);
            last = p.at("downloaded");
            EXPECT_EQ(p.at("total"), c.total);
        }
        EXPECT_EQ(last, package.size());
        // Exactly one event, with a null payload.
        EXPECT_EQ(events(*d, "update://installing"), std::vector<json>{nullptr});

        const std::string text = log.text();
        const auto downloading = text.find("INFO orvane_desktop::commands::update: downloading update version=0.3.0");
        const auto installing = text.find("installing update version=0.3.0 bytes=" + std::to_string(package.size()));
        const auto restarting = text.find("restarting into the new version version=0.3.0");
        // npos is the largest size_t, so a missing last line would still satisfy the order check
        // below; these three checks rule that out.
        EXPECT_NE(downloading, std::string::npos) << text;
        EXPECT_NE(installing, std::string::npos) << text;
        EXPECT_NE(restarting, std::string::npos) << text;
        EXPECT_TRUE(downloading < installing && installing < restarting);
    }
}

TEST_F(UpdateCommands, AFlippedByteStopsBeforeInstalling) {
    served_package = package;
    // Flips a single bit and leaves the length at 9000, so only the signature can tell the
    // packages apart. It must come before publish(), which hands the bytes to the server.
    served_package[4321] ^= 0x08;
    publish("0.3.0");
    auto d = desktop();
    const auto reply = d->call("main", "update_install", {{"expectedVersion", "0.3.0"}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "the update package failed its signature check: the signature does not match the data");
    // Progress was reported because the bytes are fetched before they are verified; the installing
    // event and the installed file must both be absent.
    EXPECT_FALSE(events(*d, "update://progress").empty());
    EXPECT_TRUE(events(*d, "update://installing").empty());
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "installed.deb"));
}

}  // namespace
}  // namespace orvane::app
