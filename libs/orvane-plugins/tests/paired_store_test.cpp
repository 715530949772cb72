/*
 * Exercises the paired plugin store and the audit log against real files in a temporary folder.
 * The store tests write paired.json through a PairedFileWriter or by hand, then judge the result
 * with load_paired, so loader and writer check each other. Each save carries a generation number
 * that decides which map wins, and the unreadable flag from a load is handed to the next writer.
 * The audit tests append lines with finish_plugin_call and parse them back with audit_lines_for.
 */
#include "plugins/paired_store.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "plugins/audit.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace orvane::plugins {
namespace {

namespace fs = std::filesystem;

// Fills scopes, time, exe and an option besides the id, so a save and load compared with == would
// show a field lost on the way. The name is built from r.id because id has already been moved
// from.
PairedRecord record(std::string id, std::string type = "music") {
    PairedRecord r;
    r.id = std::move(id);
    r.name = "Name of " + r.id;
    r.plugin_type = std::move(type);
    r.scopes = {"player:read", "player:control"};
    r.paired_at = 1704067200;
    r.exe = "/usr/bin/" + r.id;
    r.options["pauseOrvaneVideo"] = true;
    return r;
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// step reads it. Binary mode keeps newlines as given. Parent folders must already exist.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// A failed read becomes the text "<missing>", so a comparison with expected content fails with a
// readable message.
std::string read(const fs::path& path) { return base::read_file(path).value_or("<missing>"); }

TEST(PairedStore, LoadFiltersRecordsAndWarnsOnceForAnUnreadableFile) {
    const testing::TempDir dir;
    const fs::path path = dir.path() / "paired.json";
    // A file that does not exist yet loads as an empty map.
    EXPECT_TRUE(load_paired(path).plugins.empty());
    write(path, R"({"version":1,"plugins":{
        "b":{"id":"b","plugin_type":"music","scopes":[],"paired_at":1},
        "a":{"id":"a","plugin_type":"music","scopes":[],"paired_at":1},
        "Upper":{"id":"Upper","plugin_type":"music","scopes":[],"paired_at":1},
        "c":{"id":"other","plugin_type":"music","scopes":[],"paired_at":1}}})");
    // Two of the four records survive: "Upper" is refused for its id, and "c" because its key
    // differs from the id "other" inside it. Bad ids cost just their own record, so the file still
    // counts as readable.
    const auto loaded = load_paired(path);
    EXPECT_FALSE(loaded.unreadable);
    ASSERT_EQ(loaded.plugins.size(), 2u);
    // The map is ordered by id, so "a" comes first although the file lists "b" before it.
    EXPECT_EQ(loaded.plugins.begin()->first, "a");

    const testing::LogCapture log;
    write(path, "plain text");
    const auto bad = load_paired(path);
    EXPECT_TRUE(bad.unreadable);
    EXPECT_TRUE(bad.plugins.empty());
    EXPECT_EQ(log.count("plugins: paired.json is unreadable; treating as empty"), 1u);
}

TEST(PairedStore, SaveWritesTheFileAndLeavesNoTemporary) {
    const testing::TempDir dir;
    const fs::path path = dir.path() / "plugins" / "paired.json";  // the folder is created
    PairedFileWriter writer(path, false);
    const PairedMap map{{"zeta", record("zeta")}, {"alpha", record("alpha", "tasks")}};
    ASSERT_TRUE(writer.save(map, 1));
    EXPECT_EQ(load_paired(path).plugins, map);
    // The one entry in the folder is paired.json itself; a leftover temporary file would make the
    // count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    // Python's json.dumps(obj, indent=2) writes the same bytes.
    const fs::path script = dir.path() / "dump.py";
    // end='' stops print from adding a newline, which would break the byte comparison. json.load
    // keeps the key order of the file, so the order is not what this checks.
    write(script, "import json,sys\nprint(json.dumps(json.load(open(sys.argv[1])), indent=2), end='')\n");
    const std::string command = "python3 " + script.string() + " " + path.string() + " > " + (dir.path() / "py.json").string();
    // Needs python3 on the PATH; the test stops here if the script cannot run.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read(dir.path() / "py.json"), read(path));
}

TEST(PairedStore, AnOlderMapNeverOverwritesANewerOne) {
    const testing::TempDir dir;
    const fs::path path = dir.path() / "paired.json";
    PairedFileWriter writer(path, false);
    ASSERT_TRUE(writer.save({{"b", record("b")}}, 2));
    // Generation 1 arrives after generation 2. The save reports success but leaves the file alone,
    // so "b" is still there.
    ASSERT_TRUE(writer.save({{"a", record("a")}}, 1));
    EXPECT_EQ(load_paired(path).plugins.count("b"), 1u);

    // Many writers at once: the file ends with the newest map and is always whole.
    std::vector<std::thread> threads;
    // Generations start at 3 because the writer has already stored 2. The 32 threads share one
    // writer, while g is captured by value since the loop keeps changing it.
    for (std::uint64_t g = 3; g < 35; ++g)
        threads.emplace_back([&writer, g] {
            PairedMap m;
            // Map sizes vary so that mixed writes would show: g = 34 gives 34 % 5 + 1 = 5 shared
            // records plus gen34, while g = 30 gives 1 plus gen30.
            for (std::uint64_t i = 0; i < g % 5 + 1; ++i) m.emplace("p" + std::to_string(i), record("p" + std::to_string(i)));
            m.emplace("gen" + std::to_string(g), record("gen" + std::to_string(g)));
            EXPECT_TRUE(writer.save(m, g));
        });
    for (auto& t : threads) t.join();
    // Just the map of generation 34 holds this key, so finding it proves that the highest number
    // won, whatever order the threads ran in.
    EXPECT_EQ(load_paired(path).plugins.count("gen34"), 1u);
}

TEST(PairedStore, FirstSaveAfterAnUnreadableLoadKeepsTheOldFileAside) {
    const testing::TempDir dir;
    const fs::path path = dir.path() / "paired.json";
    // Without paired_at the whole file counts as unreadable, unlike a bad id, which drops a single
    // record.
    write(path, R"({"version":1,"plugins":{"a":{"id":"a","plugin_type":"music","scopes":[]}}})");
    const testing::LogCapture log;
    const auto loaded = load_paired(path);
    ASSERT_TRUE(loaded.unreadable);
    // The flag from the load tells the writer that the file on disk must be kept before it is
    // replaced.
    PairedFileWriter writer(path, loaded.unreadable);
    ASSERT_TRUE(writer.save({{"b", record("b")}}, 1));
    ASSERT_TRUE(writer.save({{"c", record("c")}}, 2));
    std::vector<fs::path> aside;
    // The kept copy has a varying suffix, so the folder is searched by prefix. Two saves must
    // still leave one copy, since the second finds a readable file of the writer's own.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("paired.json.unreadable-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(read(aside[0]).find("\"a\""), std::string::npos);
    EXPECT_TRUE(log.contains("plugins: the unreadable paired.json was kept"));
    EXPECT_EQ(load_paired(path).plugins.count("c"), 1u);
}

TEST(PairedStore, FailedSaveKeepsThePreviousFile) {
    const testing::TempDir dir;
    const fs::path path = dir.path() / "paired.json";
    PairedFileWriter writer(path, false);
    ASSERT_TRUE(writer.save({{"a", record("a")}}, 1));
    fs::create_directory(dir.path() / "blocker");
    PairedFileWriter blocked(dir.path() / "blocker" / "x" / "paired.json", false);
    // "x" is now a regular file, so the writer cannot create the folder it needs for paired.json.
    write(dir.path() / "blocker" / "x", "a file where a folder should be");
    const auto failed = blocked.save({{"b", record("b")}}, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code_name, "storage");
    // A bare file name has no parent path, which is refused as a storage error.
    EXPECT_EQ(PairedFileWriter(fs::path("paired.json"), false).save({}, 1).error().message,
              "storage error: no parent directory");
    EXPECT_EQ(load_paired(path).plugins.count("a"), 1u);
}

TEST(Audit, AppendsReadsBackAndRotates) {
    const testing::TempDir dir;
    const fs::path path = dir.path() / "plugins" / "audit.log";
    // A null error pointer records a successful call. The plugins folder does not exist yet, so
    // this first call also has to create it.
    finish_plugin_call(path, "player", "pair.begin", "ui", nullptr);
    const PluginError limited = PluginError::rate_limited("player");
    finish_plugin_call(path, "player", "playback.control", "ui", &limited);
    finish_plugin_call(path, "other", "launch", "ui", nullptr);
    const std::string text = read(path);
    EXPECT_EQ(text.find(R"({"ts":)"), 0u);
    // Three calls were logged, but the line for "other" is filtered out, and the junk and blank
    // lines are skipped without an error, which leaves two.
    const auto lines = audit_lines_for(text + "junk\n\r\n", "player");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tool, "plugin:player:pair.begin");
    EXPECT_TRUE(lines[0].ok);
    EXPECT_EQ(lines[1].error, "rate_limited");

    // A full log moves to audit.log.1 before the next line.
    fs::resize_file(path, audit_rotate_bytes);
    finish_plugin_call(path, "player", "pair.complete", "ui", nullptr);
    auto rotated = path;
    // += appends to the file name itself, where /= would add a path component.
    rotated += ".1";
    // The old log keeps its exact size, so the new line went into the fresh file and not into the
    // rotated one.
    EXPECT_EQ(fs::file_size(rotated), audit_rotate_bytes);
    EXPECT_EQ(audit_lines_for(read(path), "player").size(), 1u);
}

TEST(Audit, UnwritableLogIsLoggedAndDropped) {
    const testing::TempDir dir;
    fs::create_directory(dir.path() / "audit.log");  // a folder cannot be opened for appending
    const testing::LogCapture log;
    finish_plugin_call(dir.path() / "audit.log", "player", "launch", "ui", nullptr);
    EXPECT_TRUE(log.contains("plugins: could not open the audit log"));
}

}  // namespace
}  // namespace orvane::plugins
