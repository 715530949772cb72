#include "testing/window_manager.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "testing/glib_pump.h"
// X's headers define words such as None and Status: they come last.
#include <X11/Xlib.h>

namespace orvane::testing {

WindowManager::WindowManager() {
    m_pid = fork();
    if (m_pid == 0) {
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
}

WindowManager::~WindowManager() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

bool WindowManager::wait_until_managing() const {
    // Its own connection: the toolkit may not have opened the display yet.
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return false;
    const Atom selection = XInternAtom(display.get(), "WM_S0", False);
    return pump_until([&] { return XGetSelectionOwner(display.get(), selection) != 0; }, std::chrono::seconds(10));
}

}  // namespace orvane::testing
