// The setup command's JSON and TOML merges on any text: they never crash; a merged text reads back
// with the entry, and merging it again changes nothing.
#include <toml++/toml.h>

#include "base/json.h"
#include "fuzz_check.h"
#include "setup/json_merge.h"
#include "setup/toml_merge.h"

namespace {

using namespace orvane::devmcp::setup;
using orvane::fuzz::check;

constexpr std::string_view binary = "/opt/orvane/bin/orvane-mcp";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(orvane::fuzz::as_text(data, size));

    const auto entry = build_server_entry(ConfigFormat::Json, true, std::filesystem::path(binary));
    const FileMerge json = merge_json_config(text, "mcpServers", "orvane", entry);
    if (const auto* merged = std::get_if<MergeText>(&json)) {
        const auto doc = orvane::base::parse_json(merged->text);
        check(doc.has_value(), "a merged JSON text reads back");
        check(doc->at("mcpServers").at("orvane").at("command") == binary, "the JSON entry is there");
        check(std::holds_alternative<MergeUnchanged>(merge_json_config(merged->text, "mcpServers", "orvane", entry)),
              "merging the JSON result again changes nothing");
    }

    const FileMerge toml = merge_toml_config(text, "orvane", binary, {});
    if (const auto* merged = std::get_if<MergeText>(&toml)) {
        check(toml::parse(merged->text).at_path("mcp_servers.orvane.command").value<std::string>() == std::string(binary),
              "the TOML entry is there");
        check(std::holds_alternative<MergeUnchanged>(merge_toml_config(merged->text, "orvane", binary, {})),
              "merging the TOML result again changes nothing");
    }
    return 0;
}
