// A saved address that holds the mask is opened without it: the site must never receive the mask as
// if it were the secret it stands for.
#include "pagedata/masked_address.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orvane::pagedata {
namespace {

constexpr std::string_view m = "%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2";

TEST(AddressToOpen, LeavesOutEachPartThatHoldsTheMask) {
    struct Case {
        std::string input;
        std::string_view expected;
    };
    const std::string mask(m);
    const Case cases[] = {
        {"http://shop.test/account?email=alice&pw=" + mask, "http://shop.test/account?email=alice"},
        {"http://shop.test/account?pw=" + mask + "&email=alice#top", "http://shop.test/account?email=alice#top"},
        {"http://shop.test/account?pw=" + mask, "http://shop.test/account"},
        {"http://shop.test/account?pw=x" + mask + "y&a=1", "http://shop.test/account?a=1"},
        // Lower-case hex is the same mask.
        {"http://shop.test/a?pw=%e2%80%a2%e2%80%a2%e2%80%a2%e2%80%a2%e2%80%a2%e2%80%a2", "http://shop.test/a"},
        {"http://shop.test/reset/" + mask + "/confirm?x=1#y", "http://shop.test/reset/"},
        {"http://shop.test/page#token=" + mask, "http://shop.test/page"},
        // The user and password part: the mask is never sent as a password, nor as a user.
        {"http://alice:" + mask + "@shop.test/", "http://alice@shop.test/"},
        {"http://" + mask + ":pw@shop.test/a?b=1", "http://shop.test/a?b=1"},
        // Parameters parted by ";" are parameters too: the others stay, with their separators.
        {"http://shop.test/p?a=1;pw=" + mask + ";b=2", "http://shop.test/p?a=1;b=2"},
        {"http://shop.test/p?a=1&pw=" + mask + ";b=2&c=3", "http://shop.test/p?a=1;b=2&c=3"},
        // A kept first parameter that starts with "?" keeps it.
        {"http://shop.test/p??a=1&pw=" + mask, "http://shop.test/p??a=1"},
        {"http://shop.test/p?pw=" + mask + "&?a=1&b", "http://shop.test/p??a=1&b"},
        // Anything else is opened as it is, bullets that are not the mask included.
        {"http://shop.test/account?email=alice&pw=secret", "http://shop.test/account?email=alice&pw=secret"},
        {"http://shop.test/?q=%E2%80%A2%E2%80%A2", "http://shop.test/?q=%E2%80%A2%E2%80%A2"},
        {"about:blank", "about:blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(address_to_open(c.input), c.expected);
    }
}

}  // namespace
}  // namespace orvane::pagedata
