// Domain to ASCII for URL hosts: UTS #46 processing with the options browsers use.
//
// ICU's UTS #46 implementation is used rather than libidn2: libidn2 adds IDNA2008 validity to the
// UTS #46 mapping, so it refuses emoji and symbols that browsers accept, and it always enforces the
// hyphen and DNS label length rules. ICU applies exactly the checks asked for (bidi, joiners) and
// reports the hyphen and length rules as separate error bits, which are ignored here
// (CheckHyphens=false, VerifyDnsLength=false).
#include <unicode/uidna.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "url_internal.h"

namespace orvane::base::url_detail {
namespace {

// Immutable once built and safe to share between threads; lives for the whole process.
const UIDNA* uts46() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* made = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return idna;
}

constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool has_punycode_label(std::string_view domain) {
    std::size_t start = 0;
    while (start <= domain.size()) {
        const auto label = domain.substr(start, 4);
        if (label.size() == 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
            label[3] == '-') {
            return true;
        }
        const auto dot = domain.find('.', start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // Plain ASCII without punycode labels maps to its lower case under UTS #46 (STD3 rules off);
    // the caller checks the characters that hosts forbid.
    if (is_ascii(domain) && !has_punycode_label(domain)) {
        if (domain.empty()) return std::nullopt;
        std::string out(domain);
        for (char& c : out) c = ascii_lower(c);
        return out;
    }
    // Ill-formed UTF-8 decodes to U+FFFD, which UTS #46 disallows.
    if (repair_utf8(domain)) return std::nullopt;
    const UIDNA* idna = uts46();
    if (!idna || domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
        return std::nullopt;
    }
    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                   static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        if (out.empty()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace orvane::base::url_detail
