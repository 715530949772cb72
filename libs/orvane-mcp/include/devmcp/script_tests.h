#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "pagedata/secret_scope.h"
#include "test_runner/runner.h"

namespace orvane::devmcp {

namespace asio = boost::asio;

// What a script's host call answers: a value, or the one line of text the script throws.
using ScriptCallReply = std::expected<nlohmann::ordered_json, std::string>;

// A progress line of the calling tools/call; empty when the call carried no progress token. Never waits.
using ProgressReporter = std::function<void(std::string)>;

// One tool call of a script through the one call path (the script's refusals, availability, audit),
// the given tab standing in when the arguments name none: the tool's value or error text, and the
// secret a credential fill typed (the script never sees it, but its test runs mask it).
using ScriptToolCaller = std::function<asio::awaitable<test_runner::ToolAnswer>(
    std::string tool, nlohmann::json arguments, std::optional<std::string> default_tab)>;

// A replay entered in the program's table of running tests before it is prepared, so that the
// control commands find it from the start. `stop` is the script run's stop flag; `exclusive` refuses
// the reservation while another run of the same test is in the table.
struct ReplayReservation {
    std::string run_id{}, test_id{};
    std::uint64_t slow_mo_ms = 0;
    bool step_mode = false;
    std::shared_ptr<std::atomic<bool>> stop{};
    bool exclusive = false;
};

// The test state of one script run, as the program's test runner keeps it. The script job calls it
// from the run's one task, one call at a time, and keeps it until the job's last wait; the tool
// caller it started with is valid for as long.
class ScriptTests {
public:
    virtual ~ScriptTests() = default;
    // A test operation of the script ("begin", "stepStart", "expectRequest", ...).
    virtual asio::awaitable<ScriptCallReply> test_op(std::string name, nlohmann::json arguments) = 0;
    // A tool call of the script, inside a test run or not.
    virtual asio::awaitable<ScriptCallReply> tool_call(std::string tool, nlohmann::json arguments) = 0;
    // The script is over; `error` says why it failed, none when it returned. A test it left open is
    // ended with it, or with the text that the script did not await its test (the end finishes in the
    // background when it takes longer than the runner waits). Answers the results of the script's
    // test runs, in order.
    virtual asio::awaitable<std::vector<nlohmann::json>> finish(std::optional<std::string> error) = 0;
    // The secrets the script run typed so far (its test runs' included) by tab: the one place a
    // script's typed secrets are learned; the job masks its reply with them and keeps them when it ends.
    // None in a program that records no tests.
    virtual std::shared_ptr<pagedata::SecretScope> secret_scope() const { return nullptr; }
};

}  // namespace orvane::devmcp
