/*
 * Routes the log into an in-memory stream for the object's lifetime, so that tests can search the
 * formatted text.
 */
#include "testing/log_capture.h"

#include <memory>

#include <spdlog/sinks/ostream_sink.h>

namespace orvane::testing {

LogCapture::LogCapture(std::string_view directives) {
    base::log::Pipeline pipeline;
    // Directives that do not parse fall back to the default filter.
    pipeline.filter = base::log::Filter::parse(directives).value_or(base::log::Filter::defaults());
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out);
    sink->set_formatter(base::log::make_formatter());
    pipeline.sinks.push_back(std::move(sink));
    base::log::install(std::move(pipeline));
}

// Installs an empty pipeline, not the earlier one.
LogCapture::~LogCapture() { base::log::install(base::log::Pipeline{}); }

std::string LogCapture::text() const { return m_out.str(); }

bool LogCapture::contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

std::size_t LogCapture::count(std::string_view needle) const {
    const std::string all = text();
    std::size_t n = 0;
    // Resumes after each match, so overlaps are not counted: "aa" occurs once in "aaa".
    for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace orvane::testing
