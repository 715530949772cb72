/*
 * Builds a complete app in the constructor, then lets a test drive it synchronously: each call or
 * subscription is sent from a labelled page, and the GLib loop is pumped until its reply arrives.
 */
#pragma once
// The program's real application context and command authority on the headless shell, with a
// dispatcher that holds the bodies a test registers: calls go page → authority → dispatcher → body.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/runtime.h"
#include "context/app_context.h"
#include "context/labels.h"
#include "ipc/dispatcher.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "testing/glib_pump.h"

namespace orvane::app::testing_support {

class HeadlessDesktop {
public:
    explicit HeadlessDesktop(const std::function<void(Dispatcher&)>& register_bodies,
                             const std::function<void(shell::Context&)>& adjust = {}, shell::UpdaterFactory updater = {}) {
        register_bodies(m_dispatcher);
        auto context = context::generate_app_context(nullptr);
        EXPECT_TRUE(context) << context.error().message;
        // Changes to the context have to happen here, since build() below takes it by move.
        if (adjust) adjust(*context);
        shell::Builder builder;
        // The handler captures this, so the object must stay at one address while the app can
        // still invoke commands.
        builder.backend(shell::BackendKind::Headless).bridge_policy(context::bridge_kind_for).invoke_handler([this](shell::CommandCall& call) {
            return m_dispatcher.invoke(call);
        });
        if (updater) builder.with_updater(std::move(updater));
        auto built = builder.build(std::move(*context));
        EXPECT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
        EXPECT_TRUE(m_app->ready());
    }

    shell::App& app() { return *m_app; }
    shell::headless::Page& page(std::string_view label) { return *shell::headless::page(*m_app, label); }
    Dispatcher& dispatcher() { return m_dispatcher; }

    // Calls a command from a page and waits for its one reply.
    shell::headless::ReplyRecord call(std::string_view label, std::string_view command,
                                      nlohmann::json args = nlohmann::json::object(),
                                      std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        auto& p = page(label);
        const std::string id = p.invoke(command, std::move(args));
        testing::pump_until([&] { return !p.replies(id).empty(); }, wait);
        // One more pump after the first reply lets an already queued duplicate arrive, so that the
        // count below can catch it.
        testing::pump();
        const auto replies = p.replies(id);
        EXPECT_EQ(replies.size(), 1u) << command;
        // A timeout leaves no replies: the check above records a failure and the caller gets a
        // false record saying "no reply". With two replies the check also fails, but the first is
        // returned.
        return replies.empty() ? shell::headless::ReplyRecord{false, "no reply"} : replies[0];
    }

    void listen(std::string_view label, std::string_view event) {
        auto& p = page(label);
        const std::string id = p.listen(event);
        // Waits for the subscription's own reply, not for an event; running out of time is not
        // reported here.
        testing::pump_until([&] { return !p.replies(id).empty(); });
    }

private:
    // Declared before m_app so that it is destroyed after it: the app's invoke handler calls into
    // this dispatcher.
    Dispatcher m_dispatcher{base::shared_runtime().executor(), context::main_label};
    std::unique_ptr<shell::App> m_app;
};

}  // namespace orvane::app::testing_support
