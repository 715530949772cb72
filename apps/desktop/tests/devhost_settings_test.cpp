/*
 * Checks how devmcp settings move between JSON text, a file and the Settings struct. load_settings
 * takes text and settings_from_json takes a value already parsed; the table of cases goes through
 * both, so the two cannot drift apart in what they accept. Saving is checked by reading the
 * written file back. load_settings_file is the forgiving way in: where the strict functions return
 * an error, it falls back to defaults.
 */
#include "devhost/settings_file.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "testing/temp_dir.h"

namespace orvane::devhost {
namespace {

using testing::TempDir;

TEST(LoadSettings, ReadsKnownKeysAndRefusesInvalidText) {
    // The expected values start from the defaults and change only the fields the text names, so
    // each accepted case also shows that absent keys keep their defaults.
    devmcp::Settings script_on;
    script_on.groups.script = true;
    devmcp::Settings enabled;
    enabled.enabled = true;
    devmcp::Settings unbounded;
    unbounded.slowApiMs = 0;
    unbounded.testRunsKeep = 0;
    unbounded.scope = devmcp::SharingScope::browser_and_streaming;
    struct Case {
        std::string_view text;
        std::optional<devmcp::Settings> expected;
    };
    // An unknown key is skipped whatever it holds, but an unknown scope name is refused.
    // 4294967296 is 2^32, the first value that no longer fits 32 bits.
    const Case cases[] = {
        {"{}", devmcp::Settings{}},
        {R"({"groups":{"script":true}})", script_on},
        {R"({"enabled":true,"mystery":[1,2,{"a":null}]})", enabled},
        {R"({"slowApiMs":0,"testRunsKeep":0,"scope":"browser_and_streaming"})", unbounded},
        {R"({"scope":"everything"})", std::nullopt},
        {R"({"slowApiMs":-1})", std::nullopt},
        {R"({"slowApiMs":1.5})", std::nullopt},
        {R"({"slowApiMs":4294967296})", std::nullopt},
        {R"({"enabled":"true"})", std::nullopt},
        {R"({"enabled":true,"enabled":false})", std::nullopt},
        {R"({"groups":{"read":true,"read":true}})", std::nullopt},
        {R"({} {})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto settings = load_settings(c.text);
        // Both sides must agree on success before the optionals are read below.
        ASSERT_EQ(settings.has_value(), c.expected.has_value());
        if (settings) {
            EXPECT_EQ(*settings, *c.expected);
        }
        // A command's argument, already read, follows the same rules (repeated keys cannot reach it).
        const auto value = base::parse_json(c.text, {.duplicate_keys = base::DuplicateKeys::Reject});
        // Text that does not parse, such as "not json" or an object with a repeated key, leaves no
        // value to decode.
        if (!value) continue;
        const auto decoded = settings_from_json(*value);
        ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << (decoded ? "" : decoded.error().message);
        if (decoded) {
            EXPECT_EQ(*decoded, *c.expected);
        }
    }
    EXPECT_EQ(settings_from_json(nlohmann::json::parse(R"({"scope":"everything"})")).error().message,
              "unknown variant `everything`, expected one of `shared`, `browser`, `browser_and_streaming`");
    EXPECT_EQ(settings_from_json(nlohmann::json::parse(R"({"groups":{"read":1}})")).error().message,
              "invalid type: integer `1`, expected a boolean");
}

TEST(SaveSettings, WritesThePrettyFormThatReadsBack) {
    const TempDir tmp;
    // The "orvane" directory does not exist yet in the new temporary directory, so saving has to
    // create it.
    const auto path = tmp.path() / "orvane" / "devmcp-settings.json";
    devmcp::Settings settings;
    settings.enabled = true;
    settings.groups.evaluate = true;
    ASSERT_TRUE(save_settings(path, settings));
    const std::string text = base::read_file(path).value();
    // Pins the two-space indent and the member order; the end check below also pins that no
    // newline follows the last brace.
    EXPECT_TRUE(text.starts_with("{\n  \"enabled\": true,\n  \"scope\": \"shared\",\n  \"groups\": {\n    \"read\": true,"));
    EXPECT_TRUE(text.ends_with("\n  \"testRunsKeep\": 50\n}"));
    EXPECT_EQ(load_settings(text).value(), settings);
    // Saving again over an existing file must give the same bytes.
    ASSERT_TRUE(save_settings(path, settings));
    EXPECT_EQ(base::read_file(path).value(), text);
    EXPECT_EQ(save_settings(std::nullopt, settings).error().message, "no data directory to save settings in");
}

TEST(LoadSettingsFile, UsesDefaultsAndKeepsADamagedFileAside) {
    const TempDir tmp;
    const auto path = tmp.path() / "devmcp-settings.json";
    EXPECT_EQ(load_settings_file(path), devmcp::Settings{});

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next line loads it.
    std::ofstream(path) << R"({"enabled":true})";
    EXPECT_TRUE(load_settings_file(path).enabled);
    EXPECT_TRUE(std::filesystem::exists(path));

    // The text stops in the middle of "true", like a file cut short. It is moved away rather than
    // deleted, so the next load finds no file and the user's text can still be recovered.
    std::ofstream(path) << R"({"enabled":tru)";
    EXPECT_EQ(load_settings_file(path), devmcp::Settings{});
    EXPECT_FALSE(std::filesystem::exists(path));
    auto aside = path;
    // += appends to the name itself, giving devmcp-settings.json.damaged; the / operator would add
    // a path component instead.
    aside += ".damaged";
    EXPECT_EQ(base::read_file(aside).value(), R"({"enabled":tru)");
}

}  // namespace
}  // namespace orvane::devhost
