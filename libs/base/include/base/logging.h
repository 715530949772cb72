#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace orvane::base::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// A filter in the "warn,target=level" directive syntax. A target directive covers every target that
// begins with it; the longest one wins. Targets without any matching directive are off.
class Filter {
public:
    // Fails (nullopt) when any directive is not a level or target=level with a known level.
    static std::optional<Filter> parse(std::string_view directives);
    static Filter defaults();
    Level level_for(std::string_view target) const;
    const std::string& text() const { return m_text; }

private:
    struct Directive {
        std::string target;  // empty: applies to every target
        Level level;
    };
    std::vector<Directive> m_directives;
    std::string m_text;
};

inline constexpr std::string_view default_directives = "warn,orvane_desktop=info,kivo_client=info,llm_client=info";

// The process-wide pipeline: a filter and the sinks every logger writes to.
struct Pipeline {
    Filter filter = Filter::defaults();
    std::vector<spdlog::sink_ptr> sinks;
};

// Replaces the process-wide pipeline; loggers handed out earlier follow it. Safe from any thread.
void install(Pipeline pipeline);

// The logger for a target (a module path such as "orvane_desktop::app"). Until install() runs,
// loggers write to standard error under the default filter.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// The line layout both outputs share: RFC 3339 UTC time with microseconds, level, target, message.
std::unique_ptr<spdlog::formatter> make_formatter();

inline constexpr std::string_view instance_lock_name = "orvane.lock";

// Sets up the desktop program's logging: filter from SPDLOG_LEVEL (defaults when unusable), colour on
// standard output unless NO_COLOR is non-empty, and "orvane.log" in data_dir with the previous run's
// file kept as "orvane.log.1". Returns the log file's path, or nullopt when there is no log file.
// Only the holder of data_dir's instance lock (an exclusive flock on `instance_lock_name`, taken here
// and held until the process ends) rotates and empties the log; a second instance on the same folder
// appends to the running one's file.
std::optional<std::filesystem::path> setup(const std::optional<std::filesystem::path>& data_dir);

// Renders the fields that follow a message: ` name=value` each. Text values are quoted, absent ones
// print as "none".
struct Field {
    std::string_view name;
    std::optional<std::string> value;
    bool quoted = true;
};
std::string fields(std::initializer_list<Field> list);

}  // namespace orvane::base::log
