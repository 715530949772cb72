// dotenv text: any input parses or stops cleanly, with references resolved against what came before.
#include <map>
#include <string>

#include "base/dotenv.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::map<std::string, std::string, std::less<>> env{{"HOME", "/home/fuzz"}};
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    orvane::base::dotenv::parse(orvane::fuzz::as_text(data, size), lookup,
                                [&](const std::string& key, const std::string& value) {
                                    orvane::fuzz::check(!key.empty(), "a pair has a name");
                                    env.insert_or_assign(key, value);
                                });
    return 0;
}
