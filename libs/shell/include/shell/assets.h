#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/context.h"

namespace orvane::shell {

// One answer of the application's own origin.
struct ServedAsset {
    std::string key;  // the table key that answered ("/index.html")
    std::string mime_type;
    std::string bytes;  // decompressed
    std::optional<std::string> content_security_policy;  // pages only
};

// Answers a request path of the application's own origin from the table: the path itself, then with
// ".html", then with "/index.html", then "/index.html". Pages carry `csp` completed by page_policy.
// Decompresses on every call; safe from any thread.
base::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp);

// The policy a page is served with: `csp` whose script-src gains 'self' (when it lacks it) and the
// page's script hashes, and which gains "media-src 'self' blob: https:" when it has no media-src.
std::string page_policy(std::string_view csp, const std::vector<std::string>& script_hashes);

// The table key for a path: components split at "/" and "\", empty and "." ones dropped, joined with
// "/" behind a leading "/".
std::string asset_key(std::string_view path);

std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace orvane::shell
