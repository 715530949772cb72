#pragma once
#include <span>

#include "devmcp/catalogue.h"

namespace orvane::devmcp::detail {

// The static catalogue table (its rows live in catalogue_rows.cpp).
std::span<const ToolSpec> catalogue_table();

}  // namespace orvane::devmcp::detail
