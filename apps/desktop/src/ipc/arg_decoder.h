#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ipc/command_table.h"

namespace orvane::app {

// How a JSON argument of type T is read. The reader's mismatch details name what was found and what
// was expected: "invalid type: integer `3`, expected a string", "invalid value: integer `-1`, expected
// u64". Owners specialise it for their choice and record types with the kind the table gives:
//
//   template <> struct ArgDecoder<Surface> {
//       static constexpr ArgKind kind = ArgKind::Choice;
//       static base::Result<Surface> decode(const nlohmann::json&);  // the error message is the detail
//   };
template <typename T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static constexpr ArgKind kind = ArgKind::Text;
    static base::Result<std::string> decode(const nlohmann::json&);
};
template <>
struct ArgDecoder<bool> {
    static constexpr ArgKind kind = ArgKind::Boolean;
    static base::Result<bool> decode(const nlohmann::json&);
};
template <>
struct ArgDecoder<double> {
    static constexpr ArgKind kind = ArgKind::Number;
    static base::Result<double> decode(const nlohmann::json&);
};
template <>
struct ArgDecoder<std::uint64_t> {
    static constexpr ArgKind kind = ArgKind::Count;
    static base::Result<std::uint64_t> decode(const nlohmann::json&);
};
template <>
struct ArgDecoder<std::uint32_t> {
    static constexpr ArgKind kind = ArgKind::SmallCount;
    static base::Result<std::uint32_t> decode(const nlohmann::json&);
};
template <>
struct ArgDecoder<std::int64_t> {
    static constexpr ArgKind kind = ArgKind::Integer;
    static base::Result<std::int64_t> decode(const nlohmann::json&);
};
template <>
struct ArgDecoder<nlohmann::json> {
    static constexpr ArgKind kind = ArgKind::Any;
    static base::Result<nlohmann::json> decode(const nlohmann::json& value) { return value; }
};

// Lists of texts, choices and records.
template <typename T>
struct ArgDecoder<std::vector<T>> {
    static constexpr ArgKind element_kind = ArgDecoder<T>::kind;
    static_assert(element_kind == ArgKind::Text || element_kind == ArgKind::Choice || element_kind == ArgKind::Record,
                  "a command argument list holds texts, choices or records");
    static constexpr ArgKind kind = element_kind == ArgKind::Text     ? ArgKind::TextList
                                    : element_kind == ArgKind::Choice ? ArgKind::ChoiceList
                                                                      : ArgKind::RecordList;
    static base::Result<std::vector<T>> decode(const nlohmann::json& value);
};

// "invalid type: <found>, expected <expected>", the found value named as the JSON reader names it
// ("integer `5`", "string \"a\"", "map").
base::Error invalid_type(const nlohmann::json& found, std::string_view expected);

// A choice as it arrived: the alternative's name and, for the object form, the content it carries.
struct ChoiceValue {
    std::string_view name;                    // the matching entry of the alternatives
    const nlohmann::json* content = nullptr;  // points into the decoded value; nullptr for the text form
};
// Reads a choice among `alternatives`; `expected` names the owner's type in the mismatch detail
// ("enum Surface"). An unknown name fails with "unknown variant `x`, expected one of `a`, `b`".
base::Result<ChoiceValue> decode_choice(const nlohmann::json&, std::span<const std::string_view> alternatives,
                                        std::string_view expected);

// ---- implementation of the templates ----

template <typename T>
base::Result<std::vector<T>> ArgDecoder<std::vector<T>>::decode(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto decoded = ArgDecoder<T>::decode(element);
        if (!decoded) return std::unexpected(std::move(decoded).error());
        out.push_back(std::move(*decoded));
    }
    return out;
}

}  // namespace orvane::app
