// Build-time tool: turns a built web UI folder into a C++ source file holding the asset table.
//
//   embed_assets <dist folder> <output .cpp> <namespace::function> <header to include>
//
// Every file becomes one entry keyed by its path under the folder ("/assets/index-x.js"), Brotli
// compressed. The table also carries the CSP source hashes of every script file (the global hashes)
// and, per HTML page, of the page's inline scripts.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string mime_type(const fs::path& path, const std::string& bytes) {
    static const std::map<std::string, std::string> by_extension = {
        {".html", "text/html"},       {".htm", "text/html"},          {".js", "text/javascript"},
        {".mjs", "text/javascript"},  {".css", "text/css"},           {".svg", "image/svg+xml"},
        {".png", "image/png"},        {".woff", "font/woff"},         {".woff2", "font/woff2"},
        {".json", "application/json"}, {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},      {".webp", "image/webp"},        {".gif", "image/gif"},
        {".txt", "text/plain"},       {".map", "application/json"},   {".wasm", "application/wasm"},
    };
    if (const auto it = by_extension.find(lower(path.extension().string())); it != by_extension.end()) {
        return it->second;
    }
    // No telling extension: look at the bytes.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("wOF2")) return "font/woff2";
    if (bytes.starts_with("wOFF")) return "font/woff";
    const std::string head = lower(bytes.substr(0, 256));
    if (head.find("<svg") != std::string::npos) return "image/svg+xml";
    if (head.find("<!doctype html") != std::string::npos || head.find("<html") != std::string::npos) return "text/html";
    return "application/octet-stream";
}

std::string brotli(const std::string& bytes, const std::string& mime) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    const BrotliEncoderMode mode = mime.starts_with("font/")                                     ? BROTLI_MODE_FONT
                                   : mime.starts_with("text/") || mime.find("json") != std::string::npos ||
                                             mime == "image/svg+xml"
                                       ? BROTLI_MODE_TEXT
                                       : BROTLI_MODE_GENERIC;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// "'sha256-<base64>'", the form a content security policy names a script by.
std::string csp_hash(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// The inline scripts of a page: the text of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    const std::string lowered = lower(html);
    std::size_t pos = 0;
    while ((pos = lowered.find("<script", pos)) != std::string::npos) {
        const std::size_t after_name = pos + 7;
        if (after_name < lowered.size() && lowered[after_name] != '>' && !std::isspace(static_cast<unsigned char>(lowered[after_name]))) {
            pos = after_name;
            continue;
        }
        const std::size_t tag_end = lowered.find('>', after_name);
        if (tag_end == std::string::npos) break;
        const std::string attributes = lowered.substr(after_name, tag_end - after_name);
        bool has_src = false;
        for (std::size_t a = attributes.find("src"); a != std::string::npos; a = attributes.find("src", a + 3)) {
            const bool starts_word = a == 0 || std::isspace(static_cast<unsigned char>(attributes[a - 1]));
            std::size_t b = a + 3;
            while (b < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[b]))) ++b;
            if (starts_word && (b == attributes.size() || attributes[b] == '=' || attributes[b] == '/' ||
                                std::isspace(static_cast<unsigned char>(attributes[b])))) {
                has_src = true;
            }
        }
        const std::size_t close = lowered.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        if (!has_src) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return scripts;
}

// A C++ string literal; octal escapes are always three digits, so no digit that follows can join them.
std::string literal(const std::string& bytes) {
    std::string out = "\"";
    std::size_t line = 0;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            line += 1;
        } else {
            char buffer[5];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
            line += 4;
        }
        if (line >= 96) {
            out += "\"\n    \"";
            line = 0;
        }
    }
    return out + "\"";
}

std::string quoted(const std::string& text) { return literal(text); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: embed_assets <dist folder> <output .cpp> <namespace::function> <header>\n";
        return 2;
    }
    const fs::path dist = argv[1];
    const fs::path output = argv[2];
    const std::string qualified = argv[3];
    const std::string header = argv[4];
    const std::size_t split = qualified.rfind("::");
    const std::string ns = split == std::string::npos ? "" : qualified.substr(0, split);
    const std::string function = split == std::string::npos ? qualified : qualified.substr(split + 2);

    struct Entry {
        std::string key, mime, compressed;
        std::vector<std::string> page_hashes;
    };
    std::vector<Entry> entries;
    std::vector<std::string> global_hashes;
    std::size_t raw_total = 0, compressed_total = 0;
    try {
        for (const auto& item : fs::recursive_directory_iterator(dist)) {
            if (!item.is_regular_file()) continue;
            const std::string bytes = read_file(item.path());
            Entry entry;
            entry.key = std::string("/").append(fs::relative(item.path(), dist).generic_string());
            entry.mime = mime_type(item.path(), bytes);
            entry.compressed = brotli(bytes, entry.mime);
            if (entry.mime == "text/javascript") global_hashes.push_back(csp_hash(bytes));
            if (entry.mime == "text/html") {
                for (const auto& script : inline_scripts(bytes)) entry.page_hashes.push_back(csp_hash(script));
            }
            raw_total += bytes.size();
            compressed_total += entry.compressed.size();
            entries.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    }
    if (entries.empty()) {
        std::cerr << "embed_assets: no files in " << dist << "\n";
        return 1;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::sort(global_hashes.begin(), global_hashes.end());

    std::ostringstream out;
    out << "// Generated by embed_assets from " << dist.generic_string() << ". Do not edit.\n"
        << "#include <algorithm>\n#include <array>\n#include <memory>\n\n#include \"" << header << "\"\n\n"
        << "namespace {\n\nusing namespace std::string_view_literals;\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "constexpr std::string_view data_" << i << "{" << literal(entries[i].compressed) << ", "
            << entries[i].compressed.size() << "};\n";
    }
    out << "\nconstexpr std::array<orvane::shell::Asset, " << entries.size() << "> assets{{\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    {" << quoted(entries[i].key) << "sv, " << quoted(entries[i].mime) << "sv, data_" << i << "},\n";
    }
    out << "}};\n\nconst std::vector<std::string> global_hashes{\n";
    for (const auto& h : global_hashes) out << "    " << quoted(h) << ",\n";
    out << "};\n\nstd::vector<std::string> page_hashes([[maybe_unused]] std::string_view page) {\n";
    for (const auto& e : entries) {
        if (e.page_hashes.empty()) continue;
        out << "    if (page == " << quoted(e.key) << "sv) return {";
        for (const auto& h : e.page_hashes) out << quoted(h) << ", ";
        out << "};\n";
    }
    out << "    return {};\n}\n\n"
        << "class EmbeddedAssets final : public orvane::shell::AssetTable {\npublic:\n"
        << "    const orvane::shell::Asset* find(std::string_view path) const override {\n"
        << "        const auto it = std::lower_bound(assets.begin(), assets.end(), path,\n"
        << "                                         [](const orvane::shell::Asset& a, std::string_view p) { return a.path < p; });\n"
        << "        return it != assets.end() && it->path == path ? &*it : nullptr;\n    }\n"
        << "    std::vector<const orvane::shell::Asset*> all() const override {\n"
        << "        std::vector<const orvane::shell::Asset*> out;\n"
        << "        for (const auto& a : assets) out.push_back(&a);\n        return out;\n    }\n"
        << "    std::vector<std::string> script_hashes(std::string_view page_path) const override {\n"
        << "        auto out = global_hashes;\n        for (auto& h : page_hashes(page_path)) out.push_back(std::move(h));\n"
        << "        return out;\n    }\n};\n\n}  // namespace\n\n";
    if (!ns.empty()) out << "namespace " << ns << " {\n\n";
    out << "std::unique_ptr<const orvane::shell::AssetTable> " << function
        << "() {\n    return std::make_unique<EmbeddedAssets>();\n}\n";
    if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";

    // Written through a temporary so an interrupted build never leaves half a table behind.
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file) {
            std::cerr << "embed_assets: cannot write " << temporary << "\n";
            return 1;
        }
    }
    fs::rename(temporary, output);
    std::cout << "embedded " << entries.size() << " assets: " << raw_total << " bytes, " << compressed_total
              << " compressed\n";
    return 0;
}
