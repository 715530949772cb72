#include "app/builtin_commands.h"

#include <system_error>
#include <utility>

#include "base/paths.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_or_digit_or_dash(char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-'; }

}  // namespace

bool is_valid_run_id(std::string_view id) {
    if (id.size() < 17 || id.size() > 64) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool ok = i == 8 || i == 15 ? c == '-' : i < 15 ? is_ascii_digit(c) : is_lower_or_digit_or_dash(c);
        if (!ok) return false;
    }
    return true;
}

std::optional<fs::path> test_runs_dir() {
    auto data = base::data_dir();
    if (!data) return std::nullopt;
    return *data / "test-runs";
}

fs::path collection_runs_dir(const fs::path& test_runs) { return test_runs.parent_path() / "collection-runs"; }

base::Result<void> register_builtin_commands(Dispatcher& dispatcher) {
    // The liveness probe: any payload (the UI sends a `value` key) is ignored.
    return dispatcher.add("ping", []() -> CommandResult { return "pong"; });
}

base::Result<void> register_collection_report(Dispatcher& dispatcher, FileOpener opener,
                                              std::function<std::optional<fs::path>()> runs_dir) {
    // The developer-mode window check comes from the command table and runs before this body.
    return dispatcher.add("tests_open_collection_report",
                          [opener = std::move(opener), runs_dir = std::move(runs_dir)](
                              const std::string& report_id, std::optional<bool> reveal) -> CommandResult {
                              const auto test_runs = runs_dir();
                              if (!test_runs) return command_error("no data directory");
                              if (!is_valid_run_id(report_id)) return command_error("not a collection report id");
                              const fs::path report = collection_runs_dir(*test_runs) / report_id / "report.html";
                              std::error_code ec;
                              if (!fs::is_regular_file(report, ec)) {
                                  return command_error("no report for collection run " + report_id);
                              }
                              if (reveal.value_or(false)) {
                                  if (auto shown = opener.reveal(report); !shown) {
                                      return command_error("could not show the report: " + shown.error().message);
                                  }
                              } else if (auto opened = opener.open(report); !opened) {
                                  return command_error("could not open it: " + opened.error().message);
                              }
                              return nullptr;
                          });
}

base::Result<void> register_pip_is_open(Dispatcher& dispatcher, std::function<bool(shell::App*)> pip_window_exists) {
    return dispatcher.add("pip_is_open",
                          [exists = std::move(pip_window_exists)](const CallContext& context) -> CommandResult {
                              return exists(context.app);
                          });
}

base::Result<void> register_streaming_app_open(
    Dispatcher& dispatcher, std::function<base::Result<void>(shell::App*, const std::string&)> open_app_window) {
    return dispatcher.add("streaming_app_open",
                          [open = std::move(open_app_window)](const CallContext& context,
                                                              const std::string& service_id) -> CommandResult {
                              if (auto opened = open(context.app, service_id); !opened) {
                                  return command_error(opened.error().message);
                              }
                              return nullptr;
                          });
}

}  // namespace orvane::app
