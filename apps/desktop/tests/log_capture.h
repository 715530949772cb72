/*
 * Routes logging into a string stream through a pipeline with a single sink, and the query methods
 * search a copy of that text.
 */
#pragma once
// Captures what the program logs while it lives (the default filter unless told otherwise), then puts
// an empty pipeline back.
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include <spdlog/sinks/ostream_sink.h>

#include "base/logging.h"

namespace orvane::app::testing_support {

class LogCapture {
public:
    explicit LogCapture(std::string_view directives = base::log::default_directives) {
        base::log::Pipeline p;
        // Directives that do not parse fall back to the default filter.
        p.filter = base::log::Filter::parse(directives).value_or(base::log::Filter::defaults());
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out);
        sink->set_formatter(base::log::make_formatter());
        p.sinks.push_back(std::move(sink));
        base::log::install(std::move(p));
    }
    // The sink holds a reference to m_out, so the pipeline is replaced here, before the members
    // are destroyed.
    ~LogCapture() { base::log::install(base::log::Pipeline{}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return m_out.str(); }
    bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }
    std::size_t count(std::string_view needle) const {
        const std::string all = text();
        std::size_t n = 0;
        // Steps past each whole match, so overlaps are not counted: "aa" occurs twice in "aaaa".
        // The needle must not be empty, as its length is the step.
        for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
        return n;
    }

private:
    std::ostringstream m_out;
};

}  // namespace orvane::app::testing_support
