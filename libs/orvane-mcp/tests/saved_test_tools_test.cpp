// test_save, test_list, test_get, test_delete and test_history through the real invoker, on real
// project folders and a real data folder.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.h"
#include "devmcp/invoker.h"
#include "devmcp/saved_tests.h"
#include "devmcp/tools.h"
#include "test_records/history.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates the missing parent folders first, because an ofstream does not make them. Binary mode
// keeps newlines as given, and the temporary stream closes at the end of the statement, so the
// bytes are on disk before a tool call looks for them.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A path that cannot be opened gives an empty string instead of an exception, so a missing file
// shows up as a failed text search in the calling test.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Answers the host's questions from plain public fields, so a test can change the project roots or
// drop a folder between two calls and the next call sees the new state.
class SavedTestsHost : public HostWithOwnRoles<ToolHost> {
public:
    SavedTestsHost() {
        settings.enabled = true;
        settings.groups.script = true;
        settings.groups.tests = true;
    }
    Settings settings_snapshot() const override { return settings; }
    // The session id is ignored: whichever session asks gets the same roots, and an empty list
    // stands for a client without a project.
    std::vector<fs::path> client_project_roots(std::uint64_t) const override { return roots; }
    std::optional<fs::path> tests_dir() const override { return temporary; }
    std::optional<fs::path> test_runs_dir() const override { return runs; }
    // This fixed label is what the temporary test's file is later expected to carry as its client.
    std::optional<std::string> client_label(std::uint64_t) const override { return std::string("claude-code"); }

    Settings settings;
    std::vector<fs::path> roots;
    // An empty optional means that the host has no such folder; the history test resets `runs` to
    // reach that answer.
    std::optional<fs::path> temporary, runs;
};

// One flat shape for the kinds of tool output, so tests need not unpack a variant. An empty
// `error` means success, and fields the output kind does not carry stay empty, or null for
// `value`.
struct Reply {
    std::string error, text, note, title;
    json value;
};

// Runs one tool through a fresh invoker and waits for it. The coroutine uses the session, the
// caller and the arguments by reference, and its captures live in the `task` closure, so all of
// them have to outlive it; blocking in this function guarantees that.
Reply call_tool(SavedTestsHost& host, const std::string& name, json args) {
    SessionContext session;
    session.session_id = 1;
    const ToolCaller caller{.kind = CallerKind::session, .session = &session, .session_id = 1};
    auto task = [&]() -> asio::awaitable<ToolOutcome> {
        ToolInvoker invoker(host);
        co_return co_await invoker.invoke(caller, name, args);
    };
    // The coroutine runs on the shared runtime's executor while this thread blocks in get(), which
    // also rethrows an exception that escaped the coroutine.
    const ToolOutcome outcome = asio::co_spawn(base::shared_runtime().executor(), task(), asio::use_future).get();
    Reply reply;
    if (!outcome) {
        reply.error = outcome.error().message;
    } else if (const auto* data = std::get_if<TextWithDataOutput>(&*outcome)) {
        reply.text = data->text;
        reply.note = data->note;
        reply.title = data->title;
        reply.value = data->data;
    } else if (const auto* plain = std::get_if<PlainOutput>(&*outcome)) {
        // Converted to plain json, whose objects compare without regard to key order, so
        // expectations can list keys in whatever order reads best.
        reply.value = json(plain->value);
    } else if (const auto* ok = std::get_if<JsonOutput>(&*outcome)) {
        reply.title = ok->title;
        reply.value = json(ok->value);
    }
    return reply;
}

// The default script of save(). It holds one step named 'open' and one use of the credential
// 'demo', which is where the expected steps and credentials of the first test come from. It ends
// in a newline, so test_get returns it unchanged.
constexpr std::string_view login_script =
    "return await orvane.test('Login', async () => {\n"
    "  await orvane.step('open', async () => { await navigate({url: orvane.url('/login')}); });\n"
    "  await orvane.fill({locator: '#pw', credential: 'demo', field: 'password'});\n"
    "});\n";

// Wall clock in milliseconds since the Unix epoch, the unit in which the tools give `expiresAt`.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each test gets its own temporary folder holding a small git project with a config, plus data
// folders beside it, so ids and files from one test cannot turn up in another.
class SavedTestToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        write(app() / ".git/HEAD", "ref: refs/heads/main\n");
        // With the secrets file ignored, an ordinary save gives no warnings; the git warning test
        // removes this file to get one.
        write(app() / ".gitignore", ".orvane/secrets.local.json\n");
        // Declares exactly one env, `local`, and one credential, `demo`. The refusal texts list
        // these names, so a new entry here changes the expected errors.
        write(app() / ".orvane/config.json", R"({"project": "Shop",
          "envs": {"local": {"baseUrl": "http://127.0.0.1:4555"}},
          "credentials": {"demo": {"username": "demo@shop.test", "password": {"keychain": "demo-pw"}}}})");
        host.roots = {app()};
        // Only the paths are set; neither folder is created here, so the first save or history
        // append starts without one.
        host.temporary = m_dir.path() / "data/orvane/tests";
        host.runs = m_dir.path() / "data/orvane/test-runs";
    }
    fs::path app() const { return m_dir.path() / "app"; }
    // Fills in the login script when the caller gave none. A test of a missing script therefore
    // has to use call_tool directly, and a save without a script also needs `demo` to be declared.
    Reply save(json args) {
        if (!args.contains("script")) args["script"] = std::string(login_script);
        return call_tool(host, "test_save", std::move(args));
    }

    testing::TempDir m_dir;
    // Its initialiser reads m_dir's path, and members are built in declaration order, so it has to
    // stay below m_dir.
    testing::ScopedEnv m_data{"XDG_DATA_HOME", (m_dir.path() / "data").string()};
    SavedTestsHost host;
};

TEST_F(SavedTestToolsTest, SaveListGetReplaceAndDeleteAProjectTest) {
    // The two leading spaces are deliberate: the id is still `login`, while the stored name keeps
    // them. The list line then shows three spaces, one separator and two from the name.
    const Reply first = save({{"name", "  Login"}, {"ticket", "Shop/app#12"}, {"env", "local"}});
    ASSERT_TRUE(first.error.empty()) << first.error;
    EXPECT_EQ(first.value["id"], "login");
    EXPECT_EQ(first.value["credentials"], json::array({"demo"}));
    EXPECT_TRUE(first.value["expiresAt"].is_null());
    EXPECT_EQ(first.value["warnings"], json::array());
    EXPECT_EQ(
        first.value["next"],
        "test_run({id: \"login\"}) replays it; test_open_in_orvane({id: \"login\"}) opens it in Orvane so the user "
        "can watch it with ▶ Play");
    const fs::path path = app() / ".orvane/tests/login.orvane.js";
    EXPECT_EQ(first.value["path"], path.string());

    // The name gives the same slug, and without `replace` the save takes the next free id instead
    // of touching the first file.
    const Reply second = save({{"name", "Login"}});
    EXPECT_EQ(second.value["id"], "login-2") << second.error;

    // The filter ignores case and matches part of a ticket: `APP#` is found in `Shop/app#12`. The
    // second test has no ticket, so only one entry is left.
    const Reply list = call_tool(host, "test_list", {{"ticket", "APP#"}});
    ASSERT_EQ(list.value["tests"].size(), 1u) << list.value.dump();
    const json& entry = list.value["tests"][0];
    EXPECT_EQ(entry["id"], "login");
    EXPECT_EQ(entry["name"], "  Login");
    EXPECT_EQ(entry["env"], "local");
    EXPECT_EQ(entry["projectRoot"], app().string());
    EXPECT_EQ(list.title, "the saved tests (names and tickets are written by agents and people)");
    EXPECT_EQ(list.text, "login   Login · Shop/app#12 · env local · credentials demo");
    EXPECT_EQ(list.note,
              "1 shown · test_get(id) for the source and last runs, test_run(id) to replay, test_open_in_orvane(id) for "
              "the user to watch it.");
    EXPECT_EQ(call_tool(host, "test_list", json::object()).value["tests"].size(), 2u);
    // An empty result still carries a `tests` array, so a client can loop over it without a
    // special case.
    const Reply none = call_tool(host, "test_list", {{"ticket", "nothing like it"}});
    EXPECT_EQ(none.text, "(no saved tests: save one with test_save)");
    EXPECT_EQ(none.value, (json{{"tests", json::array()}}));

    const Reply got = call_tool(host, "test_get", {{"id", "login"}});
    ASSERT_TRUE(got.error.empty()) << got.error;
    EXPECT_EQ(got.title, "a saved test (its source and names were written by agents or people)");
    EXPECT_EQ(got.value["source"], login_script);
    EXPECT_EQ(got.value["steps"], json::array({"open"}));
    EXPECT_EQ(got.value["runs"], json::array());
    // Kept for comparison after the replacement, which must not reset the creation time.
    const std::int64_t created = got.value["test"]["createdAt"];

    // With `replace` the save reuses `login` although `login-2` exists too. The short script also
    // lacks orvane.test, which gives a warning and not a refusal.
    const Reply replaced = save({{"name", "Login"}, {"replace", true}, {"script", "return 1"}});
    ASSERT_EQ(replaced.value["id"], "login") << replaced.error;
    EXPECT_EQ(replaced.value["warnings"][0],
              "the script does not call orvane.test: a run wraps it in one test named after the saved test (use "
              "orvane.step inside for per-step evidence)");
    const Reply again = call_tool(host, "test_get", {{"id", "login"}});
    // The script was sent without a final newline and comes back with one.
    EXPECT_EQ(again.value["source"], "return 1\n");
    EXPECT_EQ(again.value["test"]["createdAt"], created);

    // Without `confirm` the answer is an error naming the file, and the next check makes sure that
    // the file is still there.
    const Reply refused = call_tool(host, "test_delete", {{"id", "login"}});
    EXPECT_EQ(refused.error, "login is a project test (versioned in the repo at " + path.string() +
                                 "): pass confirm: true to delete it");
    EXPECT_TRUE(fs::exists(path));
    const Reply deleted = call_tool(host, "test_delete", {{"id", "login"}, {"confirm", true}});
    EXPECT_EQ(deleted.value, (json{{"deleted", "login"}, {"path", path.string()}})) << deleted.error;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(call_tool(host, "test_get", {{"id", "login"}}).error, "no saved test login (test_list lists them)");
    // An unknown id is reported as such even without `confirm`, so the lookup comes before the
    // confirmation check.
    EXPECT_EQ(call_tool(host, "test_delete", {{"id", "login"}}).error, "no saved test login (test_list lists them)");
}

TEST_F(SavedTestToolsTest, TemporaryTestsExpireAndNeedNoConfirmation) {
    // Taken before the save so that the expiry can be bounded from both sides: it must lie between
    // this moment plus seven days (604,800,000 ms) and the moment after the save plus seven days.
    // No exact clock value is needed.
    const std::int64_t before = now_ms();
    const Reply week = save({{"name", "Quick check"}, {"temporary", true}, {"script", "return 1"}});
    ASSERT_TRUE(week.error.empty()) << week.error;
    const std::int64_t expires = week.value["expiresAt"];
    EXPECT_GE(expires, before + 7 * 86'400'000LL);
    EXPECT_LE(expires, now_ms() + 7 * 86'400'000LL);
    EXPECT_EQ(week.value["path"], (*host.temporary / "quick-check.orvane.js").string());
    const std::string file = read(*host.temporary / "quick-check.orvane.js");
    // A temporary test lives outside the project folder, so its own file has to record the project
    // it belongs to and the client that saved it.
    EXPECT_NE(file.find("\"projectRoot\":\"" + app().string() + "\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"client\":\"claude-code\""), std::string::npos) << file;

    // A request for 500 days is cut to 90, which is 7,776,000,000 ms. That is more than 32 bits
    // hold, hence the LL suffix on the factor.
    const Reply long_lived = save({{"name", "Long"}, {"temporary", true}, {"ttlDays", 500}, {"script", "return 1"}});
    EXPECT_GE(long_lived.value["expiresAt"].get<std::int64_t>(), before + 90 * 86'400'000LL);
    EXPECT_LE(long_lived.value["expiresAt"].get<std::int64_t>(), now_ms() + 90 * 86'400'000LL);

    // A project test of the slug is refused as the target of a replacing temporary save.
    ASSERT_TRUE(save({{"name", "Login"}}).error.empty());
    EXPECT_EQ(save({{"name", "Login"}, {"temporary", true}, {"replace", true}}).error,
              "a project test login already exists: delete it first or choose another name");

    // No `confirm` is passed, unlike for the project test above: a temporary test can be deleted
    // at once.
    const Reply deleted = call_tool(host, "test_delete", {{"id", "quick-check"}});
    EXPECT_EQ(deleted.value["deleted"], "quick-check") << deleted.error;

    // Without a project: no project test, and no credential is declared.
    host.roots.clear();
    // The default script also uses `demo`, which is no longer declared, yet the missing project is
    // what gets reported: that check comes first. The temporary save below gets past it and stops
    // at the credential.
    EXPECT_EQ(save({{"name", "Other"}}).error,
              "no project to save into: save it with temporary: true, or ask the user to add the project folder in "
              "Orvane → Settings → Developer → Projects (or connect from a client whose roots include the repo)");
    EXPECT_EQ(save({{"name", "Other"}, {"temporary", true}}).error,
              "the script uses credential \"demo\", which no project config does not declare (declared: none). Add it "
              "to .orvane/config.json with secret references, never values.");
}

TEST_F(SavedTestToolsTest, RefusalsComeBeforeAnythingIsWritten) {
    // Each row has one thing wrong and the exact text expected for it. The long script is 100001
    // characters, one over the limit, and the blank name mixes space, tab and newline to show that
    // whitespace alone counts as empty.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"script", "return 1"}}, "missing string argument `name`"},
        {{{"name", " \t\n "}, {"script", "return 1"}}, "name must not be empty"},
        {{{"name", "x"}}, "missing string argument `script`"},
        {{{"name", "x"}, {"script", std::string(100001, 'a')}}, "script longer than 100000 characters"},
        {{{"name", "x"}, {"script", "return 1"}, {"record", "sometimes"}},
         "record must be 'off', 'steps', 'actions' or 'video'"},
        {{{"name", "x"}, {"script", "return 1"}, {"env", "staging"}},
         "no env \"staging\" in .orvane/config.json (envs: local)"},
        {{{"name", "x"}, {"script", "await orvane.fill({credential: 'admin'})"}},
         "the script uses credential \"admin\", which " + app().string() +
             "/.orvane/config.json does not declare (declared: demo). Add it to .orvane/config.json with secret "
             "references, never values."},
    };
    for (const auto& c : cases) {
        json args = c.args;
        // Goes around save(), which would supply the script that one of the rows leaves out on
        // purpose.
        EXPECT_EQ(call_tool(host, "test_save", args).error, c.error) << args.dump();
    }
    const Reply syntax = call_tool(host, "test_save", {{"name", "x"}, {"script", "return (1"}});
    // Only the beginning is compared, since the rest of the message is the parser's own wording.
    EXPECT_TRUE(syntax.error.starts_with("the script does not parse: SyntaxError")) << syntax.error;
    // Has to stand before the successful save below, which creates this folder. Its absence shows
    // that none of the refusals above got as far as writing.
    EXPECT_FALSE(fs::exists(app() / ".orvane/tests"));

    // A URL given as `env` is not looked up among the config's envs. The file keeps it as
    // `baseUrl` and has no `env` key, as the two searches below check.
    const Reply url_env = save({{"name", "Remote"}, {"env", "https://shop.example/"}, {"script", "return 1"}});
    ASSERT_TRUE(url_env.error.empty()) << url_env.error;
    const std::string file = read(app() / ".orvane/tests/remote.orvane.js");
    EXPECT_NE(file.find("\"baseUrl\":\"https://shop.example/\""), std::string::npos) << file;
    EXPECT_EQ(file.find("\"env\""), std::string::npos) << file;
}

TEST_F(SavedTestToolsTest, ALinkedOrvaneFolderIsRefusedWithTheReadersText) {
    const fs::path elsewhere = m_dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // The real folder is moved and linked back, so the config can still be reached through the
    // link and the refusal can only be about the link itself.
    fs::rename(app() / ".orvane", elsewhere / ".orvane");
    fs::create_directory_symlink(elsewhere / ".orvane", app() / ".orvane");
    EXPECT_EQ(save({{"name", "Login"}}).error,
              (app() / ".orvane").string() + " is a symlink: Orvane only reads a real .orvane folder");
    // Looks at the link's target, to make sure that nothing was written through it.
    EXPECT_FALSE(fs::exists(elsewhere / ".orvane/tests"));
}

TEST_F(SavedTestToolsTest, ASecretsFileGitDoesNotIgnoreGivesAWarning) {
    // The warning needs both changes: a secrets file that exists and no ignore rule covering it.
    // The save itself still succeeds.
    write(app() / ".orvane/secrets.local.json", "{}");
    fs::remove(app() / ".gitignore");
    const Reply saved = save({{"name", "Login"}});
    ASSERT_TRUE(saved.error.empty()) << saved.error;
    EXPECT_EQ(saved.value["warnings"],
              json::array(
                  {".orvane/secrets.local.json is not ignored by git: add it to .gitignore before committing"}));
}

// Saves racing for one id never overwrite each other: each answer's file holds its own script, and a
// save that lost the race says so.
TEST_F(SavedTestToolsTest, ConcurrentSavesOfOneIdOverwriteNothing) {
    constexpr int racers = 8;
    std::vector<std::future<Reply>> replies;
    replies.reserve(racers);
    for (int i = 0; i < racers; ++i) {
        // The async policy forces a thread for each save, where the default could run them one by
        // one inside get(). `i` is captured by value because the loop goes on changing it, and the
        // shared host is not modified while the threads run.
        replies.push_back(std::async(std::launch::async, [this, i] {
            // The number marks the writer: all saves use one name, but each file's text tells
            // which save produced it.
            return save({{"name", "Race"}, {"script", "return " + std::to_string(i)}});
        }));
    }
    std::set<std::string> paths;
    int saved = 0;
    for (int i = 0; i < racers; ++i) {
        // Futures are read in starting order, so `i` here is the number that this save put into
        // its script.
        const Reply reply = replies[static_cast<std::size_t>(i)].get();
        if (!reply.error.empty()) {
            // Only the beginning of the id is fixed, because a save may lose the race for a
            // suffixed id such as `race-2` as well as for `race`.
            EXPECT_TRUE(reply.error.starts_with("a saved test race")) << reply.error;
            EXPECT_TRUE(
                reply.error.ends_with("already exists: pass replace: true to overwrite it, or choose another name"))
                << reply.error;
            continue;
        }
        ++saved;
        const std::string path = reply.value["path"];
        // insert() reports false for a path already in the set, which would mean that two saves
        // both claimed the same file.
        EXPECT_TRUE(paths.insert(path).second) << path;
        EXPECT_NE(read(path).find("return " + std::to_string(i) + "\n"), std::string::npos) << path;
    }
    EXPECT_GE(saved, 1);
    std::size_t files = 0;
    // Adds one for each file with the full double suffix; path::extension() would give only `.js`.
    // The total must equal the successful saves, so a losing save may not leave a test file
    // behind.
    for (const auto& item : fs::directory_iterator(app() / ".orvane/tests"))
        files += item.path().string().ends_with(".orvane.js");
    EXPECT_EQ(files, static_cast<std::size_t>(saved));
}

TEST_F(SavedTestToolsTest, HistoryListsTheTestsRunsNewestFirst) {
    const fs::path history = test_records::history_path(*host.runs);
    // Appended oldest first, 100,000 ms apart, so the expected text has the opposite order:
    // 22:15:00 comes before 22:13:20.
    for (const auto& [status, at, env] :
         {std::tuple{"passed", 1'700'000'000'000LL, "local"}, std::tuple{"failed", 1'700'000'100'000LL, "prod"}}) {
        ASSERT_TRUE(test_records::append_history(history, {.testId = "login",
                                                           .env = env,
                                                           .status = status,
                                                           .runId = "play-0123456789ab",
                                                           .reportId = "20231114-221320-login",
                                                           .at = at,
                                                           .durationMs = 4210}));
    }
    // A run of another test in the same file; it must not appear in the answer or in its counts.
    ASSERT_TRUE(
        test_records::append_history(history, {.testId = "other", .status = "passed", .runId = "abcd1234", .at = 1}));
    const Reply all = call_tool(host, "test_history", {{"id", "login"}});
    ASSERT_TRUE(all.error.empty()) << all.error;
    EXPECT_EQ(all.text,
              "2023-11-14 22:15:00 UTC failed env prod 4210ms 20231114-221320-login\n"
              "2023-11-14 22:13:20 UTC passed env local 4210ms 20231114-221320-login");
    EXPECT_EQ(all.value["runs"].size(), 2u);
    // The env filter leaves one run, and a limit of 0 still returns it, so zero does not mean an
    // empty answer.
    EXPECT_EQ(call_tool(host, "test_history", {{"id", "login"}, {"env", "local"}, {"limit", 0}}).value["runs"].size(),
              1u);
    EXPECT_EQ(all.title, "the saved test's run history (kept on this machine only)");
    EXPECT_EQ(all.note, "2 runs shown, 1 passed, newest first. test_run_get(<run>) opens one.");
    // A well-formed id without runs is no error: the answer is an empty list with zero counts.
    const Reply never = call_tool(host, "test_history", {{"id", "nothing"}});
    EXPECT_EQ(never.text, "(no runs recorded yet)");
    EXPECT_EQ(never.note, "0 runs shown, 0 passed, newest first. test_run_get(<run>) opens one.");
    EXPECT_EQ(never.value, (json{{"runs", json::array()}}));
    // The id is checked before anything is read, the folder after the arguments.
    EXPECT_EQ(call_tool(host, "test_history", {{"id", "Login"}}).error,
              "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
    // Reset only now, since every call above needs the folder. The id is valid this time, so the
    // missing folder is what gets reported.
    host.runs.reset();
    EXPECT_EQ(call_tool(host, "test_history", {{"id", "login"}}).error, "this Orvane keeps no run history");
}

// Checks the line format without a host or files. Flags in brackets follow the id, then comes the
// name, and the optional pieces are joined with a middle dot.
TEST(SavedTestLine, PiecesInTheirOrder) {
    struct Case {
        test_records::Meta meta;
        std::string_view line;
    };
    // Fields left out keep their defaults, and the line then drops the piece together with its
    // separator: the first row is just id and name, while `search` goes from name straight to
    // credentials.
    const Case cases[] = {
        {{.id = "login", .name = "Login"}, "login Login"},
        {{.id = "checkout",
          .name = "Check out",
          .ticket = "shop#31",
          .env = "staging",
          .credentials = {"demo", "admin"},
          .temporary = true,
          .readOnly = true},
         "checkout [temporary] [readOnly] Check out · shop#31 · env staging · credentials demo, admin"},
        {{.id = "search", .name = "Search", .credentials = {"demo"}, .readOnly = true},
         "search [readOnly] Search · credentials demo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_saved_test_line(test_records::SavedTestEntry{.meta = c.meta}), c.line);
    }
}

}  // namespace
}  // namespace orvane::devmcp
