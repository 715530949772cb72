/*
 * Tests URL parsing, getters, setters, host mapping, origins and form encoding from two sources:
 * web-platform-tests JSON and hand-written tables. The JSON goes from source_dir through load_wpt,
 * which repairs surrogate escapes, into loops that reach Url members by name through getter and
 * call_setter. Those tests are skipped when their data cannot be opened; the tables need no data.
 * The table tests build URLs with Url::parse, parsed or expect_hosts and compare serialized text,
 * in several cases parsing the output again to show that it is stable.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::base {
namespace {

// ---- Web-platform-tests data ----

// JSON escapes of unpaired surrogates become U+FFFD, which is what a browser's URL API sees after
// converting the string to scalar values; nlohmann would otherwise refuse the file.
std::string replace_lone_surrogate_escapes(const std::string& text) {
    const auto escape_at = [&](std::size_t i, unsigned lo, unsigned hi) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
        const unsigned value = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
        return value >= lo && value <= hi;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (escape_at(i, 0xD800, 0xDBFF)) {
            if (escape_at(i + 6, 0xDC00, 0xDFFF)) {
                out.append(text, i, 12);
                i += 11;
            } else {
                // Writes the six characters of an escape, not the character itself, for the JSON
                // parser to decode. Only the high half is consumed, so whatever follows is
                // examined on its own in the next round.
                out += "\\uFFFD";
                i += 5;
            }
        } else if (escape_at(i, 0xDC00, 0xDFFF)) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out.append(text, i, 2);  // any other escape, "\\" included, stays as it is
            ++i;
        }
    }
    return out;
}

// ctest sets ORVANE_SOURCE_DIR to the repository root; a binary run by hand (or a ctest run that
// lost the variable) falls back to the checkout this file was compiled from.
std::filesystem::path source_dir() {
    // A variable that is set wins even when it is empty; the data path is then relative to the
    // working directory.
    if (const char* dir = std::getenv("ORVANE_SOURCE_DIR")) return dir;
    // The three ".." climb from libs/base/tests to the root, so moving this source to another
    // depth means changing them.
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "..";
}

// Gives nullopt when the data cannot be opened, which callers turn into a skip. Broken JSON throws
// instead and fails the test, so damaged data does not pass as absent data.
std::optional<nlohmann::json> load_wpt(const char* name) {
    const auto path = source_dir() / ".." / "shared" / "testdata" / "url" / name;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()));
}

std::string getter(const Url& url, const std::string& name) {
    if (name == "href") return url.href();
    if (name == "origin") return url.origin().serialize();
    if (name == "protocol") return url.protocol();
    if (name == "username") return url.username();
    if (name == "password") return url.password();
    if (name == "host") return url.host();
    if (name == "hostname") return url.hostname();
    if (name == "port") return url.port();
    if (name == "pathname") return url.pathname();
    if (name == "search") return url.search();
    if (name == "hash") return url.hash();
    // An unknown name is recorded as a failure, and the empty result lets the loop go on to the
    // remaining keys.
    ADD_FAILURE() << "no getter " << name;
    return {};
}

// Ignores what the setters return: the data describes the URL after the call, so a refused change
// shows as getters that kept their values.
void call_setter(Url& url, const std::string& name, std::string_view value) {
    if (name == "protocol") url.set_protocol(value);
    else if (name == "username") url.set_username(value);
    else if (name == "password") url.set_password(value);
    else if (name == "host") url.set_host(value);
    else if (name == "hostname") url.set_hostname(value);
    else if (name == "port") url.set_port(value);
    else if (name == "pathname") url.set_pathname(value);
    else if (name == "search") url.set_search(value);
    else if (name == "hash") url.set_hash(value);
    else ADD_FAILURE() << "no setter " << name;
}

TEST(UrlWpt, ParsesEveryUrlTestDataEntry) {
    const auto data = load_wpt("urltestdata.json");
    if (!data) GTEST_SKIP() << "urltestdata.json not found in ../shared/testdata/url beside the source tree";
    int checked = 0;
    for (const auto& entry : *data) {
        if (!entry.is_object()) continue;  // comments
        const auto input = entry.at("input").get<std::string>();
        SCOPED_TRACE("input: " + input);
        std::optional<Url> base;
        if (!entry.at("base").is_null()) {
            base = Url::parse(entry.at("base").get<std::string>());
            ASSERT_TRUE(base) << "base " << entry.at("base");
        }
        // The base goes in by address, with null for none, so an entry without a base has to parse
        // on its own.
        const auto url = Url::parse(input, base ? &*base : nullptr);
        ++checked;
        if (entry.value("failure", false)) {
            // ADD_FAILURE with continue, here and below, keeps the loop running, so one run
            // reports each entry that goes wrong and not just the first.
            if (url) ADD_FAILURE() << "parsed as " << url->href();
            continue;
        }
        if (!url) {
            ADD_FAILURE() << "does not parse";
            continue;
        }
        for (const char* key :
             {"href", "origin", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"}) {
            // An entry need not list every getter; those it leaves out are not checked.
            if (entry.contains(key)) {
                EXPECT_EQ(getter(*url, key), entry.at(key).get<std::string>()) << key;
            }
        }
        if (entry.contains("searchParams")) {
            // Parsing the query into pairs and writing them back must give the text of the
            // searchParams object. A URL without a query counts as an empty one.
            const auto pairs = form_urlencoded_parse(url->query().value_or(""));
            EXPECT_EQ(form_urlencoded_serialize(pairs), entry.at("searchParams").get<std::string>());
        }
    }
    // Without a lower bound, a truncated or empty data file would pass with nothing checked.
    EXPECT_GT(checked, 500);
}

TEST(UrlWpt, AppliesEverySetterTest) {
    const auto data = load_wpt("setters_tests.json");
    if (!data) GTEST_SKIP() << "setters_tests.json not found in ../shared/testdata/url beside the source tree";
    int checked = 0;
    for (const auto& [attribute, cases] : data->items()) {
        if (attribute == "comment") continue;
        for (const auto& entry : cases) {
            const auto href = entry.at("href").get<std::string>();
            const auto value = entry.at("new_value").get<std::string>();
            SCOPED_TRACE(::testing::Message() << "set " << attribute << " of " << href << " to " << value);
            // Parsed anew for each case, so that no setter sees the result of an earlier one.
            auto url = Url::parse(href);
            if (!url) {
                ADD_FAILURE() << "does not parse";
                continue;
            }
            call_setter(*url, attribute, value);
            for (const auto& [key, expected] : entry.at("expected").items()) {
                EXPECT_EQ(getter(*url, key), expected.get<std::string>()) << key;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 150);
}

// Code points that would end the host are escaped, so that they reach the domain mapping instead.
std::string escape_host_ending_code_points(const std::string& input) {
    std::string out;
    for (const char c : input) {
        // The host parser percent-decodes before it maps, so "%3A" reaches the mapping as ":" and
        // is judged as part of the domain, not taken as the start of a port. The backslash is
        // listed because https URLs treat it like "/".
        switch (c) {
        case ':': out += "%3A"; break;
        case '/': out += "%2F"; break;
        case '?': out += "%3F"; break;
        case '#': out += "%23"; break;
        case '\\': out += "%5C"; break;
        default: out += c;
        }
    }
    return out;
}

TEST(UrlWpt, MapsEveryIdnaTestThroughTheHostParser) {
    const auto data = load_wpt("IdnaTestV2.json");
    if (!data) GTEST_SKIP() << "IdnaTestV2.json not found in ../shared/testdata/url beside the source tree";
    int checked = 0;
    for (const auto& entry : *data) {
        if (!entry.is_object()) continue;
        const auto input = entry.at("input").get<std::string>();
        // The empty domain cannot be written as a URL host ("https:///x" reads "x" as the host).
        if (input.empty()) continue;
        SCOPED_TRACE("input: " + input + " (" + entry.value("comment", "") + ")");
        // The fixed "/x" marks where the host must end; the pathname check below would show a host
        // that was cut short.
        const auto url = Url::parse("https://" + escape_host_ending_code_points(input) + "/x");
        ++checked;
        // A null output means that the domain has to be refused.
        if (entry.at("output").is_null()) {
            if (url) ADD_FAILURE() << "parsed with host " << url->host();
            continue;
        }
        const auto output = entry.at("output").get<std::string>();
        if (!url) {
            ADD_FAILURE() << "does not parse";
            continue;
        }
        EXPECT_EQ(url->host(), output);
        EXPECT_EQ(url->hostname(), output);
        EXPECT_EQ(url->pathname(), "/x");
        EXPECT_EQ(url->href(), "https://" + output + "/x");
    }
    EXPECT_GT(checked, 1500);
}

// ---- Our own tables ----

// The URL for text that must parse; throwing fails the calling test.
Url parsed(std::string_view text) {
    auto url = Url::parse(text);
    // Throws because ASSERT macros work only in functions that return void; this way the helper
    // can be used inside expressions such as parsed(text).href().
    if (!url) throw std::invalid_argument("does not parse: " + std::string(text));
    return std::move(*url);
}

struct HostCase {
    std::string_view input;
    std::optional<std::string_view> host;  // nullopt: the URL does not parse
};

// The scheme chooses the host rules: https maps domains and reads IPv4 numbers, while a
// non-special scheme such as "sc" keeps the host as opaque text.
void expect_hosts(std::initializer_list<HostCase> cases, std::string_view scheme = "https://") {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(std::string(scheme) + std::string(c.input) + "/");
        if (!c.host) {
            if (url) ADD_FAILURE() << "parsed with host " << url->hostname();
        } else if (!url) {
            ADD_FAILURE() << "does not parse";
        } else {
            // hostname leaves out the port but keeps the brackets of an IPv6 address, so the
            // expected values carry them.
            EXPECT_EQ(url->hostname(), *c.host);
        }
    }
}

TEST(Url, IdnaMapsDomainsToAscii) {
    // Literals are split where a letter from a to f follows an escape, as in "\xBC" "cher";
    // unsplit, the "c" would be read as part of the hex number.
    expect_hosts({
        {"ExAmPle.COM", "example.com"},
        {"fa\xC3\x9F.de", "xn--fa-hia.de"},                    // ß is kept (nontransitional), not "ss"
        {"FA\xC3\x9F.DE", "xn--fa-hia.de"},
        {"\xF0\x9F\x92\xA9.la", "xn--ls8h.la"},                // emoji are allowed
        {"xn--ls8h.la", "xn--ls8h.la"},                        // punycode round trip
        {"XN--FA-HIA.de", "xn--fa-hia.de"},
        {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
        {"\xE2\x84\xAA.example", "k.example"},                 // KELVIN SIGN maps to k
        {"\xEF\xBD\x85\xEF\xBD\x98.com", "ex.com"},            // full-width letters
        {"a\xE3\x80\x82" "b", "a.b"},                          // ideographic full stop separates labels
        {"%66oo.example", "foo.example"},                      // percent-decoded before mapping
        {"xn--a.example", std::nullopt},                       // invalid punycode
        {"a\xE2\x80\x8C" "b.example", std::nullopt},           // ZWNJ outside its joining context
        {"ab--cd.example", "ab--cd.example"},                  // hyphens in 3-4 are allowed
        {"-lead.trail-", "-lead.trail-"},
        {"exa%00mple.com", std::nullopt},                      // forbidden after decoding
        {"\xEF\xBF\xBD.example", std::nullopt},                // U+FFFD is disallowed
        {"%FF.example", std::nullopt},                         // ill-formed UTF-8 becomes U+FFFD
        {"a..b", "a..b"},                                      // empty labels pass (no DNS length check)
    });
    // Punycode output parses back to itself.
    const auto url = parsed("https://m\xC3\xBCnchen.example/");
    // The label is already in its xn-- form here; the second parse must decode and check it and
    // then give back the same text.
    EXPECT_EQ(parsed(url.href()).hostname(), "xn--mnchen-3ya.example");
}

TEST(Url, Ipv4InEveryNumericForm) {
    // The last part fills all the bytes that are left. In 192.11010049 that is three: 11010049 =
    // 168 * 65536 + 0 * 256 + 1, hence 168, 0 and 1. The last label also decides whether the host
    // is an address at all, so "foo.123" is refused instead of being kept as a name.
    expect_hosts({
        {"192.168.0.1", "192.168.0.1"},
        {"0xC0.0250.0.1", "192.168.0.1"},       // hex and octal parts
        {"0xc0a80001", "192.168.0.1"},          // one 32-bit number
        {"3232235521", "192.168.0.1"},
        {"192.11010049", "192.168.0.1"},        // a.b with b filling 24 bits
        {"192.168.1", "192.168.0.1"},           // a.b.c with c filling 16 bits
        {"0x", "0.0.0.0"},
        {"1.2.3.4.", "1.2.3.4"},                // one trailing dot
        {"256.0.0.1", std::nullopt},            // a non-last part above 255
        {"1.2.3.256", std::nullopt},
        {"4294967296", std::nullopt},           // 2^32
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.09", std::nullopt},             // 9 is no octal digit
        {"1.2.3.4..", "1.2.3.4.."},             // not an address: ends in an empty label
        {"foo.0x", std::nullopt},               // ends in a number, so it must be an address
        {"foo.123", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    });
    // Non-special URLs keep numbers as opaque hosts.
    expect_hosts({{"0x7f.1", "0x7f.1"}}, "sc://");
}

TEST(Url, Ipv6CompressionAndForms) {
    expect_hosts({
        {"[0:0:0:0:0:0:0:1]", "[::1]"},
        {"[::]", "[::]"},
        {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},          // the longer zero run is compressed
        {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},        // equal runs: the first
        {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},     // a single zero is not compressed
        {"[ABCD::0001]", "[abcd::1]"},
        {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},    // embedded IPv4
        {"[::1.2.3.4]", "[::102:304]"},
        {"[1:2:3:4:5:6:7:8:9]", std::nullopt},
        {"[1::2::3]", std::nullopt},
        {"[::1.2.3]", std::nullopt},
        {"[::01.2.3.4]", std::nullopt},                 // no leading zero in embedded IPv4
        {"[12345::]", std::nullopt},
        {"[::1", std::nullopt},
        {"[:1]", std::nullopt},
    });
    // host adds the port that hostname leaves out; the brackets keep the colons of the address
    // apart from the one before the port.
    EXPECT_EQ(parsed("http://[::1]:8080/").host(), "[::1]:8080");
}

TEST(Url, PathDotSegmentsAndDriveLetters) {
    struct Case { std::string_view input, base, href; };
    const Case cases[] = {
        {"/a/./b/../c", "", "", },
        {"http://h/a/b/../../..", "", "http://h/"},
        {"http://h/a/%2e%2E/b", "", "http://h/b"},
        {"../x", "http://h/a/b/c", "http://h/a/x"},
        {"file:///C|/x/../..", "", "file:///C:/"},      // the drive letter is never popped
        {"file:c:\\x", "", "file:///c:/x"},
        {"/d:/y", "file:///C:/x", "file:///d:/y"},
        {"y", "file:///C:/x/z", "file:///C:/x/y"},
        {"//host/C|/x", "file:///", "file://host/C:/x"},
        {"file://localhost/etc", "", "file:///etc"},
        {"web+x:/..//p", "", "web+x:/.//p"},            // "/." keeps the empty first segment a path
    };
    for (const auto& c : cases) {
        if (c.href.empty()) continue;
        SCOPED_TRACE(c.input);
        const auto url = c.base.empty() ? Url::parse(c.input) : Url::parse(c.input, c.base);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), c.href);
        // The printed form must parse back to itself. For "web+x:/..//p" the path comes out as
        // "//p"; printed bare, "p" would be read as a host, so "/." goes in front.
        const auto reparsed = Url::parse(url->href());
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(reparsed->href(), c.href);
    }
}

TEST(Url, OriginsAreTuplesOrOpaque) {
    struct Case { std::string_view input, origin; };
    const Case cases[] = {
        {"https://Example.com:443/x", "https://example.com"},
        {"http://example.com:8080/", "http://example.com:8080"},
        {"ws://[::1]:81/", "ws://[::1]:81"},
        {"blob:https://a.example/uuid", "https://a.example"},
        {"blob:ftp://a.example/uuid", "null"},
        {"file:///etc/passwd", "null"},
        {"data:text/plain,hi", "null"},
        {"sc://host/", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url);
        // Opaque origins print as "null". A blob URL takes the origin of the URL inside it, which
        // works for https here but not for ftp.
        EXPECT_EQ(url->origin().serialize(), c.origin);
    }
    // Compared after parsing, so the letter case of the host and the written default port make no
    // difference.
    EXPECT_TRUE(parsed("https://a.example/x").origin().same_origin(parsed("https://A.example:443/y").origin()));
    const auto data = parsed("data:,x");
    // An opaque origin is not the same even as itself here. Comparing the serialized "null" texts
    // would say the opposite, so same_origin is the call to use.
    EXPECT_FALSE(data.origin().same_origin(data.origin()));
}

TEST(Url, SettersReportWhetherTheyApplied) {
    // One URL goes through all the steps, so their order matters. The final href proves that
    // refused calls changed nothing and accepted ones all stuck: wss, port 8443, the escaped path
    // and query, and no fragment.
    auto url = parsed("https://user@example.com/p?q#f");
    EXPECT_FALSE(url.set_protocol("sc"));        // special to non-special is refused
    EXPECT_TRUE(url.set_protocol("wss"));
    EXPECT_FALSE(url.set_port("99999"));
    EXPECT_TRUE(url.set_port("8443"));
    EXPECT_FALSE(url.set_hostname("exa mple.com"));
    EXPECT_TRUE(url.set_pathname("/a b"));
    // The leading "?" is optional and is not stored twice; the space is escaped.
    EXPECT_TRUE(url.set_search("?x=1 2"));
    // Empty text removes the fragment together with its "#".
    EXPECT_TRUE(url.set_hash(""));
    EXPECT_EQ(url.href(), "wss://user@example.com:8443/a%20b?x=1%202");
    EXPECT_FALSE(url.set_href("not a url"));
    // A failed set_href leaves the whole old URL in place, not a half-parsed one.
    EXPECT_EQ(url.href(), "wss://user@example.com:8443/a%20b?x=1%202");

    auto mail = parsed("mailto:someone@example.com");
    EXPECT_FALSE(mail.set_host("example.org"));  // opaque paths have no host to set
    // Without a host there is nothing for a user name to belong to, so it is refused as well.
    EXPECT_FALSE(mail.set_username("x"));
    EXPECT_FALSE(mail.set_pathname("/x"));
}

TEST(Url, OpaquePathKeepsItsSpaceBeforeQueryOrFragmentEscaped) {
    auto url = parsed("sc:a b ?q");
    // Only the space right before the "?" is escaped; the one between "a" and "b" stays as it is.
    EXPECT_EQ(url.href(), "sc:a b%20?q");
    url.set_search("");
    // With the query gone, a bare space would stand at the end of the text, where parsing trims
    // it. The escape is what lets the next line get the same URL back.
    EXPECT_EQ(url.href(), "sc:a b%20");
    EXPECT_EQ(parsed(url.href()).href(), url.href());
}

TEST(Url, RepairsIllFormedUtf8) {
    // One replacement per broken sequence, escaped as EF BF BD: the two bytes E2 82 are a single
    // truncated character and give one, not two.
    EXPECT_EQ(parsed("https://example.com/\xFF?\xC3#\xE2\x82").href(), "https://example.com/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

TEST(FormUrlencoded, ParsesAndSerializes) {
    // Empty pieces between "&" vanish, but "c" gives an empty value and "=v" an empty name. "+"
    // and "%20" both become a space, "%zz" stays as written, the byte FF is repaired to U+FFFD,
    // and the second "a" is kept in its place.
    const auto pairs = form_urlencoded_parse("a=1&&b=x+y%20z&c&=v&d=%zz&e=%C3%A9&f=%FF&a=2");
    const FormPairs expected = {{"a", "1"}, {"b", "x y z"}, {"c", ""}, {"", "v"}, {"d", "%zz"},
                                {"e", "\xC3\xA9"}, {"f", "\xEF\xBF\xBD"}, {"a", "2"}};
    EXPECT_EQ(pairs, expected);
    // A space is written as "+", so a real plus must become "%2B" or it would read back as a
    // space. Of the punctuation here, "*-._" stays bare and "~!'()" is escaped.
    EXPECT_EQ(form_urlencoded_serialize({{"q", "a b&c=d+e\xC3\xA9"}, {"*-._", "~!'()"}}),
              "q=a+b%26c%3Dd%2Be%C3%A9&*-._=%7E%21%27%28%29");
    EXPECT_EQ(form_urlencoded_serialize({}), "");
}

TEST(PercentDecode, DecodesEscapesAndKeepsStrayPercentSigns) {
    // In "%%41" the first "%" is not followed by two hex digits and stays, then "%41" becomes "A".
    // Unlike form parsing, "+" is left alone, and "%FF" gives the raw byte without UTF-8 repair.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a%20b", "a b"},         {"%2F%2f", "//"},       {"%e2%82%AC", "\xE2\x82\xAC"},
        {"100%", "100%"},         {"%4", "%4"},           {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},           {"%FF", "\xFF"},        {"+", "+"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace orvane::base
