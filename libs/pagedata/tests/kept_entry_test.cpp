// The kept entry: what this program wrote is read back as it was, anything else not at all.
#include "pagedata/kept_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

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

// What this run types until the room check refuses, into tab "t-new" of a new scope; the scope is
// answered so that the caller decides when it lets go.
std::size_t type_until_refused(const std::shared_ptr<SecretScope>& scope, std::string_view prefix,
                               std::string& refusal) {
    for (std::size_t i = 0;; ++i) {
        const auto added = scope->add("t-new", fmt::format("{}-{}", prefix, i));
        if (!added) {
            EXPECT_TRUE(base::has_code(added.error(), errors::held_secrets_full));
            refusal = added.error().message;
            return i;
        }
    }
}

TabSecrets entry_now() {
    auto kept = kept_entry_secrets(
        kept_entry_text(held_tab_secrets(TypedIn::this_run), held_tab_secrets(TypedIn::earlier_runs)));
    EXPECT_TRUE(kept.has_value());
    return kept.value_or(TabSecrets{});
}

// Each tab's secrets in one order: a scope holds them sorted, an entry as they were written.
TabSecrets sorted(TabSecrets tabs) {
    for (auto& [tab, secrets] : tabs) std::ranges::sort(secrets);
    return tabs;
}

std::size_t count_of(const TabSecrets& tabs) {
    std::size_t n = 0;
    for (const auto& [tab, secrets] : tabs) n += secrets.size();
    return n;
}

// An entry at the bound from the last run: until the window says which tabs came back, every restored
// tab may be open again and its secrets take their room; once it has said, the lost ones leave the
// entry and give their room back, so new typing is never blocked for good. (The first test here that
// restores anything: the window has not said yet in this process.)
TEST(KeptEntry, RestoredSecretsTakeRoomOnlyWhileTheirTabsMayBeOpen) {
    TabSecrets last_run;
    for (std::size_t i = 0; i < most_held_secrets; ++i)
        last_run["t-lost-" + std::to_string(i % 10)].push_back("lost-secret-" + std::to_string(i));
    ASSERT_TRUE(kept_entry_secrets(kept_entry_text(last_run)).has_value());
    restore_tab_secrets(last_run, std::chrono::seconds(0));

    auto scope = open_secret_scope();
    const auto refused = scope->add("t-new", "New!secret-0");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(base::has_code(refused.error(), errors::held_secrets_full));
    EXPECT_NE(refused.error().message.find("closing those tabs makes room"), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(sorted(entry_now()), sorted(last_run));

    tabs_came_back({"t-new", "t-lost-3"});
    std::string refusal;
    EXPECT_EQ(type_until_refused(scope, "New!secret", refusal), most_held_secrets - most_held_secrets / 10);
    const TabSecrets kept = sorted(entry_now());
    EXPECT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept.at("t-lost-3"), sorted(last_run).at("t-lost-3"));
    EXPECT_EQ(count_of(kept), most_held_secrets);
    // The lost tabs' secrets are still masked for their hold, though they take no room.
    const auto held = held_typed_secrets();
    EXPECT_NE(std::ranges::find(held, "lost-secret-3"), held.end());
    EXPECT_EQ(std::ranges::find(held, "lost-secret-0"), held.end());
    scope.reset();
    forget_tab_secrets("t-lost-3");
    forget_tab_secrets("t-new");
    EXPECT_TRUE(held_typed_secrets().empty());
}

// A restored tab that came back holds secrets while this run types up to the bound: the restored
// ones take their room, are never dropped from the entry, and the refusal says that closing those tabs
// makes room; a tab that did not come back, or was closed, takes none.
TEST(KeptEntry, RestoredOpenTabsSecretsAreNeverDroppedFromTheEntry) {
    const struct {
        std::string_view name;
        std::size_t restored;
        bool came_back;
        bool closed;
        std::size_t room;
    } cases[] = {
        {"came back", 10, true, false, most_held_secrets - 10},
        {"one came back", 1, true, false, most_held_secrets - 1},
        {"came back at the bound", most_held_secrets, true, false, 0},
        {"did not come back", 10, false, false, most_held_secrets},
        {"came back, then closed", 10, true, true, most_held_secrets},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tab = fmt::format("t-kept-{}", c.name);
        TabSecrets last_run;
        for (std::size_t i = 0; i < c.restored; ++i) last_run[tab].push_back(fmt::format("kept-{}-{}", c.name, i));
        // Said first: the window says before the keyring answers as often as after.
        tabs_came_back(c.came_back ? std::vector<std::string>{tab, "t-new"} : std::vector<std::string>{"t-new"});
        restore_tab_secrets(last_run, std::chrono::seconds(0));
        if (c.closed) forget_tab_secrets(tab);

        auto scope = open_secret_scope();
        std::string refusal;
        EXPECT_EQ(type_until_refused(scope, fmt::format("new-{}", c.name), refusal), c.room);
        const bool counted = c.came_back && !c.closed;
        const std::string_view room_made =
            c.restored == 1 ? "1 of them was kept from the last run for a tab that is open again, and closing that tab"
                            : "closing those tabs makes room";
        EXPECT_EQ(refusal.find(room_made) != std::string::npos, counted) << refusal;
        EXPECT_NE(refusal.find("as many as it can hold"), std::string::npos) << refusal;
        const TabSecrets kept = sorted(entry_now());
        EXPECT_EQ(count_of(kept), (counted ? c.restored : 0) + c.room);
        if (counted) {
            EXPECT_EQ(kept.at(tab), sorted(last_run).at(tab));
        }
        scope.reset();
        forget_tab_secrets(tab);
        forget_tab_secrets("t-new");
        EXPECT_TRUE(held_typed_secrets().empty());
    }
}

// Past the bound (what was typed is held whatever the count), the entry keeps the restored open tabs'
// secrets and leaves out this run's.
TEST(KeptEntry, WhatDoesNotFitIsThisRunsNotTheRestoredTabs) {
    TabSecrets restored, typed;
    for (std::size_t i = 0; i < 10; ++i) restored["t-kept"].push_back(fmt::format("kept-secret-{}", i));
    for (std::size_t i = 0; i < most_held_secrets; ++i) typed["t-new"].push_back(fmt::format("new-secret-{}", i));
    const auto kept = kept_entry_secrets(kept_entry_text(typed, restored));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->at("t-kept"), restored.at("t-kept"));
    EXPECT_EQ(kept->at("t-new").size(), most_held_secrets - 10);
}

}  // namespace
}  // namespace orvane::pagedata
