/*
 * Runs the bookmark commands against a real store file in a temporary data folder and checks their
 * replies, the bookmarks:changed events and the files they write. Most calls go through a headless
 * main window; calls that pose as another webview go straight to a dispatcher. The store is shared
 * by the whole process, so it is reset before and after each test. Successful changes must send
 * one event each, while reads and failures send none.
 */
#include "bookmarks/bookmark_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bookmark_test_support.h"
#include "bookmarks/store.h"
#include "context/labels.h"
#include "dispatch_test_support.h"
#include "headless_desktop.h"

namespace orvane::app {
namespace {

using bookmarks::testing_support::ScopedEnv;
using bookmarks::testing_support::TempDir;
using nlohmann::json;
using testing_support::HeadlessDesktop;

const std::string bar(bookmarks::bookmarks_bar_id);

// The commands end to end: page → authority → dispatcher → body → store in a temporary data folder.
class BookmarkCommands : public ::testing::Test {
protected:
    // The environment members are already constructed when this runs, so the store opened by the
    // first command lands in the temporary folder. The reset comes first so that a store left from
    // an earlier test is not reused.
    void SetUp() override {
        bookmarks::reset_bookmarks_store_for_testing();
        desktop = std::make_unique<HeadlessDesktop>([](Dispatcher& d) { ASSERT_TRUE(register_bookmark_commands(d)); });
        desktop->listen("main", "bookmarks:changed");
    }
    // The desktop goes before the store is forgotten, and both before the temporary folder and the
    // environment settings are destroyed as members.
    void TearDown() override {
        desktop.reset();
        bookmarks::reset_bookmarks_store_for_testing();
    }
    // The check is not fatal, so the value is returned even after a failure and the message shows
    // the command with its reply.
    json ok(std::string_view command, json args = json::object()) {
        const auto reply = desktop->call("main", command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
        return reply.value;
    }
    json error(std::string_view command, json args = json::object(), std::string_view label = "main") {
        const auto reply = desktop->call(label, command, std::move(args));
        EXPECT_FALSE(reply.ok) << command;
        return reply.value;
    }
    // A call from another webview, straight to a dispatcher (the shell's own grants would stop most).
    static json from_webview(std::string label, std::string command, json args) {
        // Builds a dispatcher of its own whose main window is still the usual one, so only the
        // caller's label differs. The command must give exactly one reply, and it must be a
        // failure; otherwise null is returned, which fails the caller's comparison too.
        boost::asio::io_context io;
        Dispatcher d{io.get_executor(), context::main_label};
        EXPECT_TRUE(register_bookmark_commands(d));
        auto call = testing_support::make_call(std::move(command), std::move(args), std::move(label));
        EXPECT_TRUE(d.invoke(call.call));
        io.run();
        EXPECT_EQ(call.replies->count(), 1u);
        EXPECT_FALSE(call.replies->ok());
        return call.replies->count() == 1 ? call.replies->value() : json();
    }
    std::vector<json> events() { return desktop->page("main").events("bookmarks:changed"); }

    // Declared before the settings below because they are built from its path.
    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
    ScopedEnv home{"HOME", (dir.path() / "home").string()};
    // Unset, so that browser profiles are looked for in .config under the temporary home, where
    // the import test puts them.
    ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
    std::unique_ptr<HeadlessDesktop> desktop;
};

TEST_F(BookmarkCommands, AddListMoveDeleteWithEvents) {
    const json tree = ok("bookmarks_tree");
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0]["title"], "Bookmarks bar");
    EXPECT_EQ(tree[0]["children"], json::array());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "orvane" / "bookmarks.sqlite"));

    const json folder = ok("bookmarks_add", {{"input", {{"kind", "folder"}, {"title", "Work"}, {"parentId", bar}}}});
    const json page = ok("bookmarks_add", {{"input", {{"title", "Docs"}, {"url", "https://docs.example/"}}}});
    // Without a parentId a new bookmark goes to the other bookmarks, not to the bar.
    EXPECT_EQ(page["parentId"], bookmarks::other_bookmarks_id);
    const json moved = ok("bookmarks_move", {{"id", page["id"]}, {"parentId", folder["id"]}});
    EXPECT_EQ(moved["parentId"], folder["id"]);
    const json renamed = ok("bookmarks_update", {{"id", page["id"]}, {"patch", {{"title", "Handbook"}}}});
    EXPECT_EQ(renamed["title"], "Handbook");
    // Addresses are compared in a normal form: the missing final slash here and the added fragment
    // on the next line both still find the stored page. The search after them ignores case.
    EXPECT_EQ(ok("bookmarks_is_bookmarked", {{"url", "https://docs.example"}}), true);
    EXPECT_EQ(ok("bookmarks_by_url", {{"url", "https://docs.example/#x"}}).size(), 1u);
    EXPECT_EQ(ok("bookmarks_search", {{"query", "HANDBOOK"}}).size(), 1u);
    const json removed = ok("bookmarks_delete", {{"id", folder["id"]}});
    // Deleting a folder takes its contents along and reports each removed id, the folder first.
    EXPECT_EQ(removed, json::array({folder["id"], page["id"]}));
    EXPECT_EQ(ok("bookmarks_is_bookmarked", {{"url", "https://docs.example"}}), false);

    const auto sent = events();
    // Two adds, a move, an update and a delete make five. The lookups in between add nothing.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], (json{{"reason", "add"}, {"ids", {folder["id"]}}}));
    EXPECT_EQ(sent[2]["reason"], "move");
    EXPECT_EQ(sent[3]["reason"], "update");
    EXPECT_EQ(sent[4], (json{{"reason", "delete"}, {"ids", removed}}));
    // Both entries were deleted above, yet the list since the rename still holds them, so a caller
    // that asks for changes also learns of removals.
    EXPECT_EQ(ok("bookmarks_list", {{"sinceUpdatedAt", renamed["updatedAt"]}}).size(), 2u);
}

TEST_F(BookmarkCommands, FailuresAreErrorObjectsAndSendNoEvent) {
    EXPECT_EQ(error("bookmarks_delete", {{"id", bar}}),
              (json{{"error", "root_immutable"}, {"message", "the root folders cannot be edited, moved or deleted"}}));
    EXPECT_EQ(error("bookmarks_add", {{"input", {{"title", "x"}}}}),
              (json{{"error", "invalid_input"}, {"message", "a bookmark needs a url"}}));
    EXPECT_EQ(error("bookmarks_move", {{"id", "nope"}, {"parentId", bar}})["error"], "not_found");
    // Arguments are decoded before the window check: a bad argument gets the dispatcher's sentence.
    EXPECT_TRUE(from_webview("Main", "bookmarks_search", {{"query", "x"}, {"limit", -1}}).is_string());
    // Near misses of the allowed label: other case, a longer name and a tab. The label must match
    // exactly.
    for (const char* label : {"Main", "main2", "orvane-tab-1"}) {
        EXPECT_EQ(from_webview(label, "bookmarks_tree", json::object()),
                  (json{{"error", "forbidden"}, {"message", "bookmarks are only available to Orvane's main window"}}));
    }
    // Both arguments together and neither of them, on the next check, get the same sentence.
    EXPECT_EQ(error("bookmarks_import", {{"source", "chrome:Default"}, {"htmlPath", "/a.html"}})["message"],
              "pass exactly one of source or htmlPath");
    EXPECT_EQ(error("bookmarks_import", json::object())["message"], "pass exactly one of source or htmlPath");
    EXPECT_EQ(error("bookmarks_import", {{"source", "chrome:Default"}})["error"], "unknown_source");
    EXPECT_EQ(error("bookmarks_export_html", {{"path", "bookmarks.html"}})["message"],
              "expected an absolute path to an .html or .htm file");
    EXPECT_TRUE(events().empty());
}

// Exports, imports into the same store, then imports into an empty one. Titles and addresses hold
// quotes, ampersands, angle brackets and a non-ASCII letter, so the escaping must survive the way
// out and back.
TEST_F(BookmarkCommands, ExportedFileImportsBackUnchanged) {
    const json folder = ok("bookmarks_add", {{"input", {{"kind", "folder"}, {"title", "News & <Views>"}, {"parentId", bar}}}});
    ok("bookmarks_add", {{"input", {{"title", "Quote \"it\" 'now'"}, {"url", "https://q.example/?a=1&b=2"},
                                   {"parentId", folder["id"]}, {"faviconUrl", "https://q.example/i.png"}}}});
    ok("bookmarks_add", {{"input", {{"title", "Niño"}, {"url", "https://xn--nio-8ma.example/"}}}});
    ok("bookmarks_add", {{"input", {{"kind", "folder"}, {"title", "Empty"}}}});
    const std::string path = (dir.path() / "export.HTML").string();
    // The answer counts bookmarks and leaves out the two folders. The upper-case .HTML ending of
    // the path is accepted.
    EXPECT_EQ(ok("bookmarks_export_html", {{"path", path}}), 2);
    // Looks for a leftover temporary file beside the finished export.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find("orvane-tmp"), std::string::npos) << entry.path();
    }

    const json report = ok("bookmarks_import", {{"htmlPath", path}});
    // Everything is already stored: duplicates only, nothing written.
    EXPECT_EQ(report, (json{{"added", 0}, {"skippedDuplicates", 2}, {"skippedUnsupported", 0}, {"folders", 0}, {"folderId", nullptr}}));

    // Into a fresh store, the same file gives the same tree under the import folder.
    const json before = ok("bookmarks_tree");
    // The order matters: the window and the store let go of the database before its folder is
    // deleted, and the new window then starts with an empty one.
    desktop.reset();
    bookmarks::reset_bookmarks_store_for_testing();
    std::filesystem::remove_all(dir.path() / "orvane");
    desktop = std::make_unique<HeadlessDesktop>([](Dispatcher& d) { ASSERT_TRUE(register_bookmark_commands(d)); });
    const json fresh = ok("bookmarks_import", {{"htmlPath", path}});
    EXPECT_EQ(fresh["added"], 2);
    // The three are the import folder, "Bookmarks bar" and the news folder. The folder named
    // "Empty" does not come back, which is why the import folder has two children below.
    EXPECT_EQ(fresh["folders"], 3);
    const json after = ok("bookmarks_tree");
    const json& imported = after[1]["children"][0];
    EXPECT_EQ(imported["title"], "Imported from HTML (export.HTML)");
    EXPECT_EQ(imported["source"], "html");
    ASSERT_EQ(imported["children"].size(), 2u);
    const json& bar_folder = imported["children"][0];
    EXPECT_EQ(bar_folder["title"], "Bookmarks bar");
    EXPECT_EQ(bar_folder["children"][0]["title"], before[0]["children"][0]["title"]);
    const json& link = bar_folder["children"][0]["children"][0];
    const json& original = before[0]["children"][0]["children"][0];
    for (const char* key : {"title", "url", "faviconUrl"}) EXPECT_EQ(link[key], original[key]) << key;
    // Compared in whole seconds because the last three digits do not survive the file:
    // 1700000000123 and 1700000000000 both give 1700000000.
    EXPECT_EQ(link["createdAt"].get<std::int64_t>() / 1000, original["createdAt"].get<std::int64_t>() / 1000);
    EXPECT_EQ(imported["children"][1]["title"], "Niño");
}

// A test that forgets the store while a command of the window still runs on it: the command keeps the
// store it borrowed, which closes only when the command ends.
TEST_F(BookmarkCommands, AStoreForgottenWhileACommandUsesItServesThatCommandToItsEnd) {
    ok("bookmarks_add", {{"input", {{"title", "Kept"}, {"url", "https://kept.example/"}}}});
    boost::asio::io_context io;
    std::shared_ptr<bookmarks::BookmarkStore> borrowed;
    // The coroutine refers to local variables, which is fine because io.run() below finishes it
    // before they go. If opening fails, the pointer stays empty and the check after the run stops
    // the test.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto store = co_await bookmarks::open_bookmarks_store();
            if (store) borrowed = std::move(*store);
        },
        boost::asio::detached);
    io.run();
    ASSERT_TRUE(borrowed);
    bookmarks::reset_bookmarks_store_for_testing();
    const auto tree = borrowed->tree();
    ASSERT_TRUE(tree);
    EXPECT_NE(bookmarks::tree_json_text(*tree).find("https://kept.example/"), std::string::npos);
    // Gives up the last reference held here, so the first store is closed before the next command
    // opens the file.
    borrowed.reset();
    // The next command opens the file again and finds what the first store wrote.
    EXPECT_NE(ok("bookmarks_tree").dump().find("https://kept.example/"), std::string::npos);
}

// Fakes two Chrome profiles, one readable and one with a broken file. The broken one is still
// listed, with a reason and a null count, since 0 would mean an empty profile.
TEST_F(BookmarkCommands, ImportSourcesListsLinuxBrowsers) {
    const auto chrome = dir.path() / "home/.config/google-chrome";
    std::filesystem::create_directories(chrome / "Default");
    std::filesystem::create_directories(chrome / "Profile 2");
    std::ofstream(chrome / "Local State") << R"({"profile":{"info_cache":{"Default":{"name":"  Work "}}}})";
    std::ofstream(chrome / "Default/Bookmarks")
        << R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[{"type":"url","name":"A","url":"https://a.example/"}]}}})";
    std::ofstream(chrome / "Profile 2/Bookmarks") << "not json";
    const json sources = ok("bookmarks_import_sources");
    ASSERT_EQ(sources.size(), 2u);
    // The name comes from Local State with its spaces trimmed: "  Work " gives the profile "Work"
    // and the label "Chrome (Work)".
    EXPECT_EQ(sources[0], (json{{"id", "chrome:Default"}, {"browser", "chrome"}, {"profile", "Work"}, {"label", "Chrome (Work)"},
                                {"countEstimate", 1}, {"available", true}}));
    EXPECT_EQ(sources[1]["reason"], "unreadable");
    EXPECT_TRUE(sources[1]["countEstimate"].is_null());

    const json report = ok("bookmarks_import", {{"source", "chrome:Default"}});
    EXPECT_EQ(report["added"], 1);
    EXPECT_EQ(ok("bookmarks_tree")[1]["children"][0]["title"], "Imported from Chrome (Work)");
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    // An import sends a single event that names just the new folder, not each bookmark in it, so a
    // listener has to read the contents itself.
    EXPECT_EQ(sent[0], (json{{"reason", "import"}, {"ids", {report["folderId"]}}}));
}

}  // namespace
}  // namespace orvane::app
