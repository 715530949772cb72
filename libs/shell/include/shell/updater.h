#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "shell/context.h"

namespace orvane::shell {

// The updater facility's contract. Its body and the update commands are built on top of it.

// The kinds of failure a caller tells apart; the four Unsupported kinds mean "no release for this
// platform".
enum class UpdateErrorKind {
    UnsupportedArch,
    UnsupportedOs,
    PlatformNotFound,
    FallbackPlatformsNotFound,
    NotConfigured,
    Network,
    Status,
    Manifest,
    Signature,
    Install,
    Other,
};

struct UpdateError {
    UpdateErrorKind kind = UpdateErrorKind::Other;
    std::string message;
};

struct Release {
    std::string version;  // exactly as the manifest gives it
    std::optional<std::string> notes;
    std::optional<std::string> date;  // RFC 3339, when the manifest gives one that can be written so
    std::string download_url;
    std::string signature;
};

enum class PackageKind { Deb, Rpm, AppImage, Other };

// One updater, set up from the configuration for one check or install.
class Updater {
public:
    virtual ~Updater() = default;
    // A release newer than the running version, or nullopt.
    virtual boost::asio::awaitable<std::expected<std::optional<Release>, UpdateError>> check() = 0;
    // The whole package, verified against the configured key. on_chunk gets each piece's length and
    // the Content-Length (when the response has a readable one).
    virtual boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, UpdateError>> download(
        const Release& release, std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk) = 0;
    // Verifies again and installs; success means the new version is in place.
    virtual boost::asio::awaitable<std::expected<void, UpdateError>> install(const Release& release,
                                                                            std::span<const std::uint8_t> package) = 0;
    // Ends the process and starts the application again.
    [[noreturn]] virtual void restart() = 0;
    virtual PackageKind package_kind() const = 0;
};

// Sets up an updater from the configuration's updater settings and the running version.
using UpdaterFactory =
    std::function<std::expected<std::unique_ptr<Updater>, UpdateError>(const UpdaterConfig&, std::string_view version)>;

}  // namespace orvane::shell
