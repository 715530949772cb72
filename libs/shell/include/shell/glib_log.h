#pragma once

namespace orvane::shell {

// Sends GLib, GTK and WebKit log messages into the program's log pipeline, each under its log
// domain as target ("Gtk", "GLib-GIO", "WebKit"…). Call once, early, from the main thread; GLib
// accepts one writer per process.
void route_glib_logs();

}  // namespace orvane::shell
