#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::devmcp {

// The bridge's first line: {"orvane_dev_mcp": 1, "token": "..."} and a line feed.
struct Hello {
    std::uint32_t orvane_dev_mcp = 0;
    std::string token;
    bool operator==(const Hello&) const = default;
};

// The server's answer line. `error` is left out of the text when `ok` is true.
struct HelloReply {
    bool ok = false;
    std::optional<std::string> error;
    bool operator==(const HelloReply&) const = default;
};

// Longest hello (and reply) line, line feed not counted.
constexpr std::size_t hello_line_limit = 512;

// The bridge protocol this build speaks.
constexpr std::uint32_t bridge_protocol = 1;

// The hello as an object or as a two-element array; the two keys are required, once each; other keys
// are ignored. Only white space may follow the value.
base::Result<Hello> parse_hello(std::string_view line);
// {"orvane_dev_mcp":1,"token":"..."} without the line feed.
std::string hello_line(std::string_view token);

// "ok" required (boolean); "error" a string, null or missing; other keys ignored; only white space
// around the value; a repeated key fails.
base::Result<HelloReply> parse_hello_reply(std::string_view line);
// {"ok":true} or {"ok":false,"error":"..."} without the line feed.
std::string hello_reply_line(const HelloReply&);

// Equal and not empty, compared in a time that depends only on the length.
bool constant_time_eq(std::string_view a, std::string_view b);

// The reason a refusal reply gives, "refused" when it names none.
std::string hello_refusal_reason(const HelloReply&);

}  // namespace orvane::devmcp
