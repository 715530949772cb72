/*
 * Turns JSON arguments into C++ values, or into InvalidData errors whose text tells what was
 * wrong. Text and booleans are checked here, while the numeric decoders leave type and range
 * checks to the base JSON readers and repack their errors. Choices go through decode_choice, which
 * matches a name against the list its caller passes.
 */
#include "ipc/arg_decoder.h"

#include <fmt/format.h>

#include "base/json.h"

namespace orvane::app {
namespace {

using nlohmann::json;

// Only the detail text is carried over, so numeric mismatches come back in the same form as
// invalid_type errors.
base::Error detail_error(base::JsonError error) { return base::Error{base::ErrorCode::InvalidData, std::move(error.detail)}; }

template <typename T>
base::Result<T> from_reader(base::JsonResult<T> value) {
    if (!value) return std::unexpected(detail_error(std::move(value).error()));
    return *value;
}

}  // namespace

base::Result<std::string> ArgDecoder<std::string>::decode(const json& value) {
    // Tested first because nlohmann's get throws on a type mismatch; 3 is refused, not turned into
    // "3".
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

base::Result<bool> ArgDecoder<bool>::decode(const json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

base::Result<double> ArgDecoder<double>::decode(const json& value) { return from_reader(base::json_f64(value)); }
base::Result<std::uint64_t> ArgDecoder<std::uint64_t>::decode(const json& value) {
    return from_reader(base::json_u64(value));
}
base::Result<std::uint32_t> ArgDecoder<std::uint32_t>::decode(const json& value) {
    return from_reader(base::json_u32(value));
}
base::Result<std::int64_t> ArgDecoder<std::int64_t>::decode(const json& value) {
    return from_reader(base::json_i64(value));
}

base::Error invalid_type(const json& found, std::string_view expected) {
    return base::Error{base::ErrorCode::InvalidData,
                       fmt::format("invalid type: {}, expected {}", base::describe_json_value(found), expected)};
}

base::Result<ChoiceValue> decode_choice(const json& value, std::span<const std::string_view> alternatives,
                                        std::string_view expected) {
    const std::string* name = nullptr;
    const json* content = nullptr;
    if (value.is_string()) {
        name = &value.get_ref<const std::string&>();
    } else if (value.is_object() && value.size() == 1) {
        // Both pointers refer into value, so content is usable only while that JSON lives.
        name = &value.begin().key();
        content = &value.begin().value();
    } else {
        return std::unexpected(invalid_type(value, expected));
    }
    for (const auto alternative : alternatives) {
        // Returns the matching list entry, not the JSON key, so the name can outlive the document
        // if the list does.
        if (alternative == *name) return ChoiceValue{alternative, content};
    }
    std::string names;
    for (std::size_t i = 0; i < alternatives.size(); ++i) names += fmt::format("{}`{}`", i ? ", " : "", alternatives[i]);
    return base::fail(base::ErrorCode::InvalidData, fmt::format("unknown variant `{}`, expected one of {}", *name, names));
}

}  // namespace orvane::app
