/*
 * Resolves the path of a page request to a Brotli-compressed entry of an asset table and returns
 * it unpacked, with a content security policy when the entry is an HTML page. serve_asset drives
 * the rest: it cleans the path, tries several candidate names through asset_key, unpacks the first
 * hit with brotli_decompress and has page_policy extend the configured policy by that page's
 * script hashes. No state is kept between calls.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "base/unicode.h"
#include "base/url.h"

namespace orvane::shell {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Splits on both slash kinds and drops empty and "." parts, so "a//./b\c" becomes "/a/b/c" and an
// empty path "/". A ".." part is kept as it stands, not resolved.
std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    std::size_t available_in = compressed.size();
    // Starts as "needs more output" only so that the loop runs at least once; each round drains up
    // to 64 KiB into out.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[64 * 1024];
        uint8_t* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Truncated input ends in NEEDS_MORE_INPUT; trailing garbage leaves input unread.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

// For example, "script-src https:" with one hash H gives "script-src https: 'self' H; media-src
// 'self' blob: https:". Hashes are appended verbatim, so they must arrive in the form the header
// expects.
std::string page_policy(std::string_view csp, const std::vector<std::string>& script_hashes) {
    std::vector<std::string> directives;
    bool has_script_src = false, has_media_src = false;
    std::size_t start = 0;
    while (start <= csp.size()) {
        const std::size_t end = std::min(csp.find(';', start), csp.size());
        const std::string_view directive = trim(csp.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) continue;
        const std::string_view name = directive.substr(0, directive.find(' '));
        std::string text(directive);
        if (name == "script-src") {
            has_script_src = true;
            // Compares whole tokens of the original directive, so a source that merely contains
            // the wanted text does not count as present.
            const auto has = [&](std::string_view source) {
                std::string_view rest = directive.substr(name.size());
                while (!rest.empty()) {
                    rest = trim(rest);
                    const std::string_view token = rest.substr(0, rest.find(' '));
                    if (token == source) return true;
                    rest.remove_prefix(token.size());
                }
                return false;
            };
            if (!has("'self'")) text += " 'self'";
            for (const auto& hash : script_hashes) {
                if (!has(hash)) text += " " + hash;
            }
        } else if (name == "media-src") {
            has_media_src = true;
        }
        directives.push_back(std::move(text));
    }
    // A browser applies default-src to scripts when script-src is absent; adding the directive
    // replaces that fallback for scripts.
    if (!has_script_src) {
        std::string text = "script-src 'self'";
        for (const auto& hash : script_hashes) text += " " + hash;
        directives.push_back(std::move(text));
    }
    // HLS, direct video and speech audio play from blobs and HTTPS hosts.
    if (!has_media_src) directives.emplace_back("media-src 'self' blob: https:");
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

base::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp) {
    // Cut before decoding, so an encoded %3F or %23 stays part of the path.
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = base::decode_utf8_lossy(base::percent_decode(request_path));
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // "/docs/" tries docs, docs.html, docs/index.html and then the root index.html. That last
    // candidate answers unknown paths with the root page, so NotFound needs the root page itself
    // to be absent or unreadable.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        const std::string key = asset_key(candidate);
        const Asset* asset = table.find(key);
        if (asset == nullptr) continue;
        auto bytes = brotli_decompress(asset->brotli);
        // An entry that does not unpack counts as a miss, and the next candidate gets its turn.
        if (!bytes) continue;
        ServedAsset served{key, std::string(asset->mime_type), std::move(*bytes), std::nullopt};
        if (key.ends_with(".html")) served.content_security_policy = page_policy(csp, table.script_hashes(key));
        return served;
    }
    return base::fail(base::ErrorCode::NotFound, "asset not found: " + std::string(request_path));
}

}  // namespace orvane::shell
