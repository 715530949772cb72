#pragma once
// Test fixtures for the updater: a minisign key made and used with Debian's `minisign` tool and the
// release manifest; FixtureServer serves them with the framing a test asks for.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/files.h"
#include "testing/temp_dir.h"

namespace orvane::testing {

// Base64 of a file's bytes or any text, as the updater's configuration and manifests carry it.
inline std::string base64(std::string_view bytes) {
    return base::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

inline std::string slurp(const std::filesystem::path& p) { return base::read_file(p).value_or(std::string()); }

// A minisign key pair without a password, made by the real tool.
class MinisignKey {
public:
    static bool tool_available() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

    MinisignKey() {
        const auto cmd = "minisign -G -W -p '" + pub().string() + "' -s '" + key().string() + "' >/dev/null 2>&1";
        m_ok = std::system(cmd.c_str()) == 0;
    }
    bool ok() const { return m_ok; }
    // Base64 of the ".pub" file: the form the application configuration carries.
    std::string public_key() const { return base64(slurp(pub())); }
    // Base64 of the ".minisig" file for `data`; `legacy` signs the data itself ("Ed") instead of its hash.
    std::string sign(std::string_view data, bool legacy = false) const { return base64(signature_file(data, legacy)); }
    // The ".minisig" file's text.
    std::string signature_file(std::string_view data, bool legacy = false) const {
        const auto file = m_dir.path() / "data";
        std::ofstream(file, std::ios::binary) << data;
        const auto sig = m_dir.path() / "data.minisig";
        std::filesystem::remove(sig);
        const auto cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key().string() + "' -m '" + file.string() +
                         "' -x '" + sig.string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return {};
        return slurp(sig);
    }

private:
    std::filesystem::path pub() const { return m_dir.path() / "key.pub"; }
    std::filesystem::path key() const { return m_dir.path() / "key.sec"; }
    TempDir m_dir;
    bool m_ok = false;
};

// A manifest naming one package for the given platform keys.
inline std::string manifest_json(const std::string& version, const std::vector<std::string>& platforms,
                                 const std::string& url, const std::string& signature,
                                 const std::string& extra = R"("notes":"Faster tabs.","pub_date":"2026-12-01T10:00:00Z",)") {
    std::string entries;
    for (const auto& p : platforms) {
        if (!entries.empty()) entries += ',';
        entries.append("\"").append(p).append("\":{\"url\":\"").append(url).append("\",\"signature\":\"");
        entries.append(signature).append("\"}");
    }
    return "{\"version\":\"" + version + "\"," + extra + "\"platforms\":{" + entries + "}}";
}

}  // namespace orvane::testing
