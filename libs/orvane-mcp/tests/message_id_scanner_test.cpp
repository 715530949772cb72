/*
 * Feeds JSON messages, whole and in small pieces, to a MessageIdScanner and compares the id it
 * reports with the expected one, null meaning no usable id.
 */
#include "devmcp/protocol/message_id_scanner.h"

#include <gtest/gtest.h>

namespace orvane::devmcp {
namespace {

TEST(MessageIdScanner, FindsTheTopLevelIdWhereverItStandsAndInAnyPieces) {
    struct Case {
        std::string message;
        nlohmann::json id;
    };
    // An id counts when it is an integer or a string at the top level of an object. A fraction, a
    // 300-character string and a message cut short give null, and of two ids the first wins.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", 7},
        {R"({"method":"tools/call","params":{"id":1,"arguments":{"id":"x"}},"jsonrpc":"2.0","id":42})", 42},
        {R"( { "id" : "a,b}\"c" , "method":"x"})", "a,b}\"c"},
        {R"({"id":-3})", -3},
        {R"({"params":{"id":5},"method":"x"})", nullptr},
        {R"({"params":"\"id\":5","method":"x"})", nullptr},
        {R"({"idx":5,"xid":6})", nullptr},
        {R"({"id":1.5})", nullptr},
        {R"({"id":null})", nullptr},
        {R"({"id":{"n":1}})", nullptr},
        {R"({"id":[1]})", nullptr},
        {R"({"id":1,"id":2})", 1},
        {R"([{"id":1}])", nullptr},
        {R"({"id":")" + std::string(300, 'x') + R"("})", nullptr},
        {R"({"method":"ping","params":{"pad":"xxxx)", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 80));
        const std::string_view message = c.message;
        // One more than the length feeds the message whole and keeps the step above zero for the
        // empty message.
        for (const std::size_t piece : {message.size() + 1, std::size_t{1}, std::size_t{3}}) {
            MessageIdScanner scanner;
            for (std::size_t at = 0; at < message.size(); at += piece) scanner.feed(message.substr(at, piece));
            EXPECT_EQ(scanner.id(), c.id) << "fed " << piece << " bytes at a time";
        }
    }
}

}  // namespace
}  // namespace orvane::devmcp
