/*
 * Checks saved tests: script files whose first line is a comment holding their metadata as JSON.
 * Metadata and script are joined by write_saved_test_file and split again by
 * parse_saved_test_file; the folder functions save, read, list, delete and purge such files, and
 * the id comes from the file name. The tests work in temporary folders and place odd files there
 * directly, to see what reading and listing refuse. Two tests go beyond single calls: one lets two
 * threads save the same new id, and one has Node read the written files.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "test_records/saved_tests.h"
#include "testing/temp_dir.h"

namespace orvane::test_records {
namespace {

namespace fs = std::filesystem;

Meta full_meta() {
    Meta m;
    m.id = "login";
    m.name = "Login */ happy path «ü»";
    m.ticket = "ACME-12";
    m.env = "staging";
    m.baseUrl = "https://example.test/";
    m.credentials = {"admin", "otp"};
    m.record = RecordMode::video;
    m.author = Author::human;
    m.client = "Orvane";
    m.createdAt = 1700000000000;
    m.updatedAt = 1700000000500;
    m.temporary = true;
    m.expiresAt = 1700604800000;
    m.projectRoot = "/home/u/app";
    m.readOnly = true;
    return m;
}

// Puts the bytes on disk as they are, past the checks of save_saved_test_file, so tests can place
// files which that function would refuse. Binary mode keeps line ends unchanged.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The id has to be moved in before the name is copied from it. The updated time matters to the
// listing test, which sorts by it.
Meta meta_for(std::string id, std::int64_t updated = 1) {
    Meta m;
    m.id = std::move(id);
    m.name = m.id;
    m.createdAt = 1;
    m.updatedAt = updated;
    return m;
}

TEST(SavedTestFile, WritesHeaderInFieldOrderAndReadsItBack) {
    const Meta m = full_meta();
    // The script ends in blank lines and spaces on purpose: writing trims them and ends the file
    // with exactly one line break.
    const std::string text = write_saved_test_file(m, "await orvane.test('x', async () => {});\n\n  \t");
    const std::string header_line = text.substr(0, text.find('\n'));
    EXPECT_TRUE(
        header_line.starts_with("/* orvane-test {\"version\":1,\"id\":\"login\",\"name\":\"Login *\\/ happy path"));
    EXPECT_TRUE(header_line.ends_with("\"projectRoot\":\"/home/u/app\",\"readOnly\":true} */"));
    // The header never closes the comment early.
    EXPECT_EQ(header_line.find("*/"), header_line.size() - 2);
    EXPECT_TRUE(text.ends_with("async () => {});\n"));

    auto parsed = parse_saved_test_file(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->first, m);
    EXPECT_EQ(parsed->second, "await orvane.test('x', async () => {});\n");

    // Absent optional fields are left out, never null.
    const std::string minimal = write_saved_test_file(meta_for("a"), "x");
    EXPECT_EQ(minimal,
              "/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"a\",\"credentials\":[],\"record\":\"steps\","
              "\"author\":\"agent\",\"createdAt\":1,\"updatedAt\":1,\"temporary\":false,\"readOnly\":false} */\nx\n");
}

TEST(SavedTestFile, ParseRulesAndErrors) {
    struct Case {
        std::string_view text;
        std::string_view error;  // empty: reads
    };
    // Checks after the loop pick cases by position (0, 4, 9 and 12), so add new ones at the end or
    // adjust those numbers. An error text is compared as a prefix; those ending in ": " leave the
    // parser's own wording open.
    const Case cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF\n\n  /* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"n\",\"createdAt\":5} */\r\n\n body",
         ""},
        {"/*orvane-test {} */", "not a saved Orvane test: it must start with /* orvane-test {…} */"},
        {"// orvane-test", "not a saved Orvane test: it must start with /* orvane-test {…} */"},
        {"/* orvane-test {\"version\":1}", "the /* orvane-test … */ header is not closed"},
        {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"n\"} */",
         "the orvane-test header is not valid: missing field `createdAt`"},
        {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"n\",\"name\":\"m\",\"createdAt\":1} */",
         "the orvane-test header is not valid: duplicate field `name`"},
        {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":2,\"createdAt\":1} */",
         "the orvane-test header is not valid: "},
        {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"n\",\"createdAt\":1,\"record\":\"never\"} */",
         "the orvane-test header is not valid: unknown variant `never`"},
        {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"n\",\"createdAt\":1} x */",
         "the orvane-test header is not valid: "},
        // The array form: 11 elements reach createdAt; 10 do not; 17 are one too many.
        {"/* orvane-test [1,\"a\",\"n\",null,null,null,[],\"steps\",\"agent\",null,7] */", ""},
        {"/* orvane-test [1,\"a\",\"n\",null,null,null,[],\"steps\",\"agent\",null] */",
         "the orvane-test header is not valid: invalid length 10, expected struct Meta with 16 elements"},
        {"/* orvane-test [1,\"a\",\"n\",null,null,null,[],\"steps\",\"agent\",null,7,0,false,null,null,false,1] */",
         "the orvane-test header is not valid: invalid length, expected struct Meta with 16 elements"},
        // Names also as one-member objects, matched exactly.
        {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"n\",\"createdAt\":1,\"record\":{\"video\":null},"
         "\"author\":{\"human\":null}} */",
         ""},
        {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"n\",\"createdAt\":1,\"author\":{\"Human\":null}} */",
         "the orvane-test header is not valid: unknown variant `Human`"},
        {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"n\",\"createdAt\":1,\"author\":{\"human\":1}} */",
         "the orvane-test header is not valid: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_saved_test_file(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error().message;
            continue;
        }
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().message.starts_with(c.error)) << parsed.error().message;
    }
    // Defaults of the keys that may be missing; the space after "*/" stays in the script.
    auto parsed = parse_saved_test_file(cases[0].text);
    // Line breaks after the header are dropped, here "\r\n\n", but the space before "body" belongs
    // to the script.
    EXPECT_EQ(parsed->second, " body");
    EXPECT_EQ(parsed->first.record, RecordMode::steps);
    EXPECT_EQ(parsed->first.author, Author::agent);
    EXPECT_EQ(parsed->first.updatedAt, 0);
    EXPECT_FALSE(parsed->first.temporary);
    EXPECT_TRUE(parsed->first.credentials.empty());
    // The array form goes by position, and the eleventh element is createdAt. What follows it may
    // be absent and takes the same defaults as in the object form.
    auto array_form = parse_saved_test_file(cases[9].text);
    ASSERT_TRUE(array_form);
    EXPECT_EQ(array_form->first.createdAt, 7);
    EXPECT_EQ(array_form->first.updatedAt, 0);
    EXPECT_FALSE(array_form->first.temporary || array_form->first.readOnly);
    auto named = parse_saved_test_file(cases[12].text);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->first.record, RecordMode::video);
    EXPECT_EQ(named->first.author, Author::human);
    // A missing key's message names where reading stopped.
    EXPECT_NE(parse_saved_test_file(cases[4].text).error().message.find(" at line 1 column "), std::string::npos);
}

TEST(SavedTestFile, ReadTakesTheIdFromTheFileNameAndRefusesLinksFoldersAndFifos) {
    testing::TempDir dir;
    // The header says "other" while the file is named login. The name wins, so a copied or renamed
    // file is known by the id it can be found under.
    Meta m = meta_for("other");
    write_text(dir.path() / "login.orvane.js", write_saved_test_file(m, "x"));
    auto read = read_saved_test(dir.path(), "login");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->meta.id, "login");
    EXPECT_EQ(read->script, "x\n");
    EXPECT_EQ(read->path, dir.path() / "login.orvane.js");

    fs::create_symlink(dir.path() / "login.orvane.js", dir.path() / "linked.orvane.js");
    fs::create_directory(dir.path() / "folder.orvane.js");
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a read that
    // didn't refuse it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.orvane.js").c_str(), 0600), 0);
    for (const char* id : {"linked", "folder", "fifo", "missing"}) {
        SCOPED_TRACE(id);
        auto refused = read_saved_test(dir.path(), id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, std::string("no saved test ") + id);
    }
    // These are refused by their form, before a file matters, and "../login" would otherwise lead
    // out of the folder. The last one is longer than the 48 letters accepted below. A dash may end
    // an id but not start it.
    for (const char* id : {"", "-x", "Login", "a_b", "../login", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(read_saved_test(dir.path(), id).error().message,
                  "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
    }
    EXPECT_TRUE(is_saved_test_id("x-"));
    EXPECT_TRUE(is_saved_test_id(std::string(48, 'a')));

    // The byte FF can't occur in UTF-8, so this file is reported as unreadable.
    write_text(dir.path() / "bad.orvane.js", "/* orvane-test \xFF */");
    EXPECT_NE(read_saved_test(dir.path(), "bad").error().message.find("could not read"), std::string::npos);
}

TEST(SavedTestFolder, ListsValidNamesNewestFirstAndSkipsTheRest) {
    testing::TempDir dir;
    write_text(dir.path() / "b.orvane.js", write_saved_test_file(meta_for("b", 5), "x"));
    write_text(dir.path() / "a.orvane.js", write_saved_test_file(meta_for("a", 5), "x"));
    write_text(dir.path() / "x-.orvane.js", write_saved_test_file(meta_for("x-", 9), "x"));
    // Without updatedAt the time counts as 0, which puts this test last.
    write_text(dir.path() / "old.orvane.js",
               "/* orvane-test {\"version\":1,\"id\":\"old\",\"name\":\"o\",\"createdAt\":1} */\n");
    // This file and the next have a good header with a good id. They are skipped for their file
    // names alone.
    write_text(dir.path() / "-x.orvane.js", write_saved_test_file(meta_for("z", 9), "x"));
    write_text(dir.path() / "X.orvane.js", write_saved_test_file(meta_for("z", 9), "x"));
    write_text(dir.path() / "broken.orvane.js", "nothing here");
    write_text(dir.path() / "c.js", write_saved_test_file(meta_for("c", 9), "x"));
    fs::create_symlink(dir.path() / "a.orvane.js", dir.path() / "link.orvane.js");

    std::vector<std::string> ids;
    for (const SavedTest& t : list_saved_tests_in(dir.path())) ids.push_back(t.meta.id);
    // The newest updatedAt comes first: x- with 9, then a and b, which tie at 5 and go by id, then
    // old with 0.
    EXPECT_EQ(ids, (std::vector<std::string>{"x-", "a", "b", "old"}));
    // A folder that doesn't exist counts as empty and isn't an error, so a project without saved
    // tests needs no special case.
    EXPECT_TRUE(list_saved_tests_in(dir.path() / "missing").empty());
}

TEST(SavedTestFolder, SavingOneNameTwiceGivesANewIdAndReplaceKeepsTheFile) {
    testing::TempDir dir;
    const fs::path project = dir.path() / ".orvane" / "tests";
    const fs::path temporary = dir.path() / "tests";
    // An id has to be free in both folders, so unique_test_id gets them together. Neither exists
    // yet, and the first save creates the project's.
    const std::array folders{project, temporary};

    Meta first = meta_for(unique_test_id("Login", folders));
    EXPECT_EQ(first.id, "login");
    auto saved = save_saved_test_file(project, first, "first", Replace::no);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, project / "login.orvane.js");

    Meta second = meta_for(unique_test_id("login!", folders));
    EXPECT_EQ(second.id, "login-2");
    ASSERT_TRUE(save_saved_test_file(project, second, "second", Replace::no));
    // A temporary test of that id keeps it taken for project tests too.
    ASSERT_TRUE(save_saved_test_file(temporary, meta_for("login-3"), "t", Replace::no));
    // The name folds to "login". That and login-2 are taken in the project and login-3 in the
    // temporary folder, so 4 is the first free number.
    EXPECT_EQ(unique_test_id("LOGIN", folders), "login-4");

    // Asking for a free id doesn't reserve it, so saving has to check again. With Replace::no an
    // existing file is left as it was, which the read below confirms.
    auto again = save_saved_test_file(project, meta_for("login"), "again", Replace::no);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message,
              "a saved test login already exists: pass replace: true to overwrite it, or choose another name");
    EXPECT_EQ(again.error().code_name, "already_exists");
    EXPECT_EQ(read_saved_test(project, "login")->script, "first\n");

    ASSERT_TRUE(save_saved_test_file(project, meta_for("login"), "replaced", Replace::yes));
    EXPECT_EQ(read_saved_test(project, "login")->script, "replaced\n");
    // No temporary sibling is left behind.
    for (const auto& entry : fs::directory_iterator(project))
        EXPECT_TRUE(entry.path().string().ends_with(".orvane.js")) << entry.path();

    // An id that comes from the caller is checked before it becomes a file name; "Bad" fails for
    // its capital letter.
    EXPECT_EQ(save_saved_test_file(project, meta_for("Bad"), "x", Replace::no).error().message, "not a saved test id");
}

TEST(SavedTestFolder, SavingRefusesLinkedFolders) {
    testing::TempDir dir;
    const fs::path real = dir.path() / "real";
    // The link's target gets its tests folder beforehand. A save that followed the link would then
    // succeed, so the check that no file appeared there means something.
    fs::create_directories(real / "tests");

    fs::create_directory_symlink(real, dir.path() / "linked");
    EXPECT_EQ(save_saved_test_file(dir.path() / "linked", meta_for("a"), "x", Replace::no).error().message,
              (dir.path() / "linked").string() + " is a symlink: Orvane does not write there");

    // A project whose .orvane is a link: refused with the text reading the project gives.
    const fs::path root = dir.path() / "project";
    fs::create_directory(root);
    fs::create_directory_symlink(real, root / ".orvane");
    // The link is not the tests folder itself but its parent, so checking just the last part of
    // the path would not be enough.
    auto refused = save_saved_test_file(project_tests_dir(root), meta_for("a"), "x", Replace::no);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              (root / ".orvane").string() + " is a symlink: Orvane only reads a real .orvane folder");
    EXPECT_FALSE(fs::exists(real / "tests" / "a.orvane.js"));

    const fs::path plain = dir.path() / "plain";
    fs::create_directory(plain);
    // Here .orvane is a plain file, which gets its own message and not the one about links.
    write_text(plain / ".orvane", "");
    EXPECT_EQ(save_saved_test_file(project_tests_dir(plain), meta_for("a"), "x", Replace::no).error().message,
              (plain / ".orvane").string() + " is not a folder");
}

// Two saves of one new id at the same instant: one wins, the other is told "already exists", and the
// file holds the winner's script.
TEST(SavedTestFolder, ConcurrentSavesOfOneIdOverwriteNothing) {
    testing::TempDir dir;
    constexpr int rounds = 100;
    // Both threads wait here at the start of each round, so their saves of the same id run as
    // close together as possible. Without it one thread could run ahead and the saves would hardly
    // ever meet.
    std::barrier start(2);
    // Each thread writes to a vector of its own. Elements of a vector<bool> share memory words, so
    // two threads setting neighbouring elements of one vector would be a data race.
    std::array<std::vector<bool>, 2> won{std::vector<bool>(rounds), std::vector<bool>(rounds)};
    std::array<std::vector<std::string>, 2> errors;
    auto saver = [&](int who) {
        for (int round = 0; round < rounds; ++round) {
            start.arrive_and_wait();
            auto saved = save_saved_test_file(dir.path(), meta_for("race-" + std::to_string(round)),
                                              "saver " + std::to_string(who), Replace::no);
            won[who][round] = saved.has_value();
            // An error without a code puts its message in the list, so the comparison with
            // "already_exists" below fails and shows what went wrong.
            if (!saved) errors[who].push_back(saved.error().code_name.value_or(saved.error().message));
        }
    };
    std::thread a(saver, 0), b(saver, 1);
    // The results may be read once both threads have been joined, and the lambda's references to
    // locals need the threads to end before the test does.
    a.join();
    b.join();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // Exactly one of the two has to win: equal values would mean that both saved or that
        // neither did.
        ASSERT_NE(won[0][round], won[1][round]);
        const int winner = won[0][round] ? 0 : 1;
        EXPECT_EQ(read_saved_test(dir.path(), "race-" + std::to_string(round))->script,
                  "saver " + std::to_string(winner) + "\n");
    }
    for (const auto& list : errors)
        for (const auto& e : list) EXPECT_EQ(e, "already_exists");
    // Only the published files are left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), rounds);
}

TEST(SavedTestFolder, DeleteAsksForConfirmationOfProjectTestsOnly) {
    testing::TempDir dir;
    Meta project = meta_for("proj");
    Meta temporary = meta_for("temp");
    // Both tests lie in the same folder, so it is this flag in the metadata that decides whether
    // deletion needs confirming, not the place.
    temporary.temporary = true;
    ASSERT_TRUE(save_saved_test_file(dir.path(), project, "x", Replace::no));
    ASSERT_TRUE(save_saved_test_file(dir.path(), temporary, "x", Replace::no));

    // The copy keeps the path after the file is gone. The last check uses it to delete a second
    // time, which has to be an error and not a quiet success.
    const SavedTest p = *read_saved_test(dir.path(), "proj");
    EXPECT_EQ(delete_saved_test(p, false).error().message, "proj is a project test (versioned in the repo at " +
                                                               p.path.string() + "): pass confirm: true to delete it");
    EXPECT_TRUE(fs::exists(p.path));
    EXPECT_TRUE(delete_saved_test(p, true));
    EXPECT_FALSE(fs::exists(p.path));
    EXPECT_TRUE(delete_saved_test(*read_saved_test(dir.path(), "temp"), false));
    EXPECT_EQ(read_saved_test(dir.path(), "temp").error().message, "no saved test temp");
    EXPECT_TRUE(delete_saved_test(p, true).error().message.starts_with("could not delete: "));
}

TEST(SavedTestFolder, PurgeDeletesOnlyExpiredTests) {
    testing::TempDir dir;
    const std::int64_t now = 1'700'000'000'000;
    // A test has expired once its time is reached, so "now" goes along with "past" and "later"
    // stays by one millisecond. Without an expiry time a test is kept, even if it is temporary.
    const std::pair<const char*, std::optional<std::int64_t>> tests[] = {{"past", now - 1},
                                                                         {"now", now},
                                                                         {"later", now + 1},
                                                                         {"never", std::nullopt}};
    for (const auto& [id, expires] : tests) {
        Meta m = meta_for(id);
        m.temporary = true;
        m.expiresAt = expires;
        ASSERT_TRUE(save_saved_test_file(dir.path(), m, "x", Replace::no));
    }
    auto deleted = purge_expired_tests(dir.path(), now);
    // The order of the returned ids isn't part of what is checked, so they are sorted before
    // comparing.
    std::ranges::sort(deleted);
    EXPECT_EQ(deleted, (std::vector<std::string>{"now", "past"}));
    EXPECT_TRUE(purge_expired_tests(dir.path(), now).empty());
    EXPECT_TRUE(saved_test_exists(dir.path(), "later"));
    EXPECT_TRUE(saved_test_exists(dir.path(), "never"));
    EXPECT_TRUE(purge_expired_tests(dir.path() / "missing", now).empty());
}

TEST(SavedTests, ExpiryTime) {
    const std::int64_t now = 1000;
    const std::int64_t day = 86'400'000;
    // No value means 7 days, and a given one is held between 1 and 90: 0 becomes 1 and 365 becomes
    // 90. The limit has to be applied before multiplying by the length of a day, or the largest
    // value would overflow.
    const std::pair<std::optional<std::uint64_t>, std::int64_t> cases[] = {{std::nullopt, 7}, {0, 1},   {1, 1},
                                                                           {30, 30},          {90, 90}, {365, 90},
                                                                           {UINT64_MAX, 90}};
    for (const auto& [days, expected] : cases) EXPECT_EQ(expiry_time(now, days), now + expected * day);
}

TEST(SavedTests, ScriptScans) {
    // The scans read the script as text and don't run it. Names count when they are written out as
    // literals; a template with ${x}, an empty string and the variable name yield nothing.
    const std::string script =
        "const a = credential: 'admin'; orvane.credential(\"otp\"); x({credential :  'admin'});\n"
        "credential(`tmpl${x}`); credential('');\n"
        "await orvane.step('open', async () => {}); orvane.step( \"fill form\", f); orvane.step(`b`, g);\n"
        "orvane.step(name, h); orvane.step('open', i);\n";
    // Credentials are listed once each, in the order they first appear, though admin is used
    // twice.
    EXPECT_EQ(credentials_used_by_script(script), (std::vector<std::string>{"admin", "otp"}));
    // Step names keep their repeats, so "open" stands at both places where the script has it.
    EXPECT_EQ(step_names_in_script(script), (std::vector<std::string>{"open", "fill form", "b", "open"}));
    std::string many;
    for (int i = 0; i < 150; ++i) many += "orvane.step('s', f);";
    // The list stops at 100 names, however many steps the script has.
    EXPECT_EQ(step_names_in_script(many).size(), 100U);
    // This is a plain search for "orvane.test(": a mention in a comment counts, and a space before
    // the bracket does not.
    EXPECT_TRUE(uses_test_api("// orvane.test(\n"));
    EXPECT_FALSE(uses_test_api("orvane.test ("));
}

TEST(SavedTests, EntryJsonKeepsDeclaredKeysAndOrder) {
    SavedTest t{meta_for("login"), "x\n", "/p/.orvane/tests/login.orvane.js"};
    // The whole text is compared, so the order of the keys counts too. Unset fields such as
    // ticket, env and lastRun have no key at all.
    EXPECT_EQ(saved_test_entry_json(saved_test_entry(t)).dump(),
              "{\"id\":\"login\",\"slug\":\"login\",\"name\":\"login\",\"temporary\":false,\"credentials\":[],"
              "\"record\":\"steps\",\"author\":\"agent\",\"readOnly\":false,\"createdAt\":1,\"updatedAt\":1,"
              "\"path\":\"/p/.orvane/tests/login.orvane.js\"}");
    t.meta = full_meta();
    SavedTestEntry e = saved_test_entry(t);
    RunResult run;
    run.id = "20261104-153012-login";
    run.status = Status::failed;
    // The run both failed and was stopped. The entry's status says "stopped", so a run that the
    // user ended isn't shown as a failure.
    run.stopped = true;
    run.startedAt = 7;
    run.durationMs = 9;
    e.lastRun = last_run_of(run);
    // The base URL and the client are set in full_meta but aren't part of an entry. The name needs
    // no special slash here, since this JSON isn't inside a comment.
    EXPECT_EQ(saved_test_entry_json(e).dump(),
              "{\"id\":\"login\",\"slug\":\"login\",\"name\":\"Login */ happy path «ü»\",\"ticket\":\"ACME-12\","
              "\"temporary\":true,\"expiresAt\":1700604800000,\"projectRoot\":\"/home/u/app\",\"env\":\"staging\","
              "\"credentials\":[\"admin\",\"otp\"],\"record\":\"video\",\"author\":\"human\",\"readOnly\":true,"
              "\"createdAt\":1700000000000,\"updatedAt\":1700000000500,\"path\":\"/p/.orvane/tests/login.orvane.js\","
              "\"lastRun\":{\"runId\":\"20261104-153012-login\",\"status\":\"stopped\",\"at\":7,\"durationMs\":9}}");
}

// Node compiles each saved script as the body of an async function and JSON.parse reads its header.
TEST(SavedTestsOutside, NodeReadsTheHeaderAndCompilesTheScript) {
    testing::TempDir dir;
    const std::pair<Meta, std::string> tests[] = {
        {full_meta(),
         "await orvane.test('login', async () => {\n  await orvane.step('open', async () => {});\n});\n\n\n"},
        {meta_for("plain"), "const x = '*/'; /* a comment */ return x;   "},
        {meta_for("quotes"), "await tools.click({ selector: \"a[href='/*']\" }); // ends here */"},
    };
    Meta quotes = tests[2].first;
    // This name joins what is awkward in the header: quotes and a backslash, which JSON escapes,
    // two comment ends, and U+2028, which JavaScript counts as a line break.
    quotes.name = "\"*/*/\\ \u2028 end";
    // The pairs are taken by value, so the metadata can be swapped for the changed copy without
    // touching the table.
    for (auto [meta, script] : tests) {
        if (meta.id == "quotes") meta = quotes;
        ASSERT_TRUE(save_saved_test_file(dir.path() / "t", meta, script, Replace::no));
    }
    // The program finds the header end by plain search, parses the JSON before it, and compiles
    // both the whole file and the part after the header. Compiling doesn't run the scripts, so the
    // names orvane and tools need no values. File names are sorted because the output is compared
    // as one text.
    const std::string check = R"js(
const fs = require('fs'), path = require('path');
const AsyncFunction = (async function () {}).constructor;
const dir = process.argv[2];
const out = [];
for (const f of fs.readdirSync(dir).sort()) {
  const text = fs.readFileSync(path.join(dir, f), 'utf8');
  const start = '/* orvane-test ';
  if (!text.startsWith(start)) throw new Error(f + ': no header');
  const close = text.indexOf('*/', start.length);
  const meta = JSON.parse(text.slice(start.length, close).trim());
  new AsyncFunction('orvane', 'tools', text);  // the whole file: the header is a comment
  new AsyncFunction('orvane', 'tools', text.slice(close + 2));
  out.push(meta.id + '|' + meta.name);
}
process.stdout.write(JSON.stringify(out));
)js";
    const fs::path script_file = dir.path() / "check.cjs";
    write_text(script_file, check);
    // Error output is merged into the pipe, so if Node fails, its message appears in the assertion
    // text below.
    const std::string command = "node " + script_file.string() + " " + (dir.path() / "t").string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // The pipe is read to its end first. Closing it while Node was still writing could make it
    // fail for that reason alone.
    const int status = ::pclose(pipe);
    ASSERT_EQ(status, 0) << "node (installed by scripts/bootstrap) failed: " << output;
    // The output is JSON again, so the quotes and the backslash appear escaped once more, while
    // U+2028 comes through as the character itself.
    EXPECT_EQ(output, "[\"login|Login */ happy path «ü»\",\"plain|plain\",\"quotes|\\\"*/*/\\\\ \u2028 end\"]");
}

}  // namespace
}  // namespace orvane::test_records
