#pragma once
// A reading helper shared by the library's JSON readers (the others are base::JsonReader's).
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace orvane::test_records::detail {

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
