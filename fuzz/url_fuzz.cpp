// The URL parser and the URL API's setters. Input: a URL line, a base line, then setter lines (the
// first byte picks the setter, the rest is its value). Whatever a parse or a setter leaves behind must
// serialize to an href that parses back to itself.
#include "base/url.h"
#include "fuzz_check.h"

namespace {

using orvane::base::Url;
using orvane::fuzz::check;

void check_round_trip(const Url& url) {
    const std::string href = url.href();
    const auto again = Url::parse(href);
    check(again.has_value(), "an href parses");
    check(again->href() == href, "an href parses back to itself");
    // The getters and the origin must not trip over anything the parser accepted.
    (void)url.origin().serialize();
    (void)url.host();
    (void)url.search();
    (void)url.hash();
}

bool apply_setter(Url& url, char which, std::string_view value) {
    switch (static_cast<unsigned char>(which) % 10) {
    case 0: return url.set_href(value);
    case 1: return url.set_protocol(value);
    case 2: return url.set_username(value);
    case 3: return url.set_password(value);
    case 4: return url.set_host(value);
    case 5: return url.set_hostname(value);
    case 6: return url.set_port(value);
    case 7: return url.set_pathname(value);
    case 8: return url.set_search(value);
    default: return url.set_hash(value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lines = orvane::fuzz::lines_of(orvane::fuzz::as_text(data, size));

    const auto pairs = orvane::base::form_urlencoded_parse(lines[0]);
    check(orvane::base::form_urlencoded_parse(orvane::base::form_urlencoded_serialize(pairs)) == pairs,
          "form pairs survive serialize and parse");
    (void)orvane::base::percent_decode(lines[0]);

    std::optional<Url> base;
    if (lines.size() > 1) base = Url::parse(lines[1]);
    auto url = Url::parse(lines[0], base ? &*base : nullptr);
    if (!url) return 0;
    check_round_trip(*url);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        apply_setter(*url, lines[i][0], lines[i].substr(1));
        check_round_trip(*url);
    }
    return 0;
}
