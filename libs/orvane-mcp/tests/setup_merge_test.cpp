// The JSON and TOML merges of `orvane-mcp setup`: golden before/after files show that every byte the
// merge does not own survives; the merged text reads back with the entry; failures name the fault.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "base/files.h"
#include "base/json.h"
#include "setup/instructions.h"
#include "setup/json_merge.h"
#include "setup/toml_merge.h"

namespace orvane::devmcp::setup {
namespace {

namespace fs = std::filesystem;

}  // namespace

void PrintTo(const FileMerge& merge, std::ostream* out) {
    if (std::holds_alternative<MergeUnchanged>(merge)) *out << "unchanged";
    else if (const auto* t = std::get_if<MergeText>(&merge)) *out << "text:\n" << t->text;
    else *out << "error: " << std::get<MergeError>(merge).message;
}

namespace {

constexpr std::string_view binary = "/opt/orvane/bin/orvane-mcp";

fs::path golden_dir() {
    const char* source = std::getenv("ORVANE_SOURCE_DIR");
    return fs::path(source != nullptr ? source : ".") / "libs/orvane-mcp/tests/setup_golden";
}

std::string read(const fs::path& path) {
    return base::read_file(path).value_or("");
}

FileMerge merge_file(const std::string& name, const std::string& text) {
    if (name.ends_with(".toml")) return merge_toml_config(text, "orvane", binary, {});
    const bool vscode = name.starts_with("vscode_");
    return merge_json_config(text, vscode ? "servers" : "mcpServers", "orvane",
                             build_server_entry(ConfigFormat::Json, vscode, fs::path(binary)));
}

// The entry as a reader of the tool would see it.
void expect_entry_reads_back(const std::string& name, const std::string& text) {
    if (name.ends_with(".toml")) {
        const toml::table doc = toml::parse(text);
        EXPECT_EQ(doc.at_path("mcp_servers.orvane.command").value<std::string>(), std::string(binary));
        const toml::array* args = doc.at_path("mcp_servers.orvane.args").as_array();
        ASSERT_NE(args, nullptr);
        EXPECT_TRUE(args->empty());
        return;
    }
    const auto doc = base::parse_json(text);
    ASSERT_TRUE(doc) << doc.error().message;
    const auto& entry = (*doc)[name.starts_with("vscode_") ? "servers" : "mcpServers"]["orvane"];
    EXPECT_EQ(entry["command"], binary);
    EXPECT_EQ(entry["args"], nlohmann::json::array());
    if (name.starts_with("vscode_")) {
        EXPECT_EQ(entry["type"], "stdio");
    }
}

// Each "<case>.before.<ext>" merges into exactly "<case>.after.<ext>"; a second merge of the result
// changes nothing. ORVANE_UPDATE_GOLDEN=1 writes the after files (review them before committing).
TEST(SetupMerge, GoldenFilesKeepEveryOtherByte) {
    std::size_t cases = 0;
    for (const auto& item : fs::directory_iterator(golden_dir())) {
        const std::string file = item.path().filename().string();
        const std::size_t marker = file.find(".before.");
        if (marker == std::string::npos) continue;
        ++cases;
        SCOPED_TRACE(file);
        const std::string ext = file.substr(marker + 8);
        const std::string name = file.substr(0, marker) + "." + ext;
        const FileMerge merged = merge_file(name, read(item.path()));
        const auto* text = std::get_if<MergeText>(&merged);
        ASSERT_NE(text, nullptr) << (std::holds_alternative<MergeError>(merged) ? std::get<MergeError>(merged).message : "unchanged");
        const fs::path after = golden_dir() / (file.substr(0, marker) + ".after." + ext);
        if (std::getenv("ORVANE_UPDATE_GOLDEN") != nullptr) std::ofstream(after, std::ios::binary) << text->text;
        EXPECT_EQ(text->text, read(after));
        expect_entry_reads_back(name, text->text);
        EXPECT_EQ(merge_file(name, text->text), FileMerge(MergeUnchanged{}));
    }
    EXPECT_GE(cases, 10U);
}

TEST(SetupMerge, FreshDocuments) {
    EXPECT_EQ(render_json_config("mcpServers", false, binary),
              "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"command\": \"/opt/orvane/bin/orvane-mcp\",\n"
              "      \"args\": []\n    }\n  }\n}\n");
    EXPECT_EQ(render_json_config("servers", true, binary),
              "{\n  \"servers\": {\n    \"orvane\": {\n      \"type\": \"stdio\",\n      \"command\": \"/opt/orvane/bin/orvane-mcp\",\n"
              "      \"args\": []\n    }\n  }\n}\n");
    EXPECT_EQ(render_toml_config(binary), "[mcp_servers.orvane]\ncommand = \"/opt/orvane/bin/orvane-mcp\"\nargs = []\n");
    // Quotes, backslashes and control characters in a path read back as the same text.
    const std::string odd = "/opt/or\"va\\ne\tmcp";
    const auto merged = merge_toml_config(std::nullopt, "orvane", odd, {});
    EXPECT_EQ(toml::parse(std::get<MergeText>(merged).text).at_path("mcp_servers.orvane.command").value<std::string>(), odd);
}

TEST(SetupMerge, UnchangedEntriesLeaveTheFileAlone) {
    const auto entry = build_server_entry(ConfigFormat::Json, false, fs::path(binary));
    const std::string with_env =
        R"({"mcpServers": {"orvane": {"env": {"A": "1"}, "args": [], "command": "/opt/orvane/bin/orvane-mcp"}}})";
    EXPECT_EQ(merge_json_config(with_env, "mcpServers", "orvane", entry), FileMerge(MergeUnchanged{}));
    // A client that sends "type" needs it in the entry.
    const auto typed = build_server_entry(ConfigFormat::Json, true, fs::path(binary));
    EXPECT_TRUE(std::holds_alternative<MergeText>(merge_json_config(with_env, "mcpServers", "orvane", typed)));
    EXPECT_TRUE(std::holds_alternative<MergeText>(merge_json_config(R"({"mcpServers": {"orvane": {}}})", "mcpServers", "orvane", entry)));

    for (const std::string toml : {"[mcp_servers.orvane]\ncommand = '/opt/orvane/bin/orvane-mcp'\nargs = []\n",
                                   "[mcp_servers.orvane]\ncommand = \"/opt/orvane/bin/orvane-mcp\"\n",
                                   "mcp_servers = { orvane = { command = \"/opt/orvane/bin/orvane-mcp\", args = [ 1 ] } }\n"}) {
        SCOPED_TRACE(toml);
        EXPECT_EQ(merge_toml_config(toml, "orvane", binary, {}), FileMerge(MergeUnchanged{}));
    }
    EXPECT_TRUE(std::holds_alternative<MergeText>(
        merge_toml_config("[mcp_servers.orvane]\ncommand = \"/opt/orvane/bin/orvane-mcp\"\nargs = \"x\"\n", "orvane", binary, {})));
}

struct ErrorCase {
    std::string_view name;
    std::string text;
    std::string message;
};

TEST(SetupMerge, FailuresNameTheFault) {
    const auto entry = build_server_entry(ConfigFormat::Json, false, fs::path(binary));
    const ErrorCase json_cases[] = {
        {"comment", "// mine\n{}", "invalid JSON at line 1, column 1: expected value at line 1 column 1 (comments are not supported: add the "
                                   "entry by hand, see --print)"},
        {"trailing comma with a URL", "\n\n{\"u\": \"http://x\",}",
         "invalid JSON at line 1, column 18: trailing comma at line 1 column 18 (comments are not supported: add the entry by hand, see "
         "--print)"},
        {"unclosed", "{\"a\": [1, 2", "invalid JSON at line 1, column 12: end of input while parsing a list at line 1 column 12"},
        {"array", "[1]", "the top level is not a JSON object"},
        {"servers array", "{\"mcpServers\": []}", "\"mcpServers\" is not a JSON object"},
    };
    for (const ErrorCase& c : json_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_json_config(c.text, "mcpServers", "orvane", entry), FileMerge(MergeError{c.message}));
    }
    const ErrorCase toml_cases[] = {
        {"string parent", "mcp_servers = \"x\"\n", "mcp_servers is not a table"},
        {"array of tables", "[[mcp_servers]]\nname = \"a\"\n", "mcp_servers is not a table"},
        {"number entry", "[mcp_servers]\norvane = 3\n", "mcp_servers.orvane is not a table"},
    };
    for (const ErrorCase& c : toml_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_toml_config(c.text, "orvane", binary, {}), FileMerge(MergeError{c.message}));
    }
    const auto invalid = merge_toml_config("a = 1\nb = = 2\n", "orvane", binary, {});
    ASSERT_TRUE(std::holds_alternative<MergeError>(invalid));
    EXPECT_TRUE(std::get<MergeError>(invalid).message.starts_with("invalid TOML: TOML parse error at line 2, column 5\n"))
        << std::get<MergeError>(invalid).message;
    EXPECT_NE(std::get<MergeError>(invalid).message.find("2 | b = = 2\n  |     ^"), std::string::npos) << std::get<MergeError>(invalid).message;
}

TEST(SetupInstructions, BlockIsAddedRefreshedAndGuarded) {
    const std::string text = "line\r\n";
    const std::string block = "<!-- orvane:begin -->\n<!-- Managed by `orvane-mcp setup --instructions`: edits between these markers "
                              "are replaced on the next run. -->\nline\n<!-- orvane:end -->\n";
    EXPECT_EQ(merge_instructions_block(std::nullopt, text), FileMerge(MergeText{block}));
    EXPECT_EQ(merge_instructions_block("# Project\n\n\n\n", text), FileMerge(MergeText{"# Project\n\n" + block}));
    const std::string middle = "before\n" + block + "after\n";
    EXPECT_EQ(merge_instructions_block(middle, text), FileMerge(MergeUnchanged{}));
    const std::string stale = "before\n<!-- orvane:begin -->\nold\n<!-- orvane:end -->\r\nafter\n";
    EXPECT_EQ(merge_instructions_block(stale, text), FileMerge(MergeText{"before\n" + block + "\r\nafter\n"}));
    EXPECT_EQ(merge_instructions_block("<!-- orvane:begin -->", text),
              FileMerge(MergeError{"expected one <!-- orvane:begin --> \u2026 <!-- orvane:end --> block, found 1 begin and 0 end markers"}));
    EXPECT_EQ(merge_instructions_block(block + block, text),
              FileMerge(MergeError{"expected one <!-- orvane:begin --> \u2026 <!-- orvane:end --> block, found 2 begin and 2 end markers"}));
    EXPECT_EQ(merge_instructions_block("<!-- orvane:end --><!-- orvane:begin -->", text),
              FileMerge(MergeError{"the <!-- orvane:end --> marker comes before <!-- orvane:begin -->"}));

    EXPECT_EQ(agent_instructions_text().size(), 4447U);
    EXPECT_EQ(claude_plugin_text().size(), 190U);
}

}  // namespace
}  // namespace orvane::devmcp::setup
