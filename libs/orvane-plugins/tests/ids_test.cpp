/*
 * Pins the accepted alphabets and lengths of plugin ids, pairing ids, codes, scopes, actions and
 * tokens, mostly by testing each limit and the value just past it.
 */
#include "plugins/ids.h"

#include <string>

#include <gtest/gtest.h>

namespace orvane::plugins {
namespace {

// Holding the rule as a function pointer lets one table and one loop cover all the name checks.
struct NameCase {
    bool (*rule)(std::string_view);
    std::string text;
    bool ok;
};

TEST(PluginNames, RulesAcceptAndRefuse) {
    // The rules differ in small ways: pairing ids may hold capitals but plugin ids may not, and
    // scopes take a colon where actions take a dot.
    const NameCase cases[] = {
        {is_valid_plugin_id, "player", true},
        {is_valid_plugin_id, "0-x_y", true},
        {is_valid_plugin_id, std::string(64, 'a'), true},
        {is_valid_plugin_id, std::string(65, 'a'), false},
        {is_valid_plugin_id, "", false},
        {is_valid_plugin_id, "_x", false},
        {is_valid_plugin_id, "Player", false},
        {is_valid_plugin_id, "a b", false},
        {is_valid_plugin_id, "a.b", false},
        {is_valid_pairing_id, "P-1_a", true},
        {is_valid_pairing_id, std::string(128, 'Z'), true},
        {is_valid_pairing_id, std::string(129, 'Z'), false},
        {is_valid_pairing_id, "", false},
        {is_valid_pairing_id, "p/1", false},
        {is_pairing_code, "012345", true},
        {is_pairing_code, "01234", false},
        {is_pairing_code, "0123456", false},
        {is_pairing_code, "01234a", false},
        {is_valid_scope_name, "player:read", true},
        {is_valid_scope_name, "Player:read", false},
        {is_valid_scope_name, std::string(65, 'a'), false},
        {is_valid_action_name, "playback.control", true},
        {is_valid_action_name, "Playback-X_1", true},
        {is_valid_action_name, "playback:control", false},
        {is_valid_action_name, std::string(129, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.rule(c.text), c.ok);
    }
}

TEST(PluginNames, UsableTokenBounds) {
    EXPECT_FALSE(is_usable_token(std::string(15, 'a')));
    // An accepted token comes back unchanged; a refused one gives an empty result.
    EXPECT_EQ(is_usable_token(std::string(16, 'a')), std::string(16, 'a'));
    EXPECT_TRUE(is_usable_token(std::string(512, 'a')));
    EXPECT_FALSE(is_usable_token(std::string(513, 'a')));
    // At 19 characters this is well within the length limits, so just the alphabet is tested. The
    // two refused tokens below are long enough too.
    EXPECT_TRUE(is_usable_token("aZ09+-./=_~aaaaaaaa"));
    EXPECT_FALSE(is_usable_token("aaaaaaaa aaaaaaaa"));
    EXPECT_FALSE(is_usable_token("aaaaaaaaaaaaaaaa\xc3\xa9"));
}

}  // namespace
}  // namespace orvane::plugins
