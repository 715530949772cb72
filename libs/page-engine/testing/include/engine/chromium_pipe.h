#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/oneshot.h"
#include "base/result.h"
#include "engine/transport.h"

namespace orvane::engine {

// The reference peer of the page engine: a headless Chromium driven over --remote-debugging-pipe
// (it reads NUL-terminated JSON messages on fd 3 and writes them on fd 4). Each tab is a page
// target with its own flattened session, known by a webview label as the shell's tabs are.
// Replies and events are read on one thread, which plays the UI thread's part for event hooks.
class ChromiumPipe final : public Transport, public std::enable_shared_from_this<ChromiumPipe> {
public:
    struct Options {
        std::filesystem::path binary = "/usr/bin/chromium";
        int width = 800;
        int height = 600;
    };

    // Starts the browser with a fresh profile folder, removed again by shutdown().
    static base::Result<std::shared_ptr<ChromiumPipe>> launch(const Options& options);
    ~ChromiumPipe() override;

    // Opens a page target at `url` and attaches a flat session to it under the label.
    asio::awaitable<base::Result<void>> open_tab(std::string label, std::string url);
    // Closes the tab's target; its session ends and calls still waiting end with "the tab went away".
    asio::awaitable<base::Result<void>> close_tab(std::string label);
    // A method of the browser target itself.
    asio::awaitable<base::Result<nlohmann::json>> browser_call(std::string method, nlohmann::json params);

    // Closes the browser (killing it when it does not exit within 5 s), stops the threads and
    // removes the profile. Idempotent; call it from a thread that is not waiting on a reply.
    void shutdown();

    asio::awaitable<base::Result<nlohmann::json>> call(std::string label, std::string method,
                                                       nlohmann::json params) override;
    bool subscribe_frame_navigated(std::string label, EventHook hook) override;
    asio::awaitable<std::optional<std::vector<std::string>>> live_labels() override;
    // A headless browser has no windows: nothing is focused and a tab always counts as shown.
    asio::awaitable<InputFocus> input_focus(std::string label) override;

private:
    using Sender = base::OneshotSender<base::Result<nlohmann::json>>;
    struct Pending {
        std::string session;  // empty for the browser target
        Sender reply;
    };
    struct Tab {
        std::string target_id;
        std::string session_id;
    };

    ChromiumPipe(pid_t pid, int to_browser, int from_browser, std::filesystem::path profile);

    asio::awaitable<base::Result<nlohmann::json>> send(std::string session, std::string method, nlohmann::json params);
    void read_loop();
    void write_loop();
    void handle_message(std::string_view text);
    void session_ended(const std::string& session);

    pid_t m_pid;
    int m_to_browser;
    int m_from_browser;
    std::filesystem::path m_profile;

    std::mutex m_mutex;
    std::int64_t m_next_id = 1;
    std::map<std::int64_t, Pending> m_pending;
    std::map<std::string, Tab, std::less<>> m_tabs;              // by label
    std::map<std::string, std::string, std::less<>> m_sessions;  // session id → label
    std::map<std::string, std::vector<EventHook>, std::less<>> m_hooks;
    bool m_closed = false;

    std::mutex m_write_mutex;
    std::condition_variable m_write_ready;
    std::deque<std::string> m_outbox;
    bool m_write_stop = false;

    std::thread m_reader;
    std::thread m_writer;
    std::once_flag m_shutdown_once;
};

}  // namespace orvane::engine
