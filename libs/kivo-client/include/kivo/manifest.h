#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

#include "kivo/records.h"

namespace kivo {

// Turns one fetched manifest into one catalog entry. Never refuses the manifest as a whole: missing or
// mistyped keys take defaults, endpoint declarations that break the endpoint rules are left out with a
// warning. Pure apart from its log lines.
KivoServiceEntry parse_service_manifest(std::string_view id, std::string_view base_url, const nlohmann::json& manifest, ServiceSource);

}  // namespace kivo
