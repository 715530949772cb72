#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "devmcp/script.h"
#include "devmcp/tools.h"
#include "test_records/saved_tests.h"

namespace orvane::devmcp {

// Replays of saved tests: the preparation (the test, its project, env, checks, tab and script), and
// the starts of test_run and of ▶ Play.

inline constexpr std::chrono::seconds play_time_limit{1800};
inline constexpr std::uint64_t default_play_slow_mo_ms = 600;
inline constexpr std::uint64_t max_play_slow_mo_ms = 5000;

// "play-" and 12 lower-case hex digits; nothing when the system random source failed.
std::optional<std::string> new_play_run_id();

struct ReplayRequest {
    std::string test_id{};
    std::optional<std::filesystem::path> project_root{};  // the caller's chosen project; none: every known one
    std::optional<std::string> env{}, record{}, tab_id{};
    std::string run_id{};
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::chrono::milliseconds timeout = play_time_limit;
};

// A prepared replay: the script run as the job takes it, and what the starter answers with.
struct ReplayJob {
    ScriptRun run;
    std::string tab_id;
    test_records::Meta meta;
};

// The saved script as one test named after the saved test, unless it calls the test API itself.
std::string replay_script(const test_records::Meta&, std::string_view script, test_records::RecordMode record);

// Finds the test, reads its project, chooses the env, checks protected envs, credentials, the record
// mode, the switches and the tab (or opens one at the env's base URL), and builds the script run. The
// tab opened through the session's tool path stays open when a later step fails. A refusal keeps its
// code (keyring_unreadable while the env's site waits for the secrets a restored tab kept), so that
// the Tests panel tells it apart.
asio::awaitable<std::expected<ReplayJob, ToolError>> prepare_replay(ToolHost& host, SessionContext& session,
                                                                    ReplayRequest request);

// A ▶ Play start: reserves the run (refused while the test runs when `exclusive`), prepares it and
// starts it in the background; answers {runId, tabId}. The run is in the host's table of running
// tests before this answers and leaves it when its script run ends.
struct PlayStart {
    std::string test_id{};
    std::optional<std::filesystem::path> project_root{};
    std::optional<std::string> env{}, record{}, tab_id{};
    std::uint64_t slow_mo_ms = default_play_slow_mo_ms;
    bool step_mode = false;
    bool exclusive = false;
    std::uint64_t session_id = 0;  // 0: started from the UI
};
struct PlayStarted {
    std::string run_id, tab_id;
    test_records::Meta meta;
};
nlohmann::ordered_json run_started_json(const PlayStarted&);
// `host` must outlive the run (the desktop's host lives as long as the process).
asio::awaitable<std::expected<PlayStarted, ToolError>> start_saved_play(ToolHost& host, PlayStart start);

// Why a test that is not read-only may not run on the protected env `env`.
std::string protected_env_refusal(std::string_view test_id, std::string_view env);

// Replays need developer mode with its script and tests groups; the refusal when they are off.
inline constexpr std::string_view tests_off_text =
    "tests are off: turn on Developer mode, scripts and tests in Orvane → Settings → Developer";
bool tests_switched_on(const Settings&);

// The refusal text of a run of a test that is already running.
std::string already_running_text(std::string_view test_id);

// test_open_in_orvane's `play` and `slowMoMs`: nothing to only open the test, the slow motion of a
// run to start, or the refusal.
std::expected<std::optional<std::uint64_t>, std::string> check_play_options(const nlohmann::json& args);

asio::awaitable<ToolOutcome> tool_test_run(ToolCall& call);
asio::awaitable<ToolOutcome> tool_test_open_in_orvane(ToolCall& call);

}  // namespace orvane::devmcp
