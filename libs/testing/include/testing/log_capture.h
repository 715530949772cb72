#pragma once
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

#include "base/logging.h"

namespace orvane::testing {

// Captures what the program logs while it lives, in the log file's line layout, under the given
// filter directives (the program's defaults unless told otherwise); then installs an empty pipeline.
class LogCapture {
public:
    explicit LogCapture(std::string_view directives = base::log::default_directives);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    bool contains(std::string_view needle) const;
    std::size_t count(std::string_view needle) const;

private:
    std::ostringstream m_out;
};

}  // namespace orvane::testing
