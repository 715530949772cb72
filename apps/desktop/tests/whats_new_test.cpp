/*
 * Calls the functions behind whats-new.json directly, handing them the folder instead of setting
 * the environment. Each test works in its own temporary folder, with the data folder as a child
 * that does not exist until a test or the code makes it. Tests seed the file with write, call a
 * function, then compare either the exact bytes or the settings as loaded. They pin down that
 * reading never fails, and that changing one field keeps the other.
 */
#include "app_commands/whats_new.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "base/files.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

class WhatsNew : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("orvane-whatsnew-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // Kept apart from m_dir so that a test can delete the data folder and still have its temporary
    // root.
    fs::path dir() const { return m_dir / "orvane"; }
    std::string file_text() const { return base::read_file(dir() / "whats-new.json").value_or("<missing>"); }
    // Replaces the whole file, and the stream is closed on return, so the code under test sees the
    // full text.
    void write(const std::string& text) const {
        fs::create_directories(dir());
        std::ofstream(dir() / "whats-new.json") << text;
    }

    fs::path m_dir;
};

TEST_F(WhatsNew, StartupTellsFreshInstallUpgradeAndKnown) {
    struct Case { const char* marker; WhatsNewStartup outcome; const char* text; };
    // A fresh install stores the current version, so it counts as already seen. A folder that
    // holds files of the app but no state file stores null, which leaves the version open until
    // the user dismisses the notes.
    const Case cases[] = {
        {nullptr, WhatsNewStartup::FreshInstall, "{\n  \"last_seen_version\": \"0.2.1\",\n  \"whats_new_enabled\": true\n}"},
        {"orvane.log.1", WhatsNewStartup::UpgradedFromUntracked, "{\n  \"last_seen_version\": null,\n  \"whats_new_enabled\": true\n}"},
        {"browser-profiles.json", WhatsNewStartup::UpgradedFromUntracked, "{\n  \"last_seen_version\": null,\n  \"whats_new_enabled\": true\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "empty folder");
        // The previous case left a state file behind, which would turn this outcome into Known.
        fs::remove_all(dir());
        if (c.marker) {
            fs::create_directories(dir() / c.marker);  // a folder of that name counts too
        }
        const auto r = bootstrap_whats_new_in(dir());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.outcome);
        EXPECT_EQ(file_text(), c.text);
    }
    // The trailing spaces and the missing version key would not survive a rewrite, so finding the
    // same bytes proves that a known file is left alone.
    write("{\"whats_new_enabled\":false}  ");
    EXPECT_EQ(bootstrap_whats_new_in(dir()), WhatsNewStartup::Known);
    EXPECT_EQ(file_text(), "{\"whats_new_enabled\":false}  ");
}

TEST_F(WhatsNew, ReadingFallsBackToDefaultsOnAnyFault) {
    const WhatsNewSettings defaults;
    struct Case { const char* text; WhatsNewSettings expected; };
    // A missing key takes its own default and an unknown key is ignored, so the other field
    // survives. A key given twice is a fault: neither "a" nor "b" is taken.
    const Case cases[] = {
        {"{\"last_seen_version\":\"0.1.0\",\"whats_new_enabled\":false}", {"0.1.0", false}},
        {"{\"whats_new_enabled\":false,\"extra\":[1,2]}", {std::nullopt, false}},
        {"{\"last_seen_version\":\"0.1.0\"}", {"0.1.0", true}},
        {"{\"last_seen_version\":\"a\",\"last_seen_version\":\"b\"}", defaults},
        {"{\"whats_new_enabled\":\"yes\"}", defaults},
        {"{\"last_seen_version\":3}", defaults},
        {"not json", defaults},
        {"[]", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        EXPECT_EQ(load_whats_new_settings(dir()), c.expected);
    }
    // A missing folder reads like a missing file and gives the defaults, not an error.
    fs::remove_all(dir());
    EXPECT_EQ(load_whats_new_settings(dir()), defaults);
}

TEST_F(WhatsNew, DismissNeverLowersTheSeenVersion) {
    struct Case { const char* stored; const char* current; const char* after; };
    // An equal version keeps its stored spelling, "v" included, and a newer one stays after a
    // downgrade. 0.1.10 is raised because 1 is below 2 in the second part; text that is no
    // version, or null, gives way to the current version.
    const Case cases[] = {
        {"\"v0.2.1\"", "0.2.1", "v0.2.1"},
        {"\"0.3.0\"", "0.2.1", "0.3.0"},
        {"\"0.1.10\"", "0.2.1", "0.2.1"},
        {"\"latest\"", "0.2.1", "0.2.1"},
        {"null", "0.2.1", "0.2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The stored value carries its own JSON quotes, which lets the same line write both
        // strings and a bare null.
        write(std::string("{\"last_seen_version\":") + c.stored + "}");
        ASSERT_TRUE(dismiss_whats_new(dir(), c.current));
        EXPECT_EQ(load_whats_new_settings(dir()).last_seen_version, std::optional<std::string>(c.after));
    }
}

TEST_F(WhatsNew, SwitchingKeepsTheVersionAndOverwritesACorruptFile) {
    write("{\"last_seen_version\":\"0.2.0\",\"extra\":1}");
    ASSERT_TRUE(set_whats_new_enabled(dir(), false));
    const std::string once = file_text();
    ASSERT_TRUE(set_whats_new_enabled(dir(), false));
    // Saving the same state again must give the same bytes. The unknown key "extra" was already
    // dropped by the first save.
    EXPECT_EQ(file_text(), once);
    EXPECT_EQ(once, "{\n  \"last_seen_version\": \"0.2.0\",\n  \"whats_new_enabled\": false\n}");
    write("garbage");
    ASSERT_TRUE(set_whats_new_enabled(dir(), false));
    // The version in a corrupt file is lost, but the requested switch is still saved.
    EXPECT_EQ(load_whats_new_settings(dir()), (WhatsNewSettings{std::nullopt, false}));
}

TEST_F(WhatsNew, ConcurrentDismissAndSwitchLoseNothing) {
    write("{\"last_seen_version\":null,\"whats_new_enabled\":true}");
    // Each thread changes one field of the same file. Without a lock around read and write, one
    // could read null, the other save "0.2.1", and the first write null back. ASSERT_TRUE returns
    // from the lambda only, so a failure ends that thread's loop, not the test.
    std::thread a([&] { for (int i = 0; i < 50; ++i) ASSERT_TRUE(dismiss_whats_new(dir(), "0.2.1")); });
    std::thread b([&] { for (int i = 0; i < 50; ++i) ASSERT_TRUE(set_whats_new_enabled(dir(), false)); });
    a.join();
    b.join();
    EXPECT_EQ(load_whats_new_settings(dir()), (WhatsNewSettings{"0.2.1", false}));
}

TEST_F(WhatsNew, SaveFailuresAreReportedAndLeaveNoTemporary) {
    // A folder in the file's place refuses the final rename, even for root.
    fs::create_directories(dir() / "whats-new.json" / "x");
    auto r = set_whats_new_enabled(dir(), true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("could not save What's new settings: ")) << r.error().message;
    // The one entry is the blocking folder itself; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);

    // A data folder that cannot be created.
    std::ofstream(m_dir / "plain-file") << "x";
    // The parent is a regular file, so this fails while making the folder, before the rename
    // tested above is reached.
    r = save_whats_new_settings(m_dir / "plain-file" / "orvane", {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("could not save What's new settings: ")) << r.error().message;
}

}  // namespace
}  // namespace orvane::app
