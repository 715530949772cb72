// Reads a source map (argument 1) and answers, for each "line column" on standard input (1-based line,
// 0-based column, as the oracle library takes them), one JSON line: {"source","line","column"} with a
// 1-based line and 0-based column, or null. The source-map oracle test compares it with a reference.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "capture/sourcemaps.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: sourcemap_probe MAP\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto map = orvane::capture::SourceMap::parse(bytes.str());
    if (!map) {
        std::cout << nlohmann::json{{"error", map.error()}}.dump() << std::endl;
        return 1;
    }
    std::uint32_t line = 0, column = 0;
    while (std::cin >> line >> column) {
        const auto found = orvane::capture::resolve_error_location(*map, line, column + 1);
        if (!found) {
            std::cout << "null\n";
        } else {
            std::cout << nlohmann::json{{"source", found->file}, {"line", found->line}, {"column", found->col - 1}}.dump()
                      << "\n";
        }
    }
    return 0;
}
