#include "pagedata/masked_address.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "pagedata/mask.h"
#include "pagedata/secret_scope.h"

namespace orvane::pagedata {
namespace {

// The mask as a serialised address spells it: each byte percent-encoded.
const std::string& encoded_mask() {
    static const std::string text = [] {
        std::string out;
        constexpr char hex[] = "0123456789ABCDEF";
        for (const char c : typed_secret_mask) {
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
    const std::string& mask = encoded_mask();
    const auto found = std::ranges::search(part, mask, [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
    return !found.empty() || part.find(typed_secret_mask) != std::string_view::npos;
}

}  // namespace

std::string address_to_save(std::string url) {
    std::string masked = without_held_secrets(url);
    if (masked == url) return url;
    // The engine gives addresses in their ASCII form, so every bullet here is the mask's.
    std::string out;
    for (const char c : masked) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

std::string address_to_open(std::string_view url) {
    if (!holds_mask(url)) return std::string(url);
    const std::size_t scheme_end = url.find("://");
    const std::size_t path_start = scheme_end == std::string_view::npos ? std::string_view::npos
                                                                        : url.find_first_of("/?#", scheme_end + 3);
    if (path_start == std::string_view::npos) return std::string(url);
    const std::string_view origin = url.substr(0, path_start);
    std::string_view rest = url.substr(path_start);
    std::string_view fragment, query;
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash);
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    std::string out(origin);
    if (holds_mask(rest)) {
        // The resource itself was named by the secret: only the path up to it is left.
        std::size_t cut = 0;
        for (std::size_t start = 0; start < rest.size();) {
            const std::size_t end = std::min(rest.find('/', start + 1), rest.size());
            if (holds_mask(rest.substr(start, end - start))) {
                cut = start;
                break;
            }
            start = end;
        }
        out += rest.substr(0, cut);
        out += '/';
        return out;
    }
    out += rest;
    std::string kept;
    for (std::size_t start = 0; start <= query.size() && !query.empty();) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view parameter = query.substr(start, end - start);
        if (!parameter.empty() && !holds_mask(parameter)) {
            if (!kept.empty()) kept += '&';
            kept += parameter;
        }
        start = end + 1;
    }
    if (!kept.empty()) out += '?' + kept;
    if (!fragment.empty() && !holds_mask(fragment)) out += fragment;
    return out;
}

}  // namespace orvane::pagedata
