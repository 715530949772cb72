/*
 * Overrides or unsets one environment variable and puts its earlier state back on destruction.
 */
#include "testing/scoped_env.h"

#include <cstdlib>

namespace orvane::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
    // Copied before the change, which may invalidate getenv's pointer; no value means unset.
    if (const char* old = std::getenv(m_name.c_str())) m_old = old;
    if (value) {
        ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (m_old) {
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

}  // namespace orvane::testing
