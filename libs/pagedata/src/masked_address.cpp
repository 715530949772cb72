#include "pagedata/masked_address.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/url.h"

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
    auto parsed = base::Url::parse(url);
    if (!parsed) return std::string(url);
    base::Url& address = *parsed;
    // A password without its user means nothing, a user without the password still names someone.
    if (holds_mask(address.username())) {
        address.set_username("");
        address.set_password("");
    } else if (holds_mask(address.password())) {
        address.set_password("");
    }
    const std::string path = address.pathname();
    if (!address.has_opaque_path() && holds_mask(path)) {
        // The resource itself was named by the secret: only the path up to it is left.
        std::size_t cut = 0;
        for (std::size_t start = 0; start < path.size();) {
            const std::size_t end = std::min(path.find('/', start + 1), path.size());
            if (holds_mask(std::string_view(path).substr(start, end - start))) {
                cut = start;
                break;
            }
            start = end;
        }
        address.set_pathname(path.substr(0, cut) + '/');
        address.set_search("");
        address.set_hash("");
        return address.href();
    }
    if (const auto& query = address.query(); query && holds_mask(*query)) {
        // Parameters are parted by "&" or ";": each kept one keeps the separator before it.
        std::string kept;
        const std::string_view all = *query;
        for (std::size_t start = 0; start <= all.size();) {
            const std::size_t end = std::min(all.find_first_of("&;", start), all.size());
            const std::string_view parameter = all.substr(start, end - start);
            if (!parameter.empty() && !holds_mask(parameter)) {
                if (!kept.empty()) kept += all[start - 1];
                kept += parameter;
            }
            start = end + 1;
        }
        // The setter drops one leading "?", which would be the kept first parameter's own.
        address.set_search(kept.empty() ? kept : '?' + kept);
    }
    if (const auto& fragment = address.fragment(); fragment && holds_mask(*fragment)) address.set_hash("");
    return address.href();
}

}  // namespace orvane::pagedata
