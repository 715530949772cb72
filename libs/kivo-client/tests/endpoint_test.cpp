/*
 * Checks the endpoint path rules, the joining of a service base URL with a path, and the exact
 * error texts of both. The first two tests are tables run by a loop, so a new rule usually needs
 * just a new row. Texts are compared in full, which means that rewording a message in the library
 * breaks these tests.
 */
#include "kivo/endpoint.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

struct PathCase {
    std::string path;
    std::string_view reason;  // empty: accepted
};

TEST(EndpointPath, RulesInOrder) {
    // Rows that break two rules fix the order of the checks: "/a\b?c" has to name the backslash,
    // and "/a@b?c" the query before the '@'. Length counts bytes: a slash, 2046 letters and a
    // two-byte é make 2048 characters but 2049 bytes, and are refused. The no-break space literal
    // is split before "b", which would otherwise be read as a further hex digit.
    const PathCase cases[] = {
        {"/", ""},
        {"/" + std::string(2047, 'a'), ""},
        {"/" + std::string(2048, 'a'), "longer than 2048 characters"},
        {"/" + std::string(2046, 'a') + "\xc3\xa9", "longer than 2048 characters"},
        {"", "empty"},
        {"items", "does not start with '/', so it can name another host"},
        {"//evil.example/x", "starts with '//', which is an origin, not a path"},
        {"/a//b", ""},
        {"/a\\b?c", "contains '\\', which the URL parser reads as a separator"},
        {"/a@b?c", "contains a query or a fragment"},
        {"/a#b", "contains a query or a fragment"},
        {"/user@host", "contains '@', which can become userinfo and retarget the host"},
        {"/a b", "contains whitespace or a control character"},
        {"/a\tb", "contains whitespace or a control character"},
        {"/a\xc2\xa0" "b", "contains whitespace or a control character"},
        {"/a%20b", ""},
        {"/caf\xc3\xa9", ""},
        {"/.", "contains a '.' or '..' segment"},
        {"/a/../b", "contains a '.' or '..' segment"},
        {"/a/%2e", "contains a '.' or '..' segment"},
        {"/a/%2E%2e/b", "contains a '.' or '..' segment"},
        {"/.%2e", "contains a '.' or '..' segment"},
        {"/.../b", ""},
        {"/.well-known/kivo.json", ""},
        {"/items/", ""},
        {"/a\xe2\x82\xac", ""},
    };
    for (const auto& c : cases) {
        // Cut to 40 bytes to keep the paths of 2048 characters out of the failure output.
        SCOPED_TRACE(c.path.substr(0, 40));
        const auto checked = check_endpoint_path(c.path);
        if (c.reason.empty()) {
            ASSERT_TRUE(checked.has_value()) << endpoint_error_text(checked.error());
            EXPECT_EQ(checked->str(), c.path);
        } else {
            ASSERT_FALSE(checked.has_value());
            // Throws if the error holds another alternative, so this also tests the kind of error.
            const auto& e = std::get<InvalidPath>(checked.error());
            EXPECT_EQ(reason_text(e.reason), c.reason);
            EXPECT_EQ(e.path, c.path);
        }
    }
}

struct JoinCase {
    std::string_view base, path, expected;  // expected: URL or error text
};

TEST(EndpointJoin, StaysOnTheOriginAndSaysWhy) {
    // The accepted rows show what the join tidies: trailing slashes, query and fragment of the
    // base go, the scheme becomes lower case, the default port 443 disappears and é is
    // percent-encoded. The prefix "/api" stays in front of the path.
    const JoinCase cases[] = {
        {"https://a.example", "/", "https://a.example/"},
        {"https://a.example/", "/items", "https://a.example/items"},
        {"https://a.example/api///", "/items", "https://a.example/api/items"},
        {"https://a.example/api?x=1#f", "/items", "https://a.example/api/items"},
        {"HTTPS://a.example:443/", "/x", "https://a.example/x"},
        {"https://a.example/", "/caf\xc3\xa9", "https://a.example/caf%C3%A9"},
        {"ftp://a.example/", "/x", "service base URL \"ftp://a.example/\" is unusable: scheme is not http or https"},
        {"file:///tmp", "/x", "service base URL \"file:///tmp\" is unusable: scheme is not http or https"},
        {"https://user@a.example/", "/x", "service base URL \"https://user@a.example/\" is unusable: carries userinfo, so its host is not what it reads as"},
        {"https://u:p@a.example/", "/x", "service base URL \"https://u:p@a.example/\" is unusable: carries userinfo, so its host is not what it reads as"},
        {"news", "/x", "service base URL \"news\" is unusable: not a URL"},
        {"https://a.example/", "x\"y", "endpoint \"x\\\"y\" is not an absolute path on the service: does not start with '/', so it can name another host"},
        {"https://a.example/", "", "endpoint \"\" is not an absolute path on the service: empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.path));
        const auto joined = join_endpoint_url(c.base, c.path);
        EXPECT_EQ(joined ? joined->href() : endpoint_error_text(joined.error()), c.expected);
    }
}

TEST(EndpointJoin, OffOriginText) {
    // Built by hand to test its text alone, without a join that leads to it.
    const EndpointError e = OffOrigin{"/x", "https://b.example/x", "https://a.example"};
    EXPECT_EQ(endpoint_error_text(e), "endpoint \"/x\" resolved to https://b.example/x \u2014 off the service origin https://a.example");
    // The length 4 is given because the string holds a NUL, at which a plain literal would end
    // after "a".
    EXPECT_EQ(debug_quoted(std::string("a\0b\x01", 4)), "\"a\\0b\\u{1}\"");
}

}  // namespace
}  // namespace kivo
