#pragma once
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace quarn {
namespace base = orvane::base;

// Why an address may not leave the machine.
struct ShareRefusal {
    enum class Kind { NotWebUrl, HasCredentials, SensitiveParameter, SecretLikeValue } kind = Kind::NotWebUrl;
    std::string parameter;  // the query parameter's decoded name, for the last two kinds
    bool operator==(const ShareRefusal&) const = default;
};

// The address without fragment and tracking parameters, or why it may not be shared. Pure; any thread.
std::variant<std::string, ShareRefusal> quarn_shareable(std::string_view url);

}  // namespace quarn
