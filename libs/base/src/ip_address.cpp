/*
 * Parses IP addresses, sorts them by the kind of network they belong to, and recognises loopback
 * and local host names. Bytes are kept in network order, and an IPv4 address fills the first four.
 * classify_address() looks IPv4 up in a block table; for IPv6 it tests the native ranges first and
 * then classifies an IPv4 address carried inside, so that in the forms it knows a wrapped private
 * address does not count as public. The host name functions work on the text alone and resolve
 * nothing.
 */
#include "base/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace orvane::base {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

// network is in host byte order with the bits below the prefix zero, or the masked comparison in
// classify_v4() could not match. The prefix must be 1 to 32, since shifting a 32-bit value by 32
// is undefined.
struct V4Block {
    std::uint32_t network;
    int prefix;
    AddressClass kind;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

constexpr std::array<V4Block, 14> special_v4 = {{
    {v4(0, 0, 0, 0), 8, AddressClass::Reserved},
    {v4(10, 0, 0, 0), 8, AddressClass::Private},
    {v4(100, 64, 0, 0), 10, AddressClass::Private},
    {v4(127, 0, 0, 0), 8, AddressClass::Loopback},
    {v4(169, 254, 0, 0), 16, AddressClass::LinkLocal},
    {v4(172, 16, 0, 0), 12, AddressClass::Private},
    {v4(192, 0, 0, 0), 24, AddressClass::Reserved},
    {v4(192, 0, 2, 0), 24, AddressClass::Reserved},
    {v4(192, 168, 0, 0), 16, AddressClass::Private},
    {v4(198, 18, 0, 0), 15, AddressClass::Reserved},
    {v4(198, 51, 100, 0), 24, AddressClass::Reserved},
    {v4(203, 0, 113, 0), 24, AddressClass::Reserved},
    {v4(224, 0, 0, 0), 4, AddressClass::Multicast},
    {v4(240, 0, 0, 0), 4, AddressClass::Reserved},
}};

AddressClass classify_v4(std::uint32_t address) {
    if (address == 0) return AddressClass::Unspecified;
    for (const auto& block : special_v4) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
        if ((address & mask) == block.network) return block.kind;
    }
    return AddressClass::Public;
}

std::uint32_t v4_at(const Bytes& b, std::size_t offset) {
    return (std::uint32_t{b[offset]} << 24) | (std::uint32_t{b[offset + 1]} << 16) | (std::uint32_t{b[offset + 2]} << 8) |
           b[offset + 3];
}

bool all_zero(const Bytes& b, std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t x) { return x == 0; });
}

bool starts_with(const Bytes& b, std::initializer_list<std::uint8_t> prefix) {
    return std::equal(prefix.begin(), prefix.end(), b.begin());
}

// The IPv4 address an IPv6 one carries, for the forms that route to it.
std::optional<AddressClass> embedded_v4_class(const Bytes& b) {
    // ::ffff:0:0/96 mapped, ::ffff:0:0:0/96 translated, ::/96 compatible.
    if (all_zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) return classify_v4(v4_at(b, 12));
    if (all_zero(b, 0, 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0) return classify_v4(v4_at(b, 12));
    // This form would also match :: and ::1, so classify_v6() has to settle those two before it
    // calls here.
    if (all_zero(b, 0, 12)) return classify_v4(v4_at(b, 12));
    // NAT64, the well-known 64:ff9b::/96. The local-use 64:ff9b:1::/48 is a network's own translator,
    // which may place the IPv4 address at any of the prefix lengths it chooses: it is never public.
    if (starts_with(b, {0x00, 0x64, 0xff, 0x9b}) && all_zero(b, 4, 12)) return classify_v4(v4_at(b, 12));
    if (starts_with(b, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01})) return AddressClass::Private;
    if (starts_with(b, {0x20, 0x02})) return classify_v4(v4_at(b, 2));  // 6to4
    if (starts_with(b, {0x20, 0x01, 0x00, 0x00})) {
        // Teredo: the server's address in clear, the client's with every bit inverted; either one
        // being special makes the whole address so.
        const AddressClass server = classify_v4(v4_at(b, 4));
        if (server != AddressClass::Public) return server;
        // Client bytes 80 FF FF FE, for example, invert to 127.0.0.1.
        return classify_v4(~v4_at(b, 12));
    }
    return std::nullopt;
}

AddressClass classify_v6(const Bytes& b) {
    if (all_zero(b, 0, 16)) return AddressClass::Unspecified;
    if (all_zero(b, 0, 15) && b[15] == 1) return AddressClass::Loopback;
    if (b[0] == 0xff) return AddressClass::Multicast;
    // The mask ignores the lowest bit, so both fc and fd match. The next two tests keep the top
    // two bits of the second byte, giving fe80 to febf and fec0 to feff.
    if ((b[0] & 0xfe) == 0xfc) return AddressClass::UniqueLocal;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressClass::LinkLocal;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return AddressClass::SiteLocal;
    return embedded_v4_class(b).value_or(AddressClass::Public);
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
        if (text.find(':') == std::string_view::npos) return std::nullopt;
    }
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton() needs a terminated string, which a view does not promise.
    const std::string owned(text);
    IpAddress out;
    in_addr a4{};
    if (inet_pton(AF_INET, owned.c_str(), &a4) == 1) {
        // family is not set on this path, so a default IpAddress has to be V4.
        std::memcpy(out.bytes.data(), &a4, 4);
        return out;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, owned.c_str(), &a6) == 1) {
        out.family = Family::V6;
        std::memcpy(out.bytes.data(), &a6, 16);
        return out;
    }
    return std::nullopt;
}

std::string IpAddress::to_string() const {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const int af = family == Family::V4 ? AF_INET : AF_INET6;
    if (inet_ntop(af, bytes.data(), text.data(), text.size()) == nullptr) return {};
    return text.data();
}

AddressClass classify_address(const IpAddress& address) {
    return address.family == IpAddress::Family::V4 ? classify_v4(v4_at(address.bytes, 0)) : classify_v6(address.bytes);
}

bool is_loopback_address(const IpAddress& address) {
    const Bytes& b = address.bytes;
    if (address.family == IpAddress::Family::V4) return b[0] == 127;
    if (all_zero(b, 0, 15) && b[15] == 1) return true;
    return all_zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff && b[12] == 127;
}

std::string_view address_class_name(AddressClass kind) {
    switch (kind) {
    case AddressClass::Public: return "public";
    case AddressClass::Loopback: return "loopback";
    case AddressClass::Private: return "private";
    case AddressClass::LinkLocal: return "link-local";
    case AddressClass::UniqueLocal: return "unique-local";
    case AddressClass::SiteLocal: return "site-local";
    case AddressClass::Unspecified: return "unspecified";
    case AddressClass::Multicast: return "multicast";
    case AddressClass::Reserved: return "reserved";
    }
    // Reached only for a value that no case names; without a default in the switch, compilers can
    // warn when an enumerator is not handled.
    return "reserved";
}

bool is_loopback_host(std::string_view host, LocalhostSubdomains subdomains) {
    if (host == "localhost") return true;
    if (subdomains == LocalhostSubdomains::Included && host.ends_with(".localhost")) return true;
    const auto address = IpAddress::parse(host);
    return address && is_loopback_address(*address);
}

bool is_local_name(std::string_view host) {
    if (host == "localhost") return true;
    // Each suffix starts with a dot, so "printer.local" matches and "mylocal" does not.
    for (const std::string_view suffix : {".localhost", ".local", ".internal", ".localdomain", ".home.arpa"})
        if (host.ends_with(suffix)) return true;
    return false;
}

}  // namespace orvane::base
