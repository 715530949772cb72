#pragma once
#include <string_view>

namespace orvane::context {
// The program's version ("0.2.1"), the same text as the application configuration's.
std::string_view app_version();
// The build profile the program was compiled with ("release" for shipped builds).
std::string_view build_profile();
}  // namespace orvane::context
