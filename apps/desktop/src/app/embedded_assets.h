#pragma once
#include <memory>

#include "shell/context.h"

namespace orvane::app {

// The web UI's files, Brotli-compressed and embedded at build time, with their script hashes.
std::unique_ptr<const shell::AssetTable> embedded_assets();

}  // namespace orvane::app
