// Reading a record with the strict rules the wire types share: unknown keys skipped, a listed key twice
// refused, missing required keys named, nothing after the document.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane::plugins::detail {

using base::JsonError;
using base::JsonKind;
using base::JsonReader;
using base::JsonResult;

struct FieldSpec {
    std::string_view key;
    bool required = false;
};

// Reads one object whose listed keys go to read(index); with `array_text` set, an array of the values in
// declaration order is accepted too.
template <std::size_t N, typename Read>
JsonResult<void> read_fields(JsonReader& r, std::string_view expected, const std::array<FieldSpec, N>& fields, Read&& read,
                             std::string_view array_text = {}) {
    JsonKind kind = JsonKind::Object;
    if (array_text.empty()) {
        TRY(r.begin_object(expected));
    } else {
        kind = TRY(r.begin_record(expected));
    }
    if (kind == JsonKind::Array) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!TRY(r.next_element())) return std::unexpected(r.wrong_length(i, array_text));
            TRY(read(i));
        }
        if (TRY(r.next_element())) return std::unexpected(r.error(base::JsonErrorKind::WrongLength, std::string("trailing elements in ") + std::string(array_text)));
        return {};
    }
    std::array<bool, N> seen{};
    for (;;) {
        const std::optional<std::string> key = TRY(r.next_key());
        if (!key) break;
        bool known = false;
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].key != *key) continue;
            if (seen[i]) return std::unexpected(r.duplicate_key(*key));
            seen[i] = true;
            known = true;
            TRY(read(i));
            break;
        }
        if (!known) TRY(r.skip_value());
    }
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].required && !seen[i]) return std::unexpected(r.missing_key(fields[i].key));
    return {};
}

// A value that may be null (none).
inline JsonResult<std::optional<std::string>> read_optional_string(JsonReader& r) {
    if (TRY(r.consume_null())) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(r.read_string()));
}

inline JsonResult<std::vector<std::string>> read_strings(JsonReader& r) {
    std::vector<std::string> out;
    TRY(r.begin_array("a sequence"));
    while (TRY(r.next_element())) out.push_back(TRY(r.read_string()));
    return out;
}

}  // namespace orvane::plugins::detail
