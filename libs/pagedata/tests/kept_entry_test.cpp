// The kept entry: what this program wrote is read back as it was, anything else not at all.
#include "pagedata/kept_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace orvane::pagedata {
namespace {

// Only an entry this program wrote is read back, within the bounds of what it holds: short strings
// another program planted under the same key would otherwise be masked in every answer.
TEST(KeptEntry, OnlyAnEntryThisProgramWroteIsReadBack) {
    const TabSecrets tabs{{"t1", {"Kx9#Tq2$Lm", "second-secret"}}, {"t2", {"Lc3!Hd6^Jk"}}};
    const std::string written = kept_entry_text(tabs);
    EXPECT_EQ(kept_entry_secrets(written), tabs);
    EXPECT_EQ(kept_entry_text({}), "");
    // Too short to mask: not written, so an entry holding one is not this program's.
    EXPECT_EQ(kept_entry_secrets(kept_entry_text({{"t1", {"ab", "Kx9#Tq2$Lm"}}})),
              (TabSecrets{{"t1", {"Kx9#Tq2$Lm"}}}));

    std::string many = R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t1":[)";
    for (std::size_t i = 0; i <= most_held_secrets; ++i) many += (i ? ",\"" : "\"") + std::to_string(1000 + i) + "\"";
    many += "]}}";
    const std::string big(most_held_secret_bytes + 1, 'x');
    const std::string planted[] = {
        R"({"tabs":{"t1":["the","Profile","127.0.0.1","tabs"]}})",  // no format: another program's
        R"({"format":"other/1","tabs":{"t1":["Kx9#Tq2$Lm"]}})",
        R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t1":["the","ab"]}})",
        R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t1":["Kx9#Tq2$Lm"]},"more":1})",
        R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t1":[]}})",
        R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t1":[5]}})",
        R"({"format":"orvane-secrets-of-open-tabs/1","format":"orvane-secrets-of-open-tabs/1","tabs":{}})",
        R"({"format":"orvane-secrets-of-open-tabs/1","tabs":{"t1":[")" + big + R"("]}})",
        many,
        "not json",
    };
    for (const std::string& text : planted) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_EQ(kept_entry_secrets(text), std::nullopt);
    }
}

// An entry at the bound from the last run, for tabs that never come back: new typing still has its
// room, what this run typed is kept first, and once the window says which tabs came back the others
// leave the entry.
TEST(KeptEntry, RestoredSecretsNeverTakeTheRoomNewTypingNeeds) {
    TabSecrets last_run;
    for (std::size_t i = 0; i < most_held_secrets; ++i)
        last_run["t-lost-" + std::to_string(i % 10)].push_back("lost-secret-" + std::to_string(i));
    ASSERT_TRUE(kept_entry_secrets(kept_entry_text(last_run)).has_value());
    restore_tab_secrets(last_run, std::chrono::seconds(0));

    auto scope = open_secret_scope();
    ASSERT_TRUE(scope->add("t-new", "New!secret-1").has_value());
    const auto entry = [] {
        return kept_entry_secrets(
            kept_entry_text(held_tab_secrets(TypedIn::this_run), held_tab_secrets(TypedIn::earlier_runs)));
    };
    auto kept = entry();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)["t-new"], std::vector<std::string>{"New!secret-1"});
    EXPECT_EQ(kept->size(), 11U);

    tabs_came_back({"t-new", "t-lost-3"});
    kept = entry();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 2U);
    EXPECT_EQ((*kept)["t-lost-3"].size(), most_held_secrets / 10);
    const auto held = held_typed_secrets();
    EXPECT_NE(std::ranges::find(held, "lost-secret-3"), held.end());
    EXPECT_EQ(std::ranges::find(held, "lost-secret-0"), held.end());

    // The share of this run is a bound of its own.
    for (std::size_t i = 1; room_for_held_secret("New!secret-" + std::to_string(i)); ++i)
        ASSERT_TRUE(scope->add("t-new", "New!secret-" + std::to_string(i)).has_value());
    const auto refused = scope->add("t-new", "one-more-secret");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(base::has_code(refused.error(), errors::held_secrets_full));
    EXPECT_EQ(held_tab_secrets(TypedIn::this_run).at("t-new").size(), most_held_secrets);
    scope.reset();
    forget_tab_secrets("t-lost-3");
    EXPECT_TRUE(held_typed_secrets().empty());
}

}  // namespace
}  // namespace orvane::pagedata
