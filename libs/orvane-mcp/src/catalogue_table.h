#pragma once
#include <span>

#include "devmcp/catalogue.h"

namespace orvane::devmcp::detail {

// The static catalogue table (its texts live in catalogue_texts.cpp).
std::span<const ToolSpec> catalogue_table();

}  // namespace orvane::devmcp::detail
