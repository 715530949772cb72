#pragma once
// Starts libs/testing/peers/fake-plugin.mjs, a local plugin that speaks the plugin protocol on a
// loopback port the OS chooses and announces itself with a registry file. The process ends with the
// object (its registry file stays behind, as a crashed plugin's would).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string_view>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::testing {

struct FakePluginOptions {
    std::string id = "fake-music";
    std::string type = "music";
    std::string name = "Fake Music";
    std::string version = "1.0.0";
    std::optional<std::vector<std::string>> scopes;  // the manifest's offer; none: the type's usual ones
    bool sse = true;                                 // false: no realtime entry, the broker polls
    std::optional<std::string> exe;
    std::uint64_t expires_in = 300;
    int keepalive_ms = 0;
    bool write_registry = true;
    std::optional<std::filesystem::path> env_dump;  // the peer writes its environment there at start
    bool take_commands = true;                      // false: stdin is not read (a launched copy)
};

// node, the script and its arguments for these options, logging requests to `log`.
std::vector<std::string> fake_plugin_argv(const std::filesystem::path& registry_dir, const std::filesystem::path& log,
                                          const FakePluginOptions& options);

class FakePlugin {
public:
    // Starts the peer with its registry file in `registry_dir` and waits until it listens.
    FakePlugin(const std::filesystem::path& registry_dir, const FakePluginOptions& options = {});
    ~FakePlugin();
    FakePlugin(const FakePlugin&) = delete;
    FakePlugin& operator=(const FakePlugin&) = delete;

    std::uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    const std::string& id() const { return m_id; }
    const std::filesystem::path& log_path() const { return m_log; }

    // The code the peer printed for its latest pairing begin (waits for one not yet taken).
    std::string take_code(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // The next line the peer printed with this "event" (such as "flooded"), or none after the wait.
    std::optional<nlohmann::json> wait_event(std::string_view event, std::chrono::milliseconds wait);
    // Applies one command (see the peer's header) and waits for its acknowledgement.
    void command(nlohmann::json command);
    // Every request the peer has seen so far, oldest first: method, path, authorization, accept,
    // user_agent, content_type, body, at_ms (the peer's clock when the request ended).
    std::vector<nlohmann::json> requests() const;
    // The same from a log file of a peer that this object did not start.
    static std::vector<nlohmann::json> requests_in(const std::filesystem::path& log);
    // Waits until `count` requests of that method and path have been seen; false on time-out.
    bool wait_requests(std::string_view method, std::string_view path, std::size_t count,
                       std::chrono::milliseconds wait = std::chrono::seconds(10)) const;
    // Ends the process and waits for it (SIGKILL: nothing is cleaned up).
    void kill();

private:
    void read_output();
    std::optional<nlohmann::json> wait_line(const std::function<bool(const nlohmann::json&)>& match,
                                            std::chrono::milliseconds wait);

    std::string m_id;
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::uint16_t m_port = 0;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<nlohmann::json> m_lines;
    bool m_eof = false;
    std::uint64_t m_seq = 0;
};

// Where the peer script lives.
std::filesystem::path fake_plugin_script();

}  // namespace orvane::testing
