// The real orvane-desktop binary with a display and developer mode on: SIGTERM and SIGINT end it
// through its exit steps, so the developer-mode token file and the socket do not stay behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The socket files in the folder ("orvane-dev-mcp-<hex>.sock").
std::vector<fs::path> sockets_in(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".sock") found.push_back(entry.path());
    }
    return found;
}

template <typename Ready>
bool wait_for(Ready ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

struct SignalCase {
    int signal;
    const char* name;
};

class SignalExit : public ::testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: ctest runs these tests under scripts/with-xvfb";
        m_root = fs::temp_directory_path() / ("orvane-signal-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_root / "data" / "orvane");
        fs::create_directories(m_root / "home");
        std::ofstream(m_root / "data" / "orvane" / "devmcp-settings.json") << R"({"enabled": true})";
    }
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // Starts the binary with this test's environment (sanitizer options and the display included)
    // and its own data, home and cache folders.
    void start() {
        m_pid = testing::spawn_with_environment(ORVANE_DESKTOP_BIN,
                                                {{"XDG_DATA_HOME", (m_root / "data").string()},
                                                 {"XDG_CONFIG_HOME", (m_root / "home" / ".config").string()},
                                                 {"XDG_CACHE_HOME", (m_root / "home" / ".cache").string()},
                                                 {"HOME", (m_root / "home").string()}},
                                                {"ORVANE_DEV_DIR"});
    }

    // The exit status, or -1 when it did not end in time or ended by a signal.
    int wait_exit(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = wait_for([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
        if (!ended) return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dev() const { return m_root / "data" / "orvane" / "dev"; }
    std::string log_text() const {
        std::ifstream in(m_root / "data" / "orvane" / "orvane.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_root;
    pid_t m_pid = -1;
};

TEST_P(SignalExit, EndsThroughTheExitSteps) {
    start();
    ASSERT_GT(m_pid, 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(dev() / "token") && !sockets_in(dev()).empty(); }, 60s))
        << "the developer-mode socket did not come up\n" << log_text();
    const fs::path socket = sockets_in(dev()).front();

    ASSERT_EQ(::kill(m_pid, GetParam().signal), 0);
    EXPECT_EQ(wait_exit(30s), 0) << log_text();
    EXPECT_FALSE(fs::exists(dev() / "token"));
    EXPECT_FALSE(fs::exists(socket));
}

INSTANTIATE_TEST_SUITE_P(Desktop, SignalExit,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::app
