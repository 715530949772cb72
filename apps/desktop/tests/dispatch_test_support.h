#pragma once
// Builds command calls the way the shell hands them over and records the replies they get.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatcher.h"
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

// Hands one call from the main page to `dispatcher`, runs what it started on `io` to the end and
// returns its replies; the call is expected to be taken and answered once.
inline Replies run_to_reply(Dispatcher& dispatcher, boost::asio::io_context& io, std::string name,
                            shell::Payload payload) {
    auto call = make_call(std::move(name), std::move(payload));
    EXPECT_TRUE(dispatcher.invoke(call.call));
    io.run();
    io.restart();
    EXPECT_EQ(call.replies->count(), 1u);
    return *call.replies;
}

}  // namespace orvane::app::testing_support
