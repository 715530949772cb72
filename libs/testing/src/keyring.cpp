/*
 * Reads a stored secret by running secret-tool in a shell and collecting its standard output.
 */
#include "testing/keyring.h"

#include <array>
#include <cstdio>

namespace orvane::testing {

std::filesystem::path with_keyring_script() { return ORVANE_WITH_KEYRING; }

std::string secret_tool_lookup(const std::string& service, const std::string& account) {
    const std::string command = "secret-tool lookup service '" + service + "' account '" + account + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (std::fgets(buf.data(), static_cast<int>(buf.size()), pipe) != nullptr) out += buf.data();
        ::pclose(pipe);
    }
    // Empty if popen fails or the command prints nothing; a newline in the output is kept.
    return out;
}

}  // namespace orvane::testing
