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

// A record in either form: an object (see read_members) or an array of its values in key order, which
// may end early (the fields after it keep their defaults) but not before a required field, and may not
// hold more elements than there are keys. `name` words the wrong-type error ("struct Meta").
template <std::size_t N, typename Read>
base::JsonResult<void> read_record_members(base::JsonReader& r, std::string_view name,
                                           const std::array<std::string_view, N>& keys,
                                           std::initializer_list<std::size_t> required, Read read) {
    if (TRY(r.begin_record(name)) == base::JsonKind::Object) return read_members(r, keys, required, read);
    const std::string expected = std::string(name) + " with " + std::to_string(N) + " elements";
    for (std::size_t i = 0; i < N; ++i) {
        if (!TRY(r.next_element())) {
            for (const std::size_t index : required)
                if (index >= i) return std::unexpected(r.wrong_length(i, expected));
            return {};
        }
        TRY(read(i));
    }
    if (TRY(r.next_element()))
        return std::unexpected(r.error(base::JsonErrorKind::WrongLength, "invalid length, expected " + expected));
    return {};
}

// An enumeration's name: a string, or an object whose one key is the name and whose value is null.
inline base::JsonResult<std::string> read_name(base::JsonReader& r) {
    if (TRY(r.peek()) != base::JsonKind::Object) return r.read_string();
    TRY(r.begin_object("a name as a one-member object"));
    const std::optional<std::string> key = TRY(r.next_key());
    if (!key)
        return std::unexpected(r.error(base::JsonErrorKind::Syntax, "expected value: an empty object names no value"));
    TRY(r.read_null());
    if (TRY(r.next_key()))
        return std::unexpected(
            r.error(base::JsonErrorKind::Syntax, "expected value: the object holds more than one member"));
    return *key;
}

}  // namespace orvane::test_records::detail
