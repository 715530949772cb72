/*
 * Exercises the .env parser and its two file helpers. The parse tests go through run, which feeds
 * text to parse, collects the pairs it emits and makes them visible to later references. The last
 * test uses real files and the process environment instead, so it fixes its variables with
 * ScopedEnv before load_file touches them.
 */
#include "base/dotenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::base::dotenv {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Parsed {
    bool ok;
    Pairs pairs;
};

// The map is a private copy that grows while parsing, which lets a later line refer to an earlier
// one. With "A=x\nB=${A}-$A-${MISSING}\n" the lookup finds x twice and nothing for MISSING, so B
// becomes "x-x-".
Parsed run(std::string_view text, std::map<std::string, std::string, std::less<>> env = {}) {
    Parsed out{true, {}};
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
        if (auto it = env.find(name); it != env.end()) return it->second;
        return std::nullopt;
    };
    out.ok = parse(text, lookup, [&](const std::string& k, const std::string& v) {
        out.pairs.emplace_back(k, v);
        // emplace keeps an entry that is already there, so a value the test passed in still wins
        // in lookups after the text assigns the same name.
        env.emplace(k, v);
    });
    return out;
}

TEST(Dotenv, ParsesTheCommonFormat) {
    struct Case { const char* text; bool ok; Pairs pairs; };
    const Case cases[] = {
        {"A=1\nB=two words\n", true, {{"A", "1"}, {"B", "two words"}}},
        {"# comment\n\n  export KEY = value # trailing\n", true, {{"KEY", "value"}}},
        {"S='single $A \\n'\n", true, {{"S", "single $A \\n"}}},
        {"D=\"line\\nnext \\\"q\\\"\"\n", true, {{"D", "line\nnext \"q\""}}},
        {"A=x\nB=${A}-$A-${MISSING}\n", true, {{"A", "x"}, {"B", "x-x-"}}},
        {"M=\"multi\nline\"\n", true, {{"M", "multi\nline"}}},
        {"EMPTY=\nHASH=a#b\n", true, {{"EMPTY", ""}, {"HASH", "a#b"}}},
        {"CRLF=yes\r\nNEXT=1\r\n", true, {{"CRLF", "yes"}, {"NEXT", "1"}}},
        {"A=1\nB=2\nthis line is broken\nC=3\n", false, {{"A", "1"}, {"B", "2"}}},
        {"A=\"unterminated\nB=2\n", false, {}},
        {"A='x' junk\n", false, {}},
        {"=novalue\n", false, {}},
        {"A=\xff\xfe\n", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed p = run(c.text);
        EXPECT_EQ(p.ok, c.ok);
        // Checked for refused texts too: pairs before a broken line have already been delivered,
        // so A and B arrive and C does not.
        EXPECT_EQ(p.pairs, c.pairs);
    }
}

TEST(Dotenv, ReferencesSeeTheEnvironment) {
    EXPECT_EQ(run("P=$HOME_DIR/x\n", {{"HOME_DIR", "/h"}}).pairs, (Pairs{{"P", "/h/x"}}));
}

TEST(Dotenv, LoadFileNeverOverwritesAndFindUpwardsClimbs) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "a" / "b");
    std::ofstream(dir.path() / ".env") << "ORVANE_T_REAL=from-file\nORVANE_T_NEW=first\n";
    std::ofstream(dir.path() / "a" / "later.env") << "ORVANE_T_NEW=second\nORVANE_T_OTHER=later\n";
    ScopedEnv real("ORVANE_T_REAL", "from-env");
    // The key must start out absent, or load_file would keep the inherited value and "first" would
    // not appear.
    ScopedEnv n("ORVANE_T_NEW", std::nullopt);
    ScopedEnv o("ORVANE_T_OTHER", std::nullopt);

    const auto found = find_upwards(dir.path() / "a" / "b", ".env");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, dir.path() / ".env");
    EXPECT_FALSE(find_upwards(dir.path() / "a" / "b", "nothing-here.env"));

    EXPECT_TRUE(load_file(*found));
    EXPECT_TRUE(load_file(dir.path() / "a" / "later.env"));
    EXPECT_FALSE(load_file(dir.path() / "missing.env"));
    EXPECT_STREQ(std::getenv("ORVANE_T_REAL"), "from-env");
    EXPECT_STREQ(std::getenv("ORVANE_T_NEW"), "first");
    EXPECT_STREQ(std::getenv("ORVANE_T_OTHER"), "later");
}

}  // namespace
}  // namespace orvane::base::dotenv
