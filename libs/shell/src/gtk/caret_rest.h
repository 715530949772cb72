#pragma once

namespace orvane::shell::gtk {

// Lets the text caret rest after the desktop's blink time-out (gtk-cursor-blink-timeout) without a key
// press or click, as GTK's own entries do, and blink again on the next one. A blinking caret in a
// focused field repaints its web view twice a second, which is most of what an idle window costs. It
// rests by a blink cycle too long to see (gtk-cursor-blink-time), never by turning blinking off: the
// engine then paints the focused caret at every frame.
// Main thread only, after gtk_init; installs once per process (later calls do nothing) and leaves a
// desktop that has turned blinking off alone.
void install_caret_rest();

}  // namespace orvane::shell::gtk
