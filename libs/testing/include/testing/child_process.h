#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace orvane::testing {

// Starts `program` (no arguments) with this process's environment, `set` laid over it and `unset`
// taken out, and returns its pid (-1 when fork fails). The caller waits for it or kills it.
pid_t spawn_with_environment(const std::string& program, const std::map<std::string, std::string>& set,
                             const std::vector<std::string>& unset = {});

// Whether the process `pid`, not a child of this one, ends within `wait`: it is gone, or a zombie that
// its new parent has not collected yet.
bool process_ends_within(pid_t pid, std::chrono::milliseconds wait);

// The engine's page processes (WebKitWebProcess) that this process started, from any of its threads.
std::vector<pid_t> engine_page_processes();

}  // namespace orvane::testing
