/*
 * Checks how address literals are parsed, how an address is classified, and which host names count
 * as local. The classification cases parse their text first, so they rest on the parser tests
 * above them. IPv6 forms that carry an IPv4 address get most of the attention, because their class
 * usually comes from the inner address. Loopback hosts are judged more narrowly than the loopback
 * class.
 */
#include <gtest/gtest.h>

#include "base/ip_address.h"

namespace orvane::base {
namespace {

// Brackets are accepted around IPv6 but not around IPv4. Short and hexadecimal IPv4 forms, zone
// suffixes and names are refused instead of being resolved or completed.
TEST(IpAddress, ParsesOnlyStandardLiterals) {
    struct Case {
        std::string_view text;
        // Empty when the text must be refused; otherwise the form to_string gives back, in lower
        // case with zero groups compressed.
        std::optional<std::string_view> canonical;
    } const cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"[::1]", "::1"},
        {"[2001:DB8::0:1]", "2001:db8::1"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"[127.0.0.1]", std::nullopt},
        {"0x7f.1", std::nullopt},
        {"127.1", std::nullopt},
        {"999.1.1.1", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"localhost", std::nullopt},
        {"", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto address = IpAddress::parse(c.text);
        // A mismatch ends the test here, so below this line the canonical text exists whenever the
        // address does.
        ASSERT_EQ(address.has_value(), c.canonical.has_value());
        if (address) {
            EXPECT_EQ(address->to_string(), *c.canonical);
        }
    }
}

TEST(IpAddress, ClassifiesEveryForm) {
    struct Case {
        std::string_view address;
        AddressClass kind;
    } const cases[] = {
        {"8.8.8.8", AddressClass::Public},
        {"172.32.0.1", AddressClass::Public},
        {"100.128.0.1", AddressClass::Public},
        {"127.0.0.2", AddressClass::Loopback},
        {"10.1.2.3", AddressClass::Private},
        {"172.16.5.4", AddressClass::Private},
        {"192.168.1.1", AddressClass::Private},
        {"100.64.0.1", AddressClass::Private},
        {"169.254.169.254", AddressClass::LinkLocal},
        {"0.0.0.0", AddressClass::Unspecified},
        {"0.1.2.3", AddressClass::Reserved},
        {"192.0.2.1", AddressClass::Reserved},
        {"198.18.0.1", AddressClass::Reserved},
        {"255.255.255.255", AddressClass::Reserved},
        {"224.0.0.1", AddressClass::Multicast},
        {"::", AddressClass::Unspecified},
        {"::1", AddressClass::Loopback},
        {"ff02::1", AddressClass::Multicast},
        {"fd00::1", AddressClass::UniqueLocal},
        {"fe80::1", AddressClass::LinkLocal},
        {"fec0::1", AddressClass::SiteLocal},
        {"2001:db8::1", AddressClass::Public},
        {"2606:4700::1111", AddressClass::Public},
        // The forms that carry an IPv4 address take its class.
        {"::ffff:127.0.0.1", AddressClass::Loopback},
        {"::ffff:8.8.8.8", AddressClass::Public},
        {"::10.0.0.1", AddressClass::Private},
        {"::ffff:0:10.0.0.1", AddressClass::Private},
        {"::ffff:0:127.0.0.1", AddressClass::Loopback},
        {"::ffff:0:8.8.8.8", AddressClass::Public},
        {"64:ff9b::7f00:1", AddressClass::Loopback},
        {"64:ff9b::808:808", AddressClass::Public},
        // The local-use prefix is private whatever layout places the IPv4 address in it: 10.0.0.1 in
        // the /64 layout, in the /48 layout with a suffix, in the last 32 bits; a public one too.
        {"64:ff9b:1:0:a:0:100:0", AddressClass::Private},
        {"64:ff9b:1:a00:0:105:0:7", AddressClass::Private},
        {"64:ff9b:1::a00:1", AddressClass::Private},
        {"64:ff9b:1:2::7f00:1", AddressClass::Private},
        {"64:ff9b:1::808:808", AddressClass::Private},
        {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", AddressClass::Private},
        {"64:ff9b:2::808:808", AddressClass::Public},
        {"2002:c0a8:101::1", AddressClass::Private},
        {"2002:808:808::1", AddressClass::Public},
        // Teredo: server 8.8.8.8 in clear, client 127.0.0.1 inverted; then a private server.
        {"2001:0:808:808::80ff:fffe", AddressClass::Loopback},
        {"2001:0:a00:1::f7f7:f7f7", AddressClass::Private},
        {"2001:0:808:808::f7f7:f7f7", AddressClass::Public},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address));
        const auto address = IpAddress::parse(c.address);
        ASSERT_TRUE(address);
        // The names are compared instead of the enum values so that a failure prints readable
        // words.
        EXPECT_EQ(address_class_name(classify_address(*address)), address_class_name(c.kind));
    }
}

TEST(IpAddress, LoopbackHostsStayOnThisMachine) {
    struct Case {
        std::string_view host;
        bool exact;
        // The answer with LocalhostSubdomains::Included. It differs from the exact answer for
        // app.localhost alone; localhost.example.com stays refused because localhost must be the
        // last label.
        bool with_subdomains;
    } const cases[] = {
        {"localhost", true, true},
        {"app.localhost", false, true},
        {"localhost.example.com", false, false},
        {"127.0.0.1", true, true},
        {"127.9.9.9", true, true},
        {"[::1]", true, true},
        {"::1", true, true},
        {"[::ffff:127.0.0.1]", true, true},
        // Relayed forms carry 127.0.0.1 but leave the machine.
        {"[64:ff9b::7f00:1]", false, false},
        {"[2002:7f00:1::]", false, false},
        {"[::ffff:0:127.0.0.1]", false, false},
        {"10.0.0.1", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host));
        EXPECT_EQ(is_loopback_host(c.host), c.exact);
        EXPECT_EQ(is_loopback_host(c.host, LocalhostSubdomains::Included), c.with_subdomains);
    }
}

TEST(IpAddress, LocalNames) {
    // "localhost" counts on its own, while the other endings need a label in front:
    // "printer.local" is local but "local" is not. The ending decides, so "internal.example" is
    // not local either.
    for (const std::string_view host : {"localhost", "a.localhost", "printer.local", "db.internal", "box.localdomain", "nas.home.arpa"})
        EXPECT_TRUE(is_local_name(host)) << host;
    for (const std::string_view host : {"local", "example.com", "localhost.example.com", "internal.example", "arpa"})
        EXPECT_FALSE(is_local_name(host)) << host;
}

}  // namespace
}  // namespace orvane::base
