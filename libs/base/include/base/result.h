#pragma once
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace orvane::base {

enum class ErrorCode { NotFound, InvalidData, Io, Cancelled, Closed, Unavailable, Internal };

// An error value: a sentence for the user (or the log), plus a code for callers that branch on it.
// `code_name` is the snake_case code of the family's table ("origin_not_allowed") where callers
// outside the process branch on the failure; families without a table leave it empty.
struct Error {
    ErrorCode code = ErrorCode::Internal;
    std::string message;
    std::optional<std::string> code_name{};
    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
    return std::unexpected(Error{code, std::move(message)});
}

inline std::unexpected<Error> fail(ErrorCode code, std::string message, std::string code_name) {
    return std::unexpected(Error{code, std::move(message), std::move(code_name)});
}

}  // namespace orvane::base

// Returns the error early or yields the value (a GCC/Clang statement expression).
#define TRY(expr)                                                                              \
    ({                                                                                         \
        auto&& try_result_ = (expr);                                                           \
        if (!try_result_) [[unlikely]]                                                         \
            return std::unexpected(std::move(try_result_).error());                            \
        std::move(try_result_).value();                                                        \
    })
