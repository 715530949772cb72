#pragma once
#include "shell/app.h"

typedef struct _GtkWindow GtkWindow;              // NOLINT(bugprone-reserved-identifier): GTK's own name
typedef struct _WebKitWebView WebKitWebView;  // NOLINT(bugprone-reserved-identifier): WebKit's own name

namespace orvane::shell {

// The toolkit objects behind a window or webview of the GTK backend; nullptr for other backends.
// Main thread only; they live as long as the shell's Window or Webview.
GtkWindow* gtk_window_of(Window& window);
WebKitWebView* web_view_of(Webview& webview);

}  // namespace orvane::shell
