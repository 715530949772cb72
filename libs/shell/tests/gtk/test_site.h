#pragma once
#include <memory>

#include "shell/context.h"

namespace orvane::shell {
// The integration tests' small site, embedded at build time like the real UI.
std::unique_ptr<const AssetTable> test_site_assets();
}  // namespace orvane::shell
