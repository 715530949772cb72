#pragma once
#include <memory>

#include "shell/opener.h"

namespace orvane::shell {

// The system's default handlers through GIO; files are shown through the session bus's
// org.freedesktop.FileManager1, else their folder is opened.
std::unique_ptr<Launcher> make_gio_launcher();

}  // namespace orvane::shell
