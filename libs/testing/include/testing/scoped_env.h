#pragma once
#include <optional>
#include <string>

namespace orvane::testing {

// Sets (or, with nullopt, unsets) an environment variable for one scope, then puts the old value
// back. Not thread-safe: the environment is the process's.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace orvane::testing
