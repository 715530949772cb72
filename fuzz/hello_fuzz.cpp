// The bridge's hello line and the server's reply line: what parses is written back and reads the same.
#include "devmcp/protocol/hello.h"
#include "fuzz_check.h"

using orvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = orvane::fuzz::as_text(data, size);
    namespace devmcp = orvane::devmcp;

    if (const auto hello = devmcp::parse_hello(line)) {
        const auto again = devmcp::parse_hello(devmcp::hello_line(hello->token));
        check(again.has_value(), "a written hello parses");
        check(again->token == hello->token && again->orvane_dev_mcp == devmcp::bridge_protocol,
              "a written hello keeps its token");
        (void)devmcp::constant_time_eq(hello->token, line);
    }
    if (const auto reply = devmcp::parse_hello_reply(line)) {
        const auto again = devmcp::parse_hello_reply(devmcp::hello_reply_line(*reply));
        check(again.has_value(), "a written reply parses");
        check(again->ok == reply->ok, "a written reply keeps its verdict");
        // A refusal without a reason is written with an empty one.
        if (!reply->ok) check(again->error.value_or("") == reply->error.value_or(""), "a written refusal keeps its reason");
        (void)devmcp::hello_refusal_reason(*reply);
    }
    return 0;
}
