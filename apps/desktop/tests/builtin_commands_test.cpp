/*
 * Sends calls built by make_call to a command dispatcher and compares the recorded replies with
 * exact values and messages. The dispatcher tests build their own io_context and Dispatcher,
 * register one group of commands and invoke them without running the io_context, so a reply is
 * seen only if the command answers inside invoke. The ping test goes through the program-wide
 * handler instead, which register_commands must fill first. The collection report tests share a
 * fixture with a temporary folder tree and an opener made of lambdas, which log their calls and
 * fail on request.
 */
#include "app/builtin_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/startup.h"
#include "context/labels.h"
#include "devmcp/collections.h"
#include "dispatch_test_support.h"
#include "recorded_tests/paths.h"
#include "recorded_tests/report_commands.h"
#include "shell/opener.h"
#include "test_records/collection_runs.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using recorded_tests::FileOpener;
using recorded_tests::register_collection_report;
using testing_support::make_call;

// The collection folder comes from the test runs folder by replacing its last component. The
// fixture below builds its paths with the same function, so this literal is what pins the real
// location.
TEST(RunIds, CollectionRunsSitBesideTestRuns) {
    EXPECT_EQ(test_records::collection_runs_dir("/data/orvane/test-runs"), fs::path("/data/orvane/collection-runs"));
}

// A temporary test runs folder with one collection run that has a report and one that has none.
class CollectionReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane-report-XXXXXX";
        // mkdtemp fills in the X characters in place, so the pattern must be a writable array and
        // root can be set only after the call.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        runs = root / "test-runs";
        // Only this sibling of test-runs is created. The test-runs folder itself stays absent, so
        // a report is found only by deriving the sibling path from it.
        const fs::path collections = test_records::collection_runs_dir(runs);
        fs::create_directories(collections / with_report);
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before a command looks for it.
        std::ofstream(collections / with_report / "report.html") << "<!doctype html><title>report</title>";
        fs::create_directories(collections / without_report);
        // A directory with the report's name: a check for mere existence would accept it, while
        // the refusal test expects it to count as no report.
        fs::create_directories(collections / folder_named_report / "report.html");
        // Both lambdas log before they look at `fail`, so `calls` also holds the attempts that
        // failed. They ignore the App pointer, as these tests create no application.
        opener.reveal = [this](shell::App*, const fs::path& path) -> base::Result<void> {
            calls.push_back("reveal " + path.string());
            if (fail) return failure("no file manager");
            return {};
        };
        opener.open = [this](shell::App*, const fs::path& path) -> base::Result<void> {
            calls.push_back("open " + path.string());
            if (fail) return failure("no handler for text/html");
            return {};
        };
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs one command from registration to reply. Each call gets a fresh dispatcher, so the
    // command can be registered again every time, while `calls` and the flags carry over within a
    // test.
    testing_support::Replies call(json payload, std::string webview = "main",
                                  std::function<std::optional<fs::path>()> runs_dir = {}) {
        boost::asio::io_context io;
        Dispatcher dispatcher(io.get_executor(), context::main_label);
        // An empty std::function means the caller gave none and the fixture's folder is used. A
        // function that returns no folder is not empty, so it passes through unchanged.
        if (!runs_dir) runs_dir = [this] { return std::optional(runs); };
        // EXPECT is needed here because ASSERT macros return without a value and so compile only
        // in void functions.
        EXPECT_TRUE(register_collection_report(dispatcher, opener, runs_dir));
        auto c = make_call("tests_open_collection_report", std::move(payload), std::move(webview));
        // invoke gives true when the command took the call, even if it then replies with an error.
        // The refusal cases pass through this line too.
        EXPECT_TRUE(dispatcher.invoke(c.call));
        // Answered at once: the reply is there before anything runs.
        EXPECT_EQ(c.replies->count(), 1u);
        return *c.replies;
    }

    fs::path report_of(std::string_view id) const {
        return test_records::collection_runs_dir(runs) / id / "report.html";
    }

    // All three ids have a valid shape, so they get past the id check and differ only in what the
    // disk holds.
    const std::string with_report = "20250101-120000-checkout";
    const std::string without_report = "20250101-120000-empty";
    const std::string folder_named_report = "20250101-120000-odd";
    // Builds the error at call time, so a test can flip `no_handler` between two calls. The code
    // name set here is what turns the command's plain message into a JSON object.
    std::unexpected<base::Error> failure(std::string message) const {
        base::Error error{base::ErrorCode::Io, std::move(message)};
        if (no_handler) error.code_name = std::string(shell::no_handler_code);
        return std::unexpected(std::move(error));
    }

    fs::path root, runs;
    FileOpener opener;
    std::vector<std::string> calls;
    bool fail = false;
    // Has an effect only together with `fail`, since the lambdas build an error only then.
    bool no_handler = false;
};

// A missing, null or false `reveal` opens the report, and only true shows it in its folder. A
// successful call replies with null.
TEST_F(CollectionReportTest, OpensOrRevealsAnExistingReport) {
    auto replies = call({{"reportId", with_report}});
    EXPECT_TRUE(replies.ok());
    EXPECT_EQ(replies.value(), nullptr);
    replies = call({{"reportId", with_report}, {"reveal", nullptr}});
    EXPECT_TRUE(replies.ok());
    replies = call({{"reportId", with_report}, {"reveal", false}});
    EXPECT_TRUE(replies.ok());
    replies = call({{"reportId", with_report}, {"reveal", true}});
    EXPECT_TRUE(replies.ok());
    // One entry for each of the four calls, in call order, as the list is kept between them.
    const std::string report = report_of(with_report).string();
    EXPECT_EQ(calls, (std::vector<std::string>{"open " + report, "open " + report, "open " + report,
                                               "reveal " + report}));
}

// The first case breaks two rules, a missing reportId and a webview other than main, and expects
// the argument message, so arguments are read before the window is checked. The window comes
// before the id and the disk: a valid id with an existing report is still refused from a tab.
TEST_F(CollectionReportTest, RefusalsInTheirOrder) {
    struct Case {
        std::string_view what;
        json payload;
        std::string webview;
        std::string error;
    };
    // "20250101-120000-" is 8 digits, a dash, 6 digits and a dash: 16 bytes with no name after
    // them, hence refused. The climbing id gets the same message, not the one for a missing
    // report, so the shape is judged apart from the lookup.
    const std::vector<Case> cases = {
        {"argument error first", json{{"reveal", true}}, "pip",
         "invalid args `reportId` for command `tests_open_collection_report`: command tests_open_collection_report "
         "missing required key reportId"},
        {"argument error", json{{"reportId", with_report}, {"reveal", "yes"}}, "main",
         "invalid args `reveal` for command `tests_open_collection_report`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"not the main webview, although the report exists", json{{"reportId", with_report}}, "orvane-tab-1",
         "Developer mode commands are only available to Orvane's main window"},
        {"upper case after the second dash", json{{"reportId", "20250101-120000-Checkout"}}, "main",
         "not a collection report id"},
        {"climbing out", json{{"reportId", "../20250101-120000-checkout"}}, "main", "not a collection report id"},
        {"16 bytes", json{{"reportId", "20250101-120000-"}}, "main", "not a collection report id"},
        {"no report.html", json{{"reportId", without_report}}, "main",
         "no report for collection run " + without_report},
        {"report.html is a folder", json{{"reportId", folder_named_report}}, "main",
         "no report for collection run " + folder_named_report},
        {"no such run", json{{"reportId", "20250101-120000-gone"}}, "main",
         "no report for collection run 20250101-120000-gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto replies = call(c.payload, c.webview);
        // Fatal, because the next line reads the first reply by index.
        ASSERT_EQ(replies.count(), 1u);
        EXPECT_FALSE(replies.sent[0].ok);
        EXPECT_EQ(replies.value(), c.error);
    }
    // No refused call may have reached the opener.
    EXPECT_TRUE(calls.empty());
}

// The message prefix depends on the action, open or reveal, and the opener's own text follows it.
TEST_F(CollectionReportTest, SystemFailuresAndAMissingDataFolder) {
    fail = true;
    EXPECT_EQ(call({{"reportId", with_report}}).value(), "could not open it: no handler for text/html");
    EXPECT_EQ(call({{"reportId", with_report}, {"reveal", true}}).value(),
              "could not show the report: no file manager");
    // No program for the file: the UI gets the file, or the folder of a reveal, to show another way.
    no_handler = true;
    const fs::path report = report_of(with_report);
    EXPECT_EQ(call({{"reportId", with_report}}).value(),
              (json{{"error", "no_handler"},
                    {"message", "could not open it: no handler for text/html"},
                    {"path", report.string()}}));
    EXPECT_EQ(call({{"reportId", with_report}, {"reveal", true}}).value(),
              (json{{"error", "no_handler"},
                    {"message", "could not show the report: no file manager"},
                    {"path", report.parent_path().string()}}));
    // Clears both flags, so the last error can come only from the missing folder.
    fail = no_handler = false;
    const auto no_data = call({{"reportId", with_report}}, "main", [] { return std::optional<fs::path>(); });
    EXPECT_EQ(no_data.value(), "no data directory");
}

// Ping ignores its payload, whether object, array, string or raw bytes, and answers from a webview
// other than main as well.
TEST(BuiltinCommands, PingThroughTheProgramsHandler) {
    register_commands();
    for (const shell::Payload& payload :
         {shell::Payload(json::object()), shell::Payload(json{{"value", 1}}), shell::Payload(json::array({1, 2})),
          shell::Payload(json("text")), shell::Payload(std::vector<std::uint8_t>{7})}) {
        auto call = make_call("ping", payload, "pip");
        ASSERT_TRUE(invoke_handler(call.call));
        ASSERT_TRUE(call.replies->ok());
        EXPECT_EQ(call.replies->value(), "pong");
    }
    // Command names are case-sensitive: "Ping" is not taken, and invoke_handler returns false. The
    // same goes for secret_get after register_commands alone.
    auto capital = make_call("Ping", json::object());
    EXPECT_FALSE(invoke_handler(capital.call));
    auto secret = make_call("secret_get", json::object());
    EXPECT_FALSE(invoke_handler(secret.call));
}

// With no application there is no window to ask about, and the answer is a plain false, not an
// error. The unknown key does no harm.
TEST(BuiltinCommands, PipIsOpenWithoutAnApplication) {
    boost::asio::io_context io;
    Dispatcher dispatcher(io.get_executor(), context::main_label);
    ASSERT_TRUE(register_builtin_commands(dispatcher));
    auto call = make_call("pip_is_open", json{{"ignored", true}});
    ASSERT_TRUE(dispatcher.invoke(call.call));
    EXPECT_EQ(call.replies->value(), false);
}

TEST(BuiltinCommands, StreamingAppOpenPassesTheBodysAnswer) {
    boost::asio::io_context io;
    Dispatcher dispatcher(io.get_executor(), context::main_label);
    std::vector<std::string> opened;
    ASSERT_TRUE(register_streaming_app_open(dispatcher, [&](shell::App*, const std::string& id) -> base::Result<void> {
        // Returns before logging, so `opened` holds accepted ids only. The final comparison also
        // shows that the call with a number for serviceId did not reach this body.
        if (id == "nope") return base::fail(base::ErrorCode::NotFound, "unknown streaming service nope");
        opened.push_back(id);
        return {};
    }));
    auto ok = make_call("streaming_app_open", json{{"serviceId", "netflix"}});
    ASSERT_TRUE(dispatcher.invoke(ok.call));
    EXPECT_TRUE(ok.replies->ok());
    EXPECT_EQ(ok.replies->value(), nullptr);
    auto failed = make_call("streaming_app_open", json{{"serviceId", "nope"}});
    ASSERT_TRUE(dispatcher.invoke(failed.call));
    EXPECT_EQ(failed.replies->value(), "unknown streaming service nope");
    auto bad = make_call("streaming_app_open", json{{"serviceId", 1}});
    ASSERT_TRUE(dispatcher.invoke(bad.call));
    EXPECT_EQ(bad.replies->value(),
              "invalid args `serviceId` for command `streaming_app_open`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(opened, std::vector<std::string>{"netflix"});
}

TEST(BuiltinCommands, CollectionStopReachesTheRunningCollectionOnly) {
    boost::asio::io_context io;
    Dispatcher dispatcher(io.get_executor(), context::main_label);
    ASSERT_TRUE(recorded_tests::register_collection_stop(dispatcher));
    auto control = std::make_shared<devmcp::CollectionControl>("col-0000000000cd");
    // Running collections are registered without a dispatcher, so the entry is shared by the whole
    // process and has to be taken out again further down.
    devmcp::enter_running_collection(control);

    // Must come before the valid stop: once a stop was requested, the flag could no longer show
    // that this refused call left it alone.
    auto other_window = make_call("tests_collection_stop", json{{"collectionRunId", "col-0000000000cd"}}, "pip");
    ASSERT_TRUE(dispatcher.invoke(other_window.call));
    EXPECT_EQ(other_window.replies->value(), "Developer mode commands are only available to Orvane's main window");
    EXPECT_FALSE(control->stop_requested());

    auto stop = make_call("tests_collection_stop", json{{"collectionRunId", "col-0000000000cd"}});
    ASSERT_TRUE(dispatcher.invoke(stop.call));
    EXPECT_EQ(stop.replies->count(), 1u);  // answered at once
    EXPECT_TRUE(stop.replies->ok());
    EXPECT_EQ(stop.replies->value(), nullptr);
    EXPECT_TRUE(control->stop_requested());

    // The test still holds the control, yet the same id is now unknown, because the lookup goes by
    // the running entry and not by the object's lifetime.
    devmcp::leave_running_collection("col-0000000000cd");
    auto gone = make_call("tests_collection_stop", json{{"collectionRunId", "col-0000000000cd"}});
    ASSERT_TRUE(dispatcher.invoke(gone.call));
    EXPECT_EQ(gone.replies->value(), "no running collection col-0000000000cd");
}

}  // namespace
}  // namespace orvane::app
