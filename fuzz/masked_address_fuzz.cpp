// A saved address opened again without the mask (pagedata::address_to_open). Input: one address,
// each "*" in it standing for the mask as a saved address spells it (the percent-encoded bullets),
// so that mutations keep finding it. An address without the mask opens as it is; one with it opens
// at an address that parses, and where its path holds no mask, it keeps every query parameter that
// holds none, in order and as it was spelt.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/url.h"
#include "fuzz_check.h"
#include "pagedata/mask.h"
#include "pagedata/masked_address.h"

namespace {

using orvane::base::Url;
using orvane::fuzz::check;

const std::string& encoded_mask() {
    static const std::string text = [] {
        std::string out;
        constexpr char hex[] = "0123456789ABCDEF";
        for (const char c : orvane::pagedata::typed_secret_mask) {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
        return out;
    }();
    return text;
}

bool holds_mask(std::string_view part) {
    const auto found = std::ranges::search(part, encoded_mask(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
    return !found.empty() || part.find(orvane::pagedata::typed_secret_mask) != std::string_view::npos;
}

// The parameters of a query that hold no mask, parted by "&" or ";", empty ones left out.
std::vector<std::string> parameters_without_mask(std::string_view query) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= query.size();) {
        const std::size_t end = std::min(query.find_first_of("&;", start), query.size());
        const std::string_view parameter = query.substr(start, end - start);
        if (!parameter.empty() && !holds_mask(parameter)) out.emplace_back(parameter);
        start = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto line = orvane::fuzz::lines_of(orvane::fuzz::as_text(data, size))[0];
    std::string address;
    for (const char c : line) {
        if (c == '*') {
            address += encoded_mask();
        } else {
            address += c;
        }
    }
    const std::string opened = orvane::pagedata::address_to_open(address);
    if (!holds_mask(address)) {
        check(opened == address, "an address without the mask opens as it is");
        return 0;
    }
    const auto url = Url::parse(address);
    if (!url) return 0;
    const auto again = Url::parse(opened);
    check(again.has_value(), "the address opened parses");
    if (url->has_opaque_path() || holds_mask(url->pathname())) return 0;
    check(parameters_without_mask(url->query().value_or("")) == parameters_without_mask(again->query().value_or("")),
          "every parameter without the mask is kept, in order");
    return 0;
}
