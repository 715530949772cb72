// Semantic versions: a parsed version writes back to text that parses to itself, and two versions
// order consistently.
#include <compare>

#include "base/semver.h"
#include "fuzz_check.h"

using orvane::base::SemVer;
using orvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first line is read below without a size check, so this relies on lines_of giving at
    // least one line even for empty input.
    const auto lines = orvane::fuzz::lines_of(orvane::fuzz::as_text(data, size));
    const auto a = SemVer::parse(lines[0]);
    if (a) {
        const std::string text = a->to_string();
        const auto again = SemVer::parse(text);
        check(again.has_value(), "a written version parses");
        // Comparing the text as well catches a difference that == alone would pass over.
        check(*again == *a && again->to_string() == text, "a written version parses to itself");
        check(!text.starts_with('v'), "a written version has no leading v");
        check((*a <=> *a) == 0, "a version equals itself");
    }
    if (lines.size() < 2) return 0;
    const auto b = SemVer::parse(lines[1]);
    if (a && b) {
        const auto ab = *a <=> *b;
        const auto ba = *b <=> *a;
        // With 1.0.0 and 2.0.0, ab is less and ba greater, so both sides hold; if both came out
        // greater, the first comparison would fail.
        check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "the order is antisymmetric");
        // A tie is allowed only between versions that print alike, so 1.0.0+a and 1.0.0+b must
        // either order apart or write the same text.
        check((ab == 0) == (a->to_string() == b->to_string()), "equal versions are the same version");
    }
    return 0;
}
