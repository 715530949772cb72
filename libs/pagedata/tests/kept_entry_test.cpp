// The kept entry: what this program wrote is read back as it was, anything else not at all.
#include "pagedata/kept_entry.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane::pagedata
