/*
 * Sends GLib's structured log records to the program's own loggers, one logger per GLib domain,
 * after route_glib_logs has installed the writer.
 */
#include "shell/glib_log.h"

#include <string>

#include <glib.h>

#include "base/logging.h"

namespace orvane::shell {
namespace {

GLogWriterOutput write_to_pipeline(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        const auto value = [&] {
            // A negative length marks a null-terminated string; otherwise the value has exactly
            // that many bytes and may lack a terminator.
            return fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                        : std::string_view(static_cast<const char*>(fields[i].value),
                                                           static_cast<std::size_t>(fields[i].length));
        };
        if (key == "GLIB_DOMAIN") domain = value();
        if (key == "MESSAGE") message = value();
    }
    // Each library logs under its own domain ("Gtk", "GLib-GIO", "WebKit"…); that is its target.
    const auto logger = base::log::logger(domain.empty() ? "glib" : domain);
    // The level is a set of flags, so it is tested bit by bit, the most severe first.
    const auto spd_level = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0 ? spdlog::level::err
                           : (level & G_LOG_LEVEL_WARNING) != 0                     ? spdlog::level::warn
                           : (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0 ? spdlog::level::info
                                                                                     : spdlog::level::debug;
    // The message is passed as an argument, so braces in it are not read as format fields.
    logger->log(spd_level, "{}", message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

// GLib accepts a writer function only once per process, so this must not be called again.
void route_glib_logs() { g_log_set_writer_func(write_to_pipeline, nullptr, nullptr); }

}  // namespace orvane::shell
