// The URL host parser: domains (through IDNA), IPv4 in its numeric forms, IPv6, opaque hosts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "url_internal.h"

namespace orvane::base::url_detail {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// '%' is not in this set, so an opaque host may contain it; the stricter domain check below adds
// it.
bool is_forbidden_host_code_point(char c) {
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// The cast matters where char is signed: a byte of 0x80 or above would otherwise be negative and
// pass the test for control characters.
bool is_forbidden_domain_code_point(char c) {
    const auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// Any value this large already fails every range check below, so parsing can stop growing there.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 40;

// Growth stops once the value reaches the cap, so it can end slightly above it, but below 2^44,
// which cannot overflow 64 bits.
struct Ipv4Number {
    std::uint64_t value = 0;  // saturated at ipv4_number_cap
};

// Decimal, octal with a leading "0", or hexadecimal with "0x"; "0x" alone is zero.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
    // An empty part is an error, not zero, which is what makes "1..2" fail in parse_ipv4.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        // The size test above keeps a lone "0" decimal; only a longer part such as "017" loses its
        // zero and is read as octal, giving 15.
        input.remove_prefix(1);
        radix = 8;
    }
    Ipv4Number number;
    for (const char c : input) {
        unsigned digit = 0;
        if (is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        // Catches 8 and 9 in an octal part, so "08" is not a number.
        if (digit >= radix) return std::nullopt;
        // Digits past the cap are still checked by the lines above, so a long part with a bad
        // character fails rather than counting as a huge number.
        if (number.value < ipv4_number_cap) number.value = number.value * radix + digit;
    }
    return number;
}

// Decides whether parse_host must treat the name as IPv4. Only the last label counts, after one
// trailing dot is dropped: "foo.0x1f" qualifies, "1.2.com" does not.
bool ends_in_a_number(std::string_view input) {
    if (input.ends_with('.')) {
        input.remove_suffix(1);
        if (input.empty()) return false;
    }
    const auto dot = input.rfind('.');
    const auto last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // Needed beside the parse below: "09" is all digits yet invalid octal, and must still send the
    // host to parse_ipv4, which then rejects it.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts. Every part but the last is one byte, and the last fills all the bytes
// that remain, so "1.2.3" becomes 1.2.0.3.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // One trailing dot is allowed ("1.2.3.4.").
    if (input.ends_with('.') && input.size() > 1) input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        const auto dot = input.find('.');
        // Runs before a fifth part is parsed, which keeps the write to numbers in bounds.
        if (count == 4) return std::nullopt;
        const auto number = parse_ipv4_number(input.substr(0, dot));
        if (!number) return std::nullopt;
        numbers[count++] = number->value;
        if (dot == std::string_view::npos) break;
        input.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t last = numbers[count - 1];
    // The limit is 2^32 for one part, 2^24 for two, 2^16 for three and 256 for four.
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t ipv4 = last;
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out += '.';
    }
    return out;
}

// Pieces are stored from the left as they are read; if "::" was seen, those after it are moved to
// the right end at the finish.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Returns -1 past the end. Going through unsigned char keeps a 0xFF byte from looking like
    // that end mark.
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // The "::" takes up one zero piece itself, and compress holds the index just after it.
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" would make the number of zeros ambiguous.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            const int c = at(p);
            value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return std::nullopt;
            // The digits were read as hexadecimal, so step back and read them again as decimal.
            p -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(p))) return std::nullopt;
                while (is_ascii_digit(at(p))) {
                    const auto number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        // A leading zero is refused here, unlike in parse_ipv4: "0" is fine, "01"
                        // is not.
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two bytes share a piece: 192.168 becomes 192 * 256 + 168 = 0xC0A8.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end is an error; in "1::" the second colon is still there and
            // is handled at the top of the loop.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Counts the pieces after "::". For "1::2", compress is 2 and one piece is moved, from
        // index 2 to 7. Working from the right keeps overlapping moves from losing a piece.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) ++end;
        // Starting best at 1 leaves a lone zero uncompressed, and the strict comparison keeps the
        // earlier of two equal runs.
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // After the first piece, the previous one has already written a colon, so one more
            // completes "::".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Drops leading zeros but writes the last digit regardless, so a zero piece prints as
            // "0".
            if (digit != 0 || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (const char c : input) {
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    }
    std::string out;
    percent_encode_append(out, input, c0_control_set);
    return out;
}

}  // namespace

// Returns the host in normalized form, or nullopt if invalid. Brackets are tested first, so IPv6
// is handled alike for opaque and other hosts.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return '[' + serialize_ipv6(*address) + ']';
    }
    if (is_opaque) return parse_opaque_host(input);
    const bool has_escape = input.find('%') != std::string_view::npos;
    auto ascii = has_escape ? domain_to_ascii(percent_decode(input)) : domain_to_ascii(input);
    if (!ascii) return std::nullopt;
    // Checked after decoding and conversion, so that a character hidden in an escape, such as
    // "%2F" for a slash, is caught too.
    for (const char c : *ascii) {
        if (is_forbidden_domain_code_point(c)) return std::nullopt;
    }
    if (ends_in_a_number(*ascii)) {
        const auto ipv4 = parse_ipv4(*ascii);
        if (!ipv4) return std::nullopt;
        return serialize_ipv4(*ipv4);
    }
    return ascii;
}

}  // namespace orvane::base::url_detail
