/*
 * Reads and writes the one-line JSON handshake between bridge and server: a hello with protocol
 * number and token, answered by ok or a refusal with its reason. The parsers fold each failure
 * into one fixed message, so no part of a bad line is repeated in the error. The line builders add
 * no newline; the sender has to.
 */
#include "devmcp/protocol/hello.h"

#include "base/json.h"
#include "base/json_write.h"

namespace orvane::devmcp {
namespace {

base::Result<Hello> malformed() { return base::fail(base::ErrorCode::InvalidData, "malformed handshake"); }

}  // namespace

base::Result<Hello> parse_hello(std::string_view line) {
    base::JsonReader reader(line);
    Hello hello;
    auto form = reader.begin_record("struct Hello");
    if (!form) return malformed();
    // Both record forms are read: [1,"abc"] means the same as {"orvane_dev_mcp":1,"token":"abc"}.
    // In the object form the keys may come in either order and unknown keys are skipped, but a
    // repeated known key is malformed.
    if (*form == base::JsonKind::Object) {
        bool have_protocol = false;
        bool have_token = false;
        for (;;) {
            auto key = reader.next_key();
            if (!key) return malformed();
            if (!*key) break;
            if (**key == "orvane_dev_mcp") {
                auto value = reader.read_u32();
                if (have_protocol || !value) return malformed();
                hello.orvane_dev_mcp = *value;
                have_protocol = true;
            } else if (**key == "token") {
                auto value = reader.read_string();
                if (have_token || !value) return malformed();
                hello.token = std::move(*value);
                have_token = true;
            } else if (!reader.skip_value()) {
                return malformed();
            }
        }
        if (!have_protocol || !have_token) return malformed();
    } else {
        auto first = reader.next_element();
        if (!first || !*first) return malformed();
        auto protocol = reader.read_u32();
        if (!protocol) return malformed();
        auto second = reader.next_element();
        if (!second || !*second) return malformed();
        auto token = reader.read_string();
        if (!token) return malformed();
        auto more = reader.next_element();
        // The array form must end after the token, so [1,"abc",2] is malformed.
        if (!more || *more) return malformed();
        hello = Hello{*protocol, std::move(*token)};
    }
    if (!reader.finish()) return malformed();
    return hello;
}

std::string hello_line(std::string_view token) {
    std::string line = "{\"orvane_dev_mcp\":1,\"token\":";
    base::append_json_string(line, token);
    line += '}';
    return line;
}

// Takes the object form alone. The ok key is required and error is optional.
base::Result<HelloReply> parse_hello_reply(std::string_view line) {
    const auto bad = [] { return base::fail(base::ErrorCode::InvalidData, "malformed handshake reply"); };
    base::JsonReader reader(line);
    if (!reader.begin_object("struct HelloReply")) return bad();
    HelloReply reply;
    bool have_ok = false;
    bool have_error = false;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return bad();
        if (!*key) break;
        if (**key == "ok") {
            auto value = reader.read_bool();
            if (have_ok || !value) return bad();
            reply.ok = *value;
            have_ok = true;
        } else if (**key == "error") {
            if (have_error) return bad();
            // Set before the value is looked at, so a null error also counts as the first one and
            // a second error key is malformed.
            have_error = true;
            auto null = reader.consume_null();
            if (!null) return bad();
            // A null leaves the error unset, and hello_refusal_reason then answers "refused".
            if (!*null) {
                auto text = reader.read_string();
                if (!text) return bad();
                reply.error = std::move(*text);
            }
        } else if (!reader.skip_value()) {
            return bad();
        }
    }
    if (!have_ok || !reader.finish()) return bad();
    return reply;
}

std::string hello_reply_line(const HelloReply& reply) {
    if (reply.ok) return "{\"ok\":true}";
    // A refusal without a reason is sent with an empty string, not with null.
    std::string line = "{\"ok\":false,\"error\":";
    base::append_json_string(line, reply.error.value_or(""));
    line += '}';
    return line;
}

// Collects the differing bits of all positions, so the time taken does not tell where the first
// mismatch is: 'a' against 'c' leaves 2 in acc, and later equal bytes cannot clear it. Texts of
// different length return at once. Two empty texts do not match, which rotate_token relies on to
// shut out bridges while there is no token.
bool constant_time_eq(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char acc = 0;
    for (std::size_t i = 0; i < a.size(); ++i) acc |= static_cast<unsigned char>(a[i] ^ b[i]);
    return acc == 0;
}

std::string hello_refusal_reason(const HelloReply& reply) { return reply.error.value_or("refused"); }

}  // namespace orvane::devmcp
