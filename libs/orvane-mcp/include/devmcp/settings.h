#pragma once
#include <cstdint>
#include <string_view>

namespace orvane::devmcp {

enum class SharingScope : std::uint8_t { shared, browser, browser_and_streaming };

// The text form of a scope: "shared", "browser", "browser_and_streaming".
std::string_view to_string(SharingScope);

// Which tool groups coding agents may use.
struct Groups {
    bool read = true;
    bool navigate = true;
    bool interact = true;
    bool network = true;
    bool console = true;
    bool screenshot = true;
    bool evaluate = false;
    bool passwordFields = false;
    bool script = false;
    bool tests = true;
    bool operator==(const Groups&) const = default;
};

// The user's developer-mode choice. A plain value: readers copy it whole out of the host's lock.
struct Settings {
    bool enabled = false;
    SharingScope scope = SharingScope::shared;
    Groups groups;
    std::uint32_t slowApiMs = 1500;
    bool compactTools = false;
    std::uint32_t testRunsKeep = 50;
    bool operator==(const Settings&) const = default;
};

}  // namespace orvane::devmcp
