// URL patterns: constructor text on the first line, a URL to match on the second, then up to eight
// component lines (protocol … hash) for create(). Nothing may throw, and exec() must agree with test().
#include "base/url_pattern.h"
#include "fuzz_check.h"

namespace {

using orvane::base::Url;
using orvane::base::UrlPattern;
using orvane::fuzz::check;

void match(const UrlPattern& pattern, const std::optional<Url>& url) {
    if (!url) return;
    const bool matched = pattern.test(*url);
    check(pattern.exec(*url).has_value() == matched, "exec matches exactly when test does");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lines = orvane::fuzz::lines_of(orvane::fuzz::as_text(data, size));
    const bool ignore_case = !lines[0].empty() && (static_cast<unsigned char>(lines[0][0]) & 1) != 0;
    const orvane::base::UrlPatternOptions options{.ignore_case = ignore_case};
    const std::optional<Url> url = lines.size() > 1 ? Url::parse(lines[1]) : std::nullopt;

    if (const auto pattern = UrlPattern::parse(lines[0], options)) match(*pattern, url);

    if (lines.size() > 2) {
        orvane::base::UrlPatternInit init;
        std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                                &init.port,     &init.pathname, &init.search,   &init.hash};
        for (std::size_t i = 2; i < lines.size() && i - 2 < std::size(fields); ++i) {
            // A line that is exactly "-" leaves its component out.
            if (lines[i] != "-") *fields[i - 2] = std::string(lines[i]);
        }
        if (const auto pattern = UrlPattern::create(init, options)) match(*pattern, url);
    }
    return 0;
}
