/*
 * Parses version text into its parts, prints it back and orders versions. Parsing peels the text
 * from the right: build metadata, then the pre-release part, then exactly three numeric fields,
 * and a malformed piece rejects the whole text. Ordering goes through the same parts from left to
 * right, using the same dot splitting and digit test as the parser. Unlike plain semantic-version
 * precedence, it also lets build metadata break ties.
 */
#include "base/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace orvane::base {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }
bool ident_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

// Rejects "", "01" and text with a non-digit, while a lone "0" is valid. A value that does not fit
// 64 bits, such as 18446744073709551616, makes from_chars report an error and gives nullopt too.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept: "1..2" gives three entries and "" gives one empty entry. The validators
// depend on this to reject stray dots. The views point into s.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (const auto id : split_dots(s)) {
        if (id.empty() || !std::ranges::all_of(id, ident_char)) return false;
        if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

// Numeric identifiers compare by value and sort before alphanumeric ones; a longer list wins a tie.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const auto xs = split_dots(a), ys = split_dots(b);
    for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
        const bool xn = all_digits(xs[i]), yn = all_digits(ys[i]);
        if (xn && yn) {
            // Compare digit strings by value without overflow: strip zeros, then length, then text.
            auto strip = [](std::string_view s) {
                while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
                return s;
            };
            const auto sx = strip(xs[i]), sy = strip(ys[i]);
            if (auto c = sx.size() <=> sy.size(); c != 0) return c;
            if (auto c = sx <=> sy; c != 0) return c;
            // Equal values with different padding, such as 7 and 007 in build metadata, must not
            // compare equal; the shorter spelling sorts first.
            if (auto c = xs[i].size() <=> ys[i].size(); c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = xs[i] <=> ys[i]; c != 0) {
            return c;
        }
    }
    return xs.size() <=> ys.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    SemVer v;
    // The '+' part has to go first because build metadata may contain '-': in "1.0.0+a-b", looking
    // for '-' first would take "b" for a pre-release.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Only the first '-' separates, so "1.0.0-a-b" has the pre-release "a-b".
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    const auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) return c;
    // A release sorts after its own pre-releases: 1.0.0-rc.1 < 1.0.0. Build metadata below works
    // the other way round, so 1.0.0 < 1.0.0+1.
    if (pre.empty() != o.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(pre, o.pre); c != 0) return c;
    if (build.empty() != o.build.empty()) return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_identifiers(build, o.build);
}

}  // namespace orvane::base
