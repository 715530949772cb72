#pragma once
#include <optional>
#include <string_view>

#include "shell/command.h"

namespace orvane::shell {

// Decides which page may call which command. The shell asks before every call and answers a
// refusal with "Command <name> not allowed by ACL".
class CommandAuthority {
public:
    virtual ~CommandAuthority() = default;
    virtual std::optional<Grants> admit(std::string_view command, const Caller& caller) const = 0;
};

}  // namespace orvane::shell
