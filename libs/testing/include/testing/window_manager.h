#pragma once
#include <sys/types.h>

namespace orvane::testing {

// openbox on the display that DISPLAY names, for a test's lifetime; it leaves the display when the
// object goes. Main thread only; the display must be one the test owns (scripts/with-xvfb).
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // True once the manager holds the screen's WM_S0 selection, which it gives up when it ends (the
    // root window's _NET_SUPPORTING_WM_CHECK outlives a manager an earlier test stopped). Pumps the
    // default GLib main context while it waits, at most 10 s.
    bool wait_until_managing() const;

private:
    pid_t m_pid = -1;
};

}  // namespace orvane::testing
