/*
 * Checks how log directives choose a level for each target, and how `setup` opens, rotates or
 * shares the log file in a data folder. The filter, the sinks and the named loggers are state
 * shared by the whole process, so `setup` and `install` affect loggers that already exist. Tests
 * that depend on the environment pin the variables first, then call `setup`, log through `logger`
 * and read the file back. The fixture installs an empty pipeline after each test.
 */
#include "base/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::base::log {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(LogFilter, DirectiveTable) {
    struct Case {
        const char* directives;  // nullptr: the defaults
        const char* target;
        Level level;
    };
    // The most specific matching directive wins: with "a=warn,a::b=debug" the target a::b::c gets
    // debug, while a::c falls back to a and gets warn. A bare level applies to targets no
    // directive names; without one they are off. Level names ignore case, and blanks and empty
    // items between commas are skipped.
    const Case cases[] = {
        {nullptr, "orvane_desktop", Level::Info},
        {nullptr, "orvane_desktop::app::startup", Level::Info},
        {nullptr, "kivo_client", Level::Info},
        {nullptr, "orvane_base::runtime", Level::Warn},
        {"debug,orvane_desktop=trace", "orvane_desktop::x", Level::Trace},
        {"debug,orvane_desktop=trace", "other", Level::Debug},
        {"orvane_desktop=info", "other", Level::Off},
        {"a=warn,a::b=debug", "a::b::c", Level::Debug},
        {"a=warn,a::b=debug", "a::c", Level::Warn},
        {"INFO", "x", Level::Info},
        {" warn , x = error ,", "x", Level::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directives ? c.directives : "<defaults>");
        const auto f = c.directives ? Filter::parse(c.directives) : std::optional(Filter::defaults());
        ASSERT_TRUE(f);
        EXPECT_EQ(f->level_for(c.target), c.level) << c.target;
    }
    // One bad item rejects the whole string, even when the others are valid, as in "warn,x=loud".
    for (const char* bad : {"verbose", "warn,x=loud", "=info", "x=", "a b=info", "warn,chatty"}) {
        EXPECT_FALSE(Filter::parse(bad)) << bad;
    }
}

class LoggingSetup : public ::testing::Test {
protected:
    // An installed pipeline outlives the test body, so without this the next test would start with
    // this one's filter and sinks.
    void TearDown() override { install(Pipeline{}); }
};

// A missing file gives a placeholder, not a failure, so a check that some text is absent also
// passes when there is no file. Pair such a check with one for text that must be present.
std::string read(const std::filesystem::path& p) { return read_file(p).value_or("<missing>"); }

TEST_F(LoggingSetup, WritesLinesAndRotatesOneGeneration) {
    TempDir dir;
    // With the variable unset, the default filter applies whatever the caller's environment holds.
    ScopedEnv level("SPDLOG_LEVEL", std::nullopt);
    ScopedEnv no_color("NO_COLOR", "1");
    const auto first = setup(dir.path());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, dir.path() / "orvane.log");
    logger("orvane_desktop")->info("first run{}", fields({{"version", "0.2.1"}, {"kivo_base", "<compiled default>"}, {"log", std::nullopt}}));
    logger("orvane_base::runtime")->info("filtered out");
    logger("orvane_base::runtime")->warn("kept");

    // Nothing is flushed by hand, so a line must have reached the file by the time the logging
    // call returns.
    const std::string text = read(dir.path() / "orvane.log");
    // Two spaces stand before INFO but one before WARN in the check below. The value containing a
    // blank is quoted, and the field without a value is written as none.
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO orvane_desktop: first run version=0\.2\.1 kivo_base="<compiled default>" log=none\n)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
    EXPECT_EQ(text.find("filtered out"), std::string::npos);
    EXPECT_NE(text.find(" WARN orvane_base::runtime: kept"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);

    // A further `setup` in the same process counts as a new start: the current log moves to
    // orvane.log.1 and an empty one is opened.
    ASSERT_TRUE(setup(dir.path()));
    logger("orvane_desktop")->info("second run");
    EXPECT_NE(read(dir.path() / "orvane.log.1").find("first run"), std::string::npos);
    EXPECT_NE(read(dir.path() / "orvane.log").find("second run"), std::string::npos);
    EXPECT_EQ(read(dir.path() / "orvane.log").find("first run"), std::string::npos);

    // Only one older log is kept, so this start replaces the first run's log with the second's.
    ASSERT_TRUE(setup(dir.path()));
    EXPECT_NE(read(dir.path() / "orvane.log.1").find("second run"), std::string::npos);
}

TEST_F(LoggingSetup, FailedRotationTruncatesAndReuses) {
    TempDir dir;
    // A file can't be renamed onto a directory, and the blocker inside keeps the directory from
    // being removed as an empty one, so rotation has to fail.
    std::filesystem::create_directories(dir.path() / "orvane.log.1" / "blocker");
    std::ofstream(dir.path() / "orvane.log") << "old content\n";
    ASSERT_TRUE(setup(dir.path()));
    logger("orvane_desktop")->warn("fresh");
    const std::string text = read(dir.path() / "orvane.log");
    EXPECT_EQ(text.find("old content"), std::string::npos);
    EXPECT_NE(text.find("fresh"), std::string::npos);
}

// A second program on the same data folder while the first still runs and writes its log.
TEST_F(LoggingSetup, OnlyTheInstanceLockHolderRotates) {
    TempDir dir;
    ScopedEnv level("SPDLOG_LEVEL", std::nullopt);
    ScopedEnv no_color("NO_COLOR", "1");
    std::ofstream(dir.path() / "orvane.log.1") << "older run\n";
    // The first instance: its own open of the lock file (flock locks conflict between open files as
    // between processes) and its log open for appending, as setup leaves it.
    const int first_lock = ::open((dir.path() / instance_lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(first_lock, 0);
    // The lock must be held before the first `setup` below, since it decides whether that start
    // may rotate. LOCK_NB turns a conflict into a failed check instead of a wait.
    ASSERT_EQ(::flock(first_lock, LOCK_EX | LOCK_NB), 0);
    // With O_APPEND each write lands at the current end of the file, so lines from the two writers
    // follow one another instead of overwriting.
    const int first_log = ::open((dir.path() / "orvane.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    ASSERT_GE(first_log, 0);
    // A failed ASSERT_EQ returns from this lambda only, so the test itself goes on.
    const auto first_writes = [&](std::string_view line) {
        ASSERT_EQ(::write(first_log, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    first_writes("first instance starts\n");

    // Started twice while the first runs: neither start renames, empties or deletes its log.
    for (const char* line : {"second start", "third start"}) {
        ASSERT_TRUE(setup(dir.path()));
        logger("orvane_desktop")->info("{}", line);
        first_writes("first instance still writes\n");
    }
    const std::string shared = read(dir.path() / "orvane.log");
    EXPECT_TRUE(shared.starts_with("first instance starts\n")) << shared;
    // The last of these texts is not logged by the test: `setup` writes it when it finds the lock
    // taken.
    for (const char* line : {"second start", "third start", "its log is appended to, not rotated"})
        EXPECT_NE(shared.find(line), std::string::npos) << line << " in " << shared;
    // Nothing lost: the first's opening line, then per start its warning, its line and one of the first's.
    EXPECT_EQ(std::count(shared.begin(), shared.end(), '\n'), 1 + 2 * 3) << shared;
    EXPECT_EQ(read(dir.path() / "orvane.log.1"), "older run\n");

    // Once the first instance has ended, the next start takes the lock and rotates.
    ::close(first_log);
    ::close(first_lock);
    // Closing the only descriptor of that open file released its flock lock.
    ASSERT_TRUE(setup(dir.path()));
    logger("orvane_desktop")->info("fourth start");
    // The shared log must move as a whole, byte for byte, replacing the "older run" file.
    EXPECT_EQ(read(dir.path() / "orvane.log.1"), shared);
    const std::string fresh = read(dir.path() / "orvane.log");
    EXPECT_NE(fresh.find("fourth start"), std::string::npos);
    EXPECT_EQ(fresh.find("first instance"), std::string::npos);
    EXPECT_EQ(fresh.find("not rotated"), std::string::npos);
}

TEST_F(LoggingSetup, NoFolderMeansNoFileAndAnInvalidFilterMeansDefaults) {
    // The first item is valid, but the unknown level spoils the string. If "warn" were kept, the
    // info check at the end would fail.
    ScopedEnv level("SPDLOG_LEVEL", "warn,orvane_desktop=noisy");
    EXPECT_FALSE(setup(std::nullopt));
    TempDir dir;
    const auto file_in_the_way = dir.path() / "file";
    std::ofstream(file_in_the_way) << "x";
    // The parent is a regular file, so the folder can't be created. `setup` then returns no path,
    // yet logging keeps working with the default levels.
    EXPECT_FALSE(setup(file_in_the_way / "orvane"));
    EXPECT_TRUE(logger("orvane_desktop")->should_log(spdlog::level::info));
    EXPECT_FALSE(logger("orvane_desktop")->should_log(spdlog::level::debug));
}

TEST_F(LoggingSetup, FilterVariableReplacesTheDefaultsWholly) {
    ScopedEnv level("SPDLOG_LEVEL", "debug,orvane_desktop=trace");
    setup(std::nullopt);
    EXPECT_TRUE(logger("orvane_desktop::app")->should_log(spdlog::level::trace));
    // The defaults give this target info, so debug can only come from the variable's bare level.
    EXPECT_TRUE(logger("kivo_client")->should_log(spdlog::level::debug));
}

TEST_F(LoggingSetup, LoggersCreatedEarlierFollowTheNewPipeline) {
    auto early = logger("orvane_test_early");
    std::ostringstream out;
    Pipeline p;
    p.filter = *Filter::parse("orvane_test_early=debug");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_formatter(make_formatter());
    p.sinks.push_back(sink);
    install(std::move(p));
    // The line appears only if the existing logger has taken over both the new filter and the new
    // sink.
    early->debug("now visible");
    EXPECT_NE(out.str().find("DEBUG orvane_test_early: now visible"), std::string::npos);
}

}  // namespace
}  // namespace orvane::base::log
