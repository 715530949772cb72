#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// A Semantic Versioning 2.0.0 version. parse() accepts one leading "v".
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // dot-separated pre-release identifiers, empty when none
    std::string build;  // build metadata, empty when none

    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;

    // Standard precedence, with build metadata as the last tie-break so that two versions that
    // differ only there still order one before the other.
    std::strong_ordering operator<=>(const SemVer&) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace orvane::base
