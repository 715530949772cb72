// The one address classifier: what an IP address (or a host name as a URL carries it) reaches.
// Every check of "local", "loopback" or "private" in the program goes through here.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// An IPv4 or IPv6 address, bytes in network order (an IPv4 address fills the first four).
struct IpAddress {
    enum class Family { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{};

    // A literal in its standard text form: dotted decimal, or IPv6 with or without brackets.
    // Anything else (names, shorthand IPv4 forms, zone ids) is nullopt.
    static std::optional<IpAddress> parse(std::string_view text);
    std::string to_string() const;  // no brackets
    bool operator==(const IpAddress&) const = default;
};

// What an address reaches. The IPv6 forms that carry an IPv4 address (IPv4-mapped, IPv4-translated,
// IPv4-compatible, the NAT64 well-known prefix, 6to4, Teredo) take the class of the IPv4 address
// inside, so a private address cannot hide behind a public-looking IPv6 one. The local-use NAT64
// prefix 64:ff9b:1::/48 belongs to a network's own translator and is Private as a whole.
enum class AddressClass {
    Public,
    Loopback,
    Private,      // RFC 1918 and the carrier-grade shared space
    LinkLocal,
    UniqueLocal,  // fc00::/7
    SiteLocal,    // fec0::/10: deprecated, still routed locally
    Unspecified,
    Multicast,
    Reserved,  // documentation, benchmarking, "this network", future use, broadcast
};

AddressClass classify_address(const IpAddress&);
std::string_view address_class_name(AddressClass);

// Whether a connection to the address stays on this machine: 127.0.0.0/8, ::1 and the IPv4-mapped form of
// 127.0.0.0/8. Stricter than a Loopback class: a NAT64, 6to4 or Teredo address that carries 127.0.0.1
// goes out to a relay, so a rule that allows only loopback must not let it through.
bool is_loopback_address(const IpAddress&);

// Whether `host` (a URL's hostname: lower case, IPv6 in brackets or not) is a loopback host: the name
// "localhost", or with Subdomains::Included any name under it too, or a literal is_loopback_address accepts.
enum class LocalhostSubdomains { Excluded, Included };
bool is_loopback_host(std::string_view host, LocalhostSubdomains = LocalhostSubdomains::Excluded);

// Names that resolve only on this machine or inside a home or company network ("localhost", ".local",
// ".localhost", ".internal", ".localdomain", ".home.arpa"). `host` is lower case without a trailing dot.
bool is_local_name(std::string_view host);

}  // namespace orvane::base
