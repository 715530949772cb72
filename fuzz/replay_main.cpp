// Runs a fuzz target once over each file of the folders (or files) given, without libFuzzer: the
// builds that have no libFuzzer replay the seed corpora this way, so a fixed crash stays fixed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Told the file's name first, so a crash names the input that caused it.
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::ranges::sort(files);
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto& file : files) replay(file);
        count += files.size();
    }
    std::printf("replayed %zu inputs\n", count);
    // An empty corpus means a wrong path, not a pass.
    return count == 0 ? 1 : 0;
}
