/*
 * Lets tests drive a Broker without a system keyring or long real waits, and watch what it does
 * from the test thread. MemoryTokens and FakeClock sit behind the TokenStore and TaskClock
 * interfaces and guard their data with a mutex, since broker tasks and the test may touch them at
 * the same time. EventLog gathers published events in the background, so a test creates it before
 * acting and polls it with eventually. Listener works apart from the broker: it keeps a real
 * socket in a child process and talks to it over two pipes.
 */
#pragma once
// A broker over a temporary data folder, real fake plugins on loopback, tokens in memory, and a clock
// whose waits end at once and are recorded.
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "plugins/broker.h"
#include "testing/fake_plugin.h"
#include "testing/runtime_task.h"
#include "testing/temp_dir.h"

namespace orvane::plugins::test_support {

// An unknown id is not an error: get succeeds with an empty optional, and remove succeeds without
// erasing anything. Each flag turns its matching operation into a storage error.
class MemoryTokens final : public TokenStore {
public:
    PluginResult<std::optional<std::string>> get(std::string_view id) override {
        const std::lock_guard lock(m_mutex);
        // Checked before the lookup, so a read fails even for an id that has no token.
        if (fail_reads) return std::unexpected(PluginError::storage("keyring error: locked"));
        const auto it = m_tokens.find(std::string(id));
        if (it == m_tokens.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    PluginResult<void> set(std::string_view id, std::string_view token) override {
        const std::lock_guard lock(m_mutex);
        // Failing before the map is touched leaves the earlier token in place, so a test can check
        // what survives a refused write.
        if (fail_writes) return std::unexpected(PluginError::storage("keyring error: locked"));
        m_tokens[std::string(id)] = std::string(token);
        return {};
    }
    PluginResult<void> remove(std::string_view id) override {
        const std::lock_guard lock(m_mutex);
        if (fail_deletes) return std::unexpected(PluginError::storage("keyring error: locked"));
        m_tokens.erase(std::string(id));
        return {};
    }
    // Ignores fail_reads, so a test can see what is stored while the broker's own reads fail.
    std::optional<std::string> token(const std::string& id) {
        const std::lock_guard lock(m_mutex);
        const auto it = m_tokens.find(id);
        return it == m_tokens.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Atomic because a test sets the flags without taking the mutex, possibly while a call is
    // running.
    std::atomic<bool> fail_reads{false};
    std::atomic<bool> fail_writes{false};
    std::atomic<bool> fail_deletes{false};

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_tokens;
};

// Waits return after a real millisecond (so a failing loop cannot spin), and move time on by what
// they were asked to wait.
class FakeClock final : public TaskClock {
public:
    std::chrono::steady_clock::time_point now() override {
        const std::lock_guard lock(m_mutex);
        return m_now;
    }
    // For example, sleep(30 s) records 30000 ms and puts now() 30 s ahead, while the caller really
    // waits about 1 ms. Time moves before the wait, so other tasks see the later time at once.
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds d) override {
        {
            // The inner block releases the lock before co_await. Held across the wait, it would
            // block now() and sleeps(), and the coroutine might resume on a thread that does not
            // own the mutex.
            const std::lock_guard lock(m_mutex);
            m_sleeps.push_back(d);
            m_now += d;
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    std::vector<std::chrono::milliseconds> sleeps() {
        const std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

private:
    std::mutex m_mutex;
    // Starts at the real time of construction and then stands still until sleep moves it.
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// For data folder /tmp/x this gives /tmp/x/plugins and /tmp/x/plugins/registry; the other settings
// keep their defaults.
inline BrokerConfig config_in(const std::filesystem::path& data) {
    BrokerConfig c;
    c.data_dir = data / "plugins";
    c.registry_dir = c.data_dir / "registry";
    return c;
}

// Polls until the condition holds; false after the limit.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Measured on the real clock, because the awaited work runs on real threads. The condition
    // comes before the deadline check, so it is tried at least once even with a limit of zero.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Collects what a receiver sees, from a task on the shared runtime.
class EventLog {
public:
    explicit EventLog(Broker& broker) : m_state(std::make_shared<State>()) {
        // Subscribing here rather than inside the task means the receiver exists before the
        // constructor returns, however late the task first runs.
        auto receiver = std::make_shared<base::Broadcast<PluginEvent>::Receiver>(broker.subscribe());
        // The lambda captures nothing and takes its state as parameters, which are kept in the
        // coroutine frame. Captures would live in the lambda object, which is gone once the
        // constructor returns.
        auto task = [](std::shared_ptr<State> state, std::shared_ptr<base::Broadcast<PluginEvent>::Receiver> r) -> boost::asio::awaitable<void> {
            for (;;) {
                auto next = co_await r->recv();
                // A closed channel ends the task. After any other receive error the loop goes on,
                // so the log can have gaps.
                if (!next && next.error().kind == base::RecvError::Kind::Closed) co_return;
                if (!next) continue;
                const std::lock_guard lock(state->mutex);
                if (state->stopped) co_return;
                state->events.push_back(std::move(*next));
            }
        };
        auto started = task(m_state, std::move(receiver));
        base::spawn(std::move(started), "test event log");
    }
    // Does not wait for the task. The task may still be suspended in recv; it sees the flag when
    // the next event arrives and ends without storing it.
    ~EventLog() {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
    }
    std::vector<PluginEvent> events() {
        const std::lock_guard lock(m_state->mutex);
        return m_state->events;
    }
    // "presence:discovered", "state", "queue" per event of the plugin.
    std::vector<std::string> words(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.plugin_id != id) continue;
            // A state event without a value becomes "state:none", and a kind that is neither
            // presence nor state is written as "queue".
            if (e.kind == PluginEvent::Kind::Presence) out.emplace_back("presence:" + std::string(status_name(e.status)));
            else if (e.kind == PluginEvent::Kind::State) out.emplace_back(e.value ? "state" : "state:none");
            else out.emplace_back("queue");
        }
        return out;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<PluginEvent> events;
        bool stopped = false;
    };
    // Shared with the task, which can outlive the log.
    std::shared_ptr<State> m_state;
};

// A listening socket on 127.0.0.1 (or every interface) whose port the OS chose, owned by `uid`: a child
// that switched to that user holds it until the object goes, and says on request whether a connection
// has come in. Only root can make one for another user.
class Listener {
public:
    // The ready pipe carries the port and later the answers to the parent; asks carries the
    // questions to the child. When setup fails, port() stays 0, so callers check it before using
    // the object.
    Listener(in_addr_t address, uid_t uid) {
        int ready[2];
        int asks[2];
        if (::pipe(ready) != 0 || ::pipe(asks) != 0) return;
        m_child = ::fork();
        if (m_child == 0) {
            // The group is switched first, because after giving up root the process could no
            // longer change it.
            if (uid != ::getuid() && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) ::_exit(3);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(address);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
            // The address was bound with port 0, so the chosen port has to be read back from the
            // socket.
            socklen_t len = sizeof addr;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
            const std::uint16_t port = ntohs(addr.sin_port);
            if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(5);
            char ask = 0;
            // A zero timeout makes poll answer at once. The child never accepts, so a waiting
            // connection stays queued and is still there for later questions.
            while (::read(asks[0], &ask, 1) == 1) {
                pollfd waiting{fd, POLLIN, 0};
                const char answer = ::poll(&waiting, 1, 0) > 0 ? 1 : 0;
                if (::write(ready[1], &answer, 1) != 1) ::_exit(6);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(asks[0]);
        m_answers = ready[0];
        m_asks = asks[1];
        // The parent has closed its own write end, so a child that exits early gives end of file
        // here instead of leaving the read blocked.
        if (::read(m_answers, &m_port, sizeof m_port) != sizeof m_port) m_port = 0;
    }
    ~Listener() {
        // Without this check, a pid still at -1 would make kill signal every process the user may
        // signal. The kill is what ends the child, and waitpid then reaps it.
        if (m_child <= 0) return;
        ::close(m_asks);
        ::close(m_answers);
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    std::uint16_t port() const { return m_port; }
    // Whether a connection is waiting to be taken.
    bool was_connected() const {
        const char ask = 1;
        char answer = 0;
        // Each question gets exactly one byte back, which keeps the two pipes in step for the next
        // call.
        if (::write(m_asks, &ask, 1) != 1 || ::read(m_answers, &answer, 1) != 1) return false;
        return answer == 1;
    }

private:
    pid_t m_child = -1;
    int m_asks = -1;
    int m_answers = -1;
    std::uint16_t m_port = 0;
};

inline void pass(Broker& broker) { testing::run_on_runtime(broker.discovery_pass()); }

// Begins and completes a pairing with the plugin's printed code and the plugin's default scopes.
inline PluginResult<nlohmann::ordered_json> pair_with_defaults(Broker& broker, testing::FakePlugin& plugin) {
    // Pairing has to begin before the code is taken, and the returned pairing_id ties that code to
    // this attempt. An error at any step is returned as it is.
    auto begun = testing::run_on_runtime(broker.begin_pairing(plugin.id(), std::nullopt));
    if (!begun) return std::unexpected(begun.error());
    const std::string code = plugin.take_code();
    auto row = broker.plugin_state_snapshot(plugin.id());
    if (!row) return std::unexpected(row.error());
    auto scopes = nlohmann::json(row->at("defaultScopes")).get<std::vector<std::string>>();
    return testing::run_on_runtime(broker.complete_pairing(plugin.id(), begun->pairing_id, code, std::move(scopes)));
}

// A missing row becomes JSON null, so tests can compare without unwrapping. Converting to plain
// json also makes comparisons independent of key order.
inline nlohmann::json row_of(Broker& broker, const std::string& id) {
    auto row = broker.plugin_state_snapshot(id);
    return row ? nlohmann::json(*row) : nlohmann::json(nullptr);
}

}  // namespace orvane::plugins::test_support
