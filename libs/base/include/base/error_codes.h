#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace orvane::base {

// One entry of a family's code table (`projects::errors`, `plugins::errors`, …): the snake_case word
// that goes into `Error::code_name`, and the generic kind that goes with it. A table is a few
// `inline constexpr` entries in the family's own header, so each code is spelt once and a caller
// branches on the entry, never on the message.
struct CodeName {
    ErrorCode code;
    std::string_view name;
};

inline Error make_error(CodeName code, std::string message) {
    return Error{code.code, std::move(message), std::string(code.name)};
}

inline std::unexpected<Error> fail(CodeName code, std::string message) {
    return std::unexpected(make_error(code, std::move(message)));
}

// Whether the error carries that entry's word.
inline bool has_code(const Error& error, CodeName code) { return error.code_name == code.name; }

}  // namespace orvane::base
