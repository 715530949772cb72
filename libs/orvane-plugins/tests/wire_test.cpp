/*
 * Pins the JSON that plugins, the paired-plugins file and the audit log exchange with this
 * library: which fields may be missing, which values are refused, and the exact bytes written.
 * Most tests parse literal text and look at the result or at a fragment of the error message; the
 * writers are compared with complete strings, so key order and spacing count. Across the readers,
 * unknown keys are ignored, while a repeated key is refused wherever a case tries one.
 */
#include "plugins/wire.h"

#include <string>

#include <gtest/gtest.h>

#include "plugins/error.h"
#include "base/json_write.h"

namespace orvane::plugins {
namespace {

// An empty error_part means that the refusal is checked but its message is not.
struct ReadCase {
    std::string text;
    bool ok;
    std::string error_part = {};
};

TEST(RegistryEntryReader, Fields) {
    const auto e = read_registry_entry(R"({"orvane_plugin":1,"id":"p","type":"music","pid":7,"port":8080})");
    ASSERT_TRUE(e) << e.error().message;
    // Absent optional fields take fixed values: an empty name, a start time of 0, and no exe or
    // manifest.
    EXPECT_EQ(e->name, "");
    EXPECT_EQ(e->started_at, 0);
    EXPECT_FALSE(e->exe || e->manifest);
    // 65535 is the largest port that fits 16 bits and 65536 is refused by the reader. Null is
    // accepted for exe but not for name, although name may be left out altogether. Text after the
    // first object, even another valid object, fails the read.
    const ReadCase cases[] = {
        {R"({"orvane_plugin":1,"id":"p","type":"t","pid":1,"port":65535,"exe":null,"manifest":"x","extra":[{}]})", true},
        {R"({"orvane_plugin":1,"id":"p","type":"t","pid":1,"port":65536})", false, "u16"},
        {R"({"orvane_plugin":-1,"id":"p","type":"t","pid":1,"port":1})", false},
        {R"({"orvane_plugin":1.5,"id":"p","type":"t","pid":1,"port":1})", false},
        {R"({"orvane_plugin":1,"id":"p","type":"t","pid":1,"port":1,"manifest":{}})", false},
        {R"({"orvane_plugin":1,"id":"p","type":"t","pid":1})", false, "port"},
        {R"({"orvane_plugin":1,"id":"p","id":"p","type":"t","pid":1,"port":1})", false, "id"},
        {R"({"orvane_plugin":1,"id":"p","type":"t","pid":1,"port":1,"name":null})", false},
        {R"({"orvane_plugin":1,"id":"p","type":"t","pid":1,"port":1} {})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = read_registry_entry(c.text);
        EXPECT_EQ(r.has_value(), c.ok);
        // error() may be used only on a failed read, hence the test of r first.
        if (!r && !c.error_part.empty()) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        }
    }
}

// The input lists zeta before alpha and leaves out several fields, so the written form shows both
// the ordering and the defaults.
TEST(PairedFile, ReadRulesAndWrittenForm) {
    const auto f = read_paired_file(R"({"version":7,"plugins":{
        "zeta":{"id":"zeta","plugin_type":"music","scopes":[],"paired_at":-3,"options":{"b":{"y":1,"x":2},"a":true}},
        "alpha":{"id":"alpha","plugin_type":"tasks","scopes":["tasks:read"],"paired_at":1704067200,"unknown":1}}})");
    ASSERT_TRUE(f) << f.error().message;
    // The reader keeps version 7 as it stands. The writer receives only the plugins and writes
    // version 1, whatever was read.
    EXPECT_EQ(f->version, 7u);
    ASSERT_EQ(f->plugins.size(), 2u);
    EXPECT_EQ(f->plugins.begin()->first, "alpha");
    // Negative times are kept, so paired_at must stay signed.
    EXPECT_EQ(f->plugins.at("zeta").paired_at, -3);
    // Keys come out sorted inside options at every depth: "b" before "a" and "y" before "x" in the
    // input are both reversed. An absent name is written as "", absent instance_id and exe as
    // null, and the unknown key is dropped. The text ends at the brace, with no line feed.
    EXPECT_EQ(write_paired_file(f->plugins),
              "{\n"
              "  \"version\": 1,\n"
              "  \"plugins\": {\n"
              "    \"alpha\": {\n"
              "      \"id\": \"alpha\",\n"
              "      \"name\": \"\",\n"
              "      \"plugin_type\": \"tasks\",\n"
              "      \"instance_id\": null,\n"
              "      \"scopes\": [\n"
              "        \"tasks:read\"\n"
              "      ],\n"
              "      \"paired_at\": 1704067200,\n"
              "      \"exe\": null,\n"
              "      \"options\": {}\n"
              "    },\n"
              "    \"zeta\": {\n"
              "      \"id\": \"zeta\",\n"
              "      \"name\": \"\",\n"
              "      \"plugin_type\": \"music\",\n"
              "      \"instance_id\": null,\n"
              "      \"scopes\": [],\n"
              "      \"paired_at\": -3,\n"
              "      \"exe\": null,\n"
              "      \"options\": {\n"
              "        \"a\": true,\n"
              "        \"b\": {\n"
              "          \"x\": 2,\n"
              "          \"y\": 1\n"
              "        }\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "}");
    // One row is accepted: plugins may be missing, though it may not be null. Within a plugin,
    // scopes and paired_at are required, even though an empty scopes list is fine.
    const ReadCase bad[] = {
        {R"({"plugins":{}})", false, "version"},
        {R"({"version":1})", true},
        {R"({"version":1,"plugins":{"a":{"id":"a","plugin_type":"m","paired_at":1}}})", false, "scopes"},
        {R"({"version":1,"plugins":{"a":{"id":"a","plugin_type":"m","scopes":[]}}})", false, "paired_at"},
        {R"({"version":1,"plugins":{"a":{"id":"a","id":"a","plugin_type":"m","scopes":[],"paired_at":1}}})", false},
        {R"({"version":1,"plugins":null})", false},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        const auto r = read_paired_file(c.text);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r && !c.error_part.empty()) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        }
    }
}

TEST(AuditLine, WriteAndReadBack) {
    // With no error set, the key is left out of the line instead of being written as null.
    const AuditLine ok{1700000000000, "player", "plugin:player:pair.begin", "ui", true, std::nullopt};
    EXPECT_EQ(write_audit_line(ok), R"({"ts":1700000000000,"plugin":"player","tool":"plugin:player:pair.begin","via":"ui","ok":true})" "\n");
    // The written text still has its closing line feed, so the reader must accept it.
    EXPECT_EQ(read_audit_line(write_audit_line(ok)), ok);
    const AuditLine failed{5, "player", "plugin:player:x", "ui", false, "rate_limited"};
    EXPECT_EQ(read_audit_line(write_audit_line(failed)), failed);
    // A line may also be an array holding the fields in the order ts, plugin, tool, via, ok,
    // error. That form needs all six elements, whereas the object form may omit error. A ts of -1
    // or 1.5 is refused, and so is 1 in place of true.
    const ReadCase cases[] = {
        {R"({"ts":1,"plugin":"p","tool":"t","via":"ui","ok":true,"session":"x"})", true},
        {R"({"ts":1,"plugin":"p","tool":"t","via":"ui","ok":true,"error":null})", true},
        {R"([1,"p","t","ui",false,"e"])", true},
        {R"([1,"p","t","ui",false])", false, "struct AuditLine with 6 elements"},
        {R"({"ts":-1,"plugin":"p","tool":"t","via":"ui","ok":true})", false},
        {R"({"ts":1.5,"plugin":"p","tool":"t","via":"ui","ok":true})", false},
        {R"({"ts":1,"plugin":"p","tool":"t","via":"ui"})", false, "ok"},
        {R"({"ts":1,"plugin":"p","tool":"t","via":"ui","ok":1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = read_audit_line(c.text);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r && !c.error_part.empty()) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        }
    }
}

TEST(ErrorWire, Reading) {
    // Every field is optional, so an empty object reads as a default ErrorWire.
    EXPECT_EQ(read_error_wire("{}"), ErrorWire{});
    EXPECT_EQ(read_error_wire(R"({"message":"m","x":[1]})")->message, "m");
    // The numbers are the largest unsigned 32-bit and 64-bit values, 2^32 - 1 and 2^64 - 1; a
    // signed type for either field would break this read. One more in attempts_left is refused
    // below.
    EXPECT_EQ(read_error_wire(R"({"error":"code_invalid","attempts_left":4294967295,"retry_after_ms":18446744073709551615})")->attempts_left,
              4294967295u);
    EXPECT_FALSE(read_error_wire(R"({"attempts_left":4294967296})"));
    // An absent error is fine, but an explicit null is not.
    EXPECT_FALSE(read_error_wire(R"({"error":null})"));
    EXPECT_FALSE(read_error_wire(R"({"error":"a","error":"b"})"));
}

TEST(PairingMessages, ReadAndWrite) {
    const auto b = read_pair_begin(R"({"pairing_id":"p1","expires_in":120,"other":{}})");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pairing_id, "p1");
    EXPECT_EQ(b->expires_in, 120u);
    // expires_in must be a non-negative whole JSON number: -5, 1.5 and the string "5" all fail.
    // The last text lacks pairing_id.
    for (const char* bad : {R"({"pairing_id":"p1","expires_in":-5})", R"({"pairing_id":"p1","expires_in":1.5})",
                            R"({"pairing_id":"p1","expires_in":"5"})", R"({"expires_in":5})"})
        EXPECT_FALSE(read_pair_begin(bad)) << bad;
    // Here null counts as absent for plugin_instance_id, and missing scopes become an empty list.
    // Only the token is required.
    const auto g = read_pair_granted(R"({"token":"t","plugin_instance_id":null})");
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->scopes.empty());
    EXPECT_FALSE(g->plugin_instance_id);
    EXPECT_FALSE(read_pair_granted(R"({"scopes":[]})"));
    EXPECT_FALSE(read_pair_granted(R"({"token":"a","token":"b"})"));
    EXPECT_FALSE(read_pair_granted(R"({"token":"a","scopes":[1]})"));
    // The reply is written with camelCase keys, while the plugin's message above is read with
    // snake_case ones: pairing_id comes in and pairingId goes out.
    EXPECT_EQ(base::write_json(to_json(PairBeginReply{"p1", 120})), R"({"pairingId":"p1","expiresIn":120})");
}

TEST(PluginErrorTexts, CodesMessagesAndCommandObject) {
    EXPECT_EQ(PluginError::unsupported_protocol("p", "orvane-plugin/2").message,
              "p speaks orvane-plugin/2, which this version of Orvane does not support");
    EXPECT_EQ(PluginError::not_paired("p").message, "p is not connected to Orvane; pair it in Settings \u2192 Plugins");
    // The missing scope appears twice, inside the message and as the separate key "needed", so a
    // caller can use it without parsing the text.
    EXPECT_EQ(base::write_json(plugin_command_error(PluginError::scope_missing("player:read"))),
              R"({"error":"scope_missing","message":"Orvane was not granted player:read for this plugin","needed":"player:read"})");
    // The plugin's own code and message pass through unchanged, and the 2 comes out as
    // attempts_left. The unset values and the 400 do not appear in the command object.
    const PluginError reply = PluginError::plugin_reply({"code_invalid", "wrong code", std::nullopt, 2, std::nullopt, 400});
    EXPECT_EQ(reply.code_name, "code_invalid");
    EXPECT_EQ(base::write_json(plugin_command_error(reply)), R"({"error":"code_invalid","message":"wrong code","attempts_left":2})");
}

}  // namespace
}  // namespace orvane::plugins
