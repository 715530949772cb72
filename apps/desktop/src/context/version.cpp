/*
 * Answers with text fixed at compile time by build macros.
 */
#include "context/version.h"

namespace orvane::context {
std::string_view app_version() { return ORVANE_VERSION; }
std::string_view build_profile() { return ORVANE_BUILD_PROFILE; }
}  // namespace orvane::context
