// test_runs_list and test_run_get over run folders written from real reports.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "base/runtime.h"
#include "devmcp/handler.h"
#include "test_records/report_files.h"
#include "test_records/run_dirs.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace tr = test_records;

// Lives in an unnamed namespace, so it cannot clash with a class of the same name in another test
// source linked into the same program.
class RunsHost final : public HostWithOwnRoles<ServerHost> {
public:
    Settings settings_snapshot() const override { return settings; }
    ServerInfo server_info() const override { return {}; }
    void on_session_change(const SessionEvent&) override {}
    std::optional<std::filesystem::path> test_runs_dir() const override { return runs; }

    Settings settings;
    std::optional<std::filesystem::path> runs;
};

// Everything that identifies a step comes from its index: 2 gives "step 2", a URL ending in /2 and
// the file 02-step2-final.png. Tests can therefore tell from an answer which step it came from.
tr::Step step_of(std::uint64_t index, tr::Status status) {
    tr::Step s;
    s.index = index;
    s.name = fmt::format("step {}", index);
    s.status = status;
    s.evidence.url = "https://example.test/" + std::to_string(index);
    s.evidence.screenshots.push_back({fmt::format("{:02}-step{}-final.png", index, index), "final", true, 4, 1});
    // One failed request of two, with lines, so that the counts in a short step and the lines in a
    // verbose one can be checked apart.
    s.evidence.network = tr::NetEvidence{.total = 2, .failed = 1, .lines = {"GET /a 500", "GET /b 200"}};
    return s;
}

struct Tools : ::testing::Test {
    testing::TempDir dir;
    std::shared_ptr<RunsHost> host = std::make_shared<RunsHost>();
    std::shared_ptr<McpServerState> state = std::make_shared<McpServerState>(DevEndpoint{}, host, std::nullopt, "t");
    // Chosen by create_run_dir when the runs are written, so tests use these and not fixed ids.
    std::string passed_id, failed_id;

    void SetUp() override {
        host->settings.enabled = true;
        host->settings.groups.tests = true;
        host->settings.groups.script = true;
        host->runs = dir.path() / "test-runs";
        tr::Report passed;
        passed.name = "three steps";
        passed.startedAt = 1'700'000'000'000;
        passed.scriptRunId = "s1";
        passed.steps = {step_of(1, tr::Status::passed), step_of(2, tr::Status::passed), step_of(3, tr::Status::passed)};
        passed_id = write(passed);
        // Copies the report as it was before writing: write takes its argument by value, so the id
        // and totals of the first run are not carried over.
        tr::Report failed = passed;
        failed.name = "fails";
        // Start times are in milliseconds and ids show whole seconds, so one second later gives
        // this run a later id and makes it the newest.
        failed.startedAt += 1000;
        // The vector counts from 0 and steps from 1, so this is step 2, the one whose screenshot
        // holds "PNG2".
        failed.steps[1].status = tr::Status::failed;
        failed.steps[1].error = "boom";
        failed_id = write(failed);
    }
    // Stores a run the way the application lays it out, with folder, report and screenshots, and
    // returns the id it was given.
    std::string write(tr::Report r) {
        const auto created = tr::create_run_dir(*host->runs, r.startedAt, r.name);
        r.id = created->id;
        // Must come before the report is written, or the file would lack the totals. The end time
        // is 500 ms after the start, which the list shows as "500ms".
        tr::finalize_run_totals(r, r.startedAt + 500);
        EXPECT_TRUE(tr::write_report_files(created->path, r, {}, true).has_value());
        // Not real images: "PNG" and the step index are enough to recognise which file was
        // returned.
        for (const tr::Step& s : r.steps)
            std::ofstream(created->path / s.evidence.screenshots[0].file, std::ios::binary) << "PNG" << s.index;
        return r.id;
    }
    // A tool's refusal is still a successful RPC result with isError set, so a true RpcResult
    // alone does not mean that the tool did its work.
    RpcResult call_tool(const std::string& name, json arguments) {
        auto future = asio::co_spawn(base::shared_runtime().executor(),
                                     handle_mcp_request(state, 1, "tools/call", {{"name", name}, {"arguments", std::move(arguments)}}, {}),
                                     asio::use_future);
        if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no answer");
        return future.get();
    }
    // The JSON inside the fenced text item.
    static json fenced_json(const json& item) {
        const std::string text = item["text"];
        // Takes the text from the first line that starts with a brace to the last closing brace.
        // In "ab\n{1}" start is 2 and end is 5, so substr(3, 3) gives "{1}". Text after the JSON
        // must not contain a closing brace.
        const auto start = text.find("\n{");
        const auto end = text.rfind('}');
        return json::parse(text.substr(start + 1, end - start));
    }
};

TEST_F(Tools, ListsNewestFirstWithinTheLimit) {
    const auto listed = call_tool("test_runs_list", json::object());
    ASSERT_TRUE(listed) << listed.error().message;
    const std::string text = (*listed)["content"][0]["text"];
    // One search string spans both lines, so it checks their order and that nothing stands between
    // them. "2/3" is passed steps of all steps.
    EXPECT_NE(text.find(failed_id + " failed 2/3 500ms fails\n" + passed_id + " passed 3/3 500ms three steps"), std::string::npos) << text;
    EXPECT_NE(text.find("2 shown · folder "), std::string::npos);

    // Pairs of limit and expected count. 0 is raised to 1, while text and a negative number are
    // ignored and show both runs; 500 also shows both, as there are no more.
    for (const auto& [limit, count] : std::vector<std::pair<json, std::size_t>>{{0, 1}, {"x", 2}, {-3, 2}, {500, 2}}) {
        const std::string t = (*call_tool("test_runs_list", {{"limit", limit}}))["content"][0]["text"];
        EXPECT_NE(t.find(fmt::format("{} shown", count)), std::string::npos) << limit.dump();
    }
    // A folder that is named but absent gives a hint on how to make a run; an unset one, further
    // down, gives a plain statement that there is none.
    host->runs = dir.path() / "none";
    const std::string empty = (*call_tool("test_runs_list", json::object()))["content"][0]["text"];
    EXPECT_NE(empty.find("(no test runs yet: run_script with orvane.test(...) or test: {name})"), std::string::npos);
    host->runs.reset();
    EXPECT_EQ((*call_tool("test_run_get", json::object()))["content"][0]["text"], "this Orvane has no test runs folder");
}

TEST_F(Tools, GetShowsFailedStepsInFullAndPassedOnesShort) {
    const auto got = call_tool("test_run_get", {{"id", failed_id}});
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ((*got)["isError"], false) << (*got)["content"][0]["text"];
    const json data = fenced_json((*got)["content"][0]);
    EXPECT_EQ(data["record"], "steps");
    const json& steps = data["steps"];
    // A passed step is cut down to screenshot names and request counts in place of its evidence.
    EXPECT_EQ(steps[0]["screenshots"], json::array({"01-step1-final.png"}));
    EXPECT_EQ(steps[0]["requests"], (json{{"failed", 1}, {"total", 2}}));
    EXPECT_FALSE(steps[0].contains("evidence"));
    EXPECT_EQ(steps[1]["error"], "boom");
    // The failed step keeps its evidence, but the request lines are still left out unless verbose
    // is asked for.
    EXPECT_FALSE(steps[1]["evidence"]["network"].contains("lines"));

    // With verbose even the passed first step carries its full evidence, lines included.
    const json verbose = fenced_json((*call_tool("test_run_get", {{"id", failed_id}, {"verbose", true}}))["content"][0]);
    EXPECT_EQ(verbose["steps"][0]["evidence"]["network"]["lines"].size(), 2U);
}

TEST_F(Tools, IncludeScreenshotReturnsThePng) {
    // No step is named, so the tool has to choose one, and the failed step is expected.
    const auto got = call_tool("test_run_get", {{"id", failed_id}, {"includeScreenshot", true}});
    ASSERT_TRUE(got);
    const json& content = (*got)["content"];
    // The JSON part first, then the picture.
    EXPECT_EQ(fenced_json(content[0])["screenshot"], "02-step2-final.png");
    ASSERT_EQ(content[1]["type"], "image");
    EXPECT_EQ(content[1]["data"], "UE5HMg==");  // "PNG2": the failed step's shot

    // An explicit step overrides that choice: "UE5HMw==" is "PNG3". The content is copied out
    // because the call's result is a temporary.
    const json third = (*call_tool("test_run_get", {{"id", failed_id}, {"includeScreenshot", true}, {"step", 3}}))["content"];
    EXPECT_EQ(third[1]["data"], "UE5HMw==");
    // An unknown step gives no picture to index, so only the first item, the text, is looked at.
    const json none = (*call_tool("test_run_get", {{"id", failed_id}, {"includeScreenshot", true}, {"step", 99}}))["content"];
    EXPECT_EQ(none[0]["type"], "text");

    // SetUp never sets this group, so the pictures above depend on its default being on.
    host->settings.groups.screenshot = false;
    EXPECT_EQ((*call_tool("test_run_get", {{"id", failed_id}, {"includeScreenshot", true}}))["content"][0]["text"],
              "includeScreenshot needs the screenshot group, which the user turned off");
}

TEST_F(Tools, RefusesIdsOutsideTheFolder) {
    // Three separate checks: the shape of the id, its type (a number reads as missing), and
    // whether the run exists. The path case is refused by shape, with a message of its own.
    const std::pair<json, std::string> cases[] = {
        {json{{"id", "../x"}}, "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)"},
        {json{{"id", 5}}, "missing string argument `id`"},
        {json{{"id", "20261104-153012-gone"}}, "no test run 20261104-153012-gone (it may have been deleted to keep the newest runs)"},
    };
    for (const auto& [args, message] : cases) {
        const auto got = call_tool("test_run_get", args);
        // Unlike resources/read, which answers with an RPC error, the tool reports these inside a
        // normal result.
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["isError"], true);
        EXPECT_EQ((*got)["content"][0]["text"], message);
    }
}

}  // namespace
}  // namespace orvane::devmcp
