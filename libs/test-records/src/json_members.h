#pragma once
// Reading helpers shared by the library's JSON readers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace orvane::test_records::detail {

// Optional members may also be null, which reads as absent.
inline base::JsonResult<std::optional<std::string>> read_optional_text(base::JsonReader& r) {
    if (TRY(r.consume_null())) return std::optional<std::string>();
    return std::optional<std::string>(TRY(r.read_string()));
}

inline base::JsonResult<std::optional<std::int64_t>> read_optional_i64(base::JsonReader& r) {
    if (TRY(r.consume_null())) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(TRY(r.read_i64()));
}

// The members of an object already begun: `read(index)` reads the value of keys[index]. Other keys are
// skipped whatever they hold, a listed key given twice is refused, and the `required` indexes are
// looked for in the order given once the object has ended.
template <std::size_t N, typename Read>
base::JsonResult<void> read_members(base::JsonReader& r, const std::array<std::string_view, N>& keys,
                                    std::initializer_list<std::size_t> required, Read read) {
    std::array<bool, N> seen{};
    for (;;) {
        const std::optional<std::string> key = TRY(r.next_key());
        if (!key) break;
        const auto it = std::ranges::find(keys, *key);
        if (it == keys.end()) {
            TRY(r.skip_value());
            continue;
        }
        const auto index = static_cast<std::size_t>(it - keys.begin());
        if (seen[index]) return std::unexpected(r.duplicate_key(*key));
        seen[index] = true;
        TRY(read(index));
    }
    for (const std::size_t index : required)
        if (!seen[index]) return std::unexpected(r.missing_key(keys[index]));
    return {};
}

}  // namespace orvane::test_records::detail
