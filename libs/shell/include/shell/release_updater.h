#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/updater.h"

namespace orvane::shell {

// The updater facility's body on Linux. The release manifest (JSON, fetched with libcurl from the
// configured endpoints, first answer wins):
//   {"version": "0.3.0", "notes": "…", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/orvane-desktop_0.3.0_amd64.deb",
//                                   "signature": "<Base64 of the .minisig file>"}}}
// `notes` and `pub_date` may be missing. A Debian installation looks for "linux-<arch>-deb" first,
// then "linux-<arch>". A release is offered when its version is newer than the running one. The
// package is held in memory, verified against the configured minisign key (UpdaterConfig::pubkey,
// Base64 of the ".pub" file), and only then written to a private temporary folder for the installer.
struct ReleaseUpdaterOptions {
    // The installer and its arguments; the package's path is appended. Tests put a script here.
    std::vector<std::string> installer_command = {"pkexec", "dpkg", "-i"};
    // How the program was installed; detected from dpkg's database when not given.
    std::optional<PackageKind> package_kind;
    // The package whose file list tells whether the running program came from it.
    std::string debian_package = "orvane-desktop";
    std::filesystem::path dpkg_info_dir = "/var/lib/dpkg/info";
    // When the installer and everything it started are stopped: time for the user to answer the
    // password dialog and for dpkg to unpack and configure the package.
    std::chrono::milliseconds installer_limit = std::chrono::minutes(10);
};

UpdaterFactory release_updater_factory(ReleaseUpdaterOptions options = {});

// Deb when the running executable is listed in the package's dpkg file list, else Other.
PackageKind detect_package_kind(const std::filesystem::path& executable, const std::filesystem::path& dpkg_info_dir,
                                std::string_view debian_package);

// The platform key of this build ("linux-x86_64"), or the unsupported-architecture error.
std::expected<std::string, UpdateError> updater_target();

// A manifest date in RFC 3339 form, written back canonically ("2026-12-01T10:00:00Z",
// "2026-12-01T10:00:00.5+02:00"). nullopt when it is not such a date or cannot be written as one
// (a year outside 0 to 9999, an offset of 24 hours or more, an offset with seconds).
std::optional<std::string> release_date_rfc3339(std::string_view text);

}  // namespace orvane::shell
