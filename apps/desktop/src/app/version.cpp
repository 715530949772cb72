/*
 * Hands out the program's version and build profile as string views.
 */
#include "app/version.h"

namespace orvane::app {
std::string_view app_version() { return ORVANE_VERSION; }
std::string_view build_profile() { return ORVANE_BUILD_PROFILE; }
}  // namespace orvane::app
