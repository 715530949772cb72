// Reading devtools_show's arguments: each key's rules, their order, and the combinations.
#include <gtest/gtest.h>

#include "devmcp/drawer.h"

namespace orvane::devmcp {
namespace {

using nlohmann::json;

// Turns a parse result into one line, so that each table row can state its outcome as text. It
// writes seq or id before the request, which keeps a number apart from a string with the same
// digits.
std::string describe(const std::expected<DevtoolsShowArgs, std::string>& parsed) {
    if (!parsed) return "error: " + parsed.error();
    if (std::holds_alternative<DrawerClose>(*parsed)) return "close";
    const DrawerShow& show = std::get<DrawerShow>(*parsed);
    std::string out = "show " + std::string(drawer_view_name(show.view));
    if (show.request) {
        if (const auto* seq = std::get_if<std::uint64_t>(&*show.request)) out += " seq " + std::to_string(*seq);
        if (const auto* id = std::get_if<std::string>(&*show.request)) out += " id " + *id;
    }
    return out;
}

// Each row pairs arguments with the outcome. Values are checked before combinations: close: true
// with view "Console" reports the bad view, and requestId 0 with view console reports the bad id.
// A close of the wrong type is reported ahead of the other two keys. A null close counts as
// absent, and a requestId alone implies the network view.
TEST(DevtoolsShowArgs, ReadsEachKeyAndTheirCombination) {
    const std::string close_more = "error: close: true closes the drawer; leave out view and requestId";
    const std::string bad_request = "error: requestId must be a request id or a positive seq";
    // A string of digits becomes a seq after trimming, with a plus sign or leading zeros allowed,
    // so "0042" gives 42. Strings that are no positive 64-bit number stay ids: "0", "-42" and the
    // twenty nines, which exceed 18446744073709551615. As JSON numbers, 0 and -3 are refused
    // instead. An id may have 200 characters and is refused at 201. An unknown view is quoted
    // without invisible characters and cut to 20 characters.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "error: missing view (issues, network, console or performance), or close: true"},
        {{{"close", true}}, "close"},
        {{{"close", nullptr}, {"view", "console"}}, "show console"},
        {{{"close", true}, {"view", "network"}}, close_more},
        {{{"close", true}, {"requestId", 3}}, close_more},
        {{{"close", "true"}, {"requestId", 0}, {"view", 1}}, "error: close must be a boolean"},
        {{{"close", true}, {"view", "Console"}}, "error: view must be issues, network, console or performance, not Console"},
        {{{"view", std::string(30, 'x')}}, "error: view must be issues, network, console or performance, not " +
                                               std::string(20, 'x') + "…"},
        {{{"view", "net\u200bwork\n"}}, "error: view must be issues, network, console or performance, not network"},
        {{{"view", 7}}, "error: view must be issues, network, console or performance"},
        {{{"requestId", 42}}, "show network seq 42"},
        {{{"requestId", "42"}}, "show network seq 42"},
        {{{"requestId", " \u00a042\t"}}, "show network seq 42"},
        {{{"requestId", "+42"}}, "show network seq 42"},
        {{{"requestId", "0042"}}, "show network seq 42"},
        {{{"requestId", "0"}}, "show network id 0"},
        {{{"requestId", "-42"}}, "show network id -42"},
        {{{"requestId", "42abc"}}, "show network id 42abc"},
        {{{"requestId", "99999999999999999999"}}, "show network id 99999999999999999999"},
        {{{"requestId", 0}}, bad_request},
        {{{"requestId", 4.2}}, bad_request},
        {{{"requestId", -3}}, bad_request},
        {{{"requestId", "  "}}, bad_request},
        {{{"requestId", true}}, bad_request},
        {{{"requestId", std::string(200, 'r')}, {"view", "network"}}, "show network id " + std::string(200, 'r')},
        {{{"requestId", " " + std::string(201, 'r')}}, bad_request},
        {{{"requestId", "r1"}, {"view", "console"}}, "error: requestId only goes with view: network"},
        {{{"requestId", 0}, {"view", "console"}}, bad_request},
        {{{"view", "performance"}}, "show performance"},
        {{{"view", "issues"}, {"close", false}}, "show issues"},
    };
    for (const auto& [args, expected] : cases) {
        // Adds the row's arguments to a failure message, since all rows share the one check below.
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(describe(parse_devtools_show_args(args)), expected);
    }
}

}  // namespace
}  // namespace orvane::devmcp
