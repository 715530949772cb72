/*
 * Keeps the recorded calls, the responder, the event hooks and the canned tab state behind one
 * mutex, so a test thread can change and read them while coroutines run on the shared runtime. A
 * test sets up the transport, wraps it in a handle and drives the engine code through run_task.
 * Each call is recorded first and then put to the responder, whose answer goes back to the caller.
 * Events travel the other way: subscribing stores a hook, and the test fires it by label.
 */
#pragma once
// A scripted transport for the page engine's client code: it records every method sent and answers
// from a table the test fills, or never (for time limits).
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "base/oneshot.h"
#include "base/runtime.h"
#include "engine/transport.h"

namespace orvane::engine::testing_support {

// Runs a task on the shared runtime and waits for it (at most `limit`, then the test fails).
template <typename T>
T run_task(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The calling thread blocks below until the task ends, so call this from the test's own
    // thread, not from a coroutine on that runtime.
    auto future = asio::co_spawn(base::shared_runtime().executor(), std::move(task), asio::use_future);
    // Giving up does not cancel the task: it stays on the runtime, so whatever it refers to must
    // outlive it.
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the task did not finish");
    // An exception thrown inside the task is rethrown here, in the test.
    return future.get();
}

struct SentMethod {
    std::string label;
    std::string method;
    nlohmann::json params;
};

class FakeTransport final : public Transport {
public:
    // nullopt: the method is never answered.
    using Responder = std::function<std::optional<base::Result<nlohmann::json>>(const std::string& method,
                                                                                const nlohmann::json& params)>;

    FakeTransport() {
        // Until a test sets its own responder, each method succeeds with an empty JSON object.
        m_respond = [](const std::string&, const nlohmann::json&) -> std::optional<base::Result<nlohmann::json>> {
            return nlohmann::json::object();
        };
    }

    void respond(Responder responder) {
        const std::lock_guard lock(m_mutex);
        m_respond = std::move(responder);
    }
    // nullopt is handed on as it is and stays distinct from an empty list of labels.
    void set_live(std::optional<std::vector<std::string>> labels) {
        const std::lock_guard lock(m_mutex);
        m_live = std::move(labels);
    }
    void set_accept_subscriptions(bool accept) {
        const std::lock_guard lock(m_mutex);
        m_accept_subscriptions = accept;
    }
    void set_focus(InputFocus focus) {
        const std::lock_guard lock(m_mutex);
        m_focus = focus;
    }

    std::vector<SentMethod> sent() const {
        const std::lock_guard lock(m_mutex);
        return m_sent;
    }
    std::vector<std::string> methods() const {
        // sent() takes the mutex itself; locking it here as well would deadlock, since it is not
        // recursive.
        const auto all = sent();
        std::vector<std::string> out;
        out.reserve(all.size());
        for (const auto& s : all) out.push_back(s.method);
        return out;
    }
    void clear_sent() {
        const std::lock_guard lock(m_mutex);
        m_sent.clear();
    }
    // Counts hooks, not distinct ones: the same hook subscribed twice counts as 2 and is fired
    // twice.
    std::size_t subscriptions(const std::string& label) const {
        const std::lock_guard lock(m_mutex);
        const auto it = m_hooks.find(label);
        return it == m_hooks.end() ? 0 : it->second.size();
    }
    // Delivers an event to the tab's hooks, as the web engine would.
    void fire(const std::string& label, std::string_view method, const nlohmann::json& params) {
        // Hooks are copied out and run without the lock, on the caller's thread, so a hook may
        // subscribe again or read sent(); one added meanwhile first hears the next event.
        std::vector<EventHook> hooks;
        {
            const std::lock_guard lock(m_mutex);
            hooks = m_hooks[label];
        }
        for (const auto& hook : hooks) hook(method, params);
    }

    asio::awaitable<base::Result<nlohmann::json>> call(std::string label, std::string method,
                                                       nlohmann::json params) override {
        Responder respond;
        {
            const std::lock_guard lock(m_mutex);
            // Recorded before the answer is known, so a method that never gets one still shows in
            // sent(). The strings and params are copied because the responder needs them below.
            m_sent.push_back({label, method, params});
            // A copy lets the responder run unlocked, so it may itself call sent() or respond().
            respond = m_respond;
        }
        auto answer = respond(method, params);
        if (answer) co_return std::move(*answer);
        auto [tx, rx] = base::oneshot<int>();
        {
            const std::lock_guard lock(m_mutex);
            // The sender is stored so that it outlives this block; the wait below has nothing to
            // receive while it is held.
            m_unanswered.push_back(std::move(tx));
        }
        (void)co_await rx.receive();
        co_return base::fail(base::ErrorCode::Closed, "the tab went away");
    }
    bool subscribe_frame_navigated(std::string label, EventHook hook) override {
        const std::lock_guard lock(m_mutex);
        // A refused hook is dropped without a trace, so subscriptions() stays unchanged.
        if (!m_accept_subscriptions) return false;
        m_hooks[label].push_back(std::move(hook));
        return true;
    }
    asio::awaitable<std::optional<std::vector<std::string>>> live_labels() override {
        // The body starts only when awaited, so the caller gets the labels set at that moment. No
        // suspension happens while the lock is held.
        const std::lock_guard lock(m_mutex);
        co_return m_live;
    }
    asio::awaitable<InputFocus> input_focus(std::string) override {
        const std::lock_guard lock(m_mutex);
        co_return m_focus;
    }

private:
    mutable std::mutex m_mutex;
    Responder m_respond;
    std::vector<SentMethod> m_sent;
    std::optional<std::vector<std::string>> m_live = std::vector<std::string>{"orvane-tab-1"};
    bool m_accept_subscriptions = true;
    InputFocus m_focus{true, true, true};
    std::map<std::string, std::vector<EventHook>> m_hooks;
    std::vector<base::OneshotSender<int>> m_unanswered;
};

// The default label matches the one m_live starts with, so a handle made without arguments names a
// live tab.
inline WebviewHandle handle(const std::shared_ptr<FakeTransport>& transport, std::string label = "orvane-tab-1") {
    return WebviewHandle{transport, std::move(label)};
}

}  // namespace orvane::engine::testing_support
