#pragma once
// Builds command calls the way the shell hands them over and records the replies they get.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"

namespace orvane::app::testing_support {

struct Replies {
    struct Sent {
        bool ok = false;
        nlohmann::json value;
    };
    std::vector<Sent> sent;

    std::size_t count() const { return sent.size(); }
    bool ok() const { return sent.size() == 1 && sent[0].ok; }
    // The one reply's value, whether success or error.
    const nlohmann::json& value() const { return sent.at(0).value; }
};

struct TestCall {
    shell::CommandCall call;
    std::shared_ptr<Replies> replies;
};

inline TestCall make_call(std::string name, shell::Payload payload, std::string webview = "main",
                          std::string window = {}) {
    auto replies = std::make_shared<Replies>();
    if (window.empty()) window = webview;
    shell::Caller caller;
    caller.webview_label = std::move(webview);
    caller.window_label = std::move(window);
    shell::Reply reply([replies](bool ok, nlohmann::json value) { replies->sent.push_back({ok, std::move(value)}); });
    return TestCall{shell::CommandCall{std::move(name), std::move(payload), std::move(caller), std::move(reply), {}},
                    std::move(replies)};
}

}  // namespace orvane::app::testing_support
