#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvane::testing {

// Resolves only the names a test gives it and counts every lookup; never touches the network, so an
// address rule can be tested with private and public answers without connecting to them.
struct StubResolver {
    using Resolve = std::function<base::Result<std::vector<std::string>>(const std::string& host)>;

    std::map<std::string, std::vector<std::string>> names;
    std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);

    Resolve get() const {
        return [names = names, lookups = lookups](const std::string& host) -> base::Result<std::vector<std::string>> {
            ++*lookups;
            if (auto it = names.find(host); it != names.end()) return it->second;
            return base::fail(base::ErrorCode::Unavailable, "could not resolve host " + host);
        };
    }
};

}  // namespace orvane::testing
